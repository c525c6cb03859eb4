#pragma once
// The process-wide registry behind the C interface: enumeration across transports with the merged device list,
// creation and deletion of handles, and lookup of a handle under that handle's own lock.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "Api/ZvCamApi.h"
#include "DeviceProxy/DeviceProxy.h"

// One per handle: the handle's mutex and its own copy of the device information. Shared so that a caller that
// found the handle can still wait on its mutex while the handle is being deleted.
struct __StuDeviceProxyInfo {
    std::mutex mutex;
    ZV_DEVICE_INFO devInfo{};
    std::unique_ptr<DeviceProxy> proxy;
    bool deleted = false; // guarded by mutex
};

// Holds a handle's mutex for one call; releases it when destroyed (or with unlock()).
class HandleLock {
public:
    void unlock() { m_lock = {}; }
    bool ownsLock() const { return m_lock.owns_lock(); }
    // The handle's stored device information; stays readable after unlock() while this object lives.
    const ZV_DEVICE_INFO* devInfo() const { return m_record ? &m_record->devInfo : nullptr; }

private:
    friend class DeviceProxyManager;
    std::shared_ptr<__StuDeviceProxyInfo> m_record; // keeps the mutex alive while m_lock holds it
    std::unique_lock<std::mutex> m_lock;            // destroyed first: unlocks before the record may go
};

class DeviceProxyManager {
public:
    static DeviceProxyManager& instance();
    static uint32_t getSdkVersion() { return ZV_SDK_VERSION; }

    void enumDevice(ZV_DEVICE_INFO_LIST* list, uint8_t tryTimes, uint16_t timeoutMs);
    void interruptDevEnumerating() { m_interrupted = true; }
    static bool containsDevInfo(const std::deque<ZV_DEVICE_INFO>& list, const ZV_DEVICE_INFO& info, size_t* index);

    uint32_t createDevice(void** handle, const ZV_DEVICE_INFO* info);
    // Returns the handle's proxy with the handle's mutex held by lock, or null for an unknown handle.
    DeviceProxy* lockHandle(void* handle, HandleLock& lock);
    uint32_t getDeviceInfo(void* handle, ZV_DEVICE_INFO* info);
    // Deletes the handle once any call running on it has finished. With refuseConnected, a device that is
    // connected at that moment is kept and ZV_E_CALLORDER returned.
    uint32_t deleteDevice(void* handle, bool refuseConnected = false);

    // Transport hooks. The defaults are the GigE and USB3 device classes; tests replace them with their own
    // discovery results and devices.
    using GigeEnumerator = std::function<void(std::deque<ZV_DEVICE_INFO>&, uint16_t)>;
    using Usb3Enumerator = std::function<void(std::deque<ZV_DEVICE_INFO>&)>;
    using DeviceFactory = std::function<std::unique_ptr<DeviceBase>(const ZV_DEVICE_INFO&)>;
    void setTransports(GigeEnumerator gige, Usb3Enumerator usb3, DeviceFactory factory);
    void resetTransports();

    ~DeviceProxyManager();

private:
    DeviceProxyManager();
    static void mergeInto(std::deque<ZV_DEVICE_INFO>& devices, const std::deque<ZV_DEVICE_INFO>& found);

    std::mutex m_registryMutex;  // enumeration and creation
    std::mutex m_handleMapMutex; // m_handleMap
    std::deque<ZV_DEVICE_INFO> m_deviceList;
    std::map<DeviceProxy*, std::shared_ptr<__StuDeviceProxyInfo>> m_handleMap;
    std::atomic<bool> m_interrupted{false};

    GigeEnumerator m_gigeEnum;
    Usb3Enumerator m_usb3Enum;
    DeviceFactory m_factory; // empty: the transport's own device class
};
