/*
 * Exports the U3V C functions as thin wrappers over the USB transport manager, each turning the
 * manager's bool into a status code. Most calls fetch the manager with existing() and fail with
 * ZV_U3V_E_FAILED when it gives null; ZV_U3V_GetManager and ZV_U3V_DiscoveryDevices use instance()
 * instead. Register memory access spans two threads: ZV_U3V_WriteMem and ZV_U3V_ReadMem register
 * the address in a process-wide reply table, send a register frame over the pass-through channel
 * and block on the table. camera_read_thr, called by the program, reads from the last opened
 * device and feeds the bytes through a shared receiver into that same table; nothing else in this
 * file fills it.
 */
#include "DeviceInstance/Usb3Device/ZvU3vApi.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "DeviceInstance/Usb3Device/ReplyReceiver.h"
#include "DeviceInstance/Usb3Device/ReplyTable.h"
#include "DeviceInstance/Usb3Device/U3vImageRecord.h"
#include "DeviceInstance/Usb3Device/Wire/RegisterFrame.h"
#include "DeviceInstance/Usb3Device/ZvUsbManager.h"

using namespace zv::usb3;

namespace {

// Time-out of each send and receive made here on the caller's behalf, and of the wait for a
// memory-access reply.
constexpr uint32_t kDataTimeoutMs = 1000;
// camera_read_thr receives at most 512 bytes per call and waits up to 5000 ms for them.
constexpr uint32_t kReadThreadTimeoutMs = 5000;
constexpr size_t kReadThreadChunk = 512;

// Replies for ZV_U3V_ReadMem / ZV_U3V_WriteMem, fed by camera_read_thr.
ReplyTable& replyTable()
{
    // A function-local static: it is built on first use and shared by every device and thread.
    static ReplyTable table;
    return table;
}

// Serializes handleParase: one receiver serves every call, and only one thread at a time feeds it.
std::mutex g_parseMutex;
std::atomic<void*> g_currentDevice{nullptr};

// Applies the register-frame receiver to bytes from the pass-through channel and files every complete frame.
void handleParase(const uint8_t* bytes, size_t count)
{
    std::lock_guard<std::mutex> lock(g_parseMutex);
    // Built on the first call, under the mutex, and bound to the reply table; it outlives each
    // call, so whatever it holds carries over to the next feed.
    static ReplyReceiver receiver(nullptr, replyTable());
    receiver.feed(bytes, count);
}

bool waitComplate(uint32_t address, uint32_t timeoutMs)
{
    // Blocks on the reply table for up to timeoutMs. On time-out it prints the address in hex, for
    // reads as well as writes (0x1A0 prints as "write device reg:1A0 data timeout!"), and returns
    // false.
    if (replyTable().wait(timeoutMs))
        return true;
    std::printf("write device reg:%X data timeout!\r\n", address);
    std::fflush(stdout);
    return false;
}

// A register frame (built like every other one, in a 512-byte buffer) sent over the pass-through channel.
bool handPackAndSend(ZvUsbManager* m, void* device, uint8_t opcode, uint32_t address, const uint8_t* data,
                     uint32_t length)
{
    uint8_t frame[regframe::FrameBufferSize];
    const size_t n = regframe::pack(opcode, address, data, length, frame, sizeof frame);
    // pack returning 0 means no frame was built; the call then fails without sending anything.
    if (!n)
        return false;
    return m->CameraSendBuffer(device, frame, static_cast<uint32_t>(n), kDataTimeoutMs);
}

} // namespace

// Creates the manager on the first call, unlike the calls below that use existing().
ZV_U3V_API ZvUsbManager* ZV_U3V_GetManager() { return ZvUsbManager::instance(); }

ZV_U3V_API int32_t ZV_U3V_DiscoveryDevices(uint16_t* count)
{
    const int n = ZvUsbManager::instance()->DeviceCount();
    // n is narrowed to 16 bits, so a count above 65535 wraps.
    if (count)
        *count = static_cast<uint16_t>(n);
    return ZV_U3V_OK;
}

ZV_U3V_API int32_t ZV_U3V_GetDeviceInfo(uint32_t index, ZV_U3V_DEVICE_INFO* info)
{
    ZvUsbManager* m = ZvUsbManager::existing();
    if (!m)
        return ZV_U3V_E_FAILED;
    if (info)
        info->pchDevicePath = m->GetDeviceIDForIndex(static_cast<int>(index));
    return ZV_U3V_OK;
}

ZV_U3V_API int32_t ZV_U3V_OpenDevice(const char** path, ZV_U3V_HANDLE* device)
{
    ZvUsbManager* m = ZvUsbManager::existing();
    if (!m)
        return ZV_U3V_E_FAILED;
    // A null path array or a null first path opens nothing; the status is still ZV_U3V_OK and the
    // handle written is null.
    void* opened = (path && *path) ? m->OpenDevice(*path) : nullptr;
    if (device)
        *device = opened;
    // The last opened handle, or null, becomes the device camera_read_thr reads from.
    g_currentDevice = opened;
    return ZV_U3V_OK;
}

ZV_U3V_API int32_t ZV_U3V_CloseDevice(ZV_U3V_HANDLE device)
{
    ZvUsbManager* m = ZvUsbManager::existing();
    if (!m)
        return ZV_U3V_E_FAILED;
    void* expected = device;
    // Clears the read thread's device only when it is this handle, so closing an older device
    // leaves a newer one in place.
    g_currentDevice.compare_exchange_strong(expected, nullptr);
    m->CloseDevice(device);
    return ZV_U3V_OK;
}

ZV_U3V_API int32_t ZV_U3V_ControlSet(ZV_U3V_HANDLE device, uint32_t address, const void* data, uint32_t length,
                                     uint32_t timeoutMs)
{
    ZvUsbManager* m = ZvUsbManager::existing();
    return m && m->SetupCommand(device, address, data, length, timeoutMs) ? ZV_U3V_OK : ZV_U3V_E_FAILED;
}

ZV_U3V_API int32_t ZV_U3V_ControlRead(ZV_U3V_HANDLE device, uint32_t address, void* data, uint32_t length,
                                      uint32_t timeoutMs)
{
    ZvUsbManager* m = ZvUsbManager::existing();
    return m && m->ReadCommand(device, address, data, length, timeoutMs) ? ZV_U3V_OK : ZV_U3V_E_FAILED;
}

ZV_U3V_API int32_t ZV_U3V_ReadData(ZV_U3V_HANDLE device, int* length, void* data)
{
    ZvUsbManager* m = ZvUsbManager::existing();
    if (!m)
        return ZV_U3V_E_FAILED;
    // No manager gives ZV_U3V_E_FAILED, while a failed receive gives ZV_U3V_E_TRANSFER.
    return m->CameraReadBuffer(device, data, length, kDataTimeoutMs) ? ZV_U3V_OK : ZV_U3V_E_TRANSFER;
}

ZV_U3V_API int32_t ZV_U3V_WriteData(ZV_U3V_HANDLE device, uint32_t length, const void* data)
{
    ZvUsbManager* m = ZvUsbManager::existing();
    if (!m)
        return ZV_U3V_E_FAILED;
    // Only the low 16 bits of length are passed on: a length of 70000 sends 4464 bytes.
    return m->CameraSendBuffer(device, data, length & 0xFFFF, kDataTimeoutMs) ? ZV_U3V_OK : ZV_U3V_E_TRANSFER;
}

ZV_U3V_API int32_t ZV_U3V_AcquisitionStart(ZV_U3V_HANDLE device)
{
    ZvUsbManager* m = ZvUsbManager::existing();
    return m && m->StartAcq(device) ? ZV_U3V_OK : ZV_U3V_E_FAILED;
}

ZV_U3V_API int32_t ZV_U3V_AcquisitionStop(ZV_U3V_HANDLE device)
{
    ZvUsbManager* m = ZvUsbManager::existing();
    return m && m->StopAcq(device) ? ZV_U3V_OK : ZV_U3V_E_FAILED;
}

ZV_U3V_API int32_t ZV_U3V_GetImage(ZV_U3V_HANDLE device, uint32_t timeoutMs, ZV_U3V_IMAGE_INFO* image)
{
    ZvUsbManager* m = ZvUsbManager::existing();
    if (!m)
        return ZV_U3V_E_FAILED;
    CAMERA_INFO* frame = nullptr;
    // A call that succeeds but yields a null frame still counts as a transfer error.
    if (!m->CameraGetImage(device, &frame, timeoutMs) || !frame)
        return ZV_U3V_E_TRANSFER;
    if (image)
        fillImageRecord(*frame, *image);
    return ZV_U3V_OK;
}

ZV_U3V_API int32_t ZV_U3V_WriteMem(ZV_U3V_HANDLE device, uint32_t address, uint32_t length, const void* buffer)
{
    ZvUsbManager* m = ZvUsbManager::existing();
    // A length above regframe::MaxWriteLength, or a nonzero length with no buffer, fails before
    // anything is registered or sent.
    if (!m || length > regframe::MaxWriteLength || (length && !buffer))
        return ZV_U3V_E_FAILED;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // The address is registered before the frame is sent, so the table holds it before the camera
    // can answer.
    replyTable().expect(address);
    if (!handPackAndSend(m, device, regframe::OpWrite, address, bytes, length))
        return ZV_U3V_E_FAILED;
    // The written bytes reach the table only after a successful send; a failed send returns
    // without them.
    replyTable().remember(address, bytes, length);
    return waitComplate(address, kDataTimeoutMs) ? ZV_U3V_OK : ZV_U3V_E_FAILED;
}

ZV_U3V_API int32_t ZV_U3V_ReadMem(ZV_U3V_HANDLE device, uint32_t address, uint32_t length, void* buffer)
{
    ZvUsbManager* m = ZvUsbManager::existing();
    if (!m)
        return ZV_U3V_E_FAILED;
    replyTable().expect(address);
    // A read frame carries no data. Both the send and the wait must succeed before anything is
    // copied.
    if (!handPackAndSend(m, device, regframe::OpRead, address, nullptr, 0) || !waitComplate(address, kDataTimeoutMs))
        return ZV_U3V_E_FAILED;
    // length bytes are copied from the table's entry for the address; with a null buffer the call
    // only waits for the reply.
    if (buffer)
        replyTable().copy(address, buffer, length);
    return ZV_U3V_OK;
}

ZV_U3V_API void camera_read_thr()
{
    ZvUsbManager* m = ZvUsbManager::existing();
    // The device is loaded once per call, so a close on another thread takes effect on the next
    // call.
    void* device = g_currentDevice.load();
    if (!m || !device)
        return;
    uint8_t buffer[kReadThreadChunk];
    int length = sizeof buffer;
    // length goes in as 512 and comes back as the count received; only a positive count is parsed.
    if (m->CameraReadBuffer(device, buffer, &length, kReadThreadTimeoutMs) && length > 0)
        handleParase(buffer, static_cast<size_t>(length));
}

ZV_U3V_API int32_t ZV_U3V_ReadXml(ZV_U3V_HANDLE, void*, uint32_t*) { return ZV_U3V_E_NOT_SUPPORTED; }
ZV_U3V_API int32_t ZV_U3V_WriteXml(ZV_U3V_HANDLE, const void*, uint32_t) { return ZV_U3V_E_NOT_SUPPORTED; }

// Hands back the pointer it was given; ZV_U3V_OpenStream does the same and ignores its first
// argument.
ZV_U3V_API int32_t ZV_U3V_OpenControl(void* p, void** control)
{
    if (control)
        *control = p;
    return ZV_U3V_OK;
}

ZV_U3V_API int32_t ZV_U3V_OpenStream(uint32_t, void* p, void** stream)
{
    if (stream)
        *stream = p;
    return ZV_U3V_OK;
}

// Kept for programs written against the full interface; there is nothing behind them.
ZV_U3V_API int32_t ZV_U3V_OpenEvent(void*, void**) { return ZV_U3V_OK; }
ZV_U3V_API int32_t ZV_U3V_CloseEvent(void*) { return ZV_U3V_OK; }
ZV_U3V_API int32_t ZV_U3V_CloseControl(void*) { return ZV_U3V_OK; }
ZV_U3V_API int32_t ZV_U3V_CloseStream(void*) { return ZV_U3V_OK; }
ZV_U3V_API int32_t ZV_U3V_SetDetailedLog(uint32_t) { return ZV_U3V_OK; }
ZV_U3V_API int32_t ZV_U3V_GetDetailedLog(uint32_t*) { return ZV_U3V_OK; }
ZV_U3V_API int32_t ZV_U3V_MaximumDeviceResponseTime(void*, uint32_t*) { return ZV_U3V_OK; }
ZV_U3V_API int32_t ZV_U3V_GetTransferSize(void*, uint32_t*) { return ZV_U3V_OK; }
ZV_U3V_API int32_t ZV_U3V_SetTransferSize(void*, uint32_t) { return ZV_U3V_OK; }
ZV_U3V_API int32_t ZV_U3V_GetBufferCount(void*, uint32_t*) { return ZV_U3V_OK; }
ZV_U3V_API int32_t ZV_U3V_SetBufferCount(void*, uint32_t) { return ZV_U3V_OK; }

ZV_U3V_API int p_trace(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf truncates to 1023 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const int n = std::fputs(text, stdout);
    std::fflush(stdout);
    // Returns fputs's negative error, else the length of the text actually printed, so a
    // 2000-character message returns 1023.
    return n < 0 ? n : static_cast<int>(std::strlen(text));
}

ZV_U3V_API void _trace(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
}
