// Connection and register access of a USB3 camera.
#include "DeviceInstance/Usb3Device/ZvUsb3Device.h"

#include <memory>

#include <spdlog/spdlog.h>

#include "DeviceInstance/Usb3Device/Protocol/ZvUsb3UserProtocol.h"
#include "DeviceInstance/Usb3Device/ZvU3vApi.h"
#include "DeviceInstance/Usb3Device/ZvUsb3ModelTable.h"
#include "DeviceInstance/Usb3Device/ZvUsbDevice.h"
#include "DeviceInstance/Usb3Device/ZvUsbManager.h"
#include "Tools/ZvSdkConfig.h"

// Paths of the devices connected in this process. connectDevice refuses a path already here with
// ZV_E_GIGE_BUSY, and disconnectDevice removes it.
std::set<std::string> ZvUsb3Device::g_connectedGuidSet;
std::mutex ZvUsb3Device::g_connectedGuidSetMtx;

ZvUsb3Device::ZvUsb3Device()
{
    auto protocol = std::make_shared<ZvUsb3UserProtocol>();
    // The protocol reaches the camera only through these two callbacks, which send and receive
    // over the pass-through channel. They capture this; disconnectDevice stops the protocol before
    // the handle is closed.
    protocol->registerCallBack([this](void* buffer, int* length) { return readMemoryCb(buffer, length); },
                               [this](void* buffer, int length) { return writeMemoryCb(buffer, length); });
    setProtocol(std::move(protocol));
}

ZvUsb3Device::~ZvUsb3Device()
{
    // Disconnecting first stops grabbing and the protocol and clears the offline callback, all
    // before the wait below.
    disconnectDevice();
    // Never on a callback thread of this device: a handle deleted from inside its callback is destroyed elsewhere.
    waitCallbacksIdle();
    stopWorkers();
}

void ZvUsb3Device::waitCallbacksIdle()
{
    // The shared pointer is copied under the lock and the wait runs outside it, so m_usbMutex is
    // not held during the wait and the USB device stays alive until the wait ends.
    std::shared_ptr<ZvUsbDevice> usb;
    {
        std::lock_guard<std::mutex> lock(m_usbMutex);
        usb = m_usbDevice;
    }
    if (usb)
        usb->waitOfflineIdle();
    DeviceBase::waitCallbacksIdle();
}

std::string ZvUsb3Device::devicePath() const
{
    const ZV_DEVICE_INFO* info = getDevInfo();
    if (!info)
        return {};
    const char* guid = info->SpecialInfo.stUsb3Info.chDeviceGUID;
    // The GUID array may be full with no terminator; strnlen bounds the copy to the array's size.
    return std::string(guid, strnlen(guid, sizeof info->SpecialInfo.stUsb3Info.chDeviceGUID));
}

std::string ZvUsb3Device::descriptionPath(const std::string& folder, const std::string& modelName)
{
    // The folder is joined exactly as given, so it has to end in a path separator.
    return folder + plainFileName(modelName) + ".xml";
}

uint32_t ZvUsb3Device::connectDevice(_ZV_ACCESS_MODE_ /*mode*/)
{
    // The GUID from the device record; the same string is the key in g_connectedGuidSet.
    const std::string guid = devicePath();
    {
        std::lock_guard<std::mutex> lock(g_connectedGuidSetMtx);
        if (g_connectedGuidSet.count(guid)) {
            spdlog::error("func:{}, g_connectedGuidSet.count(std::string(guid))=true", "connectDevice");
            return ZV_E_GIGE_BUSY;
        }
    }
    ZvUsbManager* manager = ZV_U3V_GetManager();
    bool busy = false;
    // OpenDevice returns null on failure and sets busy to pick which of the two error codes below
    // applies.
    m_hDevice = manager->OpenDevice(guid.c_str(), &busy);
    if (!m_hDevice) {
        spdlog::error("func:{}, INVALID_HANDLE_VALUE == m_hDevice", __func__);
        return busy ? ZV_E_GIGE_BUSY : ZV_E_USB; // busy: another program holds the camera
    }
    {
        std::lock_guard<std::mutex> lock(m_usbMutex);
        // Kept so that waitCallbacksIdle can wait for this USB device's notifications.
        m_usbDevice = manager->share(m_hDevice);
    }
    getProtocol()->start();
    const ZV_DEVICE_INFO* info = getDevInfo();
    const char* model = info->chModelName;
    const std::string path = descriptionPath(ZvSdkConfig::instance().getZvUsb3XmlPath(),
                                             std::string(model, strnlen(model, sizeof info->chModelName)));
    // A failure here stops the protocol and closes the handle again, leaving m_hDevice null and
    // the path absent from g_connectedGuidSet.
    if (const uint32_t ret = readXmlData(path); ret != ZV_OK) {
        getProtocol()->stop();
        manager->CloseDevice(m_hDevice);
        m_hDevice = nullptr;
        return ret;
    }
    // Registered only after success. The callback gets this as its context, and loc_processOffline
    // casts it back.
    manager->registerOfflineCallBack(m_hDevice, &ZvUsb3Device::loc_processOffline, this);
    {
        std::lock_guard<std::mutex> lock(g_connectedGuidSetMtx);
        g_connectedGuidSet.insert(guid);
    }
    // Clearing m_isDevOffline re-enables readMemory and writeMemory after an earlier unplug.
    m_isDevOffline = false;
    m_isConnected = true;
    return ZV_OK;
}

// Static trampoline for the manager's offline callback; a null context is ignored.
void ZvUsb3Device::loc_processOffline(void* device)
{
    if (!device)
        return;
    spdlog::info("func:{} called.", "loc_processOffline");
    static_cast<ZvUsb3Device*>(device)->processOffline();
}

uint32_t ZvUsb3Device::disconnectDevice()
{
    // A second call, or a call on a device that was never connected, does nothing.
    if (!m_isConnected)
        return ZV_OK;
    // Grabbing and the protocol are stopped while the handle is still open, and the offline
    // callback is cleared before the handle is closed.
    stopGrabbing();
    getProtocol()->stop();
    {
        std::lock_guard<std::mutex> lock(g_connectedGuidSetMtx);
        g_connectedGuidSet.erase(devicePath());
    }
    if (m_hDevice) {
        ZvUsbManager* manager = ZV_U3V_GetManager();
        manager->registerOfflineCallBack(m_hDevice, nullptr, nullptr);
        manager->CloseDevice(m_hDevice);
    }
    m_hDevice = nullptr;
    m_isConnected = false;
    return ZV_OK;
}

uint32_t ZvUsb3Device::readMemory(void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_ port)
{
    // After an unplug, calls fail with ZV_E_UNKNOWN without reaching the manager.
    if (m_isDevOffline) {
        spdlog::debug("func:{}, m_isDevOffline={}", "readMemory", m_isDevOffline.load());
        return ZV_E_UNKNOWN;
    }
    bool ok = false;
    // ZV_PORT_CONNECTOR goes to the manager's register frames and ZV_PORT_DEVICE to the user
    // protocol; any other port, or a negative length, yields ZV_E_USB. The length check comes
    // before the unsigned cast, which would turn -1 into 4294967295.
    if (port == ZV_PORT_CONNECTOR)
        ok = length >= 0 && ZV_U3V_GetManager()->ReadCommand(m_hDevice, static_cast<uint32_t>(address), buffer,
                                                              static_cast<uint32_t>(length), kCommandTimeoutMs);
    else if (port == ZV_PORT_DEVICE)
        ok = getProtocol()->read(address, buffer, length, static_cast<int>(kCommandTimeoutMs));
    return ok ? ZV_OK : ZV_E_USB;
}

uint32_t ZvUsb3Device::writeMemory(const void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_ port)
{
    if (m_isDevOffline) {
        spdlog::debug("func:{}, m_isDevOffline={}", "writeMemory", m_isDevOffline.load());
        return ZV_E_UNKNOWN;
    }
    // Same routing as readMemory; the protocol's write takes a non-const buffer, hence the
    // const_cast.
    bool ok = false;
    if (port == ZV_PORT_CONNECTOR)
        ok = length >= 0 && ZV_U3V_GetManager()->SetupCommand(m_hDevice, static_cast<uint32_t>(address), buffer,
                                                               static_cast<uint32_t>(length), kCommandTimeoutMs);
    else if (port == ZV_PORT_DEVICE)
        ok = getProtocol()->write(address, const_cast<void*>(buffer), length, static_cast<int>(kCommandTimeoutMs));
    return ok ? ZV_OK : ZV_E_USB;
}

bool ZvUsb3Device::writeRegisterFrame(uint32_t address, const void* data, uint32_t length, uint32_t timeoutMs)
{
    // Unlike writeMemory, it also requires m_isConnected, and it reports a plain bool.
    if (m_isDevOffline || !m_isConnected)
        return false;
    return ZV_U3V_GetManager()->SetupCommand(m_hDevice, address, data, length, timeoutMs);
}

bool ZvUsb3Device::readMemoryCb(void* buffer, int* length)
{
    return m_isConnected && ZV_U3V_GetManager()->CameraReadBuffer(m_hDevice, buffer, length, kCommandTimeoutMs);
}

bool ZvUsb3Device::writeMemoryCb(void* buffer, int length)
{
    // A negative length is refused before the unsigned cast.
    return m_isConnected && length >= 0 &&
           ZV_U3V_GetManager()->CameraSendBuffer(m_hDevice, buffer, static_cast<uint32_t>(length), kCommandTimeoutMs);
}
