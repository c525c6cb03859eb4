/*
 * Builds the device for one handle, GigE or USB3 by transport type, binds it to the handle's
 * device information and puts a FeatureBase on it. The recorder, image saver and file access are
 * created on first request. The callback checks ask each part in turn, and shutDown stops
 * recording, polling, grabbing and the connection before waiting for callbacks to finish.
 */
#include "DeviceProxy/DeviceProxy.h"

#include "DeviceInstance/GigeDevice/GigeDevice.h"
#include "DeviceInstance/Usb3Device/FileAccess/FileAccessBase.h"
#include "DeviceInstance/Usb3Device/FileAccess/ZvUsb3FileAccess.h"
#include "DeviceInstance/Usb3Device/ZvUsb3Device.h"
#include "Feature/FeatureBase.h"
#include "ImageOutput/ImageSave.h"
#include "ImageOutput/VideoRecorder.h"

namespace {
std::unique_ptr<DeviceBase> makeDevice(const ZV_DEVICE_INFO* devInfo)
{
    // Any type other than GigE gets a USB3 device.
    if (devInfo->nTLayerType == ZV_TLAYER_GIGE)
        return std::make_unique<GigeDevice>();
    return std::make_unique<ZvUsb3Device>();
}
} // namespace

DeviceProxy::DeviceProxy(const ZV_DEVICE_INFO* devInfo) : DeviceProxy(devInfo, makeDevice(devInfo)) {}

DeviceProxy::DeviceProxy(const ZV_DEVICE_INFO* devInfo, std::unique_ptr<DeviceBase> device)
    : m_isGige(devInfo->nTLayerType == ZV_TLAYER_GIGE), m_device(std::move(device))
{
    // Bound first, so the FeatureBase built next already works on a device that knows its
    // information.
    m_device->setDevInfo(devInfo);
    m_feature = std::make_unique<FeatureBase>(m_device.get());
}

// Members go in reverse order of use: the objects working on the device first, the device last.
DeviceProxy::~DeviceProxy() = default;

VideoRecorder* DeviceProxy::videoRecorder()
{
    if (!m_videoRecorder)
        m_videoRecorder = std::make_unique<VideoRecorder>();
    return m_videoRecorder.get();
}

ImageSave* DeviceProxy::imageSaver()
{
    if (!m_imageSaver)
        m_imageSaver = std::make_unique<ImageSave>();
    return m_imageSaver.get();
}

FileAccessBase* DeviceProxy::fileAccess()
{
    if (m_fileAccess)
        return m_fileAccess.get();
    ProtocolBase* protocol = m_device->getProtocol();
    auto* usb = dynamic_cast<ZvUsb3Device*>(m_device.get());
    // A non-GigE device that is not a ZvUsb3Device, such as one a test brings, also gets
    // GigeFileAccess. The lambda keeps a raw device pointer, which stays valid because
    // m_fileAccess is destroyed before m_device.
    if (m_isGige || !usb) {
        m_fileAccess = std::make_unique<GigeFileAccess>(protocol);
    } else {
        // Each packet travels whole as one acknowledged register-frame write; the user protocol moves only 32 bits.
        m_fileAccess = std::make_unique<ZvUsb3FileAccess>(
            protocol, [usb](uint32_t address, const void* data, uint32_t length, int timeoutMs) {
                return usb->writeRegisterFrame(address, data, length, static_cast<uint32_t>(timeoutMs));
            });
    }
    return m_fileAccess.get();
}

bool DeviceProxy::callbackRunsOnThisThread() const
{
    // The file access is only asked when it has been created.
    return m_device->callbackRunsOnThisThread() || m_feature->callbackRunsOnThisThread() ||
           (m_fileAccess && m_fileAccess->callbackRunsOnThisThread());
}

void DeviceProxy::waitCallbacksIdle()
{
    m_feature->waitPollingEnd();
    m_device->waitCallbacksIdle();
    if (m_fileAccess)
        m_fileAccess->waitProgressIdle();
}

void DeviceProxy::shutDown()
{
    // Recording ends first, while frames can still arrive; the connection is dropped only after
    // polling and grabbing have stopped.
    if (m_videoRecorder)
        m_videoRecorder->stop(); // closes the file as a playable one
    m_feature->setNodeMapPoll(false, 0);
    m_device->stopGrabbing();
    m_device->disconnectDevice();
    waitCallbacksIdle();
}
