/*
 * Implements both formula nodes. Parsing collects variables, display settings and the formula
 * text. Link resolves the variables before compiling the text against them, and each read
 * evaluates the compiled formula.
 */
#include "GenICam/SwissKnife.h"

namespace ZvGenICam {

template <typename T>
bool SwissKnifeNode<T>::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    if (m_variables.parse(id, e, ctx, *this) || m_display.parse(id, e, ctx, *this, Kind::isFloat)) {
        return true;
    }
    if (id == ElementId::Formula) {
        m_formulaText = ctx.text(e);
        return true;
    }
    return Node::parseElement(id, e, ctx);
}

template <typename T>
void SwissKnifeNode<T>::link(LinkContext& ctx)
{
    Node::link(ctx);
    m_variables.link(ctx, *this);
    m_formula = m_variables.compile(m_formulaText, *this);
}

template <typename T>
void SwissKnifeNode<T>::collectChildren(std::vector<Node*>& children) const
{
    Node::collectChildren(children);
    m_variables.collect(children);
}

template <typename T>
T SwissKnifeNode<T>::value(bool ignoreCache)
{
    // The cache flag is stored in the variables before evaluation, so every variable read during
    // evaluation uses it.
    m_variables.setIgnoreCache(ignoreCache);
    return Kind::evaluate(m_formula, m_variables);
}

// Explicit instantiations for the two arithmetic kinds, matching the extern declarations.
template class SwissKnifeNode<double>;
template class SwissKnifeNode<int64_t>;

} // namespace ZvGenICam
