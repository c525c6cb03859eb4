#pragma once
// <SwissKnife>: a read-only float computed by a formula over other nodes.
#include "GenICam/FormulaVariables.h"
#include "GenICam/Node.h"

namespace ZvGenICam {

class SwissKnife : public Node {
public:
    SwissKnife(NodeMap& map, std::string_view name) : Node(map, name) { setDefaultAccess(AccessMode::RO); }
    InterfaceType principalInterfaceType() const override { return InterfaceType::Float; }
    std::string_view kindName() const override { return "SwissKnife"; }
    std::string_view unit() const override { return m_unit; }
    DisplayNotation displayNotation() const override { return m_notation; }
    int64_t displayPrecision() const override { return m_precision; }

    double doGetFloat(bool ignoreCache) override;
    double doFloatMin() override;
    double doFloatMax() override;
    Representation doFloatRepresentation() override { return m_representation; }
    std::string doToString(bool ignoreCache) override;

    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;
    void link(LinkContext& context) override;
    void collectChildren(std::vector<Node*>& children) const override;

private:
    FormulaVariables m_variables{memory()};
    std::string_view m_formulaText;
    Formula m_formula{memory()};
    Representation m_representation = Representation::Undefined;
    DisplayNotation m_notation = DisplayNotation::Automatic;
    int64_t m_precision = 6;
    std::string_view m_unit;
};

} // namespace ZvGenICam
