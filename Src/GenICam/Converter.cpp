#include "GenICam/Converter.h"

#include "GenICam/GenICamException.h"
#include "GenICam/Float.h"
#include "GenICam/ValueText.h"

#include <algorithm>
#include <limits>

namespace ZvGenICam {

Converter::Converter(NodeMap& map, std::string_view name)
    : Node(map, name), m_fromSlot(m_variables.addSlot("FROM")), m_toSlot(m_variables.addSlot("TO"))
{
}

bool Converter::parseElement(ElementId id, const pugi::xml_node& e, LinkContext& ctx)
{
    if (m_variables.parse(id, e, ctx, *this)) {
        return true;
    }
    switch (id) {
    case ElementId::FormulaTo: m_toText = ctx.text(e); return true;
    case ElementId::FormulaFrom: m_fromText = ctx.text(e); return true;
    case ElementId::pValue: m_pValue = ctx.ref(e, *this); return true;
    case ElementId::Slope: {
        std::string_view v = ctx.text(e);
        m_slope = v == "Increasing" ? Slope::Increasing
                  : v == "Decreasing" ? Slope::Decreasing
                  : v == "Varying"    ? Slope::Varying
                                      : Slope::Automatic;
        return true;
    }
    case ElementId::IsLinear: return true;
    case ElementId::Representation: m_representation = parseRepresentation(ctx.text(e)); return true;
    case ElementId::Unit: m_unit = ctx.text(e); return true;
    case ElementId::DisplayNotation: m_notation = parseDisplayNotation(ctx.text(e)); return true;
    case ElementId::DisplayPrecision: m_precision = ctx.parseInt(e, *this); return true;
    default: return Node::parseElement(id, e, ctx);
    }
}

void Converter::link(LinkContext& ctx)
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

void Converter::collectChildren(std::vector<Node*>& children) const
{
    Node::collectChildren(children);
    children.push_back(m_pValue.node);
    m_variables.collect(children);
}

AccessMode Converter::doAccessMode() { return combineAccess(declaredAccess(), m_pValue.node->resolveAccess()); }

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
