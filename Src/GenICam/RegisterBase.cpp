/*
 * Provides the register machinery shared by the register node kinds. Parsing collects the address
 * parts (constant Address values, pAddress nodes, inline IntSwissKnife formulas and pIndex terms),
 * the length, the port, the endianness, the sign and the caching mode; link resolves them and
 * checks that an address and a valid length exist. At run time address() sums those parts,
 * readBytes fetches the bytes through the Port into a per-register cache, and writeBytes stores
 * them and calls propagateChange on the map. loadUnsigned and storeUnsigned convert between those
 * byte buffers and integers.
 */
#include "GenICam/RegisterBase.h"

#include "GenICam/GenICamException.h"
#include "GenICam/SwissKnife.h"
#include "GenICam/LinkContext.h"
#include "GenICam/NodeMap.h"
#include "GenICam/Port.h"
#include "GenICam/ValueText.h"
#include "GenICam/XmlDocument.h"

#include <cstring>
#include <memory>

namespace ZvGenICam {

uint64_t loadUnsigned(const uint8_t* data, int64_t length, Endianness endianness)
{
    uint64_t v = 0;
    // Little-endian input is walked from the last byte, so that byte ends up most significant:
    // bytes 01 02 give 0x0201 little-endian and 0x0102 big-endian. With more than eight bytes,
    // only the eight least significant survive the shifts.
    if (endianness == Endianness::Little) {
        for (int64_t i = length - 1; i >= 0; --i) {
            v = (v << 8) | data[i];
        }
    } else {
        for (int64_t i = 0; i < length; ++i) {
            v = (v << 8) | data[i];
        }
    }
    return v;
}

void storeUnsigned(uint64_t value, uint8_t* data, int64_t length, Endianness endianness)
{
    for (int64_t i = 0; i < length; ++i) {
        uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
        // Byte i always holds bits 8i..8i+7; big-endian mirrors the position. For 0x0102 over two
        // bytes, big-endian stores data[0]=0x01 and data[1]=0x02.
        data[endianness == Endianness::Little ? i : length - 1 - i] = byte;
    }
}

bool RegisterBase::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    switch (id) {
    case ElementId::Address: {
        int64_t a = ctx.parseInt(e, *this);
        // Several Address elements add up; a sum that overflows int64 fails the load.
        if (__builtin_add_overflow(m_constAddress, a, &m_constAddress)) {
            LinkContext::fail(*this, "address overflows");
        }
        m_hasAddress = true;
        return true;
    }
    case ElementId::pAddress: m_pAddresses.push_back(ctx.ref(e, *this)); return true;
    case ElementId::IntSwissKnife: {
        // Each inline formula gets a generated name made of the register name, ".Address" and its
        // position. keepText copies that name into the map's arena, because the temporary string
        // dies at the end of this statement.
        std::string_view formulaName =
            ctx.map().keepText(std::string(name()) + ".Address" + std::to_string(m_addressFormulas.size()));
        IntSwissKnife* knife = ctx.map().makeNode<IntSwissKnife>(formulaName);
        // The knife parses its own children, and any child it does not take is reported as
        // skipped, not as a failure.
        for (XmlElement child : e.children()) {
            if (!knife->parseElement(elementId(child), child, ctx)) {
                ctx.skipped(*knife, child);
            }
        }
        m_addressFormulas.push_back(ctx.adopt(knife));
        return true;
    }
    case ElementId::pIndex: {
        IndexPart part;
        part.index = ctx.ref(e, *this);
        // A constant Offset is parsed now; a pOffset is stored by name and resolved in link. When
        // both are given, address() uses pOffset.
        if (e.hasAttribute("Offset") && !parseInt64(e.attribute("Offset"), part.offset)) {
            LinkContext::fail(*this, "pIndex Offset is not a number");
        }
        if (e.hasAttribute("pOffset")) {
            part.pOffset.name = e.attribute("pOffset");
        }
        m_indexes.push_back(part);
        return true;
    }
    case ElementId::Length: m_length = ctx.parseInt(e, *this); return true;
    case ElementId::pLength: m_pLength = ctx.ref(e, *this); return true;
    case ElementId::pPort: m_port = ctx.ref(e, *this); return true;
    case ElementId::Endianess:
        // Any text other than "BigEndian" selects little-endian.
        m_endianness = ctx.text(e) == "BigEndian" ? Endianness::Big : Endianness::Little;
        return true;
    case ElementId::Sign: m_sign = ctx.text(e) == "Signed" ? Sign::Signed : Sign::Unsigned; return true;
    case ElementId::Cachable: {
        std::string_view v = ctx.text(e);
        // An unrecognised value falls back to WriteThrough.
        m_cacheMode = v == "NoCache" ? CachingMode::NoCache
                      : v == "WriteAround" ? CachingMode::WriteAround
                                           : CachingMode::WriteThrough;
        return true;
    }
    default: return Node::parseElement(id, e, ctx);
    }
}

void RegisterBase::copyRegisterElements(const RegisterBase& from)
{
    // Node references and formula pointers are copied as they are, so both registers share the
    // same address nodes. The cache is not copied.
    m_constAddress = from.m_constAddress;
    m_hasAddress = from.m_hasAddress;
    m_pAddresses = from.m_pAddresses;
    m_addressFormulas = from.m_addressFormulas;
    m_indexes = from.m_indexes;
    m_length = from.m_length;
    m_pLength = from.m_pLength;
    m_port = from.m_port;
    m_endianness = from.m_endianness;
    m_cacheMode = from.m_cacheMode;
    m_sign = from.m_sign;
    m_accessMode = from.m_accessMode;
    m_pollingTime = from.m_pollingTime;
    m_invalidators = from.m_invalidators;
    m_isImplemented = from.m_isImplemented;
    m_isAvailable = from.m_isAvailable;
    m_isLocked = from.m_isLocked;
    m_visibility = from.m_visibility;
    m_toolTip = from.m_toolTip;
    m_description = from.m_description;
}

void RegisterBase::link(LinkContext& ctx)
{
    Node::link(ctx);
    ctx.resolveAll(m_pAddresses, *this, "pAddress");
    for (IndexPart& part : m_indexes) {
        ctx.resolve(part.index, *this, "pIndex");
        ctx.resolve(part.pOffset, *this, "pOffset");
    }
    ctx.resolve(m_pLength, *this, "pLength");
    if (!m_port.isSet()) {
        // A register without pPort uses the port node named "Device".
        m_port.name = "Device";
    }
    ctx.resolve(m_port, *this, "pPort");
    // A wrong port kind marks the node broken instead of failing the load. port() casts without a
    // check and relies on this test.
    if (m_port.node != nullptr && dynamic_cast<Port*>(m_port.node) == nullptr) {
        markBroken("pPort '" + std::string(m_port.name) + "' is not a port");
    }
    if (!m_hasAddress && m_pAddresses.empty() && m_addressFormulas.empty() && m_indexes.empty()) {
        LinkContext::fail(*this, "has no address");
    }
    // A constant length is checked here, against 1..kMaxLength; a pLength value is checked on
    // every length() call.
    if (m_pLength.node == nullptr && (m_length <= 0 || m_length > kMaxLength)) {
        LinkContext::fail(*this, "register length " + std::to_string(m_length) + " is out of range");
    }
}

void RegisterBase::collectChildren(std::vector<Node*>& children) const
{
    Node::collectChildren(children);
    for (const NodeRef& r : m_pAddresses) {
        children.push_back(r.node);
    }
    for (Node* n : m_addressFormulas) {
        children.push_back(n);
    }
    for (const IndexPart& part : m_indexes) {
        children.push_back(part.index.node);
        if (part.pOffset.node != nullptr) {
            children.push_back(part.pOffset.node);
        }
    }
    if (m_pLength.node != nullptr) {
        children.push_back(m_pLength.node);
    }
    children.push_back(m_port.node);
}

Port& RegisterBase::port() { return *static_cast<Port*>(m_port.node); }

// The register's access is capped by the port's, so an unconnected port makes every register
// behind it NA.
AccessMode RegisterBase::doAccessMode() { return combineAccess(declaredAccess(), m_port.node->resolveAccess()); }

int64_t RegisterBase::address()
{
    // Example: Address 0x1000, a pAddress reading 0x20 and a pIndex reading 3 with Offset 4 give
    // 0x1000 + 0x20 + 12 = 0x102C. Overflow is collected across all terms and thrown once, after
    // every node has been read.
    int64_t a = m_constAddress;
    bool overflow = false;
    for (const NodeRef& r : m_pAddresses) {
        overflow |= __builtin_add_overflow(a, r.node->numericInt(false), &a);
    }
    for (Node* n : m_addressFormulas) {
        overflow |= __builtin_add_overflow(a, n->numericInt(false), &a);
    }
    for (const IndexPart& part : m_indexes) {
        int64_t offset = part.pOffset.node != nullptr ? part.pOffset.node->numericInt(false) : part.offset;
        int64_t step = 0;
        overflow |= __builtin_mul_overflow(part.index.node->numericInt(false), offset, &step);
        overflow |= __builtin_add_overflow(a, step, &a);
    }
    // Negative addresses are left to the port: chunk ports count them from the end of the chunk.
    if (overflow) {
        throw OutOfRangeException("address of register '" + std::string(name()) + "' overflows");
    }
    return a;
}

int64_t RegisterBase::length()
{
    if (m_pLength.node == nullptr) {
        return m_length;
    }
    int64_t len = m_pLength.node->numericInt(false);
    if (len <= 0 || len > kMaxLength) {
        throw OutOfRangeException("length " + std::to_string(len) + " of register '" + std::string(name()) +
                                  "' is out of range");
    }
    return len;
}

const uint8_t* RegisterBase::readBytes(bool ignoreCache, int64_t& len)
{
    int64_t addr = address();
    len = length();
    // A cache hit needs a valid cache, no ignoreCache, and the same address and length as the last
    // read. If a pointed-to address or length has changed, the bytes are read again.
    if (m_cacheValid && !ignoreCache && addr == m_cacheAddress && len == static_cast<int64_t>(m_cache.size())) {
        return m_cache.data();
    }
    // The cache is cleared before the port read so that a read that throws cannot leave stale
    // bytes marked valid.
    m_cacheValid = false;
    // The buffer is resized only when the length changes.
    if (static_cast<int64_t>(m_cache.size()) != len) {
        m_cache.assign(static_cast<size_t>(len), 0);
    }
    port().read(m_cache.data(), addr, len);
    m_cacheAddress = addr;
    // NoCache still reads into the buffer but never marks it valid, so every read goes to the
    // port.
    m_cacheValid = m_cacheMode != CachingMode::NoCache;
    return m_cache.data();
}

void RegisterBase::writeBytes(const uint8_t* data, int64_t len)
{
    int64_t addr = address();
    // If the port write throws, the cache stays invalid. WriteAround also leaves it invalid, so
    // the next read fetches the bytes from the port.
    m_cacheValid = false;
    port().write(data, addr, len);
    if (m_cacheMode == CachingMode::WriteThrough) {
        m_cache.assign(data, data + len);
        m_cacheAddress = addr;
        m_cacheValid = true;
    }
    // The origin is passed as not to be invalidated, which keeps the WriteThrough copy just stored
    // while dependent nodes are invalidated.
    m_map.propagateChange(this, false);
}

void RegisterBase::doGetRegister(uint8_t* buffer, int64_t len, bool ignoreCache)
{
    int64_t have = 0;
    const uint8_t* bytes = readBytes(ignoreCache, have);
    // The caller's buffer must match the register length exactly; a shorter or longer one throws
    // without copying.
    if (len != have) {
        throw InvalidArgumentException("register '" + std::string(name()) + "' has " + std::to_string(have) +
                                       " bytes, not " + std::to_string(len));
    }
    std::memcpy(buffer, bytes, static_cast<size_t>(len));
}

void RegisterBase::doSetRegister(const uint8_t* buffer, int64_t len)
{
    int64_t have = length();
    if (len != have) {
        throw InvalidArgumentException("register '" + std::string(name()) + "' has " + std::to_string(have) +
                                       " bytes, not " + std::to_string(len));
    }
    writeBytes(buffer, len);
}

std::string RegisterBase::doToString(bool ignoreCache)
{
    int64_t len = 0;
    const uint8_t* bytes = readBytes(ignoreCache, len);
    // The bytes are shown in buffer order, two hex digits each, after "0x".
    return "0x" + bytesToHex(bytes, static_cast<size_t>(len));
}

void RegisterBase::doFromString(std::string_view text, bool)
{
    // The "0x" prefix is optional, and the verify flag is ignored.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    int64_t len = length();
    // Exactly two digits per byte are needed: a two-byte register takes "0A1B" (or "0x0A1B"),
    // which gives the bytes 0x0A and 0x1B.
    if (static_cast<int64_t>(text.size()) != 2 * len) {
        throw InvalidArgumentException("register '" + std::string(name()) + "' needs " + std::to_string(2 * len) +
                                       " hexadecimal digits");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(len));
    for (int64_t i = 0; i < len; ++i) {
        int64_t v = 0;
        if (!parseInt64("0x" + std::string(text.substr(static_cast<size_t>(2 * i), 2)), v)) {
            // The message quotes at most 64 characters of the input.
            throw InvalidArgumentException("'" + std::string(text.substr(0, 64)) + "' is not hexadecimal");
        }
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    }
    // Nothing is written until every pair has parsed, so bad text leaves the register untouched.
    writeBytes(bytes.data(), len);
}

} // namespace ZvGenICam
