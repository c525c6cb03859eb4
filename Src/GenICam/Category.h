#pragma once
// <Category>: a named group of features (pFeature), the branches of the feature tree.
#include "GenICam/Node.h"

namespace ZvGenICam {

class Category : public Node {
public:
    Category(NodeMap& map, std::string_view name) : Node(map, name) { setDefaultAccess(AccessMode::RO); }
    InterfaceType principalInterfaceType() const override { return InterfaceType::Category; }
    std::string_view kindName() const override { return "Category"; }
    const NodeRefList* doFeatures() const override { return &m_features; }
    std::string doToString(bool) override { return {}; }

    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;
    void link(LinkContext& context) override;

private:
    NodeRefList m_features{memory()};
};

} // namespace ZvGenICam
