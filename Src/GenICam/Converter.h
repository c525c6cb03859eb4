#pragma once
// <Converter>: a float feature whose value is another node's value converted by formulas (double arithmetic):
// FormulaFrom computes the feature from TO (the pValue node's value), FormulaTo computes the value to write
// to pValue from FROM (the feature value being set).
#include "GenICam/FormulaVariables.h"
#include "GenICam/Node.h"

namespace ZvGenICam {

class Converter : public Node {
public:
    Converter(NodeMap& map, std::string_view name);
    InterfaceType principalInterfaceType() const override { return InterfaceType::Float; }
    std::string_view kindName() const override { return "Converter"; }
    std::string_view unit() const override { return m_unit; }
    DisplayNotation displayNotation() const override { return m_notation; }
    int64_t displayPrecision() const override { return m_precision; }

    double doGetFloat(bool ignoreCache) override;
    void doSetFloat(double value, bool verify) override;
    double doFloatMin() override;
    double doFloatMax() override;
    Representation doFloatRepresentation() override { return m_representation; }
    std::string doToString(bool ignoreCache) override;
    void doFromString(std::string_view text, bool verify) override;

    bool parseElement(ElementId id, const pugi::xml_node& element, LinkContext& context) override;
    void link(LinkContext& context) override;
    void collectChildren(std::vector<Node*>& children) const override;

protected:
    AccessMode doAccessMode() override;

private:
    // The feature value for a given pValue value.
    double convertFrom(double raw);
    double limit(bool wantMax);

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
