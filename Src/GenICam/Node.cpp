/*
 * Implements the base class of nodes. Each public typed operation takes the map's Guard, checks
 * that the node is usable and, for values, that its resolved access allows reading or writing,
 * then calls a virtual do... method; most defaults of these throw that the node is not of that
 * kind. Access combines the broken state, the pIsImplemented, pIsAvailable and pIsLocked pointers,
 * the kind's own mode and the imposed mode, and is cached when allowed, with a resolving flag
 * catching cycles. The numeric... methods read or write a node as a number whatever its principal
 * interface. Loading runs parseAttributes and parseElement, then link to resolve pointers, then
 * finishLinks to store the children.
 */
#include "GenICam/Node.h"

#include "GenICam/EnumEntry.h"
#include "GenICam/GenICamException.h"
#include "GenICam/LinkContext.h"
#include "GenICam/NodeMap.h"
#include "GenICam/XmlDocument.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

namespace ZvGenICam {

// Both lists allocate from the map's memory resource.
Node::Node(NodeMap& map, std::string_view name)
    : m_map(map), m_name(name), m_invalidators(map.memory()), m_selected(map.memory())
{
}

std::pmr::memory_resource* Node::memory() const { return m_map.memory(); }

Node::~Node() = default;

// Always throws LogicalErrorException naming the node and its kind; the defaults below end with it
// instead of returning a value.
void Node::notA(const char* what) const
{
    throw LogicalErrorException("node '" + std::string(m_name) + "' (" + std::string(kindName()) + ") is not " + what);
}

std::vector<Node*> Node::selectedFeatures() const
{
    std::vector<Node*> out;
    for (const NodeRef& r : m_selected) {
        out.push_back(r.node);
    }
    return out;
}

// ---------------------------------------------------------------- access

AccessMode Node::accessMode() const
{
    // The const_cast is needed because resolution updates the cache and the resolving flag.
    NodeMap::Guard guard(m_map);
    AccessMode am = const_cast<Node*>(this)->resolveAccess();
    return am;
}

AccessMode Node::resolveAccess()
{
    if (m_accessValid) {
        return m_accessCache;
    }
    // Re-entering a node still being resolved means its pointers lead back to it; CycleDetect is
    // returned instead of recursing without end.
    if (m_resolving) {
        return AccessMode::CycleDetect;
    }
    NodeMap::DepthGuard depth(m_map);
    m_resolving = true;
    AccessMode am;
    try {
        am = computeAccess();
    } catch (...) {
        m_resolving = false;
        throw;
    }
    m_resolving = false;
    // CycleDetect is not cached, so a later resolution starting elsewhere computes the mode
    // afresh.
    if (m_accessCacheable && am != AccessMode::CycleDetect) {
        m_accessCache = am;
        m_accessValid = true;
    }
    return am;
}

bool Node::pointerIsTrue(Node* node)
{
    // A pIs... node that cannot be read (or whose evaluation fails) counts as false.
    AccessMode am = node->resolveAccess();
    if (!ZvGenICam::isReadable(am)) {
        return false;
    }
    try {
        // numericInt reads the pointer as a number whatever its interface, so Boolean and Float
        // nodes work as well.
        return node->numericInt(false) != 0;
    } catch (const GenICamException&) {
        return false;
    }
}

AccessMode Node::computeAccess()
{
    // The checks run in a fixed order: a broken node or a false pIsImplemented gives NI, a false
    // pIsAvailable gives NA, and only then do the kind's mode, pIsLocked and the imposed mode
    // apply.
    if (isBroken()) {
        return AccessMode::NI;
    }
    if (m_isImplemented.node != nullptr && !pointerIsTrue(m_isImplemented.node)) {
        return AccessMode::NI;
    }
    if (m_isAvailable.node != nullptr && !pointerIsTrue(m_isAvailable.node)) {
        return AccessMode::NA;
    }
    AccessMode am = doAccessMode();
    if (am == AccessMode::CycleDetect) {
        return am;
    }
    if (m_isLocked.node != nullptr && pointerIsTrue(m_isLocked.node)) {
        am = combineAccess(am, AccessMode::RO);
    }
    return combineAccess(am, m_imposedAccess);
}

// The base returns the mode read from the AccessMode element; kinds may override it.
AccessMode Node::doAccessMode() { return m_accessMode; }

// ---------------------------------------------------------------- public typed operations

namespace {

// Usability is checked first, so a broken node reports its broken reason rather than an access
// error.
void requireReadable(const Node& node, AccessMode am)
{
    node.ensureUsable();
    if (!isReadable(am)) {
        throw AccessDeniedException("node '" + std::string(node.name()) + "' is not readable (access " +
                                    std::string(toText(am)) + ")");
    }
}

void requireWritable(const Node& node, AccessMode am)
{
    node.ensureUsable();
    if (!isWritable(am)) {
        throw AccessDeniedException("node '" + std::string(node.name()) + "' is not writable (access " +
                                    std::string(toText(am)) + ")");
    }
}

} // namespace

int64_t Node::getIntValue(bool verify, bool ignoreCache)
{
    NodeMap::Guard guard(m_map);
    requireReadable(*this, resolveAccess());
    int64_t v = doGetInt(ignoreCache);
    // verify compares the value read with the kind's own limits; the read has already happened
    // when it throws.
    if (verify && (v < doIntMin() || v > doIntMax())) {
        throw OutOfRangeException("value " + std::to_string(v) + " of '" + std::string(m_name) + "' is out of range");
    }
    return v;
}

void Node::setIntValue(int64_t value, bool verify)
{
    NodeMap::Guard guard(m_map);
    requireWritable(*this, resolveAccess());
    doSetInt(value, verify);
}

// Limits, increments and representations need only a usable node, not readable access.
int64_t Node::intMin()
{
    NodeMap::Guard guard(m_map);
    ensureUsable();
    return doIntMin();
}

int64_t Node::intMax()
{
    NodeMap::Guard guard(m_map);
    ensureUsable();
    return doIntMax();
}

int64_t Node::intInc()
{
    NodeMap::Guard guard(m_map);
    ensureUsable();
    return doIntInc();
}

Representation Node::intRepresentation()
{
    NodeMap::Guard guard(m_map);
    ensureUsable();
    return doIntRepresentation();
}

double Node::getFloatValue(bool verify, bool ignoreCache)
{
    NodeMap::Guard guard(m_map);
    requireReadable(*this, resolveAccess());
    double v = doGetFloat(ignoreCache);
    if (verify && (v < doFloatMin() || v > doFloatMax())) {
        throw OutOfRangeException("value of '" + std::string(m_name) + "' is out of range");
    }
    return v;
}

void Node::setFloatValue(double value, bool verify)
{
    NodeMap::Guard guard(m_map);
    requireWritable(*this, resolveAccess());
    doSetFloat(value, verify);
}

double Node::floatMin()
{
    NodeMap::Guard guard(m_map);
    ensureUsable();
    return doFloatMin();
}

double Node::floatMax()
{
    NodeMap::Guard guard(m_map);
    ensureUsable();
    return doFloatMax();
}

bool Node::floatHasInc()
{
    NodeMap::Guard guard(m_map);
    ensureUsable();
    return doFloatHasInc();
}

double Node::floatInc()
{
    NodeMap::Guard guard(m_map);
    ensureUsable();
    return doFloatInc();
}

Representation Node::floatRepresentation()
{
    NodeMap::Guard guard(m_map);
    ensureUsable();
    return doFloatRepresentation();
}

// verify has no effect for Booleans, strings, commands' isDone, registers and toString.
bool Node::getBoolValue(bool /*verify*/, bool ignoreCache)
{
    NodeMap::Guard guard(m_map);
    requireReadable(*this, resolveAccess());
    return doGetBool(ignoreCache);
}

void Node::setBoolValue(bool value, bool verify)
{
    NodeMap::Guard guard(m_map);
    requireWritable(*this, resolveAccess());
    doSetBool(value, verify);
}

std::string Node::getStringValue(bool /*verify*/, bool ignoreCache)
{
    NodeMap::Guard guard(m_map);
    requireReadable(*this, resolveAccess());
    return doGetString(ignoreCache);
}

void Node::setStringValue(std::string_view value, bool verify)
{
    NodeMap::Guard guard(m_map);
    requireWritable(*this, resolveAccess());
    doSetString(value, verify);
}

int64_t Node::stringMaxLength()
{
    NodeMap::Guard guard(m_map);
    ensureUsable();
    return doStringMaxLength();
}

void Node::execute(bool verify)
{
    NodeMap::Guard guard(m_map);
    // Without verify, execute calls doExecute with no access or usability check here.
    if (verify) {
        requireWritable(*this, resolveAccess());
    }
    doExecute(verify);
}

bool Node::isDone(bool /*verify*/)
{
    NodeMap::Guard guard(m_map);
    ensureUsable();
    return doIsDone();
}

// Only kinds whose doEnumEntries returns a list pass; any other kind throws through notA.
const EnumEntryList& Node::enumEntries() const
{
    const EnumEntryList* entries = doEnumEntries();
    if (entries == nullptr) {
        notA("an enumeration");
    }
    return *entries;
}

EnumEntry* Node::currentEntry(bool verify, bool ignoreCache)
{
    NodeMap::Guard guard(m_map);
    const EnumEntryList& entries = enumEntries();
    // The value is read with the usual access check, then matched against each entry in order; no
    // match returns nullptr rather than throwing.
    int64_t value = getIntValue(verify, ignoreCache);
    for (EnumEntry* e : entries) {
        if (e->value() == value) {
            return e;
        }
    }
    return nullptr;
}

void Node::setEnumValueByName(std::string_view symbolic, bool verify)
{
    NodeMap::Guard guard(m_map);
    // Fetching the entries first makes a non-enumeration fail as such before any access error.
    const EnumEntryList& entries = enumEntries();
    requireWritable(*this, resolveAccess());
    for (EnumEntry* e : entries) {
        if (e->symbolic() == symbolic) {
            // doSetInt is called directly because the access check has already run under this
            // guard.
            doSetInt(e->value(), verify);
            return;
        }
    }
    throw InvalidArgumentException("enumeration '" + std::string(m_name) + "' has no entry '" + std::string(symbolic) +
                                   "'");
}

int64_t Node::registerAddress()
{
    NodeMap::Guard guard(m_map);
    ensureUsable();
    return doRegisterAddress();
}

int64_t Node::registerLength()
{
    NodeMap::Guard guard(m_map);
    ensureUsable();
    return doRegisterLength();
}

void Node::getRegister(uint8_t* buffer, int64_t length, bool /*verify*/, bool ignoreCache)
{
    NodeMap::Guard guard(m_map);
    requireReadable(*this, resolveAccess());
    doGetRegister(buffer, length, ignoreCache);
}

void Node::setRegister(const uint8_t* buffer, int64_t length, bool /*verify*/)
{
    NodeMap::Guard guard(m_map);
    requireWritable(*this, resolveAccess());
    doSetRegister(buffer, length);
}

std::vector<Node*> Node::categoryFeatures() const
{
    const NodeRefList* features = doFeatures();
    if (features == nullptr) {
        notA("a category");
    }
    std::vector<Node*> out;
    // Returns a copy of the node pointers, so callers cannot change the category's own list.
    out.reserve(features->size());
    for (const NodeRef& r : *features) {
        out.push_back(r.node);
    }
    return out;
}

std::string Node::toString(bool /*verify*/, bool ignoreCache)
{
    NodeMap::Guard guard(m_map);
    requireReadable(*this, resolveAccess());
    return doToString(ignoreCache);
}

void Node::fromString(std::string_view text, bool verify)
{
    NodeMap::Guard guard(m_map);
    requireWritable(*this, resolveAccess());
    doFromString(text, verify);
}

uint64_t Node::registerCallback(NodeCallback callback)
{
    NodeMap::Guard guard(m_map);
    // The id, taken from the map's counter, is what deregisterCallback looks for.
    uint64_t id = m_map.nextCallbackId();
    m_callbacks.emplace_back(id, std::move(callback));
    return id;
}

bool Node::deregisterCallback(uint64_t id)
{
    NodeMap::Guard guard(m_map);
    // Only the first callback with that id is removed; an unknown id returns false.
    auto it = std::find_if(m_callbacks.begin(), m_callbacks.end(), [id](const auto& p) { return p.first == id; });
    if (it == m_callbacks.end()) {
        return false;
    }
    m_callbacks.erase(it);
    return true;
}

void Node::invalidate()
{
    NodeMap::Guard guard(m_map);
    m_map.propagateChange(this);
}

// Unlike invalidate, changed propagates without taking the guard.
void Node::changed() { m_map.propagateChange(this); }

// ---------------------------------------------------------------- defaults of the engine protocol

int64_t Node::doGetInt(bool) { notA("an integer"); }
void Node::doSetInt(int64_t, bool) { notA("an integer"); }
int64_t Node::doIntMin() { notA("an integer"); }
int64_t Node::doIntMax() { notA("an integer"); }
// Defaults: an integer without Inc steps by 1, a float has no increment, and unit, notation and
// precision fall back to empty, Automatic and 6.
int64_t Node::doIntInc() { return 1; }
Representation Node::doIntRepresentation() { return Representation::Undefined; }
double Node::doGetFloat(bool) { notA("a float"); }
void Node::doSetFloat(double, bool) { notA("a float"); }
double Node::doFloatMin() { notA("a float"); }
double Node::doFloatMax() { notA("a float"); }
bool Node::doFloatHasInc() { return false; }
double Node::doFloatInc() { return 0.0; }
Representation Node::doFloatRepresentation() { return Representation::Undefined; }
bool Node::doGetBool(bool) { notA("a Boolean"); }
void Node::doSetBool(bool, bool) { notA("a Boolean"); }
std::string Node::doGetString(bool) { notA("a string"); }
void Node::doSetString(std::string_view, bool) { notA("a string"); }
int64_t Node::doStringMaxLength() { notA("a string"); }
void Node::doExecute(bool) { notA("a command"); }
bool Node::doIsDone() { notA("a command"); }
const EnumEntryList* Node::doEnumEntries() const { return nullptr; }
int64_t Node::doRegisterAddress() { notA("a register"); }
int64_t Node::doRegisterLength() { notA("a register"); }
void Node::doGetRegister(uint8_t*, int64_t, bool) { notA("a register"); }
void Node::doSetRegister(const uint8_t*, int64_t) { notA("a register"); }
std::string Node::doToString(bool) { notA("a value"); }
void Node::doFromString(std::string_view, bool) { notA("a value"); }
std::string_view Node::unit() const { return {}; }
DisplayNotation Node::displayNotation() const { return DisplayNotation::Automatic; }
int64_t Node::displayPrecision() const { return 6; }

// ---------------------------------------------------------------- numeric bridge between nodes

int64_t Node::numericInt(bool ignoreCache)
{
    // Unlike the public operations, these bridges check usability but not access and take only a
    // DepthGuard.
    NodeMap::DepthGuard depth(m_map);
    ensureUsable();
    // Floats are converted with toInt64 and Booleans become 1 or 0; any other interface is read as
    // an integer, which throws unless the kind overrides doGetInt.
    switch (principalInterfaceType()) {
    case InterfaceType::Float: return toInt64(doGetFloat(ignoreCache));
    case InterfaceType::Boolean: return doGetBool(ignoreCache) ? 1 : 0;
    default: return doGetInt(ignoreCache);
    }
}

double Node::numericFloat(bool ignoreCache)
{
    NodeMap::DepthGuard depth(m_map);
    ensureUsable();
    switch (principalInterfaceType()) {
    case InterfaceType::Float: return doGetFloat(ignoreCache);
    case InterfaceType::Boolean: return doGetBool(ignoreCache) ? 1.0 : 0.0;
    default: return static_cast<double>(doGetInt(ignoreCache));
    }
}

void Node::setNumericInt(int64_t value, bool verify)
{
    NodeMap::DepthGuard depth(m_map);
    ensureUsable();
    switch (principalInterfaceType()) {
    case InterfaceType::Float: doSetFloat(static_cast<double>(value), verify); break;
    case InterfaceType::Boolean: doSetBool(value != 0, verify); break;
    default: doSetInt(value, verify); break;
    }
}

void Node::setNumericFloat(double value, bool verify)
{
    NodeMap::DepthGuard depth(m_map);
    ensureUsable();
    switch (principalInterfaceType()) {
    case InterfaceType::Float: doSetFloat(value, verify); break;
    case InterfaceType::Boolean: doSetBool(value != 0.0, verify); break;
    // Integers round to nearest, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    default: doSetInt(toInt64(std::round(value)), verify); break;
    }
}

double Node::numericFloatMin()
{
    NodeMap::DepthGuard depth(m_map);
    ensureUsable();
    return principalInterfaceType() == InterfaceType::Float ? doFloatMin() : static_cast<double>(doIntMin());
}

double Node::numericFloatMax()
{
    NodeMap::DepthGuard depth(m_map);
    ensureUsable();
    return principalInterfaceType() == InterfaceType::Float ? doFloatMax() : static_cast<double>(doIntMax());
}

int64_t Node::numericIntMin()
{
    NodeMap::DepthGuard depth(m_map);
    ensureUsable();
    return principalInterfaceType() == InterfaceType::Float ? toInt64(doFloatMin()) : doIntMin();
}

int64_t Node::numericIntMax()
{
    NodeMap::DepthGuard depth(m_map);
    ensureUsable();
    return principalInterfaceType() == InterfaceType::Float ? toInt64(doFloatMax()) : doIntMax();
}

// ---------------------------------------------------------------- loading

void Node::parseAttributes(const XmlElement& element)
{
    // Only the value Standard is recognised; anything else leaves the namespace as initialised.
    if (element.attribute("NameSpace") == "Standard") {
        m_nameSpace = NameSpace::Standard;
    }
}

bool Node::parseElement(ElementId id, const XmlElement& e, LinkContext& ctx)
{
    switch (id) {
    case ElementId::DisplayName: m_displayName = ctx.text(e); return true;
    case ElementId::ToolTip: m_toolTip = ctx.text(e); return true;
    case ElementId::Description: m_description = ctx.text(e); return true;
    case ElementId::Visibility: {
        std::string_view v = ctx.text(e);
        // Unrecognised text gives Visibility::Undefined rather than an error.
        m_visibility = v == "Beginner" ? Visibility::Beginner
                       : v == "Expert" ? Visibility::Expert
                       : v == "Guru"   ? Visibility::Guru
                       : v == "Invisible" ? Visibility::Invisible
                                          : Visibility::Undefined;
        return true;
    }
    case ElementId::Streamable: m_streamable = ctx.parseYesNo(e, *this); return true;
    case ElementId::IsDeprecated: m_deprecated = ctx.parseYesNo(e, *this); return true;
    case ElementId::AccessMode: m_accessMode = ctx.parseAccessMode(e, *this); return true;
    case ElementId::ImposedAccessMode: m_imposedAccess = ctx.parseAccessMode(e, *this); return true;
    case ElementId::pIsImplemented: m_isImplemented = ctx.ref(e, *this); return true;
    case ElementId::pIsAvailable: m_isAvailable = ctx.ref(e, *this); return true;
    case ElementId::pIsLocked: m_isLocked = ctx.ref(e, *this); return true;
    // pInvalidator and pSelected may repeat, so each occurrence is appended; the other pointers
    // keep the last one read.
    case ElementId::pInvalidator: m_invalidators.push_back(ctx.ref(e, *this)); return true;
    case ElementId::pAlias: m_alias = ctx.ref(e, *this); return true;
    case ElementId::pCastAlias: m_castAlias = ctx.ref(e, *this); return true;
    case ElementId::pSelected: m_selected.push_back(ctx.ref(e, *this)); return true;
    case ElementId::EventID: m_eventId = ctx.text(e); return true;
    case ElementId::PollingTime: m_pollingTime = ctx.parseInt(e, *this); return true;
    case ElementId::Extension: return true; // vendor data, meaningless to the engine
    // false means the element is not one of the common ones handled here.
    default: return false;
    }
}

void Node::markBroken(std::string reason)
{
    // Only the first reason is kept and logged, so the message points at the first failure.
    if (m_brokenReason.empty()) {
        spdlog::warn("func:{} node '{}' is unusable: {}", "loadNodeMap", m_name, reason);
        m_brokenReason = std::move(reason);
    }
}

void Node::ensureUsable() const
{
    if (!m_brokenReason.empty()) {
        throw LogicalErrorException("node '" + std::string(m_name) + "' is unusable: " + m_brokenReason);
    }
}

void Node::link(LinkContext& ctx)
{
    // The three state pointers use resolve, so a missing target makes this node unusable; alias,
    // invalidator and selected pointers only organise and drop missing names.
    ctx.resolve(m_isImplemented, *this, "pIsImplemented");
    ctx.resolve(m_isAvailable, *this, "pIsAvailable");
    ctx.resolve(m_isLocked, *this, "pIsLocked");
    ctx.resolveOptional(m_alias, *this, "pAlias");
    ctx.resolveOptional(m_castAlias, *this, "pCastAlias");
    ctx.resolveOptional(m_invalidators, *this, "pInvalidator");
    ctx.resolveOptional(m_selected, *this, "pSelected");
    if (m_pollingTime < 0) {
        LinkContext::fail(*this, "negative PollingTime");
    }
}

void Node::collectChildren(std::vector<Node*>& children) const
{
    // The base contributes only the three state pointers, leaving out null ones.
    for (const NodeRef* r : {&m_isImplemented, &m_isAvailable, &m_isLocked}) {
        if (r->node != nullptr) {
            children.push_back(r->node);
        }
    }
}

void Node::finishLinks(const std::vector<Node*>& children, const std::vector<Node*>& limitChildren)
{
    // Keep the document order (the address text takes the first matching child); lists are short.
    size_t total = children.size() + limitChildren.size();
    // The array comes from the map, sized for the case with no duplicates; nothing is allocated
    // when both lists are empty.
    Node** out = total != 0 ? m_map.allocateNodes(total) : nullptr;
    size_t count = 0;
    auto add = [out, &count](Node* c) {
        // Nulls and repeats are skipped by a linear search of what is stored so far: children [A,
        // B, A] and limits [B, C] store A, B, C.
        if (c != nullptr && std::find(out, out + count, c) == out + count) {
            out[count++] = c;
        }
    };
    for (Node* c : children) {
        add(c);
    }
    // Value children come first; m_valueChildren marks where limit children begin, counting only
    // entries kept (2 in the example).
    m_valueChildren = count;
    for (Node* c : limitChildren) {
        add(c);
    }
    // The span covers only the kept entries, even when repeats left part of the array unused.
    m_children = std::span<Node* const>(out, count);
}

} // namespace ZvGenICam
