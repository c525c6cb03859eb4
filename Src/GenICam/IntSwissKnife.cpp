/*
 * Collects the formula text and its variables while parsing, resolves the variables at link time,
 * then compiles the formula. Each read evaluates the formula. The value has no declared bounds, so
 * the limits are the full int64 range.
 */
#include "GenICam/IntSwissKnife.h"

#include "GenICam/ValueText.h"

#include <limits>

namespace ZvGenICam {

bool IntSwissKnife::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    // Variable elements get the first chance, and anything left falls to the formula, display and
    // base elements.
    if (m_variables.parse(id, e, ctx, *this)) {
        return true;
    }
    switch (id) {
    case ElementId::Formula: m_formulaText = ctx.text(e); return true;
    case ElementId::Representation: m_representation = parseRepresentation(ctx.text(e)); return true;
    case ElementId::Unit: m_unit = ctx.text(e); return true;
    default: return Node::parseElement(id, e, ctx);
    }
}

void IntSwissKnife::link(LinkContext& ctx)
{
    Node::link(ctx);
    m_variables.link(ctx, *this);
    // The formula is compiled only after the variables are linked, from the text kept since
    // parsing.
    m_formula = m_variables.compile(m_formulaText, *this);
}

void IntSwissKnife::collectChildren(std::vector<Node*>& children) const
{
    Node::collectChildren(children);
    m_variables.collect(children);
}

int64_t IntSwissKnife::doGetInt(bool ignoreCache)
{
    m_variables.setIgnoreCache(ignoreCache);
    // Reads evaluate the formula each time; there is no stored value.
    return m_formula.evaluateInt(m_variables);
}

int64_t IntSwissKnife::doIntMin() { return std::numeric_limits<int64_t>::min(); }

int64_t IntSwissKnife::doIntMax() { return std::numeric_limits<int64_t>::max(); }

std::string IntSwissKnife::doToString(bool ignoreCache) { return intToText(doGetInt(ignoreCache), m_representation); }

} // namespace ZvGenICam
