/*
 * Declares the <Float> node. It keeps a value source, optional Min, Max and Inc (each a constant
 * or a pointer), and the representation and display settings parsed from XML, and answers the
 * float interface from them.
 */
#pragma once
// <Float>: a floating-point feature holding its own value or reading it through pValue / an index table.
#include "GenICam/Node.h"
#include "GenICam/ValueSource.h"

namespace ZvGenICam {

class Float : public Node {
public:
    using Node::Node;
    InterfaceType principalInterfaceType() const override { return InterfaceType::Float; }
    std::string_view kindName() const override { return "Float"; }
    std::string_view unit() const override { return m_unit; }
    DisplayNotation displayNotation() const override { return m_notation; }
    int64_t displayPrecision() const override { return m_precision; }

    double doGetFloat(bool ignoreCache) override;
    void doSetFloat(double value, bool verify) override;
    double doFloatMin() override;
    double doFloatMax() override;
    // An increment exists only when Inc or pInc was given; otherwise doFloatInc returns 0.
    bool doFloatHasInc() override { return m_inc.isSet(); }
    double doFloatInc() override { return m_inc.isSet() ? m_inc.getFloat() : 0.0; }
    Representation doFloatRepresentation() override { return m_representation; }
    std::string doToString(bool ignoreCache) override;
    void doFromString(std::string_view text, bool verify) override;

    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;
    void link(LinkContext& context) override;
    void collectChildren(std::vector<Node*>& children) const override;
    void collectLimitChildren(std::vector<Node*>& children) const override;

protected:
    AccessMode doAccessMode() override;

private:
    // Holds Value or pValue; link requires one of them.
    ValueSource m_value;
    NumberRef m_min;
    NumberRef m_max;
    NumberRef m_inc;
    Representation m_representation = Representation::Undefined;
    DisplayNotation m_notation = DisplayNotation::Automatic;
    // Digits used by doToString when DisplayPrecision is absent.
    int64_t m_precision = 6;
    // Empty until a Unit element is parsed.
    std::string_view m_unit;
};

void verifyFloatValue(const Node& node, double value, double min, double max);

} // namespace ZvGenICam
