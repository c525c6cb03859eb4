#include "DeviceInstance/Usb3Device/ZvUsbDevice.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <libusb.h>

#include "DeviceInstance/Usb3Device/PassThroughRing.h"
#include "DeviceInstance/Usb3Device/ReplyReceiver.h"
#include "DeviceInstance/Usb3Device/ReplyTable.h"
#include "DeviceInstance/Usb3Device/Stream/BulkCapture.h"
#include "DeviceInstance/Usb3Device/Stream/StreamPipeline.h"
#include "DeviceInstance/Usb3Device/Stream/StreamSettings.h"
#include "DeviceInstance/Usb3Device/Wire/RegisterFrame.h"
#include "DeviceInstance/Usb3Device/Wire/UsbControl.h"
#include "Tools/CallbackGate.h"

using namespace zv::usb3;

struct ZvUsbDevice::PrivateData {
    PrivateData(const std::string& p, libusb_context* c) : path(p), context(c) {}

    std::string path;
    libusb_context* context;
    libusb_device_handle* handle = nullptr;
    std::atomic<bool> opened{false};
    std::atomic<bool> commandRun{false};
    std::thread commandThread;

    PassThroughRing passThrough;
    ReplyTable replies;
    ReplyReceiver receiver{&passThrough, replies}; // command thread only

    std::atomic<bool> offline{false};
    std::mutex callbackMutex; // the callback and its user pointer, never held while it runs
    void (*offlineCallback)(void*) = nullptr;
    void* offlineUser = nullptr;
    CallbackGate offlineGate;

    // One register command at a time: each waits for the reply to its own address, and a second command would
    // take over the awaited address (or its reply).
    std::mutex commandMutex;

    mutable std::mutex settingsMutex;
    StreamSettings settings;

    std::mutex acqMutex; // StartAcq / StopAcq
    bool acquiring = false;
    StreamPipeline pipeline{ZvUsbDevice::kReceiveRingSize};
    BulkCapture capture{pipeline};

    void sendFrame(const uint8_t* frame, size_t length);
    void commandLoop();
};

// The transfer's result is not examined: only the reply decides about success.
void ZvUsbDevice::PrivateData::sendFrame(const uint8_t* frame, size_t length)
{
    libusb_control_transfer(handle, control::RequestTypeOut, control::Request, control::ValueCommand,
                            control::Index, const_cast<uint8_t*>(frame), static_cast<uint16_t>(length),
                            control::TimeoutMs);
}

void ZvUsbDevice::PrivateData::commandLoop()
{
    uint8_t buffer[control::RepliesInLength];
    while (commandRun) {
        const int n = libusb_control_transfer(handle, control::RequestTypeIn, control::Request, control::ValueCommand,
                                              control::Index, buffer, sizeof buffer, control::TimeoutMs);
        if (n < 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(control::ReplyPollPauseMs));
            continue;
        }
        receiver.feed(buffer, static_cast<size_t>(n));
    }
}

ZvUsbDevice::ZvUsbDevice(const std::string& path, libusb_context* context)
    : d(std::make_unique<PrivateData>(path, context))
{
}

ZvUsbDevice::~ZvUsbDevice() { Close(); }

bool ZvUsbDevice::Open()
{
    if (d->opened)
        return true;
    if (!d->context)
        return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(d->path.c_str(), &end, 10);
    if (d->path.empty() || *end != '\0')
        return false;
    const unsigned bus = static_cast<unsigned>(value >> 16);
    const unsigned port = static_cast<unsigned>(value & 0xFFFF);

    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(d->context, &list);
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        if (libusb_get_bus_number(list[i]) == bus && libusb_get_port_number(list[i]) == port) {
            found = list[i];
            break;
        }
    }
    libusb_device_handle* handle = nullptr;
    const int rc = found ? libusb_open(found, &handle) : LIBUSB_ERROR_NO_DEVICE;
    if (count >= 0)
        libusb_free_device_list(list, 1);
    if (rc != 0 || !handle)
        return false;

    d->handle = handle;
    d->receiver.reset();
    d->opened = true;
    d->commandRun = true;
    d->commandThread = std::thread(&PrivateData::commandLoop, d.get());
    return true;
}

bool ZvUsbDevice::Close()
{
    if (!d->opened)
        return true;
    StopAcq();
    d->commandRun = false;
    if (d->commandThread.joinable())
        d->commandThread.join();
    libusb_close(d->handle);
    d->handle = nullptr;
    d->opened = false;
    return true;
}

bool ZvUsbDevice::isOpen() const { return d->opened; }

std::string ZvUsbDevice::DevPath() const { return d->path; }

bool ZvUsbDevice::SetupCommand(uint32_t address, const void* data, uint32_t length, uint32_t timeoutMs)
{
    if (!d->opened || length > regframe::MaxWriteLength || (length && !data))
        return false;
    uint8_t frame[regframe::FrameBufferSize];
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t n = regframe::pack(regframe::OpWrite, address, bytes, length, frame, sizeof frame);
    if (!n)
        return false;
    std::lock_guard<std::mutex> command(d->commandMutex);
    d->replies.expect(address, bytes, length);
    d->sendFrame(frame, n);
    return d->replies.wait(timeoutMs);
}

bool ZvUsbDevice::ReadCommand(uint32_t address, void* data, uint32_t length, uint32_t timeoutMs)
{
    if (!d->opened)
        return false;
    uint8_t frame[regframe::FrameBufferSize];
    const size_t n = regframe::pack(regframe::OpRead, address, nullptr, 0, frame, sizeof frame);
    std::lock_guard<std::mutex> command(d->commandMutex);
    d->replies.expect(address);
    d->sendFrame(frame, n);
    if (!d->replies.wait(timeoutMs))
        return false;
    d->replies.copy(address, data, length);
    return true;
}

bool ZvUsbDevice::CameraSendBuffer(const void* data, uint32_t length, uint32_t /*timeoutMs*/)
{
    if (!d->opened || (length && !data))
        return false;
    regframe::packPassThroughFrames(static_cast<const uint8_t*>(data), length,
                                    [this](const uint8_t* frame, size_t n) { d->sendFrame(frame, n); });
    return true;
}

bool ZvUsbDevice::CameraReadBuffer(void* data, int* length, uint32_t timeoutMs)
{
    if (!d->opened || !length || *length < 0 || (*length > 0 && !data))
        return false;
    const int n = d->passThrough.read(static_cast<uint8_t*>(data), static_cast<size_t>(*length), timeoutMs);
    if (n < 0)
        return false;
    *length = n;
    return true;
}

void ZvUsbDevice::registerOfflineCallBack(void (*callback)(void*), void* user)
{
    std::lock_guard<std::mutex> lock(d->callbackMutex);
    d->offlineCallback = callback;
    d->offlineUser = user;
}

void ZvUsbDevice::waitOfflineIdle() { d->offlineGate.waitIdle(); }

void ZvUsbDevice::processOffline()
{
    d->offline = true;
    void (*callback)(void*) = nullptr;
    void* user = nullptr;
    {
        std::lock_guard<std::mutex> lock(d->callbackMutex);
        callback = d->offlineCallback;
        user = d->offlineUser;
    }
    if (callback)
        d->offlineGate.run([&] { callback(user); });
}

bool ZvUsbDevice::IsOffline() const { return d->offline; }

void ZvUsbDevice::SetWH(int width, int height, int bitsPerPixel)
{
    std::lock_guard<std::mutex> lock(d->settingsMutex);
    d->settings.width = width;
    d->settings.height = height;
    d->settings.bitsPerPixel = bitsPerPixel;
}

void ZvUsbDevice::SetBufferCount(int frameBuffers, int transferUnits)
{
    std::lock_guard<std::mutex> lock(d->settingsMutex);
    d->settings.frameBuffers = frameBuffers;
    d->settings.transferUnits = transferUnits;
}

int ZvUsbDevice::GetBufferCount() const
{
    std::lock_guard<std::mutex> lock(d->settingsMutex);
    return d->settings.frameBuffers;
}

void ZvUsbDevice::SetPixelSize(int bytesPerPixel)
{
    std::lock_guard<std::mutex> lock(d->settingsMutex);
    d->settings.pixelSize = bytesPerPixel < 0 ? 1 : std::min(bytesPerPixel, StreamSettings::kMaxPixelSize);
}

bool ZvUsbDevice::StartAcq()
{
    std::lock_guard<std::mutex> lock(d->acqMutex);
    if (d->acquiring)
        return true;
    if (!d->opened)
        return false;
    uint8_t reply[control::StartReplyLength];
    if (libusb_control_transfer(d->handle, control::RequestTypeIn, control::Request, control::ValueStart,
                                control::Index, reply, sizeof reply, control::TimeoutMs) < 0)
        return false;
    StreamSettings settings;
    {
        std::lock_guard<std::mutex> settingsLock(d->settingsMutex);
        settings = d->settings.clamped();
    }
    if (!d->pipeline.start(settings))
        return false;
    d->capture.start(d->handle, settings.transferBytes());
    d->acquiring = true;
    return true;
}

bool ZvUsbDevice::StopAcq()
{
    std::lock_guard<std::mutex> lock(d->acqMutex);
    if (!d->acquiring)
        return true;
    d->capture.stop();
    d->pipeline.stop();
    d->acquiring = false;
    return true;
}

bool ZvUsbDevice::CameraGetImage(CAMERA_INFO** frame, uint32_t timeoutMs)
{
    if (!d->opened)
        return false;
    return d->pipeline.getImage(frame, timeoutMs);
}

void ZvUsbDevice::InterruptGetImage() { d->pipeline.interruptGetImage(); }

UsbStreamStats ZvUsbDevice::streamStats() const
{
    UsbStreamStats s;
    StreamCounters& c = d->pipeline.counters();
    s.bytesReceived = d->pipeline.ring().bytesWritten() + d->pipeline.ring().bytesLost();
    s.shortTransfers = c.shortTransfers;
    s.ringOverruns = d->pipeline.ring().overruns();
    s.ringBytesLost = d->pipeline.ring().bytesLost();
    s.framesCompleted = c.framesCompleted;
    s.framesDropped = c.framesDropped;
    s.blocksOutOfBounds = c.blocksOutOfBounds;
    s.passThroughBytesLost = d->passThrough.bytesLost();
    return s;
}
