#pragma once
// <Float> and <Integer>: a numeric feature holding its own value or reading it through pValue / an index table,
// with Min/Max/Inc given as constants or by other nodes.
#include "GenICam/NumericKind.h"

namespace ZvGenICam {

template <typename T>
class Number final : public NumericHooks<Number<T>, Node, T> {
    using Kind = NumericKind<T>;

public:
    static constexpr bool writable = true;

    using NumericHooks<Number<T>, Node, T>::NumericHooks;
    std::string_view kindName() const override { return Kind::isFloat ? "Float" : "Integer"; }

    T value(bool ignoreCache) { return Kind::get(m_value, ignoreCache); }
    void setValue(T value, bool verify);
    T minimum();
    T maximum();
    const NumericDisplay& display() const { return m_display; }

    // The increments, which the standard gives the two types differently: an integer always has one (1 when
    // none is given), a float only when the description says so.
    int64_t doIntInc() override;
    bool doFloatHasInc() override;
    double doFloatInc() override;

    bool parseElement(ElementId id, const XmlElement& element, LinkContext& context) override;
    void link(LinkContext& context) override;
    void collectChildren(std::vector<Node*>& children) const override;
    void collectLimitChildren(std::vector<Node*>& children) const override;

protected:
    AccessMode doAccessMode() override;

private:
    ValueSource m_value;
    NumberRef m_min;
    NumberRef m_max;
    NumberRef m_inc;
    NumericDisplay m_display;
};

using Float = Number<double>;
using Integer = Number<int64_t>;

extern template class Number<double>;
extern template class Number<int64_t>;

} // namespace ZvGenICam
