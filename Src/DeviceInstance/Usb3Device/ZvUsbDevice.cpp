/*
 * Drives one USB3 camera through libusb: it finds the camera by its port path, opens it and claims
 * its interface, sends register and pass-through frames as control transfers, and streams images
 * over bulk transfers. Open starts a command thread that polls control IN replies and feeds them
 * to a receiver. The receiver fills the reply table awaited by ReadCommand and SetupCommand, and
 * the pass-through ring drained by CameraReadBuffer. StartAcq sizes a stream pipeline and bulk
 * capture from settings given earlier through SetWH, SetBufferCount and SetPixelSize, and
 * CameraGetImage pulls frames from that pipeline. Close stops acquisition, joins the command
 * thread and closes the handle.
 */
#include "DeviceInstance/Usb3Device/ZvUsbDevice.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <libusb.h>
#include <spdlog/spdlog.h>

#include "DeviceInstance/Usb3Device/PassThroughRing.h"
#include "DeviceInstance/Usb3Device/ReplyReceiver.h"
#include "DeviceInstance/Usb3Device/ReplyTable.h"
#include "DeviceInstance/Usb3Device/Stream/BulkCapture.h"
#include "DeviceInstance/Usb3Device/Stream/StreamPipeline.h"
#include "DeviceInstance/Usb3Device/Stream/StreamSettings.h"
#include "DeviceInstance/Usb3Device/Stream/UsbfsMemory.h"
#include "DeviceInstance/Usb3Device/Wire/RegisterFrame.h"
#include "DeviceInstance/Usb3Device/Wire/UsbControl.h"
#include "Tools/CallbackGate.h"

using namespace zv::usb3;

// Shared by caller threads and the command thread: flags are atomic, and the settings, callback
// and acquisition state each have their own mutex.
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

    int packetSize = 1024; // of the stream endpoint, found at Open
    int openError = 0;     // libusb result of the last Open
    uint32_t location = 0; // bus and device address at Open; a re-enumerated camera gets a new address

    std::mutex acqMutex; // StartAcq / StopAcq
    bool acquiring = false;
    StreamPipeline pipeline; // ring and pool sized from the settings at every start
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
    // Each poll reads up to RepliesInLength bytes within the control timeout, and a failed or
    // empty read waits ReplyPollPauseMs so an idle camera does not spin the loop. commandRun is
    // checked once per poll, so Close's join can take up to a transfer timeout plus a pause.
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

std::string ZvUsbDevice::pathOf(libusb_device* device)
{
    uint8_t ports[8] = {};
    const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    const unsigned bus = libusb_get_bus_number(device);
    const unsigned root = depth > 0 ? ports[0] : libusb_get_port_number(device);
    // The root part packs bus and root port as (bus << 16) | port, e.g. bus 2 with ports 3, 1
    // gives "131075.1". With no port chain it falls back to the device's own port number.
    std::string path = std::to_string(static_cast<int>((bus << 16) | root));
    // Behind hubs the port on the last hub alone repeats; the chain of ports does not.
    for (int i = 1; i < depth; ++i)
        path += "." + std::to_string(ports[i]);
    return path;
}

uint32_t ZvUsbDevice::locationOf(libusb_device* device)
{
    // Bus in the bits from 8 up and device address in the low byte, e.g. bus 2, address 5 gives
    // 0x205.
    return static_cast<uint32_t>(libusb_get_bus_number(device)) << 8 | libusb_get_device_address(device);
}

uint32_t ZvUsbDevice::location() const { return d->location; }

bool ZvUsbDevice::isCamera(libusb_device* device)
{
    libusb_device_descriptor desc{};
    return libusb_get_device_descriptor(device, &desc) == 0 && desc.idVendor == control::VendorId &&
           desc.idProduct == control::ProductId;
}

// Reports busy only when a claim attempt fails with LIBUSB_ERROR_BUSY. A camera not found, not
// openable, or claimed successfully (then released at once) counts as free.
bool ZvUsbDevice::claimedElsewhere(libusb_context* context, const std::string& path)
{
    if (!context)
        return false;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    bool busy = false;
    for (ssize_t i = 0; i < count; ++i) {
        if (!isCamera(list[i]) || pathOf(list[i]) != path)
            continue;
        libusb_device_handle* handle = nullptr;
        if (libusb_open(list[i], &handle) == 0) {
            const int claim = libusb_claim_interface(handle, control::Interface);
            busy = claim == LIBUSB_ERROR_BUSY;
            if (claim == 0)
                libusb_release_interface(handle, control::Interface);
            libusb_close(handle);
        }
        break;
    }
    // A negative count is a libusb error with no list to free.
    if (count >= 0)
        libusb_free_device_list(list, 1);
    return busy;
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
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(d->context, &list);
    libusb_device* found = nullptr;
    // The first camera whose vendor, product and path all match is taken.
    for (ssize_t i = 0; i < count && !found; ++i)
        if (isCamera(list[i]) && pathOf(list[i]) == d->path)
            found = list[i];
    const unsigned bus = found ? libusb_get_bus_number(found) : 0;
    libusb_device_handle* handle = nullptr;
    const int rc = found ? libusb_open(found, &handle) : LIBUSB_ERROR_NO_DEVICE;
    if (found && rc != 0) {
        spdlog::error("func:{}, libusb_open of {} (bus {}, device {}) failed: {}{}", "ZvUsbDevice::Open", d->path,
                      bus, libusb_get_device_address(found), libusb_error_name(rc),
                      rc == LIBUSB_ERROR_ACCESS
                          ? "; no access to the device node: install a udev rule such as SUBSYSTEM==\"usb\", "
                            "ATTR{idVendor}==\"04b4\", ATTR{idProduct}==\"00f1\", MODE=\"0666\" in "
                            "/etc/udev/rules.d/, then 'udevadm control --reload' and plug the camera in again"
                          : "");
    }
    if (found && rc == 0) {
        const int mps = libusb_get_max_packet_size(found, control::StreamEndpoint);
        // When the endpoint size cannot be read, the packet size stays at 1024 bytes.
        d->packetSize = mps > 0 ? mps : 1024;
        const int speed = libusb_get_device_speed(found);
        if (speed != LIBUSB_SPEED_UNKNOWN && speed < LIBUSB_SPEED_SUPER)
            spdlog::warn("func:{}, camera {} runs below SuperSpeed ({}): frame rates drop; use a USB3 port and "
                         "cable", "ZvUsbDevice::Open", d->path,
                         speed == LIBUSB_SPEED_HIGH ? "HighSpeed, 480 Mbit/s" : "Full or Low Speed");
    }
    // found is still used below; the open handle holds its own reference to the device.
    if (count >= 0)
        libusb_free_device_list(list, 1);
    // Kept for lastOpenError: LIBUSB_ERROR_NO_DEVICE when no camera matched, otherwise
    // libusb_open's result, later replaced by a failed claim's code.
    d->openError = rc;
    if (rc != 0 || !handle)
        return false;
    d->location = locationOf(found);
    // Claiming the interface keeps a second program (or its enumeration) off a camera in use: its command thread
    // would take this one's replies.
    const int claim = libusb_claim_interface(handle, control::Interface);
    if (claim != 0) {
        if (claim == LIBUSB_ERROR_BUSY)
            spdlog::info("func:{}, camera {} is in use by another program", "ZvUsbDevice::Open", d->path);
        else
            spdlog::error("func:{}, claiming the interface of {} failed: {}", "ZvUsbDevice::Open", d->path,
                          libusb_error_name(claim));
        libusb_close(handle);
        d->openError = claim;
        return false;
    }

    d->handle = handle;
    // Reset before the command thread starts feeding it, since afterwards only that thread touches
    // the receiver.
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
    // Acquisition stops before the command thread and handle go away, since the bulk capture runs
    // on the same handle.
    StopAcq();
    d->commandRun = false;
    if (d->commandThread.joinable())
        d->commandThread.join();
    libusb_release_interface(d->handle, control::Interface); // fails harmlessly on an unplugged camera
    libusb_close(d->handle);
    d->handle = nullptr;
    d->opened = false;
    return true;
}

bool ZvUsbDevice::isOpen() const { return d->opened; }

int ZvUsbDevice::lastOpenError() const { return d->openError; }

std::string ZvUsbDevice::DevPath() const { return d->path; }

// Writes length bytes to a register and returns whether the camera's matching reply arrived within
// timeoutMs. The expectation is registered before the frame goes out, so a fast reply is not
// missed. Too long a write, null data with a non-zero length, or a frame pack cannot build returns
// false without sending.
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

// Sends a read request and, once the reply for address arrives, copies it into data through the
// reply table. commandMutex stays held until the copy, so another command cannot replace the
// awaited reply first.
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

// Splits data into pass-through frames and sends each as a control transfer. true means the frames
// were handed out; the camera's answer arrives later in the pass-through ring.
bool ZvUsbDevice::CameraSendBuffer(const void* data, uint32_t length, uint32_t /*timeoutMs*/)
{
    if (!d->opened || (length && !data))
        return false;
    regframe::packPassThroughFrames(static_cast<const uint8_t*>(data), length,
                                    [this](const uint8_t* frame, size_t n) { d->sendFrame(frame, n); });
    return true;
}

// On entry *length is the buffer size, and on success it becomes the byte count read from the
// pass-through ring. A negative ring result returns false and leaves *length unchanged.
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

// The callback and user pointer are copied out under callbackMutex and run through offlineGate,
// the same gate waitOfflineIdle waits on.
void ZvUsbDevice::processOffline()
{
    // One notification per device, however many rescans find it gone.
    if (d->offline.exchange(true))
        return;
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
    // Negative sizes become 1 and larger ones are capped at kMaxPixelSize; the value takes effect
    // at the next StartAcq.
    d->settings.pixelSize = bytesPerPixel < 0 ? 1 : std::min(bytesPerPixel, StreamSettings::kMaxPixelSize);
}

// Sends the start request, then builds the pipeline from a snapshot of the settings plus the
// packet size found at Open, clamped. The transfer units are cut to fit the usbfs memory limit
// with TransfersInFlight transfers in flight. A failed start request or pipeline start leaves
// acquiring false, so a later call tries again.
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
        settings = d->settings;
    }
    settings.packetSize = d->packetSize;
    settings = settings.clamped();
    // Read at every start: the limit can be raised while the program runs.
    const UsbfsLimit limit = readUsbfsLimit();
    const int units = fitTransferUnits(settings.transferUnits, control::TransfersInFlight, limit.megabytes);
    if (units != settings.transferUnits) {
        spdlog::info("func:{}, transfers of {} units cut to {} to fit the usbfs memory limit of {} MiB ({})",
                     "StartAcq", settings.transferUnits, units, limit.megabytes, limit.path);
        settings.transferUnits = units;
    }
    if (!d->pipeline.start(settings))
        return false;
    // Capture starts only after the pipeline started, with a transfer size taken from the clamped
    // settings.
    d->capture.start(d->handle, settings.transferBytes(), limit);
    d->acquiring = true;
    return true;
}

bool ZvUsbDevice::StopAcq()
{
    std::lock_guard<std::mutex> lock(d->acqMutex);
    if (!d->acquiring)
        return true;
    // Capture stops before the pipeline, in the reverse order of StartAcq.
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
    // Counts the bytes the ring kept plus those it lost to overruns, i.e. all stream bytes that
    // reached the ring.
    s.bytesReceived = d->pipeline.ring().bytesWritten() + d->pipeline.ring().bytesLost();
    s.shortTransfers = c.shortTransfers;
    s.ringOverruns = d->pipeline.ring().overruns();
    s.ringBytesLost = d->pipeline.ring().bytesLost();
    s.framesCompleted = c.framesCompleted;
    s.framesDropped = c.framesDropped;
    s.framesCut = c.framesCut;
    s.realignments = c.realignments;
    s.blocksOutOfBounds = c.blocksOutOfBounds;
    s.passThroughBytesLost = d->passThrough.bytesLost();
    return s;
}
