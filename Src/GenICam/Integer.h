/*
 * Declares the integer feature node, whose value, limits and increment can each come from a
 * constant or from another node. It also declares the range and increment check shared by the
 * other integer kinds.
 */
#pragma once
// <Integer>: an integer feature holding its own value or reading it through pValue / an index table.
#include "GenICam/Node.h"
#include "GenICam/ValueSource.h"

namespace ZvGenICam {

class Integer : public Node {
public:
    using Node::Node;
    InterfaceType principalInterfaceType() const override { return InterfaceType::Integer; }
    std::string_view kindName() const override { return "Integer"; }
    std::string_view unit() const override { return m_unit; }

    int64_t doGetInt(bool ignoreCache) override;
    void doSetInt(int64_t value, bool verify) override;
    int64_t doIntMin() override;
    int64_t doIntMax() override;
    int64_t doIntInc() override;
    Representation doIntRepresentation() override { return m_representation; }
    std::string doToString(bool ignoreCache) override;
    void doFromString(std::string_view text, bool verify) override;

    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;
    void link(LinkContext& context) override;
    void collectChildren(std::vector<Node*>& children) const override;
    void collectLimitChildren(std::vector<Node*>& children) const override;

protected:
    // Combines the declared access with the access of the value source.
    AccessMode doAccessMode() override;

private:
    ValueSource m_value;
    // Each limit is one NumberRef, filled by either its constant element or its pointer element.
    // Unset limits fall back as shown in doIntMin, doIntMax and doIntInc.
    NumberRef m_min;
    NumberRef m_max;
    NumberRef m_inc;
    Representation m_representation = Representation::Undefined;
    std::string_view m_unit;
};

// Range and increment check shared by the integer kinds.
void verifyIntValue(const Node& node, int64_t value, int64_t min, int64_t max, int64_t inc);

} // namespace ZvGenICam
