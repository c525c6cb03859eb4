#pragma once
// Base of every node kind: the common elements, access-mode resolution, the links to the nodes it reads
// and to the nodes that depend on it, change callbacks, and the typed operations the callers use.
//
// Public operations (getIntValue, setFloatValue, ...) take the node map's lock, check the access mode and
// then call the kind's `do...` implementation. The `do...` functions are the engine's inner protocol: they
// run under the lock already held and call each other across nodes without further checks.
#include "GenICam/GenICamTypes.h"
#include "GenICam/Formula.h"

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ZvGenICam {

class NodeMap;
class XmlElement;
class LinkContext;
class EnumEntry;
enum class ElementId : uint16_t;

// A pointer element (pValue, pMin, ...) by name until the description is linked.
struct NodeRef {
    std::string_view name;
    class Node* node = nullptr;
    bool isSet() const { return !name.empty(); }
};

// Lists of pointers filled while loading; nodes keep theirs in the node map's arena.
using NodeRefList = std::pmr::vector<NodeRef>;
using EnumEntryList = std::pmr::vector<EnumEntry*>;

using NodeCallback = std::function<void(class Node&)>;

class Node {
public:
    Node(NodeMap& map, std::string_view name);
    virtual ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // ---- identity and descriptive elements (constant after loading; no lock needed)
    std::string_view name() const { return m_name; }
    std::string_view displayName() const { return m_displayName.empty() ? m_name : m_displayName; }
    std::string_view toolTip() const { return m_toolTip; }
    std::string_view description() const { return m_description; }
    Visibility visibility() const { return m_visibility; }
    NameSpace nameSpace() const { return m_nameSpace; }
    bool isStreamable() const { return m_streamable; }
    bool isDeprecated() const { return m_deprecated; }
    std::string_view eventId() const { return m_eventId; }
    int64_t pollingTime() const { return m_pollingTime; }
    Node* alias() const { return m_alias.node; }
    Node* castAlias() const { return m_castAlias.node; }
    std::vector<Node*> selectedFeatures() const;
    // The nodes this node reads to produce its value or access mode.
    std::span<Node* const> readingChildren() const { return m_children; }
    // The nodes to invalidate when this node changes.
    std::span<Node* const> dependents() const { return m_dependents; }
    virtual InterfaceType principalInterfaceType() const { return InterfaceType::Value; }
    virtual std::string_view kindName() const { return "Node"; }
    // True for the kinds that sit on registers (Register, IntReg, MaskedIntReg, FloatReg, StringReg, ...).
    virtual bool isRegister() const { return false; }
    NodeMap& nodeMap() const { return m_map; }

    // A node whose description is unusable (a pointer naming no node, a formula that does not compile)
    // reports NI and fails every call with this reason.
    bool isBroken() const { return !m_brokenReason.empty(); }
    const std::string& brokenReason() const { return m_brokenReason; }
    void markBroken(std::string reason);
    void ensureUsable() const;

    // ---- access
    AccessMode accessMode() const;
    bool isReadable() const { return ZvGenICam::isReadable(accessMode()); }
    bool isWritable() const { return ZvGenICam::isWritable(accessMode()); }

    // ---- integer (Integer, IntReg, MaskedIntReg, IntConverter, IntSwissKnife, Enumeration value)
    int64_t getIntValue(bool verify = false, bool ignoreCache = false);
    void setIntValue(int64_t value, bool verify = true);
    int64_t intMin();
    int64_t intMax();
    int64_t intInc();
    Representation intRepresentation();
    virtual std::string_view unit() const;

    // ---- float (Float, FloatReg, Converter, SwissKnife)
    double getFloatValue(bool verify = false, bool ignoreCache = false);
    void setFloatValue(double value, bool verify = true);
    double floatMin();
    double floatMax();
    bool floatHasInc();
    double floatInc();
    Representation floatRepresentation();
    virtual DisplayNotation displayNotation() const;
    virtual int64_t displayPrecision() const;

    // ---- Boolean
    bool getBoolValue(bool verify = false, bool ignoreCache = false);
    void setBoolValue(bool value, bool verify = true);

    // ---- string
    std::string getStringValue(bool verify = false, bool ignoreCache = false);
    void setStringValue(std::string_view value, bool verify = true);
    int64_t stringMaxLength();

    // ---- command
    void execute(bool verify = true);
    bool isDone(bool verify = true);

    // ---- enumeration
    const EnumEntryList& enumEntries() const;
    EnumEntry* currentEntry(bool verify = false, bool ignoreCache = false);
    void setEnumValueByName(std::string_view symbolic, bool verify = true);

    // ---- register
    int64_t registerAddress();
    int64_t registerLength();
    void getRegister(uint8_t* buffer, int64_t length, bool verify = false, bool ignoreCache = false);
    void setRegister(const uint8_t* buffer, int64_t length, bool verify = true);

    // ---- category
    std::vector<Node*> categoryFeatures() const;

    // ---- any value as text
    std::string toString(bool verify = false, bool ignoreCache = false);
    void fromString(std::string_view text, bool verify = true);

    // ---- change notification
    uint64_t registerCallback(NodeCallback callback);
    bool deregisterCallback(uint64_t id);
    // Drops the cached value of this node and of every node that depends on it, and fires their callbacks.
    void invalidate();

    // ================= engine protocol (lock held, no access checks) =================
    virtual int64_t doGetInt(bool ignoreCache);
    virtual void doSetInt(int64_t value, bool verify);
    virtual int64_t doIntMin();
    virtual int64_t doIntMax();
    virtual int64_t doIntInc();
    virtual Representation doIntRepresentation();
    virtual double doGetFloat(bool ignoreCache);
    virtual void doSetFloat(double value, bool verify);
    virtual double doFloatMin();
    virtual double doFloatMax();
    virtual bool doFloatHasInc();
    virtual double doFloatInc();
    virtual Representation doFloatRepresentation();
    virtual bool doGetBool(bool ignoreCache);
    virtual void doSetBool(bool value, bool verify);
    virtual std::string doGetString(bool ignoreCache);
    virtual void doSetString(std::string_view value, bool verify);
    virtual int64_t doStringMaxLength();
    virtual void doExecute(bool verify);
    virtual bool doIsDone();
    virtual const EnumEntryList* doEnumEntries() const;
    virtual int64_t doRegisterAddress();
    virtual int64_t doRegisterLength();
    virtual void doGetRegister(uint8_t* buffer, int64_t length, bool ignoreCache);
    virtual void doSetRegister(const uint8_t* buffer, int64_t length);
    virtual std::string doToString(bool ignoreCache);
    virtual void doFromString(std::string_view text, bool verify);
    // Drops this node's own cached value (registers only).
    virtual void doInvalidateOwn() {}
    // True when the value may change without a write through this node map (uncached register).
    virtual bool isVolatileSource() const { return false; }

    // The value of this node as a number, for formulas, pIs... and pointers of other nodes. These are the
    // only calls that cross from one node to another, so they bound the nesting depth.
    int64_t numericInt(bool ignoreCache);
    double numericFloat(bool ignoreCache);
    void setNumericInt(int64_t value, bool verify);
    void setNumericFloat(double value, bool verify);
    double numericFloatMin();
    double numericFloatMax();
    int64_t numericIntMin();
    int64_t numericIntMax();
    AccessMode resolveAccess();

    // ---- loading
    // Returns false when the element is not one this kind understands.
    virtual bool parseElement(ElementId id, const XmlElement& element, LinkContext& context);
    void parseAttributes(const XmlElement& element);
    // Resolves pointers, compiles formulas, validates constants. Throws InvalidArgumentException.
    virtual void link(LinkContext& context);
    // Appends the nodes this node reads for its value and access mode.
    virtual void collectChildren(std::vector<Node*>& children) const;
    // Appends the nodes read only for limits (pMin, pMax, pInc). Limits may legitimately refer back
    // (Height's maximum reads OffsetY, OffsetY's maximum reads Height), so they are not part of cycle checks.
    virtual void collectLimitChildren(std::vector<Node*>&) const {}
    void finishLinks(const std::vector<Node*>& children, const std::vector<Node*>& limitChildren);
    // The children that values depend on (no limit children).
    size_t valueChildCount() const { return m_valueChildren; }
    virtual const NodeRefList* doFeatures() const { return nullptr; }
    bool& volatileFlag() { return m_volatile; }
    bool& accessCacheableFlag() { return m_accessCacheable; }

    // Bookkeeping for the node map's walks.
    uint32_t m_walkStamp = 0;
    bool m_callbackPending = false;
    int64_t m_pollElapsed = 0;

protected:
    [[noreturn]] void notA(const char* what) const;
    // The access mode of the kind before pIsImplemented, pIsAvailable, pIsLocked and ImposedAccessMode apply.
    virtual AccessMode doAccessMode();
    AccessMode declaredAccess() const { return m_accessMode; }
    void setDefaultAccess(AccessMode am) { m_accessMode = am; }
    // Marks this node as changed: invalidates dependents and queues callbacks.
    void changed();
    bool hasCallbacks() const { return !m_callbacks.empty(); }
    // The node map's arena, for the lists a kind fills while loading.
    std::pmr::memory_resource* memory() const;

    NodeMap& m_map;
    std::string_view m_name;
    std::string_view m_displayName;
    std::string_view m_toolTip;
    std::string_view m_description;
    std::string_view m_eventId;
    Visibility m_visibility = Visibility::Beginner;
    NameSpace m_nameSpace = NameSpace::Custom;
    bool m_streamable = false;
    bool m_deprecated = false;
    AccessMode m_accessMode = AccessMode::RW;
    AccessMode m_imposedAccess = AccessMode::RW;
    int64_t m_pollingTime = 0;
    NodeRef m_isImplemented;
    NodeRef m_isAvailable;
    NodeRef m_isLocked;
    NodeRef m_alias;
    NodeRef m_castAlias;
    NodeRefList m_invalidators;
    NodeRefList m_selected;

private:
    friend class NodeMap;
    AccessMode computeAccess();
    bool pointerIsTrue(Node* node);

    std::string m_brokenReason;
    std::span<Node* const> m_children; // in the node map's arena
    size_t m_valueChildren = 0;
    std::span<Node* const> m_dependents; // laid out by the node map, which owns the storage
    std::vector<std::pair<uint64_t, NodeCallback>> m_callbacks;
    AccessMode m_accessCache = AccessMode::Undefined;
    bool m_accessValid = false;
    bool m_resolving = false;
    bool m_volatile = false;
    bool m_accessCacheable = true;
};

} // namespace ZvGenICam
