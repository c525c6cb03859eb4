/*
 * Keeps one libusb context for the process, the list of attached cameras by path, and the cameras
 * opened through it, which callers see only as opaque pointers that are looked up before any use.
 * An event thread runs libusb event handling forever. Each hotplug event starts a worker that
 * rescans under the exclusive lock, compares each open device's recorded address with the fresh
 * scan, and notifies the vanished ones only after dropping every lock. Per-device calls look the
 * pointer up and run under the shared lock, so closing, which needs the exclusive lock, waits for
 * them. Command calls first wait, within their timeout, for running rescans to end.
 */
#include "DeviceInstance/Usb3Device/ZvUsbManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <libusb.h>

#include "DeviceInstance/Usb3Device/Wire/UsbControl.h"
#include "DeviceInstance/Usb3Device/WriterFirstSharedMutex.h"
#include "DeviceInstance/Usb3Device/ZvUsbDevice.h"

namespace {
constexpr int kArrived = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED; // 1
constexpr int kLeft = LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;       // 2
constexpr auto kFailedEventsPause = std::chrono::milliseconds(10);
} // namespace

struct ZvUsbManager::PrivateData {
    libusb_context* context = nullptr;
    std::thread eventThread;

    // Hotplug workers; finished ones are joined when the next event starts one.
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    // A std::list keeps each element in place while others are added or erased, so a running
    // worker may keep writing its done flag by reference.
    std::list<Worker> workers; // event thread only

    // A rescan in progress: operations wait (bounded) until the device list has settled. A counter under a
    // condition variable rather than a timed mutex, whose timed lock race detectors do not follow.
    std::mutex rescanMutex;
    std::condition_variable rescanSettledCond;
    int rescans = 0; // guarded by rescanMutex
    zv::usb3::WriterFirstSharedMutex sharedLock;
    // Points into interned, so a text handed out stays valid after a later scan drops the camera.
    std::vector<const char*> paths;                              // attached cameras, in libusb order
    std::map<std::string, uint32_t> locations;                   // path -> ZvUsbDevice::locationOf, same scan
    std::map<std::string, std::shared_ptr<ZvUsbDevice>> opened; // by path

    // Path texts are kept for the life of the process so that a pointer handed out never dangles.
    std::mutex internMutex;
    std::set<std::string> interned;

    // Inserting a path already present returns the existing node, so each distinct path is stored
    // once. Set nodes never move and none is ever erased, so the returned c_str stays valid.
    const char* intern(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(internMutex);
        return interned.insert(path).first->c_str();
    }

    void scan();
    void eventLoop();
    static int hotplugCallback(libusb_context* ctx, libusb_device* device, libusb_hotplug_event event, void* user);
    void hotplugWork(int event, std::atomic<bool>& done);
    std::shared_ptr<ZvUsbDevice> find(void* device); // under the shared lock
};

// Rebuilds both tables from nothing, so a camera missing from the new list simply drops out. With
// no context they stay empty, which is how DeviceCount reports 0. Callers hold the exclusive lock.
void ZvUsbManager::PrivateData::scan()
{
    paths.clear();
    locations.clear();
    if (!context)
        return;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        if (ZvUsbDevice::isCamera(list[i])) {
            paths.push_back(intern(ZvUsbDevice::pathOf(list[i])));
            locations[paths.back()] = ZvUsbDevice::locationOf(list[i]);
        }
    }
    // A negative count is a libusb error: the loop did not run and there is no list to free. The 1
    // drops the list's reference on each device; only path texts and numbers were kept from them.
    if (count >= 0)
        libusb_free_device_list(list, 1);
}

// The flags are 0, so devices attached before registration raise no event; the constructor's scan
// covers them. The same loop also completes the transfers of every open device.
void ZvUsbManager::PrivateData::eventLoop()
{
    for (const int event : {kArrived, kLeft})
        libusb_hotplug_register_callback(context, static_cast<libusb_hotplug_event>(event),
                                         static_cast<libusb_hotplug_flag>(0), zv::usb3::control::VendorId,
                                         zv::usb3::control::ProductId, LIBUSB_HOTPLUG_MATCH_ANY,
                                         &PrivateData::hotplugCallback, this, nullptr);
    for (;;) {
        const int rc = libusb_handle_events(context);
        if (rc < 0) {
            std::printf("libusb_handle_events() failed: %s\n", libusb_error_name(rc));
            std::fflush(stdout);
            // A lasting failure must not turn this thread into a busy loop.
            std::this_thread::sleep_for(kFailedEventsPause);
        }
    }
}

// The device and the event kind are not used: every event starts a full rescan on a new worker,
// which reads the bus as it is at that moment.
int ZvUsbManager::PrivateData::hotplugCallback(libusb_context*, libusb_device*, libusb_hotplug_event event, void* user)
{
    auto* self = static_cast<PrivateData*>(user);
    // Joining only finished workers keeps this thread free: a worker's offline callback may close a device, which
    // waits for transfer completions that this thread delivers.
    for (auto it = self->workers.begin(); it != self->workers.end();) {
        if (it->done) {
            it->thread.join();
            it = self->workers.erase(it);
        } else {
            ++it;
        }
    }
    Worker& worker = self->workers.emplace_back();
    worker.thread = std::thread(&PrivateData::hotplugWork, self, static_cast<int>(event), std::ref(worker.done));
    return 0;
}

void ZvUsbManager::PrivateData::hotplugWork(int event, std::atomic<bool>& done)
{
    std::vector<std::shared_ptr<ZvUsbDevice>> gone;
    {
        std::unique_lock<std::mutex> rescan(rescanMutex);
        ++rescans;
    }
    {
        std::unique_lock<zv::usb3::WriterFirstSharedMutex> lock(sharedLock);
        scan();
        // Judged by the device itself: a camera that left and came back between two rescans (re-enumerated) is
        // listed under its path again, with a new address. Either event may be the first to see that.
        (void)event;
        // A device counts as gone when its path vanished or now has another address: a camera
        // opened at address L1 that re-enumerates shows up under the same path at L2 and is still
        // reported. Devices already offline are skipped.
        for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
            const auto at = locations.find(it->first);
            if (!it->second->IsOffline() && (at == locations.end() || at->second != it->second->location()))
                gone.push_back(it->second);
        }
    }
    {
        std::lock_guard<std::mutex> rescan(rescanMutex);
        --rescans;
    }
    rescanSettledCond.notify_all();
    // No manager lock is held here, so the callback may call back in; the shared pointers keep the devices alive
    // until their notification has returned, also when another thread closes them meanwhile.
    for (auto& device : gone)
        device->processOffline();
    gone.clear();
    // Set only after gone is cleared, so the event thread joins this worker only once it holds no
    // device reference.
    done = true;
}

// Only compares stored pointers with the opaque value, so an unknown value yields null; the
// returned copy keeps the device alive after the lock is released.
std::shared_ptr<ZvUsbDevice> ZvUsbManager::PrivateData::find(void* device)
{
    for (auto& entry : opened)
        if (entry.second.get() == device)
            return entry.second;
    return nullptr;
}

namespace {
std::atomic<ZvUsbManager*> g_manager{nullptr};
}

// The function-local static is initialised once, even under concurrent first calls; every call
// republishes the same pointer for existing.
ZvUsbManager* ZvUsbManager::instance()
{
    static ZvUsbManager* manager = new ZvUsbManager();
    g_manager.store(manager, std::memory_order_release);
    return manager;
}

ZvUsbManager* ZvUsbManager::existing() { return g_manager.load(std::memory_order_acquire); }

// When libusb_init fails the context stays null: the list stays empty and no event thread starts.
ZvUsbManager::ZvUsbManager() : d(new PrivateData)
{
    if (libusb_init(&d->context) != 0)
        d->context = nullptr;
    {
        std::unique_lock<zv::usb3::WriterFirstSharedMutex> lock(d->sharedLock);
        d->scan();
    }
    if (d->context)
        d->eventThread = std::thread(&PrivateData::eventLoop, d);
}

int ZvUsbManager::DeviceCount()
{
    std::shared_lock<zv::usb3::WriterFirstSharedMutex> lock(d->sharedLock);
    return static_cast<int>(d->paths.size());
}

const char* ZvUsbManager::GetDeviceIDForIndex(int index)
{
    std::shared_lock<zv::usb3::WriterFirstSharedMutex> lock(d->sharedLock);
    if (index < 0 || static_cast<size_t>(index) >= d->paths.size())
        return nullptr;
    return d->paths[static_cast<size_t>(index)];
}

// Runs entirely under the exclusive lock, so two calls for the same path cannot both open it and
// no rescan changes the list meanwhile. On a failed Open the new object is dropped, and *busy is
// true only for LIBUSB_ERROR_BUSY.
void* ZvUsbManager::OpenDevice(const char* path, bool* busy)
{
    if (busy)
        *busy = false;
    if (!path)
        return nullptr;
    std::unique_lock<zv::usb3::WriterFirstSharedMutex> lock(d->sharedLock);
    const std::string key(path);
    if (d->opened.count(key))
        return nullptr;
    if (std::none_of(d->paths.begin(), d->paths.end(), [&](const char* p) { return key == p; }))
        return nullptr;
    auto device = std::make_shared<ZvUsbDevice>(key, d->context);
    if (!device->Open()) {
        if (busy)
            *busy = device->lastOpenError() == LIBUSB_ERROR_BUSY;
        return nullptr;
    }
    d->opened[key] = device;
    return device.get();
}

// Taking the exclusive lock waits until every forwarded call has returned, so Close never overlaps
// an operation on this device.
bool ZvUsbManager::CloseDevice(void* device)
{
    std::shared_ptr<ZvUsbDevice> closing;
    {
        std::unique_lock<zv::usb3::WriterFirstSharedMutex> lock(d->sharedLock);
        for (auto it = d->opened.begin(); it != d->opened.end(); ++it) {
            if (it->second.get() == device) {
                closing = it->second;
                if (closing->isOpen())
                    closing->Close();
                d->opened.erase(it);
                break;
            }
        }
    }
    // Destroyed here unless a hotplug worker still notifies it; then the worker's reference is the last one.
    return closing != nullptr;
}

namespace {
// Returns op's result, or absent when the pointer is unknown or the device is not open; absent has
// op's return type, which is why the setters' lambdas return 0.
template <class Op> auto forward(ZvUsbManager::PrivateData* d, void* device, Op op, decltype(op(nullptr)) absent)
{
    std::shared_lock<zv::usb3::WriterFirstSharedMutex> lock(d->sharedLock);
    const auto dev = d->find(device);
    if (!dev || !dev->isOpen())
        return absent;
    return op(dev.get());
}

// True once no rescan runs; false when one still runs after timeoutMs. The device call after it
// gets the full timeoutMs again.
bool rescanSettled(ZvUsbManager::PrivateData* d, uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(d->rescanMutex);
    return d->rescanSettledCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return d->rescans == 0; });
}
} // namespace

bool ZvUsbManager::StartAcq(void* device)
{
    return forward(d, device, [](ZvUsbDevice* dev) { return dev->StartAcq(); }, false);
}

bool ZvUsbManager::StopAcq(void* device)
{
    return forward(d, device, [](ZvUsbDevice* dev) { return dev->StopAcq(); }, false);
}

void ZvUsbManager::SetWH(void* device, int width, int height, int bitsPerPixel)
{
    forward(d, device, [&](ZvUsbDevice* dev) { dev->SetWH(width, height, bitsPerPixel); return 0; }, 0);
}

void ZvUsbManager::SetBufferCount(void* device, int frameBuffers, int transferUnits)
{
    forward(d, device, [&](ZvUsbDevice* dev) { dev->SetBufferCount(frameBuffers, transferUnits); return 0; }, 0);
}

int ZvUsbManager::GetBufferCount(void* device)
{
    return forward(d, device, [](ZvUsbDevice* dev) { return dev->GetBufferCount(); }, 0);
}

void ZvUsbManager::SetPixelSize(void* device, int bytesPerPixel)
{
    forward(d, device, [&](ZvUsbDevice* dev) { dev->SetPixelSize(bytesPerPixel); return 0; }, 0);
}

bool ZvUsbManager::SetupCommand(void* device, uint32_t address, const void* data, uint32_t length, uint32_t timeoutMs)
{
    if (!rescanSettled(d, timeoutMs))
        return false;
    return forward(d, device, [&](ZvUsbDevice* dev) { return dev->SetupCommand(address, data, length, timeoutMs); },
                   false);
}

bool ZvUsbManager::ReadCommand(void* device, uint32_t address, void* data, uint32_t length, uint32_t timeoutMs)
{
    if (!rescanSettled(d, timeoutMs))
        return false;
    return forward(d, device, [&](ZvUsbDevice* dev) { return dev->ReadCommand(address, data, length, timeoutMs); },
                   false);
}

bool ZvUsbManager::CameraSendBuffer(void* device, const void* data, uint32_t length, uint32_t timeoutMs)
{
    if (!rescanSettled(d, timeoutMs))
        return false;
    return forward(d, device, [&](ZvUsbDevice* dev) { return dev->CameraSendBuffer(data, length, timeoutMs); },
                   false);
}

bool ZvUsbManager::CameraReadBuffer(void* device, void* data, int* length, uint32_t timeoutMs)
{
    if (!rescanSettled(d, timeoutMs))
        return false;
    return forward(d, device, [&](ZvUsbDevice* dev) { return dev->CameraReadBuffer(data, length, timeoutMs); },
                   false);
}

bool ZvUsbManager::CameraGetImage(void* device, CAMERA_INFO** frame, uint32_t timeoutMs)
{
    if (!rescanSettled(d, timeoutMs))
        return false;
    return forward(d, device, [&](ZvUsbDevice* dev) { return dev->CameraGetImage(frame, timeoutMs); }, false);
}

void ZvUsbManager::registerOfflineCallBack(void* device, void (*callback)(void*), void* user)
{
    forward(d, device, [&](ZvUsbDevice* dev) { dev->registerOfflineCallBack(callback, user); return 0; }, 0);
}

// A camera this process has open would look claimed, so it is answered false without asking
// libusb; the exclusive lock keeps OpenDevice out during the check.
bool ZvUsbManager::InUseElsewhere(const char* path)
{
    if (!path)
        return false;
    std::unique_lock<zv::usb3::WriterFirstSharedMutex> lock(d->sharedLock);
    if (d->opened.count(path))
        return false;
    return ZvUsbDevice::claimedElsewhere(d->context, path);
}

std::shared_ptr<ZvUsbDevice> ZvUsbManager::share(void* device)
{
    std::shared_lock<zv::usb3::WriterFirstSharedMutex> lock(d->sharedLock);
    return d->find(device);
}

// Unlike the command calls it does not wait in rescanSettled, only for the shared lock.
void ZvUsbManager::InterruptGetImage(void* device)
{
    forward(d, device, [](ZvUsbDevice* dev) { dev->InterruptGetImage(); return 0; }, 0);
}
