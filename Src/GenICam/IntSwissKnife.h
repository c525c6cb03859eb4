/*
 * Declares a formula node whose text and variables are gathered during parsing and whose reads
 * evaluate the compiled formula. The variable set and the Formula share the node's memory. There
 * is no doSetInt override, and the constructor defaults the access to RO.
 */
#pragma once
// <IntSwissKnife>: a read-only integer computed by a formula with 64-bit integer arithmetic. Also used
// inside registers as an address formula.
#include "GenICam/FormulaVariables.h"
#include "GenICam/Node.h"

namespace ZvGenICam {

class IntSwissKnife : public Node {
public:
    IntSwissKnife(NodeMap& map, std::string_view name) : Node(map, name) { setDefaultAccess(AccessMode::RO); }
    InterfaceType principalInterfaceType() const override { return InterfaceType::Integer; }
    std::string_view kindName() const override { return "IntSwissKnife"; }
    std::string_view unit() const override { return m_unit; }

    int64_t doGetInt(bool ignoreCache) override;
    int64_t doIntMin() override;
    int64_t doIntMax() override;
    Representation doIntRepresentation() override { return m_representation; }
    std::string doToString(bool ignoreCache) override;

    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;
    void link(LinkContext& context) override;
    void collectChildren(std::vector<Node*>& children) const override;

private:
    FormulaVariables m_variables{memory()};
    // Held as text until link, where it is compiled into m_formula.
    std::string_view m_formulaText;
    Formula m_formula{memory()};
    Representation m_representation = Representation::Undefined;
    std::string_view m_unit;
};

} // namespace ZvGenICam
