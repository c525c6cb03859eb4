#pragma once
// The usbfs side of one emulated device node (/dev/bus/usb/BBB/DDD): answers the ioctls that libusb's Linux
// backend issues on it (capabilities, claim and release, URB submit, reap and discard) from a CameraModel.
// umockdev hands the ioctls of every process that opened the node to this object, on the testbed's worker thread.
#include "CameraModel.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace zvusbsim {

struct UsbfsStats {
    uint64_t controlUrbs = 0;
    uint64_t bulkUrbs = 0;     // bulk URBs completed with data
    uint64_t discarded = 0;
    uint64_t reapPolls = 0;    // REAPURBNDELAY answered, with or without a URB
    uint64_t urbBytes = 0;     // URB buffers submitted and not yet reaped (what usbfs counts against its limit)
    uint64_t refusedNoMemory = 0; // submissions refused with ENOMEM by the usbfs memory limit
};

class UsbfsDevice {
public:
    explicit UsbfsDevice(CameraModel& camera);
    ~UsbfsDevice();
    UsbfsDevice(const UsbfsDevice&) = delete;
    UsbfsDevice& operator=(const UsbfsDevice&) = delete;

    UMockdevIoctlBase* handler() const { return m_handler; }

    // URB buffers count against the camera's usbfs_mb fault as against the kernel's usbfs_memory_mb: a submission
    // beyond it fails with ENOMEM until URBs are reaped.
    // The device was pulled out: URBs in flight complete with -ESHUTDOWN, every later request fails with ENODEV
    // (what the kernel answers on a node whose device is gone).
    void disconnect();
    UsbfsStats stats() const;

private:
    struct Urb {
        UMockdevIoctlData* data = nullptr; // the client's struct usbdevfs_urb (buffer resolved as its child)
        unsigned long clientAddress = 0;
        uint8_t type = 0;
        uint8_t endpoint = 0;
        int bufferLength = 0;
        int status = 0;
        int actualLength = 0;
    };
    struct Client {
        std::deque<Urb> done;    // completed, waiting to be reaped
        std::deque<Urb> pending; // bulk IN URBs waiting for stream data, in submission order
    };

    static int onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    static void onVanished(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    bool handle(UMockdevIoctlClient* client);
    void submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void forget(const Urb& urb) { m_stats.urbBytes -= static_cast<uint64_t>(urb.bufferLength); }
    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    bool fillBulk(Urb& urb);
    static void release(Urb& urb);

    CameraModel& m_camera;
    UMockdevIoctlBase* m_handler = nullptr;
    mutable std::mutex m_mutex; // the members below
    std::map<UMockdevIoctlClient*, Client> m_clients;
    // Interface number -> the client that claimed it. A client that ends without releasing (umockdev may not
    // report it vanished) keeps its claim, as a crashed program's file stays open until the kernel closes it.
    std::map<unsigned int, UMockdevIoctlClient*> m_claims;
    bool m_disconnected = false;
    UsbfsStats m_stats;
};

} // namespace zvusbsim
