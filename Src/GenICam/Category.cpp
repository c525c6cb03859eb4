/*
 * Collects a Category's pFeature references in document order, keeping duplicates, and resolves
 * them at link time through resolveOptional.
 */
#include "GenICam/Category.h"

#include "GenICam/LinkContext.h"

namespace ZvGenICam {

bool Category::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    if (id == ElementId::pFeature) {
        if (m_features.empty()) {
            m_features.reserve(8); // categories list several features: fewer reallocations while loading
        }
        m_features.push_back(ctx.ref(e, *this));
        return true;
    }
    return Node::parseElement(id, e, ctx);
}

void Category::link(LinkContext& ctx)
{
    Node::link(ctx);
    ctx.resolveOptional(m_features, *this, "pFeature");
}

} // namespace ZvGenICam
