#pragma once
// <IntConverter>: an integer feature whose value is another node's value converted by formulas (64-bit integer arithmetic):
// FormulaFrom computes the feature from TO (the pValue node's value), FormulaTo computes the value to write
// to pValue from FROM (the feature value being set).
#include "GenICam/FormulaVariables.h"
#include "GenICam/Node.h"

namespace ZvGenICam {

class IntConverter : public Node {
public:
    IntConverter(NodeMap& map, std::string_view name);
    InterfaceType principalInterfaceType() const override { return InterfaceType::Integer; }
    std::string_view kindName() const override { return "IntConverter"; }
    std::string_view unit() const override { return m_unit; }


    int64_t doGetInt(bool ignoreCache) override;
    void doSetInt(int64_t value, bool verify) override;
    int64_t doIntMin() override;
    int64_t doIntMax() override;
    Representation doIntRepresentation() override { return m_representation; }
    std::string doToString(bool ignoreCache) override;
    void doFromString(std::string_view text, bool verify) override;

    bool parseElement(ElementId id, const pugi::xml_node& element, LinkContext& context) override;
    void link(LinkContext& context) override;
    void collectChildren(std::vector<Node*>& children) const override;

protected:
    AccessMode doAccessMode() override;

private:
    // The feature value for a given pValue value.
    int64_t convertFrom(int64_t raw);
    int64_t limit(bool wantMax);

    FormulaVariables m_variables;
    uint32_t m_fromSlot;
    uint32_t m_toSlot;
    std::string_view m_toText;
    std::string_view m_fromText;
    Formula m_formulaTo;
    Formula m_formulaFrom;
    NodeRef m_pValue;
    Slope m_slope = Slope::Automatic;
    Representation m_representation = Representation::Undefined;
    DisplayNotation m_notation = DisplayNotation::Automatic;
    int64_t m_precision = 6;
    std::string_view m_unit;
};

} // namespace ZvGenICam
