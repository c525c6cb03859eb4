/*
 * Implements reading, writing and range for both converter kinds. Reading takes the pValue node's
 * value, stores it in the TO slot and evaluates FormulaFrom. Writing stores the new value in FROM
 * and writes FormulaTo's result to pValue. The range is pValue's range passed through FormulaFrom,
 * so each limit query evaluates that formula and overwrites TO.
 */
#include "GenICam/Converter.h"

#include "GenICam/GenICamException.h"

#include <algorithm>

namespace ZvGenICam {

template <typename T>
T ConverterNode<T>::convertFrom(T raw)
{
    Kind::setSlot(this->m_variables, this->m_toSlot, raw);
    return Kind::evaluate(this->m_formulaFrom, this->m_variables);
}

template <typename T>
T ConverterNode<T>::value(bool ignoreCache)
{
    this->m_variables.setIgnoreCache(ignoreCache);
    T raw = Kind::read(*this->m_pValue.node, ignoreCache);
    return convertFrom(raw);
}

template <typename T>
void ConverterNode<T>::setValue(T value, bool verify)
{
    if (verify) {
        if constexpr (Kind::isFloat) {
            verifyFloatValue(*this, value, minimum(), maximum());
        } else {
            verifyIntValue(*this, value, minimum(), maximum(), 1);
        }
    }
    this->m_variables.setIgnoreCache(false);
    Kind::setSlot(this->m_variables, this->m_fromSlot, value);
    T raw = Kind::evaluate(this->m_formulaTo, this->m_variables);
    Kind::write(*this->m_pValue.node, raw, verify);
}

template <typename T>
T ConverterNode<T>::limit(bool wantMax)
{
    // The limits of pValue converted; which one becomes the maximum depends on the slope.
    try {
        T a = convertFrom(Kind::minOf(*this->m_pValue.node));
        T b = convertFrom(Kind::maxOf(*this->m_pValue.node));
        // With Automatic or Varying slope, the two converted ends are ordered by value. For
        // example, FormulaFrom "TO*-2" on pValue [0, 10] gives 0 and -20, so the range becomes
        // [-20, 0].
        if (this->m_slope == Slope::Decreasing) {
            std::swap(a, b);
        } else if (this->m_slope != Slope::Increasing && a > b) {
            std::swap(a, b);
        }
        return wantMax ? b : a;
    } catch (const GenICamException&) {
        // A failing read or evaluation, such as division by zero in FormulaFrom, leaves that end
        // at the type's extreme.
        return wantMax ? Kind::highest() : Kind::lowest();
    }
}

template class ConverterNode<double>;
template class ConverterNode<int64_t>;

} // namespace ZvGenICam
