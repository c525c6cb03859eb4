/*
 * Implements the Float and Integer nodes once over the value type T, with both instantiations
 * compiled here. Parsing sends each element to the value source, then to the display settings,
 * then to the Min/Max/Inc limits, and finally to the generic node parser. Linking resolves the
 * limit references and rejects a node that has no value. setValue checks the range (and, for
 * integers, the increment) before handing the value to the ValueSource. Limits come from an
 * explicit Min/Max first, then from the node that pValue points to, then from the type's extreme
 * values.
 */
#include "GenICam/Number.h"

#include "GenICam/GenICamException.h"

#include <cmath>

namespace ZvGenICam {

void verifyFloatValue(const Node& node, double value, double min, double max)
{
    // NaN fails every comparison, so it has to be rejected by name; otherwise it would pass the
    // range test.
    if (std::isnan(value) || value < min || value > max) {
        throw OutOfRangeException("value " + std::to_string(value) + " of '" + std::string(node.name()) +
                                  "' is outside [" + std::to_string(min) + ", " + std::to_string(max) + "]");
    }
}

void verifyIntValue(const Node& node, int64_t value, int64_t min, int64_t max, int64_t inc)
{
    if (value < min || value > max) {
        throw OutOfRangeException("value " + std::to_string(value) + " of '" + std::string(node.name()) +
                                  "' is outside [" + std::to_string(min) + ", " + std::to_string(max) + "]");
    }
    // The difference is taken unsigned because value >= min already holds, so the wrapped result
    // is the true distance even when signed subtraction would overflow: min = INT64_MIN, value = 5
    // gives 2^63 + 5. With min 0 and inc 4, the value 6 leaves 2 and is rejected. An inc of 1 or
    // less skips the check.
    if (inc > 1 && (static_cast<uint64_t>(value) - static_cast<uint64_t>(min)) % static_cast<uint64_t>(inc) != 0) {
        throw OutOfRangeException("value " + std::to_string(value) + " of '" + std::string(node.name()) +
                                  "' is not min + n * " + std::to_string(inc));
    }
}

bool NumericDisplay::parse(ElementId id, const XmlElement& e, LinkContext& ctx, const Node& owner, bool withNotation)
{
    switch (id) {
    // Returns false for elements that are not display settings, so the caller can offer them to
    // its other parsers.
    case ElementId::Representation: representation = parseRepresentation(ctx.text(e)); return true;
    case ElementId::Unit: unit = ctx.text(e); return true;
    case ElementId::DisplayNotation:
        // Only floats take notation and precision; for integers these elements fall through to the
        // caller's other parsers.
        if (!withNotation) {
            return false;
        }
        notation = parseDisplayNotation(ctx.text(e));
        return true;
    case ElementId::DisplayPrecision:
        if (!withNotation) {
            return false;
        }
        precision = ctx.parseInt(e, owner);
        return true;
    default: return false;
    }
}

template <typename T>
bool Number<T>::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    // Kind::isFloat is passed as withNotation, so an Integer leaves DisplayNotation and
    // DisplayPrecision to Node::parseElement.
    if (m_value.parse(id, e, ctx, *this) || m_display.parse(id, e, ctx, *this, Kind::isFloat)) {
        return true;
    }
    switch (id) {
    // The constant and the pointer form of each limit fill the same NumberRef.
    case ElementId::Min: m_min.setConst(ctx, e, *this); return true;
    case ElementId::pMin: m_min.ref = ctx.ref(e, *this); return true;
    case ElementId::Max: m_max.setConst(ctx, e, *this); return true;
    case ElementId::pMax: m_max.ref = ctx.ref(e, *this); return true;
    case ElementId::Inc: m_inc.setConst(ctx, e, *this); return true;
    case ElementId::pInc: m_inc.ref = ctx.ref(e, *this); return true;
    default: return Node::parseElement(id, e, ctx);
    }
}

template <typename T>
void Number<T>::link(LinkContext& ctx)
{
    Node::link(ctx);
    m_value.link(ctx, *this);
    ctx.resolve(m_min.ref, *this, "pMin");
    ctx.resolve(m_max.ref, *this, "pMax");
    ctx.resolve(m_inc.ref, *this, "pInc");
    // This check comes after m_value.link so that a pValue resolved there counts as a value.
    if (!m_value.isSet()) {
        LinkContext::fail(*this, "has neither Value nor pValue");
    }
    // Only a constant Inc can be checked at load time; a pInc is read at run time, and doIntInc
    // clamps its value instead.
    if (!Kind::isFloat && m_inc.hasConst && m_inc.i <= 0) {
        LinkContext::fail(*this, "Inc must be positive");
    }
}

template <typename T>
void Number<T>::collectChildren(std::vector<Node*>& children) const
{
    Node::collectChildren(children);
    // The limit references are left out here; collectLimitChildren reports them separately.
    m_value.collect(children);
}

template <typename T>
void Number<T>::collectLimitChildren(std::vector<Node*>& children) const
{
    for (const NumberRef* r : {&m_min, &m_max, &m_inc}) {
        if (r->ref.node != nullptr) {
            children.push_back(r->ref.node);
        }
    }
}

template <typename T>
AccessMode Number<T>::doAccessMode()
{
    return combineAccess(this->declaredAccess(), m_value.access());
}

template <typename T>
void Number<T>::setValue(T value, bool verify)
{
    // With verify off, the limits are never read, which saves reading the nodes behind pMin, pMax
    // and pInc.
    if (verify) {
        if constexpr (Kind::isFloat) {
            verifyFloatValue(*this, value, minimum(), maximum());
        } else {
            verifyIntValue(*this, value, minimum(), maximum(), doIntInc());
        }
    }
    Kind::set(m_value, value, verify, *this);
}

template <typename T>
T Number<T>::minimum()
{
    if (m_min.isSet()) {
        return Kind::get(m_min);
    }
    // With no Min, an Integer whose pValue points at another integer node takes that node's
    // minimum; with neither Min nor pValue, it takes the type's lowest value.
    Node* p = m_value.pointer();
    return p != nullptr ? Kind::minOf(*p) : Kind::lowest();
}

template <typename T>
T Number<T>::maximum()
{
    if (m_max.isSet()) {
        return Kind::get(m_max);
    }
    Node* p = m_value.pointer();
    return p != nullptr ? Kind::maxOf(*p) : Kind::highest();
}

template <typename T>
int64_t Number<T>::doIntInc()
{
    if constexpr (Kind::isFloat) {
        return Node::doIntInc();
    } else {
        if (!m_inc.isSet()) {
            return 1;
        }
        int64_t inc = m_inc.getInt();
        // A pInc that reads zero or a negative number becomes 1, so verifyIntValue never takes a
        // modulo by zero or by a negative number.
        return inc > 0 ? inc : 1;
    }
}

template <typename T>
bool Number<T>::doFloatHasInc()
{
    if constexpr (Kind::isFloat) {
        // A float has an increment only when the description gives one, unlike an integer.
        return m_inc.isSet();
    } else {
        return Node::doFloatHasInc();
    }
}

template <typename T>
double Number<T>::doFloatInc()
{
    if constexpr (Kind::isFloat) {
        return m_inc.isSet() ? m_inc.getFloat() : 0.0;
    } else {
        return Node::doFloatInc();
    }
}

template class Number<double>;
template class Number<int64_t>;

} // namespace ZvGenICam
