#pragma once
// The process-wide registry behind the C interface: enumeration across transports with the merged device list,
// creation and deletion of handles, and lookup of a handle under that handle's own lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zvcam/ZvCamApi.h"
#include "DeviceProxy/DeviceProxy.h"

// One per handle: the handle's mutex and its own copy of the device information. Shared so that a caller that
// found the handle can still wait on its mutex while the handle is being deleted.
struct __StuDeviceProxyInfo {
    std::mutex mutex;
    ZV_DEVICE_INFO devInfo{};
    std::unique_ptr<DeviceProxy> proxy;
    bool deleted = false; // guarded by mutex

    // Calls that go on working with the handle's objects after releasing its mutex (a wait for a frame, for a
    // callback to return): the objects are destroyed only when none is left. Counting is lock-free (the frame path
    // pins every call); only a deleter that waits takes the mutex.
    std::atomic<int> pins{0};
    std::atomic<bool> awaited{false};
    std::mutex pinMutex;
    std::condition_variable unpinned;

    void pin() { pins.fetch_add(1); }
    void unpin()
    {
        // Sequentially consistent: either the waiter sees the count at 0, or this sees the waiter and wakes it.
        if (pins.fetch_sub(1) == 1 && awaited.load()) {
            std::lock_guard<std::mutex> lock(pinMutex);
            unpinned.notify_all();
        }
    }
    void waitUnpinned()
    {
        std::unique_lock<std::mutex> lock(pinMutex);
        awaited = true;
        unpinned.wait(lock, [&] { return pins.load() == 0; });
    }
};

// Holds a handle's mutex for one call; releases it when destroyed (or with unlock()). A pinned lock keeps the
// handle's objects alive after unlock() until it is destroyed, so that a call may wait without the handle's mutex.
class HandleLock {
public:
    HandleLock() = default;
    HandleLock(const HandleLock&) = delete;
    HandleLock& operator=(const HandleLock&) = delete;
    ~HandleLock()
    {
        unlock();
        unpin();
    }
    void unlock() { m_lock = {}; }
    bool ownsLock() const { return m_lock.owns_lock(); }
    // Only while the mutex is held (the handle is known not to be deleted yet).
    void pin()
    {
        if (!m_record || m_pinned)
            return;
        m_record->pin();
        m_pinned = true;
    }
    // The handle's stored device information; stays readable after unlock() while this object lives.
    const ZV_DEVICE_INFO* devInfo() const { return m_record ? &m_record->devInfo : nullptr; }

private:
    friend class DeviceProxyManager;
    void unpin()
    {
        if (!m_pinned)
            return;
        m_pinned = false;
        m_record->unpin();
    }

    std::shared_ptr<__StuDeviceProxyInfo> m_record; // keeps the mutex alive while m_lock holds it
    std::unique_lock<std::mutex> m_lock;            // destroyed first: unlocks before the record may go
    bool m_pinned = false;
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

    // Handles still open at process exit are closed here: recording stopped, polling and grabbing stopped,
    // devices disconnected, all while the objects they use still exist.
    ~DeviceProxyManager();

private:
    DeviceProxyManager();
    static void mergeInto(std::deque<ZV_DEVICE_INFO>& devices, const std::deque<ZV_DEVICE_INFO>& found);
    // A handle deleted from inside one of its own callbacks cannot be destroyed on that callback's thread (its
    // destruction joins that thread): a reaper thread destroys it once the callback has returned.
    void destroyLater(std::shared_ptr<__StuDeviceProxyInfo> record, std::unique_ptr<DeviceProxy> proxy);
    void joinReapers(bool all);

    struct Reaper {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_reaperMutex;
    std::vector<Reaper> m_reapers; // guarded by m_reaperMutex

    std::mutex m_registryMutex;  // enumeration and creation
    std::mutex m_handleMapMutex; // m_handleMap
    std::deque<ZV_DEVICE_INFO> m_deviceList;
    std::map<DeviceProxy*, std::shared_ptr<__StuDeviceProxyInfo>> m_handleMap;
    std::atomic<bool> m_interrupted{false};

    GigeEnumerator m_gigeEnum;
    Usb3Enumerator m_usb3Enum;
    DeviceFactory m_factory; // empty: the transport's own device class
};
