/*
 * Parses, links and evaluates Boolean nodes: the integer comes from a ValueSource (Value or
 * pValue) and maps to true or false by comparison with OnValue and OffValue, which default to 1
 * and 0. Text input accepts 1 or 0 and three spellings each of true and false, then writes OnValue
 * or OffValue through the value source; text output is "true" or "false".
 */
#include "GenICam/Boolean.h"

#include "GenICam/GenICamException.h"

namespace ZvGenICam {

bool boolFromText(std::string_view text, std::string_view nodeName)
{
    // Matching is exact and case-sensitive per spelling, so "yes", "tRue" or " true" are rejected.
    if (text == "1" || text == "true" || text == "True" || text == "TRUE") {
        return true;
    }
    if (text == "0" || text == "false" || text == "False" || text == "FALSE") {
        return false;
    }
    // Only the first 64 characters of the rejected text appear in the message.
    throw InvalidArgumentException("'" + std::string(text.substr(0, 64)) + "' is not a Boolean value for '" +
                                   std::string(nodeName) + "'");
}

bool Boolean::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    // Value and pValue elements are handled by the value source before any Boolean-specific
    // element.
    if (m_value.parse(id, e, ctx, *this)) {
        return true;
    }
    switch (id) {
    case ElementId::OnValue: m_onValue = ctx.parseInt(e, *this); return true;
    case ElementId::OffValue: m_offValue = ctx.parseInt(e, *this); return true;
    default: return Node::parseElement(id, e, ctx);
    }
}

void Boolean::link(LinkContext& ctx)
{
    Node::link(ctx);
    m_value.link(ctx, *this);
    if (!m_value.isSet()) {
        LinkContext::fail(*this, "has neither Value nor pValue");
    }
    // Equal values would make a read ambiguous, so such a node fails at link time.
    if (m_onValue == m_offValue) {
        LinkContext::fail(*this, "OnValue equals OffValue");
    }
}

void Boolean::collectChildren(std::vector<Node*>& children) const
{
    Node::collectChildren(children);
    m_value.collect(children);
}

AccessMode Boolean::doAccessMode() { return combineAccess(declaredAccess(), m_value.access()); }

bool Boolean::doGetBool(bool ignoreCache)
{
    int64_t v = m_value.getInt(ignoreCache);
    if (v == m_onValue) {
        return true;
    }
    if (v == m_offValue) {
        return false;
    }
    // With OnValue 1 and OffValue 0, a read of 2 throws instead of being treated as true.
    throw LogicalErrorException("value " + std::to_string(v) + " of Boolean '" + std::string(name()) +
                                "' is neither OnValue nor OffValue");
}

void Boolean::doSetBool(bool value, bool verify) { m_value.setInt(value ? m_onValue : m_offValue, verify, *this); }

std::string Boolean::doToString(bool ignoreCache) { return doGetBool(ignoreCache) ? "true" : "false"; }

void Boolean::doFromString(std::string_view text, bool verify) { doSetBool(boolFromText(text, name()), verify); }

} // namespace ZvGenICam
