/*
 * Implements the String node. Parsing stores either a literal Value or a pValue reference, and
 * link resolves that reference. Every read, write, maximum-length query and access check forwards
 * to the referenced node when one is set, and otherwise works on the local text.
 */
#include "GenICam/String.h"

#include "GenICam/GenICamException.h"
#include "GenICam/LinkContext.h"
#include "GenICam/NodeMap.h"

namespace ZvGenICam {

bool String::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    switch (id) {
    case ElementId::Value: m_value = std::string(ctx.text(e)); return true;
    case ElementId::pValue: m_pValue = ctx.ref(e, *this); return true;
    default: return Node::parseElement(id, e, ctx);
    }
}

void String::link(LinkContext& ctx)
{
    Node::link(ctx);
    ctx.resolve(m_pValue, *this, "pValue");
}

void String::collectChildren(std::vector<Node*>& children) const
{
    Node::collectChildren(children);
    if (m_pValue.node != nullptr) {
        children.push_back(m_pValue.node);
    }
}

AccessMode String::doAccessMode()
{
    // With a pValue, the declared access is combined with the target's resolved access, so the
    // target's limits apply as well.
    return m_pValue.node != nullptr ? combineAccess(declaredAccess(), m_pValue.node->resolveAccess()) : declaredAccess();
}

std::string String::doGetString(bool ignoreCache)
{
    if (m_pValue.node != nullptr) {
        NodeMap::DepthGuard depth(m_map);
        m_pValue.node->ensureUsable();
        return m_pValue.node->doGetString(ignoreCache);
    }
    return m_value;
}

void String::doSetString(std::string_view value, bool verify)
{
    if (m_pValue.node != nullptr) {
        NodeMap::DepthGuard depth(m_map);
        m_pValue.node->ensureUsable();
        m_pValue.node->doSetString(value, verify);
        return;
    }
    // Local text is capped at kMaxLength (4096) bytes; a 5000-byte value throws before m_value is
    // touched.
    if (static_cast<int64_t>(value.size()) > kMaxLength) {
        throw OutOfRangeException("text for '" + std::string(name()) + "' is longer than " + std::to_string(kMaxLength));
    }
    m_value = std::string(value);
    // changed() is called only on the local path, after the new text is stored.
    changed();
}

int64_t String::doStringMaxLength()
{
    if (m_pValue.node != nullptr) {
        NodeMap::DepthGuard depth(m_map);
        m_pValue.node->ensureUsable();
        return m_pValue.node->doStringMaxLength();
    }
    return kMaxLength;
}

} // namespace ZvGenICam
