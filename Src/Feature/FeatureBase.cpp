/*
 * Typed feature access over the GenICam node map. Each accessor looks up the node by name, checks
 * its principal interface type and runs a small body on it. Register traffic from that body goes
 * through the two ports to Read/Write, which keep the first nonzero device status, and that status
 * becomes the accessor's result. The node map is rebuilt from description text only after the
 * polling threads have stopped. In the viewer variant nothing is logged, the result is always
 * ZV_OK, and getters mark their value read with the feature's name.
 */
#include "Feature/FeatureBase.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "DeviceInstance/DeviceBase.h"
#include "GenICam/EnumEntry.h"
#include "GenICam/NodeMap.h"

using ZvGenICam::Node;

namespace {

// Plain ints so that typedAccess can compare them with the node's principal interface type, also
// cast to int.
constexpr int kInteger = static_cast<int>(ZvGenICam::InterfaceType::Integer);
constexpr int kBoolean = static_cast<int>(ZvGenICam::InterfaceType::Boolean);
constexpr int kCommand = static_cast<int>(ZvGenICam::InterfaceType::Command);
constexpr int kFloat = static_cast<int>(ZvGenICam::InterfaceType::Float);
constexpr int kString = static_cast<int>(ZvGenICam::InterfaceType::String);
constexpr int kEnumeration = static_cast<int>(ZvGenICam::InterfaceType::Enumeration);

// Not-found and wrong-type warnings of each family, as they appear in the log.
constexpr const char* kIntNotFound = "func:{}, nullptr == nodePtr";
// These are runtime format strings: logWarning fills the single {} with the accessor's function
// name.
constexpr const char* kIntWrongType = "func:{}, intfIInteger != nodePtr->GetPrincipalInterfaceType()";
constexpr const char* kNotFound = "func:{} nullptr == nodePtr";
constexpr const char* kFloatWrongType = "func:{} intfIFloat != nodePtr->GetPrincipalInterfaceType()";
constexpr const char* kBoolWrongType = "func:{} intfIBoolean != nodePtr->GetPrincipalInterfaceType()";
constexpr const char* kStringWrongType = "func:{} intfIString != nodePtr->GetPrincipalInterfaceType()";
constexpr const char* kEnumWrongType = "func:{} intfIEnumeration != nodePtr->GetPrincipalInterfaceType()";
constexpr const char* kCommandWrongType = "func:{} intfICommand != nodePtr->GetPrincipalInterfaceType()";

// Entries an enumeration lists: readable ones, in the node's order.
bool isListedEntry(ZvGenICam::EnumEntry* entry)
{
    // A null entry, or a node that is not an EnumEntry, is skipped. Of the access modes, only RO
    // and RW are listed; every other mode is left out.
    if (!entry || entry->principalInterfaceType() != ZvGenICam::InterfaceType::EnumEntry)
        return false;
    const auto mode = entry->accessMode();
    return mode == ZvGenICam::AccessMode::RO || mode == ZvGenICam::AccessMode::RW;
}

} // namespace

// Keeps the numeric value. For example, 3 stays 3 and 6 stays 6, while 5, negative values and
// anything above 6 become AM_Undefined.
_ZV_XML_ACCESS_MODE_ toXmlAccessMode(ZvGenICam::AccessMode mode)
{
    const int value = static_cast<int>(mode);
    return (value >= 0 && value <= 4) || value == 6 ? static_cast<_ZV_XML_ACCESS_MODE_>(value) : AM_Undefined;
}

// 0 through 11 pass through by number; any other value becomes IFT_Undefined.
_ZV_XML_INTERFACE_TYPE_ toXmlInterfaceType(ZvGenICam::InterfaceType type)
{
    const int value = static_cast<int>(type);
    return value >= 0 && value <= 11 ? static_cast<_ZV_XML_INTERFACE_TYPE_>(value) : IFT_Undefined;
}

FeatureBase::FeatureBase(DeviceBase* device) : m_pDevice(device)
{
    // Both ports share the same pair of lambdas. The port type passed along is what tells the
    // device which one is calling. Because the lambdas call through this, a derived Read/Write
    // override is the one that runs.
    auto read = [this](void* b, int64_t a, int64_t l, _ZV_PORT_DEVICE_TYPE_ t) { Read(b, a, l, t); };
    auto write = [this](const void* b, int64_t a, int64_t l, _ZV_PORT_DEVICE_TYPE_ t) { Write(b, a, l, t); };
    m_pDevicePort = std::make_unique<MyIPort>(ZV_PORT_DEVICE, read, write);
    m_pConnectorPort = std::make_unique<MyIPort>(ZV_PORT_CONNECTOR, read, write);
}

// The ports call the given functions directly and never reach Read/Write. m_pDevice stays null.
FeatureBase::FeatureBase(MyIPort::ReadFn readFn, MyIPort::WriteFn writeFn)
{
    m_pDevicePort = std::make_unique<MyIPort>(ZV_PORT_DEVICE, readFn, writeFn);
    m_pConnectorPort = std::make_unique<MyIPort>(ZV_PORT_CONNECTOR, readFn, writeFn);
}

FeatureBase::~FeatureBase()
{
    // Both threads end before the node map they use goes away.
    stopPollingAndNotifying();
    // m_treeCallbacks hold raw node pointers, so they are dropped before the map that owns those
    // nodes is reset.
    dropTreeCallbacks();
    m_pNodeMap.reset();
    // The record map, the update queue and the retired records are shared with the notification
    // path, so they are cleared and freed under its mutex.
    std::lock_guard<std::mutex> lock(m_notifyMutex);
    m_nodeRecordMap.clear();
    m_updatedNodes.clear();
    freeRecords(m_allNodes, m_allNodeArrays);
    freeRecords(m_retiredNodes, m_retiredArrays);
}

// The first failure of an access is what the caller learns: a read that follows a refused write must not hide it.
void FeatureBase::Read(void* buffer, int64_t address, int64_t length, _ZV_PORT_DEVICE_TYPE_ type)
{
    // The status is stored only while the slot is still 0. Example: a write fails with status E
    // and the read after it returns 0. The compare-exchange then finds E, not 0, and leaves E in
    // place.
    const auto status = static_cast<int32_t>(m_pDevice->readMemory(buffer, address, length, type));
    int32_t none = 0;
    m_portStatus.compare_exchange_strong(none, status);
}

void FeatureBase::Write(const void* buffer, int64_t address, int64_t length, _ZV_PORT_DEVICE_TYPE_ type)
{
    const auto status = static_cast<int32_t>(m_pDevice->writeMemory(buffer, address, length, type));
    int32_t none = 0;
    m_portStatus.compare_exchange_strong(none, status);
}

uint32_t FeatureBase::initNodeMap()
{
    // strnlen stops at the first NUL or at size, whichever comes first, so a buffer with no
    // terminator is never read past size.
    unsigned int size = 0;
    const unsigned char* text = m_pDevice->getXmlBuffer();
    // The existing node map is left untouched when the text or its size is unavailable.
    if (!text || m_pDevice->getGenICamXMLSize(&size) != ZV_OK) {
        spdlog::warn("func:{} failed", "initNodeMap");
        return ZV_E_GENICAM;
    }
    const char* chars = reinterpret_cast<const char*>(text);
    return buildNodeMap(chars, strnlen(chars, size));
}

uint32_t FeatureBase::buildNodeMap(const char* text, size_t length)
{
    // The old map goes first: nothing may poll it or hold its nodes any more. Only the polling threads use the
    // map; a notification thread may be the caller or wait for the caller's handle, so it is not waited for here.
    requestStopPolling();
    // Only the polling threads are joined here. Notification threads are asked to stop but not
    // waited for.
    waitWorkers(false);
    dropTreeCallbacks();
    {
        std::lock_guard<std::mutex> lock(m_notifyMutex);
        m_nodeRecordMap.clear();
        m_updatedNodes.clear();
    }
    // The map is reset before parsing, so after a failed parse there is no map. hasNodeMap() is
    // then false and every typed accessor returns ZV_E_GENICAM.
    m_pNodeMap.reset();
    try {
        // fromText and connect may throw. The ports are bound under the names "Device" and
        // "ConnectorDevice".
        m_pNodeMap = ZvGenICam::NodeMap::fromText(std::string_view(text, length));
        m_pNodeMap->connect(m_pDevicePort.get(), "Device");
        m_pNodeMap->connect(m_pConnectorPort.get(), "ConnectorDevice");
    } catch (const std::exception& e) {
        m_pNodeMap.reset();
        if (!isViewer()) {
            spdlog::warn("func:{} failed", "initNodeMap");
            spdlog::debug("func:{}, {}", "initNodeMap", e.what());
        }
        return ZV_E_GENICAM;
    }
    return ZV_OK;
}

std::string FeatureBase::currentKey()
{
    std::lock_guard<std::mutex> lock(m_notifyMutex);
    return m_currentKey;
}

void FeatureBase::setCurrentKey(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_notifyMutex);
    m_currentKey = key;
}

void FeatureBase::logWarning(const char* text, const char* func)
{
    // fmt::runtime is needed because the format text is not a compile-time constant.
    if (!isViewer())
        spdlog::warn(fmt::runtime(text), func);
}

uint32_t FeatureBase::result()
{
    // Outside the viewer, this is the first nonzero port status recorded since typedAccess reset
    // it, or 0 when every register access succeeded.
    return isViewer() ? ZV_OK : static_cast<uint32_t>(m_portStatus.load());
}

template <typename Body>
uint32_t FeatureBase::typedAccess(const char* func, const char* name, int requiredType, const char* notFoundText,
                                  const char* wrongTypeText, bool isSetter, Body&& body)
{
    // Reset on each call, so that a failure left over from an earlier access cannot show up in
    // this one.
    m_portStatus = 0;
    if (!m_pNodeMap)
        return ZV_E_GENICAM; // never connected
    // Setters run under the feature's name as the current key. It is cleared again on both the
    // normal and the exception path, so a failed write never leaves the name set.
    const bool keyed = isSetter;
    try {
        Node* node = m_pNodeMap->node(name);
        if (!node) {
            logWarning(notFoundText, func);
            return ZV_E_GENICAM;
        }
        if (static_cast<int>(node->principalInterfaceType()) != requiredType) {
            logWarning(wrongTypeText, func);
            return ZV_E_GENICAM;
        }
        if (keyed)
            setCurrentKey(name);
        try {
            body(*node);
        } catch (...) {
            if (keyed)
                setCurrentKey(std::string());
            throw;
        }
        if (keyed)
            setCurrentKey(std::string());
        // A write the device refused left the written value in the node map's cache: read the device again.
        if (isSetter && m_portStatus != 0)
            m_pNodeMap->invalidateAll();
    } catch (const std::exception& e) {
        // Any exception from the lookup or the body ends in ZV_E_GENICAM. The details go only to
        // the debug log, and never in the viewer.
        logWarning("func:{} failed", func);
        if (!isViewer())
            spdlog::debug("func:{}, {}", func, e.what());
        return ZV_E_GENICAM;
    } catch (...) {
        logWarning("func:{} failed", func);
        return ZV_E_GENICAM;
    }
    // Reached only after the body completed without throwing. A device refusal is still reported
    // here through the port status.
    return result();
}

// The viewer marks the value read of a getter with the feature's name: its own read is then not reported as a
// change, and its window learns the feature's register from the reads made under the name. Only the value read:
// the registers read afterwards for the limits or the entries belong to other nodes.
template <typename Getter>
auto FeatureBase::valueRead(const char* name, Getter&& read) -> decltype(read())
{
    // Outside the viewer, no key is set around the read.
    if (!isViewer())
        return read();
    setCurrentKey(name);
    try {
        auto value = read();
        setCurrentKey(std::string());
        return value;
    } catch (...) {
        setCurrentKey(std::string());
        throw;
    }
}

uint32_t FeatureBase::getNodeAccessMode(const char* name, _ZV_XML_ACCESS_MODE_* mode)
{
    // Unlike typedAccess, any node type is accepted, and m_portStatus is neither reset nor
    // consulted.
    if (!m_pNodeMap)
        return ZV_E_GENICAM;
    try {
        Node* node = m_pNodeMap->node(name);
        if (!node) {
            logWarning(kIntNotFound, "getNodeAccessMode");
            return ZV_E_GENICAM;
        }
        *mode = toXmlAccessMode(node->accessMode());
    } catch (...) {
        logWarning("func:{} failed", "getNodeAccessMode");
        return ZV_E_GENICAM;
    }
    return ZV_OK;
}

uint32_t FeatureBase::getNodeInterfaceType(const char* name, _ZV_XML_INTERFACE_TYPE_* type)
{
    if (!m_pNodeMap)
        return ZV_E_GENICAM;
    Node* node = m_pNodeMap->node(name);
    if (!node) {
        logWarning(kIntNotFound, "getNodeInterfaceType");
        return ZV_E_GENICAM;
    }
    *type = toXmlInterfaceType(node->principalInterfaceType());
    return ZV_OK;
}

uint32_t FeatureBase::getIntValue(const char* name, ZV_XML_INTVALUE* value)
{
    return typedAccess("getIntValue", name, kInteger, kIntNotFound, kIntWrongType, false, [&](Node& node) {
        // Only this read runs under the key. The increment and the limits are read afterwards,
        // outside valueRead.
        value->nCurValue = valueRead(name, [&] { return node.getIntValue(false, isViewer()); });
        value->nInc = node.intInc();
        value->nMax = node.intMax();
        value->nMin = node.intMin();
        const int rep = static_cast<int>(node.intRepresentation());
        // Representations 0 through 6 are kept; any other value is reported as 7. For example, 9
        // becomes 7.
        value->enRepresentation = rep >= 0 && rep <= 6 ? static_cast<uint32_t>(rep) : 7u;
    });
}

uint32_t FeatureBase::setIntValue(const char* name, int64_t value)
{
    return typedAccess("setIntValue", name, kInteger, kIntNotFound, kIntWrongType, true,
                       [&](Node& node) { node.setIntValue(value, true); });
}

uint32_t FeatureBase::getFloatValue(const char* name, ZV_XML_FLOATVALUE* value)
{
    return typedAccess("getFloatValue", name, kFloat, kNotFound, kFloatWrongType, false, [&](Node& node) {
        // The double value and its limits are narrowed to float for the C structure.
        value->fCurValue = static_cast<float>(valueRead(name, [&] { return node.getFloatValue(false, isViewer()); }));
        value->fMax = static_cast<float>(node.floatMax());
        value->fMin = static_cast<float>(node.floatMin());
    });
}

uint32_t FeatureBase::setFloatValue(const char* name, float value)
{
    return typedAccess("setFloatValue", name, kFloat, kNotFound, kFloatWrongType, true,
                       [&](Node& node) { node.setFloatValue(static_cast<double>(value), true); });
}

uint32_t FeatureBase::getBoolValue(const char* name, bool* value)
{
    return typedAccess("getBoolValue", name, kBoolean, kNotFound, kBoolWrongType, false, [&](Node& node) {
        *value = valueRead(name, [&] { return node.getBoolValue(false, isViewer()); });
    });
}

uint32_t FeatureBase::setBoolValue(const char* name, bool value)
{
    return typedAccess("setBoolValue", name, kBoolean, kNotFound, kBoolWrongType, true,
                       [&](Node& node) { node.setBoolValue(value, true); });
}

uint32_t FeatureBase::getStringValue(const char* name, ZV_XML_STRINGVALUE* value)
{
    return typedAccess("getStringValue", name, kString, kNotFound, kStringWrongType, false, [&](Node& node) {
        const std::string text = valueRead(name, [&] { return node.getStringValue(false, isViewer()); });
        // The buffer is zero-filled first and at most one byte less than its size is copied, so
        // the result is always terminated. Longer text is cut short, and nCurLen gives the length
        // that was copied.
        memset(value->chCurValue, 0, sizeof value->chCurValue);
        const size_t n = std::min(text.size(), sizeof value->chCurValue - 1);
        memcpy(value->chCurValue, text.data(), n);
        value->nCurLen = static_cast<uint16_t>(n);
    });
}

uint32_t FeatureBase::setStringValue(const char* name, const char* value)
{
    return typedAccess("setStringValue", name, kString, kNotFound, kStringWrongType, true,
                       [&](Node& node) { node.setStringValue(value, true); });
}

uint32_t FeatureBase::getEnumValue(const char* name, ZV_XML_ENUMVALUE* value)
{
    return typedAccess("getEnumValue", name, kEnumeration, kNotFound, kEnumWrongType, false, [&](Node& node) {
        // The count is reset before anything is read. Entries beyond ZV_XML_MAX_ENUM_ENTRIES are
        // dropped without error.
        value->nSupportedNum = 0;
        // The entry value is cast to uint32_t, so 64-bit values are truncated.
        value->nCurValue = static_cast<uint32_t>(valueRead(name, [&] { return node.getIntValue(false, isViewer()); }));
        for (ZvGenICam::EnumEntry* entry : node.enumEntries()) {
            if (value->nSupportedNum >= ZV_XML_MAX_ENUM_ENTRIES)
                break;
            if (isListedEntry(entry))
                value->nSupportValue[value->nSupportedNum++] = static_cast<uint32_t>(entry->value());
        }
    });
}

uint32_t FeatureBase::setEnumValue(const char* name, uint32_t value)
{
    return typedAccess("setEnumValue", name, kEnumeration, kNotFound, kEnumWrongType, true,
                       [&](Node& node) { node.setIntValue(static_cast<int64_t>(value), true); });
}

uint32_t FeatureBase::getEnumValueStr(const char* name, ZV_XML_ENUMVALUE_STR* value)
{
    return typedAccess("getEnumValueStr", name, kEnumeration, kNotFound, kEnumWrongType, false, [&](Node& node) {
        // chCurValue stays empty if the current value matches none of the listed entries,
        // including entries skipped by the cap.
        memset(value->chCurValue, 0, sizeof value->chCurValue);
        value->nSupportedNum = 0;
        const int64_t current = valueRead(name, [&] { return node.getIntValue(false, isViewer()); });
        for (ZvGenICam::EnumEntry* entry : node.enumEntries()) {
            if (value->nSupportedNum >= ZV_XML_MAX_ENUM_ENTRIES)
                break;
            if (!isListedEntry(entry))
                continue;
            char* slot = value->chSupportValue[value->nSupportedNum++];
            memset(slot, 0, ZV_XML_MAX_ENUM_NAME);
            const std::string_view symbolic = entry->symbolic();
            // Each name is cut to ZV_XML_MAX_ENUM_NAME - 1 bytes. The zeroed slot keeps it
            // terminated.
            const size_t n = std::min(symbolic.size(), size_t(ZV_XML_MAX_ENUM_NAME - 1));
            memcpy(slot, symbolic.data(), n);
            if (entry->value() == current)
                memcpy(value->chCurValue, symbolic.data(), n);
        }
    });
}

uint32_t FeatureBase::setEnumValueStr(const char* name, const char* value)
{
    // The value is the entry's symbolic name, not its number.
    return typedAccess("setEnumValueStr", name, kEnumeration, kNotFound, kEnumWrongType, true,
                       [&](Node& node) { node.fromString(value, true); });
}

uint32_t FeatureBase::executeCommand(const char* name)
{
    // Treated as a setter: the key is set while the command executes, and if the device refuses
    // it, the node map's cache is invalidated.
    return typedAccess("executeCommand", name, kCommand, kNotFound, kCommandWrongType, true,
                       [&](Node& node) { node.execute(true); });
}
