#pragma once
// <EnumEntry>: one choice of an enumeration, with its integer value and symbolic name. The node is named
// "EnumEntry_<Enumeration>_<Name>"; its symbolic name is the Name attribute (or the Symbolic element).
#include "GenICam/Node.h"

namespace ZvGenICam {

class EnumEntry : public Node {
public:
    EnumEntry(NodeMap& map, std::string_view name, std::string_view symbolic)
        : Node(map, name), m_symbolic(symbolic)
    {
        setDefaultAccess(AccessMode::RO);
    }
    InterfaceType principalInterfaceType() const override { return InterfaceType::EnumEntry; }
    std::string_view kindName() const override { return "EnumEntry"; }

    int64_t value() const { return m_value; }
    double numericValue() const { return m_hasNumeric ? m_numericValue : static_cast<double>(m_value); }
    std::string_view symbolic() const { return m_symbolic; }
    bool isSelfClearing() const { return m_selfClearing; }

    int64_t doGetInt(bool) override { return m_value; }
    std::string doToString(bool) override { return std::string(m_symbolic); }

    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;

private:
    std::string_view m_symbolic;
    int64_t m_value = 0;
    double m_numericValue = 0.0;
    bool m_hasNumeric = false;
    bool m_selfClearing = false;
};

} // namespace ZvGenICam
