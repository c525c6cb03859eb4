#pragma once
// What every register kind shares: address (Address, pAddress, address formulas, pIndex with Offset),
// length, port, byte order, and the cache of the register's bytes.
#include "GenICam/Node.h"

#include <cstdint>
#include <vector>

namespace ZvGenICam {

class Port;

class RegisterBase : public Node {
public:
    // Register lengths above this are refused, so a description cannot make the engine allocate without bound.
    static constexpr int64_t kMaxLength = 16 * 1024 * 1024;

    using Node::Node;
    InterfaceType principalInterfaceType() const override { return InterfaceType::Register; }
    bool isRegister() const override { return true; }

    int64_t doRegisterAddress() override { return address(); }
    int64_t doRegisterLength() override { return length(); }
    void doGetRegister(uint8_t* buffer, int64_t length, bool ignoreCache) override;
    void doSetRegister(const uint8_t* buffer, int64_t length) override;
    std::string doToString(bool ignoreCache) override;
    void doFromString(std::string_view text, bool verify) override;
    void doInvalidateOwn() override { m_cacheValid = false; }
    bool isVolatileSource() const override { return m_cacheMode == CachingMode::NoCache; }

    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;
    void link(LinkContext& context) override;
    void collectChildren(std::vector<Node*>& children) const override;

    Endianness endianness() const { return m_endianness; }
    CachingMode cachingMode() const { return m_cacheMode; }
    // True when the address is fixed at load (no pAddress, formula or index); gives it and the port.
    bool fixedAddress(int64_t& address, Node*& port) const
    {
        if (!m_pAddresses.empty() || !m_addressFormulas.empty() || !m_indexes.empty()) {
            return false;
        }
        address = m_constAddress;
        port = m_port.node;
        return true;
    }
    // Copies the register's elements into a node built from it (struct entries).
    void copyRegisterElements(const RegisterBase& from);

protected:
    AccessMode doAccessMode() override;
    int64_t address();
    int64_t length();
    // The register's bytes, from the cache when it is valid. The pointer stays valid until the next access.
    const uint8_t* readBytes(bool ignoreCache, int64_t& length);
    void writeBytes(const uint8_t* data, int64_t length);
    // Fixed length known at load, 0 when it comes from pLength.
    int64_t constLength() const { return m_pLength.node != nullptr ? 0 : m_length; }
    Sign m_sign = Sign::Unsigned;

private:
    struct IndexPart {
        NodeRef index;
        int64_t offset = 1;
        NodeRef pOffset;
    };
    Port& port();

    int64_t m_constAddress = 0;
    bool m_hasAddress = false;
    NodeRefList m_pAddresses{memory()};
    std::pmr::vector<Node*> m_addressFormulas{memory()};
    std::pmr::vector<IndexPart> m_indexes{memory()};
    int64_t m_length = 0;
    NodeRef m_pLength;
    NodeRef m_port;
    Endianness m_endianness = Endianness::Little;
    CachingMode m_cacheMode = CachingMode::WriteThrough;
    std::vector<uint8_t> m_cache;
    int64_t m_cacheAddress = -1;
    bool m_cacheValid = false;
};

// Byte-order helpers for the integer and float registers.
uint64_t loadUnsigned(const uint8_t* data, int64_t length, Endianness endianness);
void storeUnsigned(uint64_t value, uint8_t* data, int64_t length, Endianness endianness);

} // namespace ZvGenICam
