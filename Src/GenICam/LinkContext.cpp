/*
 * Supports loading the node map: it maps element names to ElementId tags, parses integer, float,
 * yes/no and access-mode texts, and resolves node names to nodes. Parse failures throw
 * InvalidArgumentException through fail, naming the owning node and echoing a bounded slice of the
 * bad text. A required reference whose name matches no node marks its owner broken. An optional
 * reference with no match is dropped with a warning. Element names are looked up through a fixed
 * open-addressing index built from elementTable during static initialisation.
 */
#include "GenICam/LinkContext.h"

#include "GenICam/GenICamException.h"
#include "GenICam/NodeMap.h"
#include "GenICam/XmlDocument.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <unordered_map>

namespace ZvGenICam {

namespace {

const std::unordered_map<std::string_view, ElementId>& elementTable()
{
    // This is a function-local static, so it is built on first call and exists whenever the
    // ElementIndex constructor first asks for it.
    static const std::unordered_map<std::string_view, ElementId> table = {
        {"DisplayName", ElementId::DisplayName}, {"ToolTip", ElementId::ToolTip},
        {"Description", ElementId::Description}, {"Visibility", ElementId::Visibility},
        {"Streamable", ElementId::Streamable}, {"AccessMode", ElementId::AccessMode},
        {"ImposedAccessMode", ElementId::ImposedAccessMode}, {"pIsImplemented", ElementId::pIsImplemented},
        {"pIsAvailable", ElementId::pIsAvailable}, {"pIsLocked", ElementId::pIsLocked},
        {"pInvalidator", ElementId::pInvalidator}, {"pAlias", ElementId::pAlias},
        {"pCastAlias", ElementId::pCastAlias}, {"pSelected", ElementId::pSelected}, {"EventID", ElementId::EventID},
        {"IsDeprecated", ElementId::IsDeprecated}, {"Extension", ElementId::Extension},
        {"PollingTime", ElementId::PollingTime}, {"pError", ElementId::pError},
        {"pBlockPolling", ElementId::pBlockPolling}, {"Value", ElementId::Value}, {"pValue", ElementId::pValue},
        {"pValueCopy", ElementId::pValueCopy}, {"Min", ElementId::Min}, {"pMin", ElementId::pMin},
        {"Max", ElementId::Max}, {"pMax", ElementId::pMax}, {"Inc", ElementId::Inc}, {"pInc", ElementId::pInc},
        {"ValueIndexed", ElementId::ValueIndexed}, {"pValueIndexed", ElementId::pValueIndexed},
        {"pIndex", ElementId::pIndex}, {"ValueDefault", ElementId::ValueDefault},
        {"pValueDefault", ElementId::pValueDefault}, {"Representation", ElementId::Representation},
        {"Unit", ElementId::Unit}, {"DisplayNotation", ElementId::DisplayNotation},
        {"DisplayPrecision", ElementId::DisplayPrecision}, {"OnValue", ElementId::OnValue},
        {"OffValue", ElementId::OffValue}, {"CommandValue", ElementId::CommandValue},
        {"pCommandValue", ElementId::pCommandValue}, {"NumericValue", ElementId::NumericValue},
        {"Symbolic", ElementId::Symbolic}, {"IsSelfClearing", ElementId::IsSelfClearing},
        {"EnumEntry", ElementId::EnumEntry}, {"pFeature", ElementId::pFeature}, {"Address", ElementId::Address},
        {"pAddress", ElementId::pAddress}, {"IntSwissKnife", ElementId::IntSwissKnife},
        {"Length", ElementId::Length}, {"pLength", ElementId::pLength}, {"pPort", ElementId::pPort},
        {"Endianess", ElementId::Endianess}, {"Sign", ElementId::Sign}, {"LSB", ElementId::LSB},
        {"MSB", ElementId::MSB}, {"Bit", ElementId::Bit}, {"Cachable", ElementId::Cachable},
        {"StructEntry", ElementId::StructEntry}, {"Formula", ElementId::Formula},
        {"FormulaTo", ElementId::FormulaTo}, {"FormulaFrom", ElementId::FormulaFrom},
        {"pVariable", ElementId::pVariable}, {"Constant", ElementId::Constant},
        {"Expression", ElementId::Expression}, {"Slope", ElementId::Slope}, {"IsLinear", ElementId::IsLinear},
        {"ChunkID", ElementId::ChunkID}, {"SwapEndianess", ElementId::SwapEndianess},
        {"CacheChunkData", ElementId::CacheChunkData}, {"FeatureID", ElementId::FeatureID},
        {"IntReg", ElementId::KindIntReg}, {"MaskedIntReg", ElementId::KindMaskedIntReg},
        {"Integer", ElementId::KindInteger}, {"Enumeration", ElementId::KindEnumeration},
        {"Category", ElementId::KindCategory}, {"Boolean", ElementId::KindBoolean}, {"Float", ElementId::KindFloat},
        {"SwissKnife", ElementId::KindSwissKnife}, {"Converter", ElementId::KindConverter},
        {"IntConverter", ElementId::KindIntConverter}, {"Command", ElementId::KindCommand},
        {"StringReg", ElementId::KindStringReg}, {"FloatReg", ElementId::KindFloatReg},
        {"String", ElementId::KindString}, {"Register", ElementId::KindRegister}, {"Port", ElementId::KindPort},
        {"Node", ElementId::KindNode}, {"ConfRom", ElementId::KindConfRom}, {"TextDesc", ElementId::KindTextDesc},
        {"IntKey", ElementId::KindIntKey}, {"AdvFeatureLock", ElementId::KindAdvFeatureLock},
        {"SmartFeature", ElementId::KindSmartFeature}, {"StructReg", ElementId::KindStructReg},
        {"Group", ElementId::KindGroup},
    };
    return table;
}

// Strips spaces, tabs, CR and LF at both ends. An all-whitespace text becomes empty, because the
// end scan stops at the begin index.
std::string_view trimView(std::string_view s)
{
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) {
        ++b;
    }
    size_t e = s.size();
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) {
        --e;
    }
    return s.substr(b, e - b);
}

} // namespace

namespace {

// Every element of every node goes through this lookup, so it is a small open-addressing table with a
// cheap hash instead of a general-purpose map. Slots hold the names zero-padded, so that they compare
// eight bytes at a time.
class ElementIndex {
public:
    ElementIndex()
    {
        for (const auto& [name, id] : elementTable()) {
            // Linear probing: a taken slot sends the name to the next one, wrapping at 256. The
            // table must hold fewer names than there are slots or this loop never ends, and each
            // name must fit in 23 characters.
            size_t slot = hash(name) & kMask;
            while (m_slots[slot].id != ElementId::Unknown) {
                slot = (slot + 1) & kMask;
            }
            Slot& s = m_slots[slot];
            // Only name.size() bytes are copied, so the rest of the zero-initialised buffer stays
            // zero.
            std::memcpy(s.name, name.data(), name.size());
            s.length = static_cast<uint8_t>(name.size());
            s.id = id;
        }
    }
    ElementId find(std::string_view name) const
    {
        // Empty names are rejected before hashing, which reads s[0]. Names longer than a slot can
        // hold cannot match anything.
        if (name.empty() || name.size() > kMaxName) {
            return ElementId::Unknown;
        }
        for (size_t slot = hash(name) & kMask;; slot = (slot + 1) & kMask) {
            const Slot& s = m_slots[slot];
            // An empty slot ends the probe chain, so a name missing from the table is reported
            // Unknown once the run of occupied slots is passed.
            if (s.id == ElementId::Unknown) {
                return ElementId::Unknown;
            }
            // The length is compared first so that same reads only name.size() bytes from each
            // side.
            if (s.length == name.size() && same(s.name, name)) {
                return s.id;
            }
        }
    }

private:
    static constexpr size_t kMaxName = 23;
    static constexpr size_t kMask = 255;
    struct Slot {
        char name[kMaxName + 1] = {};
        uint8_t length = 0;
        ElementId id = ElementId::Unknown;
    };

    // `padded` holds at least name.size() bytes rounded up to eight (zeros past the name).
    static bool same(const char* padded, std::string_view name)
    {
        size_t n = name.size();
        size_t i = 0;
        // Whole eight-byte chunks are compared as one integer and the tail byte by byte; memcpy
        // avoids unaligned loads.
        for (; i + 8 <= n; i += 8) {
            uint64_t a;
            uint64_t b;
            std::memcpy(&a, padded + i, 8);
            std::memcpy(&b, name.data() + i, 8);
            if (a != b) {
                return false;
            }
        }
        for (; i < n; ++i) {
            if (padded[i] != name[i]) {
                return false;
            }
        }
        return true;
    }
    // Length and a few characters separate the element names well enough; collisions just probe on.
    static size_t hash(std::string_view s)
    {
        size_t n = s.size();
        auto c = [&s](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(s[i])); };
        // The caller masks the result to 256 slots. n >= 1 holds because find rejects empty names
        // and the table has none.
        return n * 7 + c(0) * 31 + c(n / 2) * 11 + c(n - 1) * 7 + c(n > 3 ? 3 : 0) * 3;
    }
    Slot m_slots[kMask + 1];
};

// Built before main: the lookup then needs no initialisation check.
const ElementIndex kElementIndex;

} // namespace

// Names outside the table give ElementId::Unknown. The tag fits in a byte only while ElementId
// values stay below 256.
uint8_t elementTag(std::string_view name) { return static_cast<uint8_t>(kElementIndex.find(name)); }

// Accepts surrounding whitespace, an optional sign, then decimal digits or 0x/0X hexadecimal
// digits. Anything after the digits fails, as do a second sign and a bare "0x", which parses only
// the 0.
bool parseInt64(std::string_view text, int64_t& value)
{
    text = trimView(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return false;
    }
    uint64_t u = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), u, base);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        return false;
    }
    // Hexadecimal texts are bit patterns (0xFFFFFFFFFFFFFFFF is -1); decimal ones must fit.
    if (base == 10 && u > (negative ? (1ULL << 63) : static_cast<uint64_t>(INT64_MAX))) {
        return false;
    }
    // Negation is done in unsigned arithmetic. "-9223372036854775808" gives u = 2^63, and 0 - u
    // converts to INT64_MIN; "-0x10" gives -16.
    value = negative ? static_cast<int64_t>(0ULL - u) : static_cast<int64_t>(u);
    return true;
}

bool parseDouble(std::string_view text, double& value)
{
    text = trimView(text);
    // from_chars rejects a leading plus sign, so it is dropped here.
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && ptr == text.data() + text.size()) {
        return true;
    }
    // Texts the float parser cannot take whole, such as "0x1A", are retried as integers and give
    // 26.0.
    int64_t i = 0;
    if (parseInt64(text, i)) {
        value = static_cast<double>(i);
        return true;
    }
    return false;
}

// Every element text passes through here, so all the parsers see it without surrounding
// whitespace.
std::string_view LinkContext::text(const XmlElement& element) { return trimView(element.text()); }

// Every load-time error becomes an InvalidArgumentException whose message starts with the owning
// node's name.
void LinkContext::fail(const Node& owner, std::string_view what)
{
    throw InvalidArgumentException("node '" + std::string(owner.name()) + "': " + std::string(what));
}

int64_t LinkContext::parseInt(const XmlElement& element, const Node& owner)
{
    int64_t v = 0;
    std::string_view t = text(element);
    if (!parseInt64(t, v)) {
        // At most 64 characters of the bad text are echoed.
        fail(owner, "<" + std::string(element.name()) + "> is not an integer: '" + std::string(t.substr(0, 64)) + "'");
    }
    return v;
}

double LinkContext::parseFloat(const XmlElement& element, const Node& owner)
{
    double v = 0.0;
    std::string_view t = text(element);
    if (!parseDouble(t, v)) {
        fail(owner, "<" + std::string(element.name()) + "> is not a number: '" + std::string(t.substr(0, 64)) + "'");
    }
    return v;
}

bool LinkContext::parseYesNo(const XmlElement& element, const Node& owner)
{
    std::string_view t = text(element);
    // Only these exact spellings are accepted; "YES" or "True" fail.
    if (t == "Yes" || t == "yes" || t == "true" || t == "1") {
        return true;
    }
    if (t == "No" || t == "no" || t == "false" || t == "0") {
        return false;
    }
    fail(owner, "<" + std::string(element.name()) + "> is neither Yes nor No");
}

AccessMode LinkContext::parseAccessMode(const XmlElement& element, const Node& owner)
{
    std::string_view t = text(element);
    if (t == "RW") return AccessMode::RW;
    if (t == "RO") return AccessMode::RO;
    if (t == "WO") return AccessMode::WO;
    if (t == "NA") return AccessMode::NA;
    if (t == "NI") return AccessMode::NI;
    // Any other non-empty text that starts with R or r and has no uppercase W, such as "R", is
    // read as RO with a warning instead of failing.
    if (!t.empty() && t.find('W') == std::string_view::npos && (t[0] == 'R' || t[0] == 'r')) {
        spdlog::warn("func:{} node '{}': access mode '{}' read as RO", "loadNodeMap", owner.name(), t.substr(0, 16));
        return AccessMode::RO;
    }
    fail(owner, "unknown access mode '" + std::string(t.substr(0, 16)) + "'");
}

NodeRef LinkContext::ref(const XmlElement& element, const Node& owner)
{
    NodeRef r;
    r.name = text(element);
    // An empty reference fails at once. An unknown name is only detected later, in resolve.
    if (r.name.empty()) {
        fail(owner, "empty <" + std::string(element.name()) + ">");
    }
    return r;
}

void LinkContext::resolve(NodeRef& ref, Node& owner, const char* element)
{
    // Unset references are skipped, so callers pass optional pointer elements without checking
    // them.
    if (!ref.isSet()) {
        return;
    }
    ref.node = m_map.findForLink(ref.name);
    // A required reference to no node marks the owner broken rather than throwing, so the rest of
    // the map still loads. The name is echoed up to 128 characters.
    if (ref.node == nullptr) {
        owner.markBroken("<" + std::string(element) + "> names '" + std::string(ref.name.substr(0, 128)) +
                         "', which is not a node");
    }
}

void LinkContext::resolveAll(NodeRefList& refs, Node& owner, const char* element)
{
    for (NodeRef& r : refs) {
        resolve(r, owner, element);
    }
}

void LinkContext::resolveOptional(NodeRef& ref, Node& owner, const char* element)
{
    if (!ref.isSet()) {
        return;
    }
    ref.node = m_map.findForLink(ref.name);
    if (ref.node == nullptr) {
        spdlog::warn("func:{} node '{}': <{}> names '{}', which is not a node; ignored", "loadNodeMap", owner.name(),
                     element, ref.name.substr(0, 128));
        // The unmatched name is cleared, so the reference keeps neither the name nor a node.
        ref.name = {};
    }
}

void LinkContext::resolveOptional(NodeRefList& refs, Node& owner, const char* element)
{
    for (NodeRef& r : refs) {
        resolveOptional(r, owner, element);
    }
    // Entries with no node are removed, both the unmatched ones and any that were never set, so
    // the list holds only resolved nodes.
    refs.erase(std::remove_if(refs.begin(), refs.end(), [](const NodeRef& r) { return r.node == nullptr; }), refs.end());
}

Node* LinkContext::adopt(Node* node)
{
    // Adds the node to the map and returns the same pointer so that the caller can keep using it.
    m_map.addNode(node, false);
    return node;
}

void LinkContext::skipped(const Node& owner, const XmlElement& element)
{
    // Unhandled elements are only logged at debug level, and loading continues.
    spdlog::debug("func:{} node '{}' ({}): element <{}> skipped", "loadNodeMap", owner.name(), owner.kindName(),
                  element.name());
}

} // namespace ZvGenICam
