/*
 * Builds an enumeration's entries while its XML is parsed, and maps between entry values and
 * symbolic names. Each <EnumEntry> child becomes its own node in the map, parses its own children,
 * and is listed here in document order. The current integer comes from the value source. Setting
 * by integer or by name first finds the entry and, when verifying, checks its availability;
 * reading as text finds the entry whose value matches.
 */
#include "GenICam/Enumeration.h"

#include "GenICam/EnumEntry.h"
#include "GenICam/GenICamException.h"
#include "GenICam/NodeMap.h"
#include "GenICam/XmlDocument.h"

#include <limits>
#include <memory>

namespace ZvGenICam {

bool Enumeration::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    if (m_value.parse(id, e, ctx, *this)) {
        return true;
    }
    if (id != ElementId::EnumEntry) {
        return Node::parseElement(id, e, ctx);
    }
    // The Name attribute is required; it becomes both the symbolic name and part of the node name.
    std::string_view symbolic = e.attribute("Name");
    if (symbolic.empty()) {
        LinkContext::fail(*this, "EnumEntry without a Name");
    }
    // keepText stores the joined name in the map, so the view stays valid. For example,
    // enumeration "PixelFormat" with Name "Mono8" yields "EnumEntry_PixelFormat_Mono8".
    std::string_view nodeName = ctx.map().keepText({"EnumEntry_", name(), "_", symbolic});
    EnumEntry* entry = ctx.map().makeNode<EnumEntry>(nodeName, symbolic);
    entry->parseAttributes(e);
    for (XmlElement child : e.children()) {
        if (!entry->parseElement(elementId(child), child, ctx)) {
            // An entry's unknown child elements are reported as skipped rather than failing the
            // load.
            ctx.skipped(*entry, child);
        }
    }
    if (m_entries.empty()) {
        m_entries.reserve(8); // enumerations have several entries: fewer reallocations while loading
    }
    m_entries.push_back(entry);
    ctx.map().addNode(entry, true);
    return true;
}

void Enumeration::link(LinkContext& ctx)
{
    Node::link(ctx);
    m_value.link(ctx, *this);
    if (!m_value.isSet()) {
        LinkContext::fail(*this, "has neither Value nor pValue");
    }
}

void Enumeration::collectChildren(std::vector<Node*>& children) const
{
    Node::collectChildren(children);
    m_value.collect(children);
}

AccessMode Enumeration::doAccessMode() { return combineAccess(declaredAccess(), m_value.access()); }

int64_t Enumeration::doGetInt(bool ignoreCache) { return m_value.getInt(ignoreCache); }

void Enumeration::doSetInt(int64_t value, bool verify)
{
    // The first entry with the value decides, so with duplicate values only that entry's
    // availability is checked.
    for (EnumEntry* e : m_entries) {
        if (e->value() != value) {
            continue;
        }
        if (verify) {
            AccessMode am = e->resolveAccess();
            // NI and NA entries are refused only when verifying; without verify any listed value
            // is written.
            if (am == AccessMode::NI || am == AccessMode::NA) {
                throw AccessDeniedException("entry '" + std::string(e->symbolic()) + "' of '" + std::string(name()) +
                                            "' is not available");
            }
        }
        m_value.setInt(value, verify, *this);
        return;
    }
    throw OutOfRangeException("value " + std::to_string(value) + " is not an entry of '" + std::string(name()) + "'");
}

int64_t Enumeration::doIntMin()
{
    int64_t m = std::numeric_limits<int64_t>::max();
    for (EnumEntry* e : m_entries) {
        m = std::min(m, e->value());
    }
    // Zero when there are no entries, instead of the int64 extreme the loop starts from.
    // Unavailable entries still count.
    return m_entries.empty() ? 0 : m;
}

int64_t Enumeration::doIntMax()
{
    int64_t m = std::numeric_limits<int64_t>::min();
    for (EnumEntry* e : m_entries) {
        m = std::max(m, e->value());
    }
    return m_entries.empty() ? 0 : m;
}

EnumEntry* Enumeration::entryBySymbolic(std::string_view symbolic) const
{
    for (EnumEntry* e : m_entries) {
        if (e->symbolic() == symbolic) {
            return e;
        }
    }
    return nullptr;
}

std::string Enumeration::doToString(bool ignoreCache)
{
    int64_t value = doGetInt(ignoreCache);
    for (EnumEntry* e : m_entries) {
        if (e->value() == value) {
            return std::string(e->symbolic());
        }
    }
    // A source value that matches no entry cannot be shown as text and is reported as a logical
    // error.
    throw LogicalErrorException("value " + std::to_string(value) + " of '" + std::string(name()) +
                                "' matches no entry");
}

void Enumeration::doFromString(std::string_view text, bool verify)
{
    EnumEntry* e = entryBySymbolic(text);
    if (e == nullptr) {
        // Unknown names are cut to 64 characters in the message. A found name goes through
        // doSetInt with the same checks.
        throw InvalidArgumentException("enumeration '" + std::string(name()) + "' has no entry '" +
                                       std::string(text.substr(0, 64)) + "'");
    }
    doSetInt(e->value(), verify);
}

} // namespace ZvGenICam
