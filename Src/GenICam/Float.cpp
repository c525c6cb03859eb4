/*
 * Implements the <Float> feature, whose value is read and written through a value source. Its
 * limits come from its own Min/Max elements or pointers, else from the pointer value node, else
 * from the full double range. Writes with verify check the value against those limits first. Text
 * conversion uses the parsed display notation and precision.
 */
#include "GenICam/Float.h"

#include "GenICam/GenICamException.h"
#include "GenICam/ValueText.h"

#include <cmath>
#include <limits>

namespace ZvGenICam {

// Bounds are inclusive. NaN is tested separately because every comparison with NaN is false, so it
// would otherwise pass.
void verifyFloatValue(const Node& node, double value, double min, double max)
{
    if (std::isnan(value) || value < min || value > max) {
        throw OutOfRangeException("value " + std::to_string(value) + " of '" + std::string(node.name()) +
                                  "' is outside [" + std::to_string(min) + ", " + std::to_string(max) + "]");
    }
}

bool Float::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    if (m_value.parse(id, e, ctx, *this)) {
        return true;
    }
    switch (id) {
    // Min and pMin fill the same NumberRef, as do Max/pMax and Inc/pInc.
    case ElementId::Min: m_min.setConst(ctx, e, *this); return true;
    case ElementId::pMin: m_min.ref = ctx.ref(e, *this); return true;
    case ElementId::Max: m_max.setConst(ctx, e, *this); return true;
    case ElementId::pMax: m_max.ref = ctx.ref(e, *this); return true;
    case ElementId::Inc: m_inc.setConst(ctx, e, *this); return true;
    case ElementId::pInc: m_inc.ref = ctx.ref(e, *this); return true;
    case ElementId::Representation: m_representation = parseRepresentation(ctx.text(e)); return true;
    case ElementId::Unit: m_unit = ctx.text(e); return true;
    case ElementId::DisplayNotation: m_notation = parseDisplayNotation(ctx.text(e)); return true;
    case ElementId::DisplayPrecision: m_precision = ctx.parseInt(e, *this); return true;
    default: return Node::parseElement(id, e, ctx);
    }
}

void Float::link(LinkContext& ctx)
{
    Node::link(ctx);
    m_value.link(ctx, *this);
    // Pointer references are resolved by name at link, once every node exists.
    ctx.resolve(m_min.ref, *this, "pMin");
    ctx.resolve(m_max.ref, *this, "pMax");
    ctx.resolve(m_inc.ref, *this, "pInc");
    if (!m_value.isSet()) {
        LinkContext::fail(*this, "has neither Value nor pValue");
    }
}

void Float::collectChildren(std::vector<Node*>& children) const
{
    Node::collectChildren(children);
    m_value.collect(children);
}

void Float::collectLimitChildren(std::vector<Node*>& children) const
{
    // Only limit pointers that were set are reported; constant limits have no node.
    for (const NumberRef* r : {&m_min, &m_max, &m_inc}) {
        if (r->ref.node != nullptr) {
            children.push_back(r->ref.node);
        }
    }
}

AccessMode Float::doAccessMode() { return combineAccess(declaredAccess(), m_value.access()); }

double Float::doGetFloat(bool ignoreCache) { return m_value.getFloat(ignoreCache); }

void Float::doSetFloat(double value, bool verify)
{
    // Only the range is checked; an increment, if set, is not applied to the value.
    if (verify) {
        verifyFloatValue(*this, value, doFloatMin(), doFloatMax());
    }
    m_value.setFloat(value, verify, *this);
}

double Float::doFloatMin()
{
    if (m_min.isSet()) {
        return m_min.getFloat();
    }
    // Without its own limit, a pointer value source lends its node's range. A value source without
    // a pointer is unbounded.
    Node* p = m_value.pointer();
    return p != nullptr ? p->numericFloatMin() : std::numeric_limits<double>::lowest();
}

double Float::doFloatMax()
{
    if (m_max.isSet()) {
        return m_max.getFloat();
    }
    Node* p = m_value.pointer();
    return p != nullptr ? p->numericFloatMax() : std::numeric_limits<double>::max();
}

std::string Float::doToString(bool ignoreCache)
{
    return floatToText(doGetFloat(ignoreCache), m_notation, m_precision);
}

// Text is parsed to a double and then takes the same verify and write path as doSetFloat.
void Float::doFromString(std::string_view text, bool verify) { doSetFloat(floatFromText(text, name()), verify); }

} // namespace ZvGenICam
