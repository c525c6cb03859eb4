#pragma once
// A USB3 camera behind the device base. It reaches the camera only through the USB transport manager
// (ZV_U3V_GetManager): enumeration into device records with model names from the model table, connection with the
// description file chosen by model name, register access over two channels (port type 0: the user protocol over
// the pass-through channel; port type 1: register frames), and the acquisition loop that copies decoded frames
// into the device base's pool.

#include <cstdint>
#include <deque>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "zvcam/ZvCamApi.h"
#include "DeviceInstance/DeviceBase.h"

class ZvUsbDevice;

struct CAMERA_INFO;

class ZvUsb3Device : public DeviceBase {
public:
    static constexpr uint32_t kCommandTimeoutMs = 1000;
    static constexpr uint32_t kStopWaitMs = 1500;

    ZvUsb3Device();
    ~ZvUsb3Device() override;

    // Appends one record per attached camera (under the connected-set mutex).
    static void enumDevice(std::deque<ZV_DEVICE_INFO>& list);

    uint32_t connectDevice(_ZV_ACCESS_MODE_ mode) override;
    uint32_t disconnectDevice() override;
    uint32_t startGrabbing(FeatureBase* feature) override;
    uint32_t stopGrabbing() override;
    uint32_t readMemory(void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_ port) override;
    uint32_t writeMemory(const void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_ port) override;
    bool readMemoryCb(void* buffer, int* length) override;
    bool writeMemoryCb(void* buffer, int length) override;

    // One register-frame write acknowledged by the camera, with a time-out of the caller's choice (file transfer
    // packets). False when offline, not connected or unanswered.
    bool writeRegisterFrame(uint32_t address, const void* data, uint32_t length, uint32_t timeoutMs);

    // Also waits for an unplug notification of the USB device that is still reaching this device.
    void waitCallbacksIdle() override;

    uint32_t imageDataWidth() const { return m_imageDataWidth; }

    // Path of the description file for a model name: the name reduced to a plain file name, in the folder.
    static std::string descriptionPath(const std::string& folder, const std::string& modelName);

    // Process-wide state shared by enumerations and connections.
    static std::set<std::string> g_connectedGuidSet;
    static std::mutex g_connectedGuidSetMtx; // also held for a whole enumeration
    static std::map<std::string, uint32_t> g_serialNumberMap;
    static uint32_t g_serialNumberIndex;
    static std::map<std::string, std::string> g_modelNameMap;

private:
    static void loc_processOffline(void* device);
    void acquireImgLoop();
    std::string devicePath() const;

    std::atomic<void*> m_hDevice{nullptr}; // read by file transfers that run without the handle's lock
    std::mutex m_usbMutex;                  // m_usbDevice
    std::shared_ptr<ZvUsbDevice> m_usbDevice; // the last opened device, kept to wait for its notifications
    uint32_t m_imageDataWidth = 8;
};
