/*
 * Implements how numeric nodes keep or locate their value. parse gathers constants, references,
 * copies and the indexed table. link resolves every reference and rejects indexed entries that
 * have no pIndex. Reads and writes then call select, which picks the NumberRef in use for the
 * current index. A write goes to the selected node or constant and is then repeated on each
 * pValueCopy target.
 */
#include "GenICam/ValueSource.h"

#include "GenICam/GenICamException.h"
#include "GenICam/NodeMap.h"
#include "GenICam/XmlDocument.h"

namespace ZvGenICam {

void NumberRef::setConst(LinkContext& ctx, const XmlElement& element, const Node& owner)
{
    std::string_view text = ctx.text(element);
    hasConst = true;
    // Text that parses as an integer keeps its exact value, and d is derived from it. Otherwise it
    // is parsed as a double, and i comes from toInt64, so "2.5" sets d to 2.5 and i to
    // toInt64(2.5).
    if (parseInt64(text, i)) {
        d = static_cast<double>(i);
    } else if (parseDouble(text, d)) {
        i = toInt64(d);
    } else {
        LinkContext::fail(owner, "<" + std::string(element.name()) + "> is not a number: '" + std::string(text) + "'");
    }
}

bool ValueSource::parse(ElementId id, const XmlElement& e, LinkContext& ctx, const Node& owner)
{
    switch (id) {
    case ElementId::Value: m_value.setConst(ctx, e, owner); return true;
    case ElementId::pValue: m_value.ref = ctx.ref(e, owner); return true;
    case ElementId::pValueCopy: m_copies.push_back(ctx.ref(e, owner)); return true;
    case ElementId::pIndex: m_index = ctx.ref(e, owner); return true;
    case ElementId::ValueDefault: m_default.setConst(ctx, e, owner); return true;
    case ElementId::pValueDefault: m_default.ref = ctx.ref(e, owner); return true;
    case ElementId::ValueIndexed:
    case ElementId::pValueIndexed: {
        Indexed entry{0, {}};
        // Each indexed entry needs a numeric Index attribute. Its value comes from the element
        // text for ValueIndexed, or from a pointer for pValueIndexed.
        if (!parseInt64(e.attribute("Index"), entry.index)) {
            LinkContext::fail(owner, "<" + std::string(e.name()) + "> without a numeric Index attribute");
        }
        if (id == ElementId::ValueIndexed) {
            entry.value.setConst(ctx, e, owner);
        } else {
            entry.value.ref = ctx.ref(e, owner);
        }
        m_indexed.push_back(entry);
        return true;
    }
    default: return false;
    }
}

void ValueSource::link(LinkContext& ctx, Node& owner)
{
    ctx.resolve(m_value.ref, owner, "pValue");
    ctx.resolveAll(m_copies, owner, "pValueCopy");
    ctx.resolve(m_index, owner, "pIndex");
    ctx.resolve(m_default.ref, owner, "pValueDefault");
    for (Indexed& e : m_indexed) {
        ctx.resolve(e.value.ref, owner, "pValueIndexed");
    }
    // This is checked after resolving, so a table without an index node is reported at link time.
    if (!m_index.isSet() && !m_indexed.empty()) {
        LinkContext::fail(owner, "ValueIndexed without pIndex");
    }
}

void ValueSource::collect(std::vector<Node*>& children) const
{
    auto add = [&children](Node* n) {
        if (n != nullptr) {
            children.push_back(n);
        }
    };
    add(m_value.ref.node);
    add(m_index.node);
    add(m_default.ref.node);
    for (const Indexed& e : m_indexed) {
        add(e.value.ref.node);
    }
}

NumberRef& ValueSource::select(bool ignoreCache)
{
    if (m_index.node == nullptr) {
        return m_value;
    }
    int64_t index = m_index.node->numericInt(ignoreCache);
    // The table is searched in parse order, so the first entry wins when an index is duplicated.
    // For example, with entries 1 and 2 and an index of 3, the search falls through to
    // ValueDefault, then to Value, and otherwise throws.
    for (Indexed& e : m_indexed) {
        if (e.index == index) {
            return e.value;
        }
    }
    if (m_default.isSet()) {
        return m_default;
    }
    if (m_value.isSet()) {
        return m_value;
    }
    throw OutOfRangeException("index " + std::to_string(index) + " of '" + std::string(m_index.node->name()) +
                              "' selects no value");
}

Node* ValueSource::pointer(bool ignoreCache) { return select(ignoreCache).ref.node; }

int64_t ValueSource::getInt(bool ignoreCache) { return select(ignoreCache).getInt(ignoreCache); }

double ValueSource::getFloat(bool ignoreCache) { return select(ignoreCache).getFloat(ignoreCache); }

void ValueSource::changedConstant(Node& owner) { owner.nodeMap().propagateChange(&owner); }

void ValueSource::setInt(int64_t value, bool verify, Node& owner)
{
    // Writes call select with ignoreCache false, so the index node is read through its cache.
    NumberRef& target = select(false);
    if (target.ref.node != nullptr) {
        target.ref.node->setNumericInt(value, verify);
    } else {
        // A constant keeps both of its forms in step, and the owner's change is propagated through
        // the node map.
        target.i = value;
        target.d = static_cast<double>(value);
        changedConstant(owner);
    }
    for (NodeRef& copy : m_copies) {
        // Copies are written after the main write and without verification.
        copy.node->setNumericInt(value, false);
    }
}

void ValueSource::setFloat(double value, bool verify, Node& owner)
{
    NumberRef& target = select(false);
    if (target.ref.node != nullptr) {
        target.ref.node->setNumericFloat(value, verify);
    } else {
        target.d = value;
        target.i = toInt64(value);
        changedConstant(owner);
    }
    for (NodeRef& copy : m_copies) {
        copy.node->setNumericFloat(value, false);
    }
}

AccessMode ValueSource::access()
{
    if (m_index.node != nullptr) {
        AccessMode indexAccess = m_index.node->resolveAccess();
        // An unreadable index makes the value NA, except that CycleDetect is passed up so the
        // cycle is still reported.
        if (!isReadable(indexAccess)) {
            return indexAccess == AccessMode::CycleDetect ? indexAccess : AccessMode::NA;
        }
        Node* n = pointer(false);
        // A selected constant counts as read-write.
        return n != nullptr ? n->resolveAccess() : AccessMode::RW;
    }
    return m_value.ref.node != nullptr ? m_value.ref.node->resolveAccess() : AccessMode::RW;
}

} // namespace ZvGenICam
