#pragma once
// What <Converter> and <IntConverter> hold apart from their value type: the pValue node, the FROM/TO variables
// with their two formulas, slope, representation, unit and display elements, and the access mode taken from pValue.
#include "GenICam/NumericKind.h"

namespace ZvGenICam {

class ConverterBase : public Node {
public:
    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;
    void link(LinkContext& context) override;
    void collectChildren(std::vector<Node*>& children) const override;

protected:
    ConverterBase(NodeMap& map, std::string_view name);
    AccessMode doAccessMode() override;

    FormulaVariables m_variables{memory()};
    uint32_t m_fromSlot;
    uint32_t m_toSlot;
    std::string_view m_toText;
    std::string_view m_fromText;
    Formula m_formulaTo{memory()};
    Formula m_formulaFrom{memory()};
    NodeRef m_pValue;
    Slope m_slope = Slope::Automatic;
    NumericDisplay m_display;
};

} // namespace ZvGenICam
