#pragma once
// The capture side of acquisition: 16 bulk IN transfers on endpoint 0x81 kept in flight, each resubmitted from its
// completion (on the manager's event thread) after its bytes went into the stream pipeline. A transfer that ends in
// an error (stall, unplugged device) is not resubmitted from the callback, which would spin; the capture thread
// resubmits such transfers every 100 ms while running. stop() cancels what is in flight and waits for every
// callback before the transfers and their buffers are freed.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DeviceInstance/Usb3Device/OncePerSecond.h"
#include "DeviceInstance/Usb3Device/Stream/StreamPipeline.h"
#include "DeviceInstance/Usb3Device/Stream/UsbfsMemory.h"

struct libusb_device_handle;
struct libusb_transfer;

namespace zv::usb3 {

class BulkCapture {
public:
    static constexpr uint32_t kTickMs = 100;

    explicit BulkCapture(StreamPipeline& pipeline) : m_pipeline(pipeline) {}
    ~BulkCapture() { stop(); }
    BulkCapture(const BulkCapture&) = delete;
    BulkCapture& operator=(const BulkCapture&) = delete;

    // Starts the capture thread, which allocates and submits the transfers of transferBytes each. The usbfs limit
    // they were sized for goes into the report of a failed submission.
    void start(libusb_device_handle* handle, size_t transferBytes, const UsbfsLimit& limit = {});
    void stop();

private:
    struct Slot {
        libusb_transfer* transfer = nullptr;
        std::unique_ptr<uint8_t[]> buffer;
        bool inFlight = false;
    };
    static void xferCallback(libusb_transfer* transfer);
    void completed(libusb_transfer* transfer);
    void capture();
    bool submitLocked(Slot& slot);

    StreamPipeline& m_pipeline;
    libusb_device_handle* m_handle = nullptr;
    size_t m_transferBytes = 0;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Slot> m_slots;
    int m_inFlight = 0;
    bool m_run = false;
    bool m_stall = false;
    UsbfsLimit m_limit;
    bool m_submitFailureLogged = false; // one report per acquisition: the capture thread retries every tick
    OncePerSecond m_shortReport;
    std::thread m_thread;
};

} // namespace zv::usb3
