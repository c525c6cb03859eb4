#include "GenICam/Converter.h"

#include "GenICam/GenICamException.h"
#include "GenICam/Float.h"
#include "GenICam/ValueText.h"

#include <algorithm>
#include <limits>

namespace ZvGenICam {

Converter::Converter(NodeMap& map, std::string_view name) : ConverterBase(map, name) {}

double Converter::convertFrom(double raw)
{
    m_variables.setSlot(m_toSlot, toInt64(raw), raw);
    return m_formulaFrom.evaluateFloat(m_variables);
}

double Converter::doGetFloat(bool ignoreCache)
{
    m_variables.setIgnoreCache(ignoreCache);
    double raw = m_pValue.node->numericFloat(ignoreCache);
    return convertFrom(raw);
}

void Converter::doSetFloat(double value, bool verify)
{
    if (verify) {
        verifyFloatValue(*this, value, doFloatMin(), doFloatMax());
    }
    m_variables.setIgnoreCache(false);
    m_variables.setSlot(m_fromSlot, toInt64(value), value);
    double raw = m_formulaTo.evaluateFloat(m_variables);
    m_pValue.node->setNumericFloat(raw, verify);
}

double Converter::limit(bool wantMax)
{
    // The limits of pValue converted; which one becomes the maximum depends on the slope.
    try {
        double a = convertFrom(m_pValue.node->numericFloatMin());
        double b = convertFrom(m_pValue.node->numericFloatMax());
        if (m_slope == Slope::Decreasing) {
            std::swap(a, b);
        } else if (m_slope != Slope::Increasing && a > b) {
            std::swap(a, b);
        }
        return wantMax ? b : a;
    } catch (const GenICamException&) {
        return wantMax ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
    }
}

double Converter::doFloatMin() { return limit(false); }

double Converter::doFloatMax() { return limit(true); }

std::string Converter::doToString(bool ignoreCache) { return floatToText(doGetFloat(ignoreCache), m_notation, m_precision); }

void Converter::doFromString(std::string_view text, bool verify) { doSetFloat(floatFromText(text, name()), verify); }

} // namespace ZvGenICam
