// The exported C interface. Every function is a thin frame (ApiFrame) around one operation of the handle's bundle.

#include "zvcam/ZvCamApi.h"

#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "Api/ApiFrame.h"
#include "DeviceInstance/DeviceBase.h"
#include "DeviceInstance/GigeDevice/GigeDevice.h"
#include "DeviceInstance/Usb3Device/FileAccess/FileAccessBase.h"
#include "DeviceProxy/DeviceProxyManager.h"
#include "Feature/FeatureBase.h"
#include "ImageOutput/ImageSave.h"
#include "ImageOutput/PixelFormatConverter.h"
#include "ImageOutput/VideoRecorder.h"

using zvapi::ApiFrame;
using zvapi::guarded;
using zvapi::Level;
using zvapi::text;

namespace {

// Default extra for calls that add nothing to the end line. The overloads below pass it when a
// caller gives no extra.
void noExtra(zvapi::LineBuffer&) {}

// The common shape: null check, lookup under the handle's lock, forward, end line.
template <typename Body, typename Extra>
uint32_t handleCall(const char* func, void* handle, bool argsOk, Body&& body, Extra&& extra, Level level = Level::info)
{
    // The argument check comes before any lookup, so a failed check reports ZV_E_PARAMETER even
    // when the handle is unknown. The extra is still formatted on that path, so extras must cope
    // with null arguments.
    ApiFrame frame(func, handle, level);
    if (!argsOk)
        return frame.end(ZV_E_PARAMETER, extra);
    // lookup fills the lock and returns null for an unknown handle. The proxy is used only while
    // the lock is held.
    HandleLock lock;
    DeviceProxy* proxy = frame.lookup(lock);
    if (!proxy)
        return frame.end(ZV_E_HANDLE, extra);
    // The body receives the looked-up proxy, and its status becomes the call's result, passed
    // through guarded with the function name.
    const uint32_t ret = guarded(func, [&] { return body(*proxy); });
    // The lock is released before the end line is written, so the logging runs without the handle
    // held.
    lock.unlock();
    return frame.end(ret, extra);
}

// Overload for calls with no extra text. It forwards the body unchanged and supplies noExtra.
template <typename Body>
uint32_t handleCall(const char* func, void* handle, bool argsOk, Body&& body, Level level = Level::info)
{
    return handleCall(func, handle, argsOk, std::forward<Body>(body), noExtra, level);
}

// For the calls that end a callback's source (stop, disconnect, polling off, null registration): body runs under
// the handle's lock; then, with the lock released but the handle kept alive, the call waits until no callback it
// ended still runs on another thread. Waiting under the lock would deadlock with a callback that uses its handle.
template <typename Body, typename Extra>
uint32_t endingCall(const char* func, void* handle, Body&& body, Extra&& extra, bool waitForCallbacks = true)
{
    // There is no argument check here: null callbacks are valid input for these calls and mean
    // unregistering.
    ApiFrame frame(func, handle);
    HandleLock lock;
    DeviceProxy* proxy = frame.lookup(lock);
    if (!proxy)
        return frame.end(ZV_E_HANDLE, extra);
    const uint32_t ret = guarded(func, [&] { return body(*proxy); });
    // pin has to come before unlock, so that the proxy pointer stays valid for waitCallbacksIdle
    // after the lock is gone.
    lock.pin();
    lock.unlock();
    // Registration calls pass waitForCallbacks only when the new callback is null. Registering a
    // non-null callback therefore returns without waiting, while disconnect and polling calls use
    // the default and always wait.
    if (waitForCallbacks)
        proxy->waitCallbacksIdle();
    return frame.end(ret, extra);
}

// GigE-only operations refuse every other device.
template <typename Body> uint32_t gigeCall(DeviceProxy& proxy, Body&& body)
{
    // dynamic_cast yields null for any device that is not a GigeDevice. The body is then never run
    // and the caller gets ZV_E_SUPPORT.
    auto* gige = dynamic_cast<GigeDevice*>(proxy.device());
    if (!gige)
        return ZV_E_SUPPORT;
    return body(*gige);
}

// The extra text of the feature reads, written straight into the end line (these calls are the hot ones).
auto keyExtra(const char* key)
{
    // The key pointer is captured by value. The text goes straight into the frame's line buffer
    // rather than through a temporary std::string, as the fmt::format extras elsewhere do.
    return [key](zvapi::LineBuffer& out) { fmt::format_to(std::back_inserter(out), FMT_COMPILE("Key={}"), text(key)); };
}

// Forwards to one operation of the handle's feature layer.
template <typename Extra, typename... Params, typename... Args>
uint32_t featureCall(const char* func, void* handle, bool argsOk, Extra&& extra, uint32_t (FeatureBase::*op)(Params...),
                     Args... args)
{
    // The arguments are copies taken by featureCall and captured by reference. The lambda then
    // calls the chosen FeatureBase member on the proxy's feature layer.
    return handleCall(
        func, handle, argsOk, [&](DeviceProxy& proxy) { return (proxy.feature()->*op)(args...); }, extra);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Library and discovery

extern "C" uint32_t ZV_GetSdkVersion(void)
{
    // Unlike the handle calls, this one builds no ApiFrame and logs start and end through spdlog
    // itself.
    DeviceProxyManager& manager = DeviceProxyManager::instance();
    const auto start = std::chrono::system_clock::now();
    spdlog::info("func:{} start", __func__);
    const uint32_t version = manager.getSdkVersion();
    // Nanoseconds divided by 1000000 gives whole milliseconds, rounded down. For example, 2750000
    // ns is logged as 2 ms.
    const auto spent =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - start).count() /
        1000000;
    // The end line shows the version number itself in hex, where other calls show a status.
    spdlog::info("func:{} end, spent:{}ms, ret=0x{:x}", __func__, spent, version);
    return version;
}

// Enumerates devices into the caller's list, with the same hand-written timing and logging as
// ZV_GetSdkVersion.
extern "C" uint32_t ZV_EnumDevices(ZV_DEVICE_INFO_LIST* pstDevList, uint8_t tryTimes, uint16_t timeout)
{
    DeviceProxyManager& manager = DeviceProxyManager::instance();
    const auto start = std::chrono::system_clock::now();
    spdlog::info("func:{} start", __func__);
    uint32_t ret = ZV_OK;
    // A zero try count or zero timeout is refused as ZV_E_PARAMETER, and the manager is not
    // called.
    if (!pstDevList || tryTimes == 0 || timeout == 0)
        ret = ZV_E_PARAMETER;
    else
        ret = guarded(__func__, [&] {
            // The result of enumDevice is not examined. Success is reported once it returns
            // through guarded.
            manager.enumDevice(pstDevList, tryTimes, timeout);
            return ZV_OK;
        });
    const auto spent =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - start).count() /
        1000000;
    // The extra is built with fmt::format into a separate string and placed between the function
    // name and the timing.
    spdlog::info("func:{} end, {}, spent:{}ms, ret=0x{:x}", __func__,
                 fmt::format("tryTimes={}, timeout={}", tryTimes, timeout), spent, ret);
    return ret;
}

// This call returns nothing, so its end line carries only the elapsed milliseconds.
extern "C" void ZV_InterruptDevEnumerating(void)
{
    const auto start = std::chrono::system_clock::now();
    spdlog::info("func:{} start", __func__);
    DeviceProxyManager::instance().interruptDevEnumerating();
    const auto spent =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - start).count() /
        1000000;
    // Timing here uses the same whole-millisecond division as the calls above.
    spdlog::info("func:{}, spent:{}ms", __func__, spent);
}

// The frame is given pHandle, the caller's slot, because no handle exists yet.
extern "C" uint32_t ZV_CreateDevice(void** pHandle, const ZV_DEVICE_INFO* pstDevInfo)
{
    ApiFrame frame(__func__, pHandle);
    if (!pHandle || !pstDevInfo)
        return frame.end(ZV_E_PARAMETER);
    const uint32_t ret =
        guarded(__func__, [&] { return DeviceProxyManager::instance().createDevice(pHandle, pstDevInfo); });
    // The new device's information is attached to the end line only when creation succeeded.
    if (ret == ZV_OK)
        frame.useDevInfo(pstDevInfo);
    return frame.end(ret);
}

extern "C" uint32_t ZV_DeleteDevice(void* handle)
{
    // A zeroed record, used for the end line when no device information could be read.
    static const ZV_DEVICE_INFO kEmpty{};
    ApiFrame frame(__func__, handle);
    // The copy is read under the handle's lock, so the end line can still describe the device
    // after deleteDevice has removed it.
    ZV_DEVICE_INFO copy{};
    uint32_t ret = ZV_OK;
    {
        HandleLock lock;
        DeviceProxy* proxy = frame.lookup(lock);
        if (!proxy)
            ret = ZV_E_HANDLE;
        else {
            copy = *lock.devInfo();
            // A connected device is refused with ZV_E_CALLORDER. Callers must disconnect before
            // deleting.
            if (proxy->device()->isConnected())
                ret = ZV_E_CALLORDER;
        }
    }
    // The connection is checked again under the handle's lock inside, in case another thread connected meanwhile.
    if (ret == ZV_OK)
        ret = guarded(__func__, [&] { return DeviceProxyManager::instance().deleteDevice(handle, true); });
    // The empty record is chosen only when the status is ZV_E_HANDLE and the copy was never
    // filled. If lookup succeeded but deleteDevice then returned ZV_E_HANDLE, the filled copy is
    // still logged.
    frame.useDevInfo(ret == ZV_E_HANDLE && copy.nTLayerType == 0 ? &kEmpty : &copy);
    return frame.end(ret);
}

extern "C" uint32_t ZV_GetDeviceInfo(void* handle, ZV_DEVICE_INFO* pstDevInfo)
{
    ApiFrame frame(__func__, handle);
    if (!pstDevInfo)
        return frame.end(ZV_E_PARAMETER);
    // The manager validates the handle itself. No HandleLock or guarded wrapper is used here.
    const uint32_t ret = DeviceProxyManager::instance().getDeviceInfo(handle, pstDevInfo);
    if (ret == ZV_OK)
        frame.useDevInfo(pstDevInfo);
    return frame.end(ret);
}

// ---------------------------------------------------------------------------------------------------------------
// Connection

extern "C" uint32_t ZV_ConnectDevice(void* handle, uint32_t enAccessMode)
{
    auto extra = [&] { return fmt::format("enAccessMode={}, end", enAccessMode); };
    // Modes above ZV_ACCESS_CONTROL fail the argument check with ZV_E_PARAMETER before the handle
    // is looked up.
    return handleCall(
        __func__, handle, enAccessMode <= ZV_ACCESS_CONTROL,
        [&](DeviceProxy& proxy) -> uint32_t {
            DeviceBase* device = proxy.device();
            // A second connect is refused with ZV_E_GIGE_BUSY, whatever the device's transport.
            if (device->isConnected())
                return ZV_E_GIGE_BUSY;
            const ZV_DEVICE_INFO* info = device->getDevInfo();
            // The access status from discovery limits the modes. Unknown or no-access devices
            // refuse every mode, and a read-only device accepts only ZV_ACCESS_MONITOR. For
            // example, exclusive mode on a read-only device gives ZV_E_PARAMETER.
            if (info->nAccessStatus == ZV_ACCESS_STATUS_UNKNOWN || info->nAccessStatus == ZV_ACCESS_STATUS_NOACCESS)
                return ZV_E_PARAMETER;
            if (info->nAccessStatus == ZV_ACCESS_STATUS_READONLY && enAccessMode != ZV_ACCESS_MONITOR)
                return ZV_E_PARAMETER;
            // USB3 devices accept only exclusive access. Any other mode on a USB3 device gives
            // ZV_E_PARAMETER.
            if (info->nTLayerType == ZV_TLAYER_USB3 && enAccessMode != ZV_ACCESS_EXCLUSIVE)
                return ZV_E_PARAMETER;
            const uint32_t ret = device->connectDevice(static_cast<_ZV_ACCESS_MODE_>(enAccessMode));
            if (ret != ZV_OK)
                return ret;
            // The node map is initialised only after the connection succeeded, and its status
            // becomes the call's result.
            return proxy.feature()->initNodeMap();
        },
        extra);
}

extern "C" uint32_t ZV_DisconnectDevice(void* handle)
{
    return endingCall(
        __func__, handle,
        [](DeviceProxy& proxy) {
            // Node map polling is switched off before grabbing stops and the link closes.
            // endingCall then waits for any callbacks these steps ended.
            proxy.feature()->setNodeMapPoll(false, 0);
            // Grabbing ends first whatever the transport does: a thread waiting for a frame returns at once.
            if (proxy.device()->isGrabbingStarted())
                proxy.device()->stopGrabbing();
            // The disconnect status is the call's result. The polling switch-off and the grab stop
            // do not affect it.
            return proxy.device()->disconnectDevice();
        },
        noExtra);
}

extern "C" uint32_t ZV_GetConnectionStatus(void* handle, bool* pbConnected)
{
    // The non-null check on pbConnected comes before lookup, so a null pointer gives
    // ZV_E_PARAMETER even for an unknown handle.
    return handleCall(__func__, handle, pbConnected != nullptr, [&](DeviceProxy& proxy) {
        *pbConnected = proxy.device()->isConnected();
        return ZV_OK;
    });
}

extern "C" uint32_t ZV_RegisterOfflineCallBack(void* handle, ZV_OFFLINE_CALLBACK cbOffline, void* pUser)
{
    return endingCall(
        __func__, handle,
        [&](DeviceProxy& proxy) { return proxy.device()->registerOfflineCallBack(cbOffline, pUser); },
        [&] { return fmt::format("func={:p}, pUser={:p}", reinterpret_cast<void*>(cbOffline), pUser); },
        cbOffline == nullptr);
}

extern "C" uint32_t ZV_RegisterEventCallBack(void* handle, ZV_EVENT_CALLBACK cbEvent, void* pUser)
{
    return endingCall(
        __func__, handle,
        [&](DeviceProxy& proxy) {
            // Event callbacks exist only on GigE devices. On any other device, registering or
            // unregistering returns ZV_E_SUPPORT.
            return gigeCall(proxy, [&](GigeDevice& gige) { return gige.registerEventCallBack(cbEvent, pUser); });
        },
        [&] { return fmt::format("func={:p}, pUser={:p}", reinterpret_cast<void*>(cbEvent), pUser); },
        cbEvent == nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// Grabbing and frames

extern "C" uint32_t ZV_StartGrabbing(void* handle)
{
    // A call while grabbing already runs returns ZV_OK without restarting the stream.
    return handleCall(__func__, handle, true, [](DeviceProxy& proxy) -> uint32_t {
        DeviceBase* device = proxy.device();
        if (device->isGrabbingStarted())
            return ZV_OK;
        // The feature layer is handed to the device's start, and TLParamsLocked is set only after
        // a successful start.
        const uint32_t ret = device->startGrabbing(proxy.feature());
        if (ret == ZV_OK)
            proxy.feature()->setIntValue("TLParamsLocked", 1); // cameras without it grab all the same
        return ret;
    });
}

extern "C" uint32_t ZV_StopGrabbing(void* handle)
{
    ApiFrame frame(__func__, handle);
    HandleLock lock;
    DeviceProxy* proxy = frame.lookup(lock);
    if (!proxy)
        return frame.end(ZV_E_HANDLE);
    DeviceBase* device = proxy->device();
    // When grabbing is not running, the call still waits for callbacks and reports ZV_OK. It skips
    // the stop, the unlock of TLParamsLocked and the pause.
    if (!device->isGrabbingStarted()) {
        // Stopped already, perhaps from inside the image callback: that callback may still be returning.
        lock.pin();
        lock.unlock();
        device->waitCallbacksIdle();
        return frame.end(ZV_OK);
    }
    const uint32_t ret = guarded(__func__, [&] {
        // TLParamsLocked is cleared only when the stop succeeded and the device is still
        // connected. Its status does not change the result.
        const uint32_t stopped = device->stopGrabbing();
        if (stopped == ZV_OK && device->isConnected())
            proxy->feature()->setIntValue("TLParamsLocked", 0);
        return stopped;
    });
    // The image callback's last call and the pause happen without the handle's lock; the stored device
    // information stays readable for the end line.
    lock.pin();
    lock.unlock();
    device->waitCallbacksIdle();
    // This is a fixed 160 ms pause, so every stop that actually ended grabbing takes at least that
    // long to return.
    std::this_thread::sleep_for(std::chrono::milliseconds(160));
    return frame.end(ret);
}

extern "C" uint32_t ZV_IsGrabbingStarted(void* handle)
{
    // Not a status: 1 while grabbing runs, else 0; the end line always shows ret 0.
    ApiFrame frame(__func__, handle);
    uint32_t started = 0;
    {
        HandleLock lock;
        // An unknown handle leaves started at 0, so it cannot be told apart from a device that is
        // not grabbing.
        if (DeviceProxy* proxy = frame.lookup(lock))
            started = proxy->device()->isGrabbingStarted() ? 1 : 0;
    }
    frame.end(ZV_OK);
    return started;
}

extern "C" uint32_t ZV_ClearFrameBuffer(void* handle)
{
    return handleCall(__func__, handle, true, [](DeviceProxy& proxy) {
        // The inner frame queue is cleared whatever the grabbing state. The call always reports
        // ZV_OK once the handle is found.
        proxy.device()->clearInnerFrameQueue();
        return ZV_OK;
    });
}

extern "C" uint32_t ZV_GetFrame(void* handle, ZV_FRAME_OUT_INFO* pstFrameInfo, uint32_t nTimeoutMs)
{
    // Logged at debug level, since this call runs once per frame.
    ApiFrame frame(__func__, handle, Level::debug);
    if (!pstFrameInfo)
        return frame.end(ZV_E_PARAMETER);
    HandleLock lock;
    DeviceProxy* proxy = frame.lookup(lock);
    if (!proxy)
        return frame.end(ZV_E_HANDLE);
    DeviceBase* device = proxy->device();
    // Frames can be fetched only while grabbing: before a start, or after a stop, the call gives
    // ZV_E_CALLORDER.
    if (!device->isGrabbingStarted())
        return frame.end(ZV_E_CALLORDER);
    // With an image callback registered, frames go to the callback, and polling for them gives
    // ZV_E_STATE.
    if (device->isUsingImgOutputCB())
        return frame.end(ZV_E_STATE);
    // The wait holds no handle lock, so a stop or disconnect on another thread goes ahead and ends it at once.
    const uint64_t stops = device->stopCount();
    lock.pin();
    lock.unlock();
    return frame.end(device->getFrameWhileGrabbing(pstFrameInfo, nTimeoutMs, stops));
}

extern "C" uint32_t ZV_FreeFrame(void* handle, ZV_FRAME_OUT_INFO* pstFrameInfo)
{
    // Only the frame pointer is checked here. Validating the frame's contents is left to the
    // device's freeFrame.
    return handleCall(__func__, handle, pstFrameInfo != nullptr,
                      [&](DeviceProxy& proxy) { return proxy.device()->freeFrame(pstFrameInfo); });
}

extern "C" uint32_t ZV_RegisterImageCallBack(void* handle, ZV_IMAGE_CALLBACK cbImage, void* pUser)
{
    return endingCall(
        __func__, handle,
        [&](DeviceProxy& proxy) -> uint32_t {
            DeviceBase* device = proxy.device();
            // The image callback can be changed only while grabbing is stopped. During grabbing
            // the call gives ZV_E_CALLORDER.
            if (device->isGrabbingStarted())
                return ZV_E_CALLORDER;
            return device->registerImageCallBack(cbImage, pUser);
        },
        [&] { return fmt::format("func={:p}, pUser={:p}", reinterpret_cast<void*>(cbImage), pUser); },
        cbImage == nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// Registers and description file

extern "C" uint32_t ZV_ReadMemory(void* handle, void* pBuffer, int64_t nAddress, int64_t nLength,
                                  enum _ZV_PORT_DEVICE_TYPE_ enPortType)
{
    // A null buffer fails before lookup. nAddress, nLength and the port type are passed on
    // unchecked.
    return handleCall(
        __func__, handle, pBuffer != nullptr,
        [&](DeviceProxy& proxy) -> uint32_t {
            DeviceBase* device = proxy.device();
            // A device that is not connected gives ZV_E_UNKNOWN here, where the node map polling
            // switch gives ZV_E_CALLORDER.
            if (!device->isConnected())
                return ZV_E_UNKNOWN;
            return device->readMemory(pBuffer, nAddress, nLength, enPortType);
        },
        [&] {
            return fmt::format("pBuffer={:p}, nAddress={}, nLength={}, enPortType={}", pBuffer, nAddress, nLength,
                               static_cast<int>(enPortType));
        });
}

extern "C" uint32_t ZV_WriteMemory(void* handle, const void* pBuffer, int64_t nAddress, int64_t nLength,
                                   enum _ZV_PORT_DEVICE_TYPE_ enPortType)
{
    return handleCall(
        __func__, handle, pBuffer != nullptr,
        [&](DeviceProxy& proxy) -> uint32_t {
            DeviceBase* device = proxy.device();
            // Writing has the same connection rule as reading: it gives ZV_E_UNKNOWN while
            // disconnected.
            if (!device->isConnected())
                return ZV_E_UNKNOWN;
            return device->writeMemory(pBuffer, nAddress, nLength, enPortType);
        },
        [&] {
            return fmt::format("pBuffer={:p}, nAddress={}, nLength={}, enPortType={}", pBuffer, nAddress, nLength,
                               static_cast<int>(enPortType));
        });
}

extern "C" uint32_t ZV_XML_GetGenICamXMLSize(void* handle, unsigned int* pnXmlSize)
{
    // Callers can take the size reported here to size the buffer for ZV_XML_GetGenICamXML.
    return handleCall(__func__, handle, pnXmlSize != nullptr,
                      [&](DeviceProxy& proxy) { return proxy.device()->getGenICamXMLSize(pnXmlSize); });
}

extern "C" uint32_t ZV_XML_GetGenICamXML(void* handle, unsigned char* pBuffer, uint32_t nBufferSize)
{
    // Only the buffer pointer is checked here. nBufferSize goes to the device unchanged.
    return handleCall(__func__, handle, pBuffer != nullptr,
                      [&](DeviceProxy& proxy) { return proxy.device()->getGenICamXML(pBuffer, nBufferSize); });
}

// ---------------------------------------------------------------------------------------------------------------
// Features

extern "C" uint32_t ZV_XML_GetNodeTree(void* handle, ZV_XML_NODE_TREE* pstNodeTree)
{
    return handleCall(__func__, handle, pstNodeTree != nullptr,
                      [&](DeviceProxy& proxy) { return proxy.feature()->getNodeTree(pstNodeTree); });
}

extern "C" uint32_t ZV_XML_GetNodeInterfaceType(void* handle, const char* strKey,
                                                enum _ZV_XML_INTERFACE_TYPE_* penInterfaceType)
{
    // Both the key and the output pointer must be non-null, or the call fails with ZV_E_PARAMETER
    // before lookup.
    return featureCall(__func__, handle, strKey && penInterfaceType, keyExtra(strKey),
                       &FeatureBase::getNodeInterfaceType, strKey, penInterfaceType);
}

extern "C" uint32_t ZV_XML_GetNodeAccessMode(void* handle, const char* strKey, enum _ZV_XML_ACCESS_MODE_* penAccessMode)
{
    return featureCall(__func__, handle, strKey && penAccessMode, keyExtra(strKey), &FeatureBase::getNodeAccessMode,
                       strKey, penAccessMode);
}

extern "C" uint32_t ZV_XML_GetIntValue(void* handle, const char* strKey, ZV_XML_INTVALUE* pstIntValue)
{
    return featureCall(__func__, handle, strKey && pstIntValue, keyExtra(strKey), &FeatureBase::getIntValue, strKey,
                       pstIntValue);
}

extern "C" uint32_t ZV_XML_SetIntValue(void* handle, const char* strKey, int64_t nValue)
{
    return handleCall(
        __func__, handle, strKey != nullptr,
        [&](DeviceProxy& proxy) {
            // The feature write comes first, and the heartbeat side effect happens only when it
            // succeeded.
            const uint32_t ret = proxy.feature()->setIntValue(strKey, nValue);
            // The host library keeps its own heartbeat period: tell it about the camera's new time-out.
            if (ret == ZV_OK && strncmp(strKey, "GevHeartbeatTimeout", 19) == 0)
                if (auto* gige = dynamic_cast<GigeDevice*>(proxy.device()))
                    gige->setHeartbeatTimeout(static_cast<uint32_t>(nValue));
            return ret;
        },
        [&] { return fmt::format("Key={}, nValue={}", text(strKey), nValue); });
}

extern "C" uint32_t ZV_XML_GetFloatValue(void* handle, const char* strKey, ZV_XML_FLOATVALUE* pstFloatValue)
{
    return featureCall(__func__, handle, strKey && pstFloatValue, keyExtra(strKey), &FeatureBase::getFloatValue, strKey,
                       pstFloatValue);
}

extern "C" uint32_t ZV_XML_SetFloatValue(void* handle, const char* strKey, float fValue)
{
    return featureCall(
        __func__, handle, strKey != nullptr, [&] { return fmt::format("Key={}, fValue={}", text(strKey), fValue); },
        &FeatureBase::setFloatValue, strKey, fValue);
}

extern "C" uint32_t ZV_XML_GetEnumValue(void* handle, const char* strKey, ZV_XML_ENUMVALUE* pstEnumValue)
{
    return featureCall(__func__, handle, strKey && pstEnumValue, keyExtra(strKey), &FeatureBase::getEnumValue, strKey,
                       pstEnumValue);
}

extern "C" uint32_t ZV_XML_SetEnumValue(void* handle, const char* strKey, uint32_t nValue)
{
    // The enum is set by numeric value here. ZV_XML_SetEnumValueStr below sets it by entry name
    // instead.
    return featureCall(
        __func__, handle, strKey != nullptr, [&] { return fmt::format("Key={}, nValue={}", text(strKey), nValue); },
        &FeatureBase::setEnumValue, strKey, nValue);
}

extern "C" uint32_t ZV_XML_GetEnumValueStr(void* handle, const char* strKey, ZV_XML_ENUMVALUE_STR* pstEnumValue)
{
    return featureCall(__func__, handle, strKey && pstEnumValue, keyExtra(strKey), &FeatureBase::getEnumValueStr,
                       strKey, pstEnumValue);
}

extern "C" uint32_t ZV_XML_SetEnumValueStr(void* handle, const char* strKey, const char* strValue)
{
    return featureCall(
        __func__, handle, strKey && strValue,
        [&] { return fmt::format("Key={}, Value={}", text(strKey), text(strValue)); }, &FeatureBase::setEnumValueStr,
        strKey, strValue);
}

extern "C" uint32_t ZV_XML_GetBoolValue(void* handle, const char* strKey, bool* pbValue)
{
    return featureCall(__func__, handle, strKey && pbValue, keyExtra(strKey), &FeatureBase::getBoolValue, strKey,
                       pbValue);
}

extern "C" uint32_t ZV_XML_SetBoolValue(void* handle, const char* strKey, bool bValue)
{
    return featureCall(
        __func__, handle, strKey != nullptr, [&] { return fmt::format("Key={}, bValue={}", text(strKey), bValue); },
        &FeatureBase::setBoolValue, strKey, bValue);
}

extern "C" uint32_t ZV_XML_GetStringValue(void* handle, const char* strKey, ZV_XML_STRINGVALUE* pstStringValue)
{
    return featureCall(__func__, handle, strKey && pstStringValue, keyExtra(strKey), &FeatureBase::getStringValue,
                       strKey, pstStringValue);
}

extern "C" uint32_t ZV_XML_SetStringValue(void* handle, const char* strKey, const char* strValue)
{
    return featureCall(
        __func__, handle, strKey && strValue,
        [&] { return fmt::format("Key={}, Value={}", text(strKey), text(strValue)); }, &FeatureBase::setStringValue,
        strKey, strValue);
}

extern "C" uint32_t ZV_XML_ExecuteCommand(void* handle, const char* strKey)
{
    // The extra shows only the key, since a command carries no value.
    return featureCall(__func__, handle, strKey != nullptr, keyExtra(strKey), &FeatureBase::executeCommand, strKey);
}

extern "C" uint32_t ZV_XML_RegisterNodeCallback(void* handle, ZV_NODE_CALLBACK nodeUpdatedCb, void* pUser)
{
    return endingCall(
        __func__, handle,
        [&](DeviceProxy& proxy) { return proxy.feature()->registerNodeCallback(nodeUpdatedCb, pUser); },
        [&] { return fmt::format("nodeUpdatedCb={:p}, pUser={:p}", reinterpret_cast<void*>(nodeUpdatedCb), pUser); },
        nodeUpdatedCb == nullptr);
}

extern "C" uint32_t ZV_XML_SetNodeMapPoll(void* handle, bool enabled, uint32_t nInterval)
{
    // Also when switching on: the threads of an earlier run end before the call returns.
    return endingCall(
        __func__, handle,
        [&](DeviceProxy& proxy) -> uint32_t {
            // Polling can be changed only on a connected device. Otherwise the call gives
            // ZV_E_CALLORDER.
            if (!proxy.device()->isConnected())
                return ZV_E_CALLORDER;
            return proxy.feature()->setNodeMapPoll(enabled, nInterval);
        },
        [&] { return fmt::format("enabled={}, nInterval={}", enabled, nInterval); });
}

extern "C" uint32_t ZV_XML_GetNodeMapPoll(void* handle, bool* pbEnabled, unsigned int* pnInterval)
{
    return handleCall(__func__, handle, true, [&](DeviceProxy& proxy) -> uint32_t {
        // These pointers are checked inside the body, after lookup. An unknown handle with null
        // pointers therefore gives ZV_E_HANDLE, not ZV_E_PARAMETER.
        if (!pbEnabled || !pnInterval)
            return ZV_E_PARAMETER;
        if (!proxy.device()->isConnected())
            return ZV_E_UNKNOWN;
        return proxy.feature()->getNodeMapPoll(pbEnabled, pnInterval);
    });
}

// ---------------------------------------------------------------------------------------------------------------
// Image output

extern "C" uint32_t ZV_ConvertPixelFormat(void* handle, ZV_PIXEL_CONVERT_PARAM* p)
{
    // The handle must be valid, but the conversion uses one shared converter instance rather than
    // anything on the proxy. Logging is at trace level.
    return handleCall(
        __func__, handle, p != nullptr, [&](DeviceProxy&) { return PixelFormatConverter::getInstance()->work(p); },
        [&]() -> std::string {
            // The extra also runs when the argument check failed, so it has to handle a null p
            // itself.
            if (!p)
                return "pstCvtParam = nullptr";
            return fmt::format("nHeight={}, nWidth={}, enSrcPixelType=0x{:x}, nSrcDataLen={}, pSrcData={:p}, "
                               "enDstPixelType=0x{:x}, nDstDataSize={}, nDstDataLen={}, pDstData={:p}",
                               p->nHeight, p->nWidth, p->enSrcPixelType, p->nSrcDataLen,
                               static_cast<const void*>(p->pSrcData), p->enDstPixelType, p->nDstDataSize,
                               p->nDstDataLen, static_cast<const void*>(p->pDstData));
        },
        Level::trace);
}

extern "C" uint32_t ZV_SaveImageToFile(void* handle, ZV_SAVE_IMG_TO_FILE_PARAM* p)
{
    // Saving goes through the proxy's own image saver.
    return handleCall(
        __func__, handle, p != nullptr, [&](DeviceProxy& proxy) { return proxy.imageSaver()->save(p); },
        [&]() -> std::string {
            if (!p)
                return "pstSaveFileParam = nullptr";
            return fmt::format("bRawHeaderEnabled={}, enImageType={}, nDataLen={}, nHeight={}, nWidth={}, "
                               "nPixelFormat=0x{:x}, nQuality={}, pImagePath={}",
                               p->bRawHeaderEnabled, static_cast<int>(p->enImageType), p->nDataLen, p->nHeight,
                               p->nWidth, p->nPixelFormat, p->nQuality,
                               ApiFrame::field(p->pImagePath, sizeof p->pImagePath));
        });
}

extern "C" uint32_t ZV_StartRecord(void* handle, ZV_RECORD_PARAM* p)
{
    // The recorder belongs to the proxy, so each handle records through its own recorder.
    return handleCall(
        __func__, handle, p != nullptr, [&](DeviceProxy& proxy) { return proxy.videoRecorder()->start(p); },
        [&]() -> std::string {
            if (!p)
                return "pstRecordParam = nullptr";
            return fmt::format("enPixelType=0x{:x}, nWidth={}, nHeight={}, nBpp={}, fFrameRate={}, enRecordFmtType={}, "
                               "strFilePath={}, bRawHeaderEnabled={}",
                               p->enPixelType, p->nWidth, p->nHeight, p->nBpp, p->fFrameRate, p->enRecordFmtType,
                               text(p->strFilePath), p->bRawHeaderEnabled);
        });
}

extern "C" uint32_t ZV_RecordFrame(void* handle, ZV_RECORD_FRAME_INFO* p)
{
    return handleCall(
        __func__, handle, p != nullptr, [&](DeviceProxy& proxy) { return proxy.videoRecorder()->write(p); },
        [&]() -> std::string {
            if (!p)
                return "pstRecordFrameInfo = nullptr";
            return fmt::format("pData={:p}, nDataLen={}", static_cast<const void*>(p->pData), p->nDataLen);
        });
}

extern "C" uint32_t ZV_StopRecord(void* handle)
{
    // Stopping the record takes no arguments, so the argument check always passes.
    return handleCall(__func__, handle, true, [](DeviceProxy& proxy) { return proxy.videoRecorder()->stop(); });
}

// ---------------------------------------------------------------------------------------------------------------
// Camera files

extern "C" uint32_t ZV_FileAccessWrite(void* handle, ZV_FILE_ACCESS* pstFileAccess)
{
    ApiFrame frame(__func__, handle);
    if (!pstFileAccess)
        return frame.end(ZV_E_PARAMETER);
    HandleLock lock;
    DeviceProxy* proxy = frame.lookup(lock);
    if (!proxy)
        return frame.end(ZV_E_HANDLE);
    // The file access object is fetched while the lock is held. Only if that succeeds does the
    // transfer start.
    FileAccessBase* fileAccess = nullptr;
    uint32_t ret = guarded(__func__, [&] {
        fileAccess = proxy->fileAccess();
        return ZV_OK;
    });
    if (ret != ZV_OK)
        return frame.end(ret);
    // The transfer runs without the handle's lock: its progress callback may use the handle (the device's protocol
    // serialises the packets with other register traffic).
    lock.pin();
    lock.unlock();
    // The send runs after the lock was released and pinned, so the handle stays alive for the
    // whole transfer.
    ret = guarded(__func__, [&] { return fileAccess->send(pstFileAccess); });
    return frame.end(ret);
}

extern "C" uint32_t ZV_FileAccessRead(void* handle, ZV_FILE_ACCESS* pstFileAccess)
{
    // Unlike the write, reading runs entirely under the handle's lock.
    return handleCall(__func__, handle, pstFileAccess != nullptr,
                      [&](DeviceProxy& proxy) { return proxy.fileAccess()->read(pstFileAccess); });
}

extern "C" uint32_t ZV_RegisterFileAccessProgress(void* handle, ZV_FILE_ACCESS_PROGRESS_CALLBACK cbProgress, void* pUser)
{
    // Only clearing the progress callback waits for running callbacks, and the end line gets no
    // extra.
    return endingCall(
        __func__, handle, [&](DeviceProxy& proxy) { return proxy.fileAccess()->registerProgressCb(cbProgress, pUser); },
        noExtra, cbProgress == nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// GigE only

extern "C" uint32_t ZV_GIGE_ForceIp(void* handle, uint32_t nIP, uint32_t nSubNetMask, uint32_t nGateWay)
{
    return handleCall(
        __func__, handle, true,
        [&](DeviceProxy& proxy) {
            // The address, mask and gateway are passed to the device unchanged, and the end line
            // shows them in hex.
            return gigeCall(proxy, [&](GigeDevice& gige) { return gige.gigeForceIp(nIP, nSubNetMask, nGateWay); });
        },
        [&] { return fmt::format("nIP=0x{:x}, nSubNetMask=0x{:x}, nGateWay=0x{:x}", nIP, nSubNetMask, nGateWay); });
}

extern "C" uint32_t ZV_GIGE_SetIpConfig(void* handle, enum _ZV_IP_CFG_TYPE_ enIpCfg, uint32_t nIP, uint32_t nSubNetMask,
                                        uint32_t nGateWay)
{
    return handleCall(
        __func__, handle, true,
        [&](DeviceProxy& proxy) {
            // The configuration type and addresses go to the device unchanged. Non-GigE devices
            // get ZV_E_SUPPORT.
            return gigeCall(proxy,
                            [&](GigeDevice& gige) { return gige.setIpConfig(enIpCfg, nIP, nSubNetMask, nGateWay); });
        },
        [&] {
            return fmt::format("enIpCfg={}, nIP=0x{:x}, nSubNetMask=0x{:x}, nGateWay=0x{:x}", static_cast<int>(enIpCfg),
                               nIP, nSubNetMask, nGateWay);
        });
}

extern "C" uint32_t ZV_GIGE_SetFilterDriver(void* handle, bool bEnable)
{
    return handleCall(
        __func__, handle, true,
        [&](DeviceProxy& proxy) {
            // A filter driver setting exists only for GigE devices. Any other device gives
            // ZV_E_SUPPORT.
            return gigeCall(proxy, [&](GigeDevice& gige) { return gige.setFilterDriver(bEnable); });
        },
        [&] { return fmt::format("bEnable={}", bEnable); });
}

extern "C" uint32_t ZV_GIGE_GetFilterDriver(void* handle, bool* pbEnable)
{
    return handleCall(__func__, handle, pbEnable != nullptr, [&](DeviceProxy& proxy) {
        return gigeCall(proxy, [&](GigeDevice& gige) { return gige.getFilterDriver(pbEnable); });
    });
}

extern "C" uint32_t ZV_GIGE_SetPacketResend(void* handle, bool bEnable, uint8_t nResendPercent, uint16_t nResendTimeout)
{
    return handleCall(
        __func__, handle, true,
        [&](DeviceProxy& proxy) -> uint32_t {
            // The grabbing check comes before the GigE check. A non-GigE device that is grabbing
            // therefore gets ZV_E_CALLORDER rather than ZV_E_SUPPORT.
            if (proxy.device()->isGrabbingStarted())
                return ZV_E_CALLORDER;
            return gigeCall(
                proxy, [&](GigeDevice& gige) { return gige.setPacketResend(bEnable, nResendPercent, nResendTimeout); });
        },
        [&] {
            return fmt::format("bEnable={}, nResendPercent={}, nResendTimeout={}", bEnable, nResendPercent,
                               nResendTimeout);
        });
}

extern "C" uint32_t ZV_GIGE_GetPacketResend(void* handle, bool* pbEnable, unsigned char* pnResendPercent,
                                            unsigned short* pnResendTimeout)
{
    // All three output pointers must be non-null, or the call fails with ZV_E_PARAMETER before
    // lookup.
    return handleCall(__func__, handle, pbEnable && pnResendPercent && pnResendTimeout, [&](DeviceProxy& proxy) {
        return gigeCall(
            proxy, [&](GigeDevice& gige) { return gige.getPacketResend(pbEnable, pnResendPercent, pnResendTimeout); });
    });
}
