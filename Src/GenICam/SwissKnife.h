#pragma once
// <SwissKnife> and <IntSwissKnife>: a read-only value computed by a formula over other nodes, in double or in
// 64-bit integer arithmetic. An IntSwissKnife also serves inside registers as an address formula.
#include "GenICam/NumericKind.h"

namespace ZvGenICam {

template <typename T>
class SwissKnifeNode final : public NumericHooks<SwissKnifeNode<T>, Node, T> {
    using Kind = NumericKind<T>;

public:
    static constexpr bool writable = false;

    SwissKnifeNode(NodeMap& map, std::string_view name) : NumericHooks<SwissKnifeNode<T>, Node, T>(map, name)
    {
        this->setDefaultAccess(AccessMode::RO);
    }
    std::string_view kindName() const override { return Kind::isFloat ? "SwissKnife" : "IntSwissKnife"; }

    T value(bool ignoreCache);
    T minimum() { return Kind::lowest(); }
    T maximum() { return Kind::highest(); }
    const NumericDisplay& display() const { return m_display; }

    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;
    void link(LinkContext& context) override;
    void collectChildren(std::vector<Node*>& children) const override;

private:
    FormulaVariables m_variables{this->memory()};
    std::string_view m_formulaText;
    Formula m_formula{this->memory()};
    NumericDisplay m_display;
};

using SwissKnife = SwissKnifeNode<double>;
using IntSwissKnife = SwissKnifeNode<int64_t>;

extern template class SwissKnifeNode<double>;
extern template class SwissKnifeNode<int64_t>;

} // namespace ZvGenICam
