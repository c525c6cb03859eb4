/*
 * Evaluates the converter formulas in both directions through shared variable slots. A read takes
 * the pValue node's integer, puts it in the TO slot and evaluates FormulaFrom. A write puts the
 * requested value in the FROM slot, evaluates FormulaTo and writes the result to pValue. The
 * limits are the pValue limits passed through FormulaFrom.
 */
#include "GenICam/IntConverter.h"

#include "GenICam/GenICamException.h"
#include "GenICam/Integer.h"
#include "GenICam/ValueText.h"

#include <algorithm>
#include <limits>

namespace ZvGenICam {

IntConverter::IntConverter(NodeMap& map, std::string_view name) : ConverterBase(map, name) {}

int64_t IntConverter::convertFrom(int64_t raw)
{
    m_variables.setSlot(m_toSlot, raw, static_cast<double>(raw));
    return m_formulaFrom.evaluateInt(m_variables);
}

int64_t IntConverter::doGetInt(bool ignoreCache)
{
    // The flag is set first so that variable nodes read by the formula follow the same cache
    // choice.
    m_variables.setIgnoreCache(ignoreCache);
    int64_t raw = m_pValue.node->numericInt(ignoreCache);
    return convertFrom(raw);
}

void IntConverter::doSetInt(int64_t value, bool verify)
{
    if (verify) {
        // Verification uses the converted limits and an increment of 1, before the FROM slot is
        // filled.
        verifyIntValue(*this, value, doIntMin(), doIntMax(), 1);
    }
    m_variables.setIgnoreCache(false);
    m_variables.setSlot(m_fromSlot, value, static_cast<double>(value));
    int64_t raw = m_formulaTo.evaluateInt(m_variables);
    m_pValue.node->setNumericInt(raw, verify);
}

int64_t IntConverter::limit(bool wantMax)
{
    // The limits of pValue converted; which one becomes the maximum depends on the slope.
    try {
        int64_t a = convertFrom(m_pValue.node->numericIntMin());
        int64_t b = convertFrom(m_pValue.node->numericIntMax());
        if (m_slope == Slope::Decreasing) {
            std::swap(a, b);
        } else if (m_slope != Slope::Increasing && a > b) {
            std::swap(a, b);
        }
        return wantMax ? b : a;
    } catch (const GenICamException&) {
        // A formula fault such as a division by zero leaves the range unbounded instead of failing
        // the query.
        return wantMax ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::lowest();
    }
}

int64_t IntConverter::doIntMin() { return limit(false); }

int64_t IntConverter::doIntMax() { return limit(true); }

std::string IntConverter::doToString(bool ignoreCache) { return intToText(doGetInt(ignoreCache), m_representation); }

void IntConverter::doFromString(std::string_view text, bool verify) { doSetInt(intFromText(text, name()), verify); }

} // namespace ZvGenICam
