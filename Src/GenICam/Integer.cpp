/*
 * Implements the integer feature. The value comes from a ValueSource, and the bounds and increment
 * come from NumberRefs that hold either a constant or a pointer. Writes are checked against min,
 * max and increment before being passed to the value source. Missing bounds fall back to the
 * pointed node's bounds or to the full int64 range.
 */
#include "GenICam/Integer.h"

#include "GenICam/GenICamException.h"
#include "GenICam/ValueText.h"

#include <limits>

namespace ZvGenICam {

void verifyIntValue(const Node& node, int64_t value, int64_t min, int64_t max, int64_t inc)
{
    if (value < min || value > max) {
        throw OutOfRangeException("value " + std::to_string(value) + " of '" + std::string(node.name()) +
                                  "' is outside [" + std::to_string(min) + ", " + std::to_string(max) + "]");
    }
    // The difference is taken in uint64_t so that value - min cannot overflow. With min -10 and
    // inc 4, the value 2 passes (12 % 4 = 0) and the value 3 fails.
    if (inc > 1 && (static_cast<uint64_t>(value) - static_cast<uint64_t>(min)) % static_cast<uint64_t>(inc) != 0) {
        throw OutOfRangeException("value " + std::to_string(value) + " of '" + std::string(node.name()) +
                                  "' is not min + n * " + std::to_string(inc));
    }
}

bool Integer::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    // The value source claims its own elements first.
    if (m_value.parse(id, e, ctx, *this)) {
        return true;
    }
    switch (id) {
    case ElementId::Min: m_min.setConst(ctx, e, *this); return true;
    case ElementId::pMin: m_min.ref = ctx.ref(e, *this); return true;
    case ElementId::Max: m_max.setConst(ctx, e, *this); return true;
    case ElementId::pMax: m_max.ref = ctx.ref(e, *this); return true;
    case ElementId::Inc: m_inc.setConst(ctx, e, *this); return true;
    case ElementId::pInc: m_inc.ref = ctx.ref(e, *this); return true;
    case ElementId::Representation: m_representation = parseRepresentation(ctx.text(e)); return true;
    case ElementId::Unit: m_unit = ctx.text(e); return true;
    default: return Node::parseElement(id, e, ctx);
    }
}

void Integer::link(LinkContext& ctx)
{
    Node::link(ctx);
    m_value.link(ctx, *this);
    // An unknown pMin, pMax or pInc marks the node broken instead of failing the load.
    ctx.resolve(m_min.ref, *this, "pMin");
    ctx.resolve(m_max.ref, *this, "pMax");
    ctx.resolve(m_inc.ref, *this, "pInc");
    if (!m_value.isSet()) {
        LinkContext::fail(*this, "has neither Value nor pValue");
    }
    // Only a constant Inc is checked here; an increment read through pInc is guarded in doIntInc.
    if (m_inc.hasConst && m_inc.i <= 0) {
        LinkContext::fail(*this, "Inc must be positive");
    }
}

void Integer::collectChildren(std::vector<Node*>& children) const
{
    Node::collectChildren(children);
    m_value.collect(children);
}

void Integer::collectLimitChildren(std::vector<Node*>& children) const
{
    // Only limit pointers that resolved to a node are reported; constants and unknown names add
    // nothing.
    for (const NumberRef* r : {&m_min, &m_max, &m_inc}) {
        if (r->ref.node != nullptr) {
            children.push_back(r->ref.node);
        }
    }
}

// A declared RW over a source whose access is RO gives RO, following combineAccess.
AccessMode Integer::doAccessMode() { return combineAccess(declaredAccess(), m_value.access()); }

int64_t Integer::doGetInt(bool ignoreCache) { return m_value.getInt(ignoreCache); }

void Integer::doSetInt(int64_t value, bool verify)
{
    if (verify) {
        verifyIntValue(*this, value, doIntMin(), doIntMax(), doIntInc());
    }
    m_value.setInt(value, verify, *this);
}

int64_t Integer::doIntMin()
{
    if (m_min.isSet()) {
        return m_min.getInt();
    }
    Node* p = m_value.pointer();
    // Without Min or pMin the bound is the pointed node's minimum, or the lowest int64 when there
    // is no pointer.
    return p != nullptr ? p->numericIntMin() : std::numeric_limits<int64_t>::min();
}

int64_t Integer::doIntMax()
{
    if (m_max.isSet()) {
        return m_max.getInt();
    }
    Node* p = m_value.pointer();
    return p != nullptr ? p->numericIntMax() : std::numeric_limits<int64_t>::max();
}

int64_t Integer::doIntInc()
{
    if (!m_inc.isSet()) {
        return 1;
    }
    int64_t inc = m_inc.getInt();
    // A non-positive increment read through pInc falls back to 1, so the modulo in verifyIntValue
    // never divides by zero.
    return inc > 0 ? inc : 1;
}

std::string Integer::doToString(bool ignoreCache) { return intToText(doGetInt(ignoreCache), m_representation); }

void Integer::doFromString(std::string_view text, bool verify) { doSetInt(intFromText(text, name()), verify); }

} // namespace ZvGenICam
