// The U3V interface: a thin C interface over the USB transport manager, exported from libZvCamApi beside the ZV_
// and GEV functions. Status values are 32-bit signed: 0 success, ZV_U3V_E_FAILED, ZV_U3V_E_TRANSFER,
// ZV_U3V_E_NOT_SUPPORTED.
#pragma once

#include <cstdint>

#define ZV_U3V_API extern "C" __attribute__((visibility("default")))

class ZvUsbManager;

constexpr int32_t ZV_U3V_OK = 0;
constexpr int32_t ZV_U3V_E_FAILED = static_cast<int32_t>(0xFFFF8FFF);        // -28673
constexpr int32_t ZV_U3V_E_TRANSFER = static_cast<int32_t>(0xFFFF800B);      // -32757
constexpr int32_t ZV_U3V_E_NOT_SUPPORTED = static_cast<int32_t>(0xFFFFC00D); // -16371

#pragma pack(push, 1)
// Filled by ZV_U3V_GetDeviceInfo: only the path pointer.
struct ZV_U3V_DEVICE_INFO {
    uint64_t nReserved;
    const char* pchDevicePath;
};

// Filled by ZV_U3V_GetImage; the bytes marked reserved are left as the caller set them, except 20-27 (cleared).
struct ZV_U3V_IMAGE_INFO {
    uint8_t reserved0[16];
    uint32_t nPixelFormat; // 0x01080001 Mono8 for pixel sizes below 9, else 0x01100007 Mono16
    uint8_t cleared20[8];
    uint32_t nWidth;
    uint32_t nHeight;
    uint8_t reserved36[6];
    uint8_t* pData;        // the pixels inside the frame buffer
};
#pragma pack(pop)
static_assert(sizeof(ZV_U3V_IMAGE_INFO) == 50);

typedef void* ZV_U3V_HANDLE;

ZV_U3V_API ZvUsbManager* ZV_U3V_GetManager();
ZV_U3V_API int32_t ZV_U3V_DiscoveryDevices(uint16_t* count);
ZV_U3V_API int32_t ZV_U3V_GetDeviceInfo(uint32_t index, ZV_U3V_DEVICE_INFO* info);
ZV_U3V_API int32_t ZV_U3V_OpenDevice(const char** path, ZV_U3V_HANDLE* device);
ZV_U3V_API int32_t ZV_U3V_CloseDevice(ZV_U3V_HANDLE device);
ZV_U3V_API int32_t ZV_U3V_ControlSet(ZV_U3V_HANDLE device, uint32_t address, const void* data, uint32_t length,
                                     uint32_t timeoutMs);
ZV_U3V_API int32_t ZV_U3V_ControlRead(ZV_U3V_HANDLE device, uint32_t address, void* data, uint32_t length,
                                      uint32_t timeoutMs);
ZV_U3V_API int32_t ZV_U3V_ReadData(ZV_U3V_HANDLE device, int* length, void* data);
ZV_U3V_API int32_t ZV_U3V_WriteData(ZV_U3V_HANDLE device, uint32_t length, const void* data);
ZV_U3V_API int32_t ZV_U3V_AcquisitionStart(ZV_U3V_HANDLE device);
ZV_U3V_API int32_t ZV_U3V_AcquisitionStop(ZV_U3V_HANDLE device);
ZV_U3V_API int32_t ZV_U3V_GetImage(ZV_U3V_HANDLE device, uint32_t timeoutMs, ZV_U3V_IMAGE_INFO* image);
ZV_U3V_API int32_t ZV_U3V_ReadMem(ZV_U3V_HANDLE device, uint32_t address, uint32_t length, void* buffer);
ZV_U3V_API int32_t ZV_U3V_WriteMem(ZV_U3V_HANDLE device, uint32_t address, uint32_t length, const void* buffer);
ZV_U3V_API int32_t ZV_U3V_ReadXml(ZV_U3V_HANDLE device, void* buffer, uint32_t* length);
ZV_U3V_API int32_t ZV_U3V_WriteXml(ZV_U3V_HANDLE device, const void* buffer, uint32_t length);
ZV_U3V_API int32_t ZV_U3V_OpenControl(void* p, void** control);
ZV_U3V_API int32_t ZV_U3V_OpenStream(uint32_t first, void* p, void** stream);
ZV_U3V_API int32_t ZV_U3V_OpenEvent(void* p, void** event);
ZV_U3V_API int32_t ZV_U3V_CloseEvent(void* event);
ZV_U3V_API int32_t ZV_U3V_CloseControl(void* control);
ZV_U3V_API int32_t ZV_U3V_CloseStream(void* stream);
ZV_U3V_API int32_t ZV_U3V_SetDetailedLog(uint32_t enable);
ZV_U3V_API int32_t ZV_U3V_GetDetailedLog(uint32_t* enable);
ZV_U3V_API int32_t ZV_U3V_MaximumDeviceResponseTime(void* control, uint32_t* timeMs);
ZV_U3V_API int32_t ZV_U3V_GetTransferSize(void* stream, uint32_t* size);
ZV_U3V_API int32_t ZV_U3V_SetTransferSize(void* stream, uint32_t size);
ZV_U3V_API int32_t ZV_U3V_GetBufferCount(void* stream, uint32_t* count);
ZV_U3V_API int32_t ZV_U3V_SetBufferCount(void* stream, uint32_t count);

// One receive of at most 512 bytes from the device last opened with ZV_U3V_OpenDevice (5000 ms), parsed for the
// replies ZV_U3V_ReadMem and ZV_U3V_WriteMem wait for. Nothing in the library calls it: a program using those two
// calls it, for instance in a loop on a thread of its own.
ZV_U3V_API void camera_read_thr();
// printf to standard output, at most 1024 bytes.
ZV_U3V_API int p_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats like p_trace and discards the text (the trace points of the stack).
ZV_U3V_API void _trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
