// ZvUsbManager: the process-wide owner of USB access for the USB3 cameras.
//
// One libusb context, an event thread that serves every transfer and the hotplug callbacks, the list of attached
// cameras by device path ((bus << 16) | port in decimal on a root port; ".PORT" per hub further down), and the open
// devices. A rescan reports an open camera offline when its path is gone or holds another device address. Every per-device operation takes the
// opaque pointer OpenDevice returned and is forwarded to the device under the manager's shared lock, so a device
// cannot be closed while one of its operations runs.
//
// Lock order: rescan mutex, shared lock, then the device's own locks. Offline notifications run with no manager
// lock held, so an offline callback may call back into the manager, up to closing the device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DeviceInstance/Usb3Device/CameraInfo.h"

class ZvUsbDevice;

class ZvUsbManager {
public:
    // The one manager, created on first use (also under concurrent first calls); it lives until the process ends.
    static ZvUsbManager* instance();
    // The manager when it was created already, else null.
    static ZvUsbManager* existing();

    ZvUsbManager(const ZvUsbManager&) = delete;
    ZvUsbManager& operator=(const ZvUsbManager&) = delete;

    // Number of attached cameras; 0 when libusb could not be initialised.
    int DeviceCount();
    // The device path at index, or null when index >= DeviceCount(). The text stays valid for the process.
    const char* GetDeviceIDForIndex(int index);

    // Opens the camera at path; null when it is not attached, already open here, or cannot be opened. *busy (when
    // given) tells whether another program holds it.
    void* OpenDevice(const char* path, bool* busy = nullptr);
    // True when another program holds the camera at path (false when this process has it open).
    bool InUseElsewhere(const char* path);
    // Closes, destroys and forgets the device; false when it is not an open device of this manager.
    bool CloseDevice(void* device);

    bool StartAcq(void* device);
    bool StopAcq(void* device);
    void SetWH(void* device, int width, int height, int bitsPerPixel);
    void SetBufferCount(void* device, int frameBuffers, int transferUnits);
    int GetBufferCount(void* device);
    void SetPixelSize(void* device, int bytesPerPixel);

    // Command operations: they fail at once when a rescan still runs at now + timeoutMs.
    bool SetupCommand(void* device, uint32_t address, const void* data, uint32_t length, uint32_t timeoutMs);
    bool ReadCommand(void* device, uint32_t address, void* data, uint32_t length, uint32_t timeoutMs);
    bool CameraSendBuffer(void* device, const void* data, uint32_t length, uint32_t timeoutMs);
    bool CameraReadBuffer(void* device, void* data, int* length, uint32_t timeoutMs);
    bool CameraGetImage(void* device, CAMERA_INFO** frame, uint32_t timeoutMs);

    void registerOfflineCallBack(void* device, void (*callback)(void*), void* user);
    // The open device behind the opaque pointer, kept alive by the caller also after it is closed (null: unknown).
    std::shared_ptr<ZvUsbDevice> share(void* device);
    // Wakes a CameraGetImage waiting on the device now and makes it return false until the next StartAcq.
    void InterruptGetImage(void* device);

    struct PrivateData;

private:
    ZvUsbManager();
    ~ZvUsbManager() = delete; // never destroyed: its event thread runs for the life of the process

    PrivateData* d;
};
