/*
 * Holds the PortInterface that a caller connects and forwards byte reads and writes to it. While
 * nothing is connected, both calls throw and the port's access reads NA. Registers combine that
 * access with their own, so connecting a port changes what they report.
 */
#include "GenICam/Port.h"

#include "GenICam/GenICamException.h"
#include "GenICam/LinkContext.h"
#include "GenICam/NodeMap.h"

namespace ZvGenICam {

bool Port::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    switch (id) {
    case ElementId::ChunkID: m_chunkId = ctx.text(e); return true;
    case ElementId::SwapEndianess: m_swapEndianess = ctx.parseYesNo(e, *this); return true;
    // Accepted but not stored, so that the element is not reported as skipped.
    case ElementId::CacheChunkData: return true;
    default: return Node::parseElement(id, e, ctx);
    }
}

void Port::connect(PortInterface* port)
{
    m_port = port;
    // Every register behind this port may now read differently, and their access changed.
    changed();
}

// Without a connection the port answers NA whatever its description declares.
AccessMode Port::doAccessMode() { return m_port != nullptr ? declaredAccess() : AccessMode::NA; }

void Port::read(uint8_t* buffer, int64_t address, int64_t length)
{
    if (m_port == nullptr) {
        throw AccessDeniedException("port '" + std::string(name()) + "' is not connected");
    }
    m_port->read(buffer, address, length);
}

void Port::write(const uint8_t* buffer, int64_t address, int64_t length)
{
    if (m_port == nullptr) {
        throw AccessDeniedException("port '" + std::string(name()) + "' is not connected");
    }
    m_port->write(buffer, address, length);
}

} // namespace ZvGenICam
