/*
 * Declares the enumeration node: an integer read and written through a value source, restricted to
 * the values of the EnumEntry nodes it creates while parsing.
 */
#pragma once
// <Enumeration>: an integer value restricted to the values of its EnumEntry children.
#include "GenICam/Node.h"
#include "GenICam/ValueSource.h"

namespace ZvGenICam {

class EnumEntry;

class Enumeration : public Node {
public:
    using Node::Node;
    InterfaceType principalInterfaceType() const override { return InterfaceType::Enumeration; }
    std::string_view kindName() const override { return "Enumeration"; }

    int64_t doGetInt(bool ignoreCache) override;
    void doSetInt(int64_t value, bool verify) override;
    int64_t doIntMin() override;
    int64_t doIntMax() override;
    // Exposes the entries in document order, as filled by parseElement.
    const EnumEntryList* doEnumEntries() const override { return &m_entries; }
    std::string doToString(bool ignoreCache) override;
    void doFromString(std::string_view text, bool verify) override;
    EnumEntry* entryBySymbolic(std::string_view symbolic) const;

    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;
    void link(LinkContext& context) override;
    void collectChildren(std::vector<Node*>& children) const override;

protected:
    AccessMode doAccessMode() override;

private:
    ValueSource m_value;
    // Searched linearly, both by value and by symbolic name; the first match wins.
    EnumEntryList m_entries{memory()};
};

} // namespace ZvGenICam
