#pragma once
// What <Converter> and <IntConverter> share: the pValue node, the FROM/TO variables with their two formulas,
// slope, representation, unit and display elements, and the access mode taken from pValue. The two kinds differ
// only in the arithmetic of the value (double or 64-bit integer).
#include "GenICam/FormulaVariables.h"
#include "GenICam/Node.h"

namespace ZvGenICam {

class ConverterBase : public Node {
public:
    std::string_view unit() const override { return m_unit; }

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
    Representation m_representation = Representation::Undefined;
    DisplayNotation m_notation = DisplayNotation::Automatic;
    int64_t m_precision = 6;
    std::string_view m_unit;
};

} // namespace ZvGenICam
