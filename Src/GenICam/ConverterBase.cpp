/*
 * Parses and links what both converter kinds share: the formula texts, the pValue reference, the
 * slope, and the variable and display elements. Formulas stay as text while parsing. They are
 * compiled in link, after pValue is resolved and the variables are linked, against the FROM and TO
 * slots registered at construction.
 */
#include "GenICam/ConverterBase.h"

#include "GenICam/GenICamException.h"
#include "GenICam/LinkContext.h"
#include "GenICam/ValueText.h"

namespace ZvGenICam {

// m_variables is declared before the slot indices, so it already exists when FROM and TO are added
// here.
ConverterBase::ConverterBase(NodeMap& map, std::string_view name)
    : Node(map, name), m_fromSlot(m_variables.addSlot("FROM")), m_toSlot(m_variables.addSlot("TO"))
{
}

bool ConverterBase::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    if (m_variables.parse(id, e, ctx, *this) || m_display.parse(id, e, ctx, *this, true)) {
        return true;
    }
    switch (id) {
    case ElementId::FormulaTo: m_toText = ctx.text(e); return true;
    case ElementId::FormulaFrom: m_fromText = ctx.text(e); return true;
    case ElementId::pValue: m_pValue = ctx.ref(e, *this); return true;
    case ElementId::Slope: {
        std::string_view v = ctx.text(e);
        // Any other Slope text, including "Automatic", selects Automatic.
        m_slope = v == "Increasing" ? Slope::Increasing
                  : v == "Decreasing" ? Slope::Decreasing
                  : v == "Varying"    ? Slope::Varying
                                      : Slope::Automatic;
        return true;
    }
    // IsLinear is accepted and has no effect.
    case ElementId::IsLinear: return true;
    default: return Node::parseElement(id, e, ctx);
    }
}

void ConverterBase::link(LinkContext& ctx)
{
    Node::link(ctx);
    ctx.resolve(m_pValue, *this, "pValue");
    if (!m_pValue.isSet()) {
        LinkContext::fail(*this, "has no pValue");
    }
    m_variables.link(ctx, *this);
    m_formulaTo = m_variables.compile(m_toText, *this);
    m_formulaFrom = m_variables.compile(m_fromText, *this);
}

void ConverterBase::collectChildren(std::vector<Node*>& children) const
{
    Node::collectChildren(children);
    children.push_back(m_pValue.node);
    m_variables.collect(children);
}

// Access combines the declared access with pValue's resolved access. link calls fail for a
// converter without pValue.
AccessMode ConverterBase::doAccessMode() { return combineAccess(declaredAccess(), m_pValue.node->resolveAccess()); }

} // namespace ZvGenICam
