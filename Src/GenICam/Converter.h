#pragma once
// <Converter> and <IntConverter>: a numeric feature whose value is another node's value converted by formulas, in
// double or in 64-bit integer arithmetic: FormulaFrom computes the feature from TO (the pValue node's value),
// FormulaTo computes the value to write to pValue from FROM (the feature value being set).
#include "GenICam/ConverterBase.h"

namespace ZvGenICam {

template <typename T>
class ConverterNode final : public NumericHooks<ConverterNode<T>, ConverterBase, T> {
    using Kind = NumericKind<T>;

public:
    static constexpr bool writable = true;

    ConverterNode(NodeMap& map, std::string_view name) : NumericHooks<ConverterNode<T>, ConverterBase, T>(map, name) {}
    std::string_view kindName() const override { return Kind::isFloat ? "Converter" : "IntConverter"; }

    T value(bool ignoreCache);
    void setValue(T value, bool verify);
    T minimum() { return limit(false); }
    T maximum() { return limit(true); }
    const NumericDisplay& display() const { return this->m_display; }

private:
    // The feature value for a given pValue value.
    T convertFrom(T raw);
    T limit(bool wantMax);
};

using Converter = ConverterNode<double>;
using IntConverter = ConverterNode<int64_t>;

extern template class ConverterNode<double>;
extern template class ConverterNode<int64_t>;

} // namespace ZvGenICam
