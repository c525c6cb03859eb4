/*
 * Registry of device handles for the process: it enumerates devices into a persistent list,
 * creates a handle record per opened device and hands out handle locks. Each record pairs a
 * DeviceProxy with its own mutex, a deleted flag and a pin count; calls take the map mutex only to
 * find the record, then the record's mutex. Deletion removes the record, marks it deleted, waits
 * until it is unpinned and destroys the proxy, on a reaper thread when called from one of the
 * handle's callbacks. At exit the destructor shuts down every handle still open.
 */
#include "DeviceProxy/DeviceProxyManager.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <spdlog/spdlog.h>

#include "DeviceInstance/DeviceBase.h"
#include "DeviceInstance/GigeDevice/GigeDevice.h"
#include "DeviceInstance/Usb3Device/ZvUsb3Device.h"
#include "DeviceInstance/GigeDevice/GigeCameraTable.h"
#include "Feature/FeatureBase.h"
#include "Tools/MySpdlog.h"
#include "Tools/ZvSdkConfig.h"

namespace {
// Set at process exit: an enumeration still running then leaves the device list alone.
std::atomic<bool> g_isAppExited{false};

void onAppExit() { g_isAppExited = true; }

// GigE entries match by current IP, adapter IP and serial; USB3 by device index and GUID; other
// types never match. The strncmp bounds keep unterminated text fields in range.
bool sameDevice(const ZV_DEVICE_INFO& a, const ZV_DEVICE_INFO& b)
{
    if (a.nTLayerType != b.nTLayerType)
        return false;
    if (a.nTLayerType == ZV_TLAYER_GIGE) {
        const auto& ga = a.SpecialInfo.stGigEInfo;
        const auto& gb = b.SpecialInfo.stGigEInfo;
        return ga.nCurrentIp == gb.nCurrentIp && ga.nAdapterIp == gb.nAdapterIp &&
               strncmp(a.chSerialNumber, b.chSerialNumber, sizeof(a.chSerialNumber)) == 0;
    }
    if (a.nTLayerType == ZV_TLAYER_USB3) {
        const auto& ua = a.SpecialInfo.stUsb3Info;
        const auto& ub = b.SpecialInfo.stUsb3Info;
        return ua.nDeviceIndex == ub.nDeviceIndex &&
               strncmp(ua.chDeviceGUID, ub.chDeviceGUID, sizeof(ua.chDeviceGUID)) == 0;
    }
    return false;
}
} // namespace

DeviceProxyManager& DeviceProxyManager::instance()
{
    static DeviceProxyManager manager;
    return manager;
}

DeviceProxyManager::DeviceProxyManager()
{
    resetTransports();
    std::atexit(onAppExit);
    MySpdlog::instance();
    // Process-wide objects that closing a handle uses are made now, so that they are destroyed after this registry.
    GigeCameraTable::instance();
    ZvSdkConfig::instance();
    spdlog::critical("SdkVersion: 0x{:08x}, built on {} {}", getSdkVersion(), __DATE__, __TIME__);
}

// Swapping the map out under its mutex means later lockHandle calls find nothing; marking each
// record deleted turns away threads already waiting on its mutex. The proxy is freed only after
// its pins are gone, and reapers started meanwhile are joined at the end.
DeviceProxyManager::~DeviceProxyManager()
{
    joinReapers(true);
    std::map<DeviceProxy*, std::shared_ptr<__StuDeviceProxyInfo>> open;
    {
        std::lock_guard<std::mutex> mapLock(m_handleMapMutex);
        open.swap(m_handleMap);
    }
    for (auto& [handle, record] : open) {
        std::unique_ptr<DeviceProxy> proxy;
        {
            std::lock_guard<std::mutex> handleLock(record->mutex);
            record->deleted = true;
            proxy = std::move(record->proxy);
        }
        if (!proxy)
            continue;
        try {
            proxy->shutDown();
        } catch (...) {
            // Nothing may leave a destructor at exit; the device's own destructor still releases it.
        }
        record->waitUnpinned();
        proxy.reset();
    }
    joinReapers(true);
}

// The reaper holds the record, to wait for its pins, and the raw proxy pointer; push_back can
// throw only after the thread exists, which is why the release follows it.
void DeviceProxyManager::destroyLater(std::shared_ptr<__StuDeviceProxyInfo> record, std::unique_ptr<DeviceProxy> proxy)
{
    std::lock_guard<std::mutex> lock(m_reaperMutex);
    auto done = std::make_shared<std::atomic<bool>>(false);
    DeviceProxy* doomed = proxy.get();
    try {
        m_reapers.push_back({std::thread([record, doomed, done] {
                                 record->waitUnpinned();
                                 delete doomed;
                                 *done = true;
                             }),
                             done});
        proxy.release(); // the reaper owns it now
    } catch (const std::exception& e) {
        // Without a thread the handle's objects stay allocated: freeing them here would join this very thread.
        spdlog::error("func:{}, no reaper thread: {}", __func__, e.what());
        proxy.release();
    }
}

// Threads are taken out under the mutex and joined outside it, so other callers can add reapers
// meanwhile; with all set, running reapers are waited for too.
void DeviceProxyManager::joinReapers(bool all)
{
    std::vector<Reaper> finished;
    {
        std::lock_guard<std::mutex> lock(m_reaperMutex);
        for (auto it = m_reapers.begin(); it != m_reapers.end();) {
            if (all || *it->done) {
                finished.push_back(std::move(*it));
                it = m_reapers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Reaper& r : finished)
        r.thread.join(); // a reaper never calls back into the registry, so this is never its own thread
}

// Under the registry mutex, so an enumeration or creation never sees a half-replaced set.
void DeviceProxyManager::setTransports(GigeEnumerator gige, Usb3Enumerator usb3, DeviceFactory factory)
{
    std::lock_guard<std::mutex> lock(m_registryMutex);
    m_gigeEnum = std::move(gige);
    m_usb3Enum = std::move(usb3);
    m_factory = std::move(factory);
}

void DeviceProxyManager::resetTransports()
{
    // A null factory makes createDevice build the device by transport type.
    setTransports(&GigeDevice::enumDevice, &ZvUsb3Device::enumDevice, nullptr);
}

bool DeviceProxyManager::containsDevInfo(const std::deque<ZV_DEVICE_INFO>& list, const ZV_DEVICE_INFO& info,
                                         size_t* index)
{
    for (size_t i = 0; i < list.size(); ++i) {
        if (sameDevice(list[i], info)) {
            if (index)
                *index = i;
            return true;
        }
    }
    return false;
}

// GigE is enumerated up to tryTimes times (0 counts as 1) and the largest result is kept: with 3
// tries finding 2, 3 and 3 devices, the third pass wins. USB3 cameras are added once, to that
// result.
void DeviceProxyManager::enumDevice(ZV_DEVICE_INFO_LIST* list, uint8_t tryTimes, uint16_t timeoutMs)
{
    std::lock_guard<std::mutex> lock(m_registryMutex);
    list->nDeviceNum = 0;
    m_interrupted = false;

    int tries = tryTimes == 0 ? 1 : tryTimes;
    std::deque<ZV_DEVICE_INFO> best;
    std::deque<ZV_DEVICE_INFO> current;
    while (!m_interrupted) {
        current.clear();
        m_gigeEnum(current, timeoutMs);
        if (current.size() >= best.size())
            best.swap(current); // a later try wins a tie
        if (--tries <= 0)
            break;
    }

    // At exit the list stays empty and m_deviceList untouched.
    if (g_isAppExited)
        return;
    if (!m_interrupted)
        m_usb3Enum(best);

    mergeInto(m_deviceList, best);

    // The returned pointers refer to entries of m_deviceList, which the next enumeration rewrites;
    // at most ZV_MAX_DEVICE_NUM are given out.
    const size_t count = std::min<size_t>(m_deviceList.size(), ZV_MAX_DEVICE_NUM);
    for (size_t i = 0; i < count; ++i)
        list->pDeviceInfo[i] = &m_deviceList[i];
    list->nDeviceNum = static_cast<uint32_t>(count);
}

// Known devices keep their order and get fresh data, vanished ones are erased back to front so the
// stored indices stay valid, and new ones are appended. Example: [A, B, C] with found [C, D, A]
// gives [A, C], then [A, C, D].
void DeviceProxyManager::mergeInto(std::deque<ZV_DEVICE_INFO>& devices, const std::deque<ZV_DEVICE_INFO>& found)
{
    if (devices.empty()) {
        devices.assign(found.begin(), found.end());
        return;
    }
    std::vector<size_t> gone;
    for (size_t i = 0; i < devices.size(); ++i) {
        size_t at = 0;
        if (containsDevInfo(found, devices[i], &at))
            devices[i] = found[at];
        else
            gone.push_back(i);
    }
    for (auto it = gone.rbegin(); it != gone.rend(); ++it)
        devices.erase(devices.begin() + static_cast<long>(*it));
    for (const auto& info : found) {
        if (!containsDevInfo(devices, info, nullptr))
            devices.push_back(info);
    }
}

uint32_t DeviceProxyManager::createDevice(void** handle, const ZV_DEVICE_INFO* info)
{
    if (info->nTLayerType != ZV_TLAYER_GIGE && info->nTLayerType != ZV_TLAYER_USB3) {
        spdlog::error("func:{}, unknown pstDevInfo->nTLayerType:{}", "createDevice", info->nTLayerType);
        return ZV_E_PARAMETER;
    }
    // Frees finished reapers before the new handle is made.
    joinReapers(false);
    std::lock_guard<std::mutex> lock(m_registryMutex);
    // The proxy keeps a pointer to record->devInfo, so the copy goes into the record, whose
    // address does not change, before the proxy is built.
    auto record = std::make_shared<__StuDeviceProxyInfo>();
    record->devInfo = *info;
    if (m_factory)
        record->proxy = std::make_unique<DeviceProxy>(&record->devInfo, m_factory(record->devInfo));
    else
        record->proxy = std::make_unique<DeviceProxy>(&record->devInfo);

    DeviceProxy* proxy = record->proxy.get();
    {
        std::lock_guard<std::mutex> mapLock(m_handleMapMutex);
        m_handleMap.emplace(proxy, std::move(record));
    }
    *handle = proxy;
    return ZV_OK;
}

// The shared record keeps the mutex alive after a deleteDevice erases it from the map; deleted is
// checked only after the lock is won, since deletion may have happened while waiting. On success
// the handle's mutex stays held in lock.
DeviceProxy* DeviceProxyManager::lockHandle(void* handle, HandleLock& lock)
{
    std::shared_ptr<__StuDeviceProxyInfo> record;
    {
        std::lock_guard<std::mutex> mapLock(m_handleMapMutex);
        // The handle is only used as a key: an unknown value is never dereferenced.
        auto it = m_handleMap.find(static_cast<DeviceProxy*>(handle));
        if (it == m_handleMap.end())
            return nullptr;
        record = it->second;
    }
    // Waiting for a busy handle happens outside the map mutex, so calls on other handles are not held up.
    std::unique_lock<std::mutex> handleLock(record->mutex);
    if (record->deleted)
        return nullptr;
    lock.m_lock = std::move(handleLock);
    lock.m_record = std::move(record);
    return lock.m_record->proxy.get();
}

uint32_t DeviceProxyManager::getDeviceInfo(void* handle, ZV_DEVICE_INFO* info)
{
    std::lock_guard<std::mutex> mapLock(m_handleMapMutex);
    auto it = m_handleMap.find(static_cast<DeviceProxy*>(handle));
    if (it == m_handleMap.end())
        return ZV_E_HANDLE;
    *info = it->second->devInfo; // written once at creation, read-only afterwards
    return ZV_OK;
}

uint32_t DeviceProxyManager::deleteDevice(void* handle, bool refuseConnected)
{
    std::shared_ptr<__StuDeviceProxyInfo> record;
    {
        std::lock_guard<std::mutex> mapLock(m_handleMapMutex);
        auto it = m_handleMap.find(static_cast<DeviceProxy*>(handle));
        if (it == m_handleMap.end())
            return ZV_E_HANDLE;
        record = it->second;
    }
    std::unique_ptr<DeviceProxy> doomed;
    {
        // Waits for a call still running on the handle.
        std::lock_guard<std::mutex> handleLock(record->mutex);
        if (record->deleted)
            return ZV_E_HANDLE;
        // A refused deletion leaves the handle fully usable.
        if (refuseConnected && record->proxy->device()->isConnected())
            return ZV_E_CALLORDER;
        {
            // Taken inside the handle's mutex; lockHandle never holds the map mutex while waiting
            // for a handle, so the two cannot deadlock.
            std::lock_guard<std::mutex> mapLock(m_handleMapMutex);
            m_handleMap.erase(static_cast<DeviceProxy*>(handle));
        }
        record->deleted = true;
        doomed = std::move(record->proxy);
    }
    // The device's threads are joined here, with no registry lock held, once the calls that still work on the
    // handle without its lock have returned. From inside one of the handle's callbacks that is not possible here.
    if (doomed->callbackRunsOnThisThread()) {
        destroyLater(std::move(record), std::move(doomed));
        return ZV_OK;
    }
    // Frees finished reapers, then waits until the calls working on the handle without its lock
    // have unpinned it before destroying the proxy.
    joinReapers(false);
    record->waitUnpinned();
    doomed.reset();
    return ZV_OK;
}
