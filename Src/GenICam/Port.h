#pragma once
// <Port>: the node through which registers reach a register space. Callers connect a PortInterface to it.
#include "GenICam/Node.h"
#include "GenICam/PortInterface.h"

namespace ZvGenICam {

class Port : public Node {
public:
    using Node::Node;
    InterfaceType principalInterfaceType() const override { return InterfaceType::Port; }
    std::string_view kindName() const override { return "Port"; }

    void connect(PortInterface* port);
    bool isConnected() const { return m_port != nullptr; }
    std::string_view chunkId() const { return m_chunkId; }
    // Throw AccessDeniedException while nothing is connected.
    void read(uint8_t* buffer, int64_t address, int64_t length);
    void write(const uint8_t* buffer, int64_t address, int64_t length);

    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;

protected:
    AccessMode doAccessMode() override;

private:
    PortInterface* m_port = nullptr;
    std::string_view m_chunkId;
    bool m_swapEndianess = false;
};

} // namespace ZvGenICam
