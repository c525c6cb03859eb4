#include "GenICam/SwissKnife.h"

#include "GenICam/ValueText.h"

#include <limits>

namespace ZvGenICam {

bool SwissKnife::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    if (m_variables.parse(id, e, ctx, *this)) {
        return true;
    }
    switch (id) {
    case ElementId::Formula: m_formulaText = ctx.text(e); return true;
    case ElementId::Representation: m_representation = parseRepresentation(ctx.text(e)); return true;
    case ElementId::Unit: m_unit = ctx.text(e); return true;
    case ElementId::DisplayNotation: m_notation = parseDisplayNotation(ctx.text(e)); return true;
    case ElementId::DisplayPrecision: m_precision = ctx.parseInt(e, *this); return true;
    default: return Node::parseElement(id, e, ctx);
    }
}

void SwissKnife::link(LinkContext& ctx)
{
    Node::link(ctx);
    m_variables.link(ctx, *this);
    m_formula = m_variables.compile(m_formulaText, *this);
}

void SwissKnife::collectChildren(std::vector<Node*>& children) const
{
    Node::collectChildren(children);
    m_variables.collect(children);
}

double SwissKnife::doGetFloat(bool ignoreCache)
{
    m_variables.setIgnoreCache(ignoreCache);
    return m_formula.evaluateFloat(m_variables);
}

double SwissKnife::doFloatMin() { return std::numeric_limits<double>::lowest(); }

double SwissKnife::doFloatMax() { return std::numeric_limits<double>::max(); }

std::string SwissKnife::doToString(bool ignoreCache)
{
    return floatToText(doGetFloat(ignoreCache), m_notation, m_precision);
}

} // namespace ZvGenICam
