#pragma once
// <Command>: executing writes CommandValue to the value node; it is done when the value no longer reads back
// as CommandValue.
#include "GenICam/Node.h"
#include "GenICam/ValueSource.h"

namespace ZvGenICam {

class Command : public Node {
public:
    using Node::Node;
    InterfaceType principalInterfaceType() const override { return InterfaceType::Command; }
    std::string_view kindName() const override { return "Command"; }

    void doExecute(bool verify) override;
    bool doIsDone() override;
    std::string doToString(bool ignoreCache) override;
    void doFromString(std::string_view text, bool verify) override;

    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;
    void link(LinkContext& context) override;
    void collectChildren(std::vector<Node*>& children) const override;

protected:
    AccessMode doAccessMode() override;

private:
    ValueSource m_value;
    NumberRef m_commandValue;
};

} // namespace ZvGenICam
