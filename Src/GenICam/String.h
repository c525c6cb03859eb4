/*
 * Declares the String node kind. It reports the String interface and routes its text conversions
 * straight through the get and set string hooks, so toString and fromString see the same value as
 * getString and setString.
 */
#pragma once
// <String>: a text feature holding its own value, or forwarding to another string node (pValue).
#include "GenICam/Node.h"

#include <string>

namespace ZvGenICam {

class String : public Node {
public:
    using Node::Node;
    InterfaceType principalInterfaceType() const override { return InterfaceType::String; }
    std::string_view kindName() const override { return "String"; }

    std::string doGetString(bool ignoreCache) override;
    void doSetString(std::string_view value, bool verify) override;
    int64_t doStringMaxLength() override;
    std::string doToString(bool ignoreCache) override { return doGetString(ignoreCache); }
    void doFromString(std::string_view text, bool verify) override { doSetString(text, verify); }

    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;
    void link(LinkContext& context) override;
    void collectChildren(std::vector<Node*>& children) const override;

protected:
    AccessMode doAccessMode() override;

private:
    // Caps locally held text, and is reported as the maximum length when no pValue is set.
    static constexpr int64_t kMaxLength = 4096;
    std::string m_value;
    NodeRef m_pValue;
};

} // namespace ZvGenICam
