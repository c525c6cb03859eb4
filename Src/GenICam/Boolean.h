/*
 * Declares the Boolean node, whose value is read and written through the ValueSource m_value;
 * m_onValue and m_offValue default to 1 and 0 until OnValue or OffValue elements override them.
 * boolFromText is the shared text parser, which throws on any unknown spelling.
 */
#pragma once
// <Boolean>: true when the value equals OnValue, false when it equals OffValue.
#include "GenICam/Node.h"
#include "GenICam/ValueSource.h"

namespace ZvGenICam {

class Boolean : public Node {
public:
    using Node::Node;
    InterfaceType principalInterfaceType() const override { return InterfaceType::Boolean; }
    std::string_view kindName() const override { return "Boolean"; }

    bool doGetBool(bool ignoreCache) override;
    void doSetBool(bool value, bool verify) override;
    std::string doToString(bool ignoreCache) override;
    void doFromString(std::string_view text, bool verify) override;

    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;
    void link(LinkContext& context) override;
    void collectChildren(std::vector<Node*>& children) const override;

protected:
    AccessMode doAccessMode() override;

private:
    ValueSource m_value;
    int64_t m_onValue = 1;
    int64_t m_offValue = 0;
};

bool boolFromText(std::string_view text, std::string_view nodeName);

} // namespace ZvGenICam
