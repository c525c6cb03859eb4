#pragma once
// The bundle behind one device handle: the device and, created on first use, the objects that work on it.
// The handle value an application holds is the address of its DeviceProxy.

#include <memory>

#include "zvcam/ZvCamApi.h"

class DeviceBase;
class FeatureBase;
class FileAccessBase;
class ImageSave;
class VideoRecorder;

class DeviceProxy {
public:
    // Builds a GigeDevice for ZV_TLAYER_GIGE and a ZvUsb3Device for ZV_TLAYER_USB3 on the handle's own copy of the
    // device information (which must outlive the proxy).
    explicit DeviceProxy(const ZV_DEVICE_INFO* devInfo);
    // Takes a ready device (tests bring their own); it is bound to devInfo the same way.
    DeviceProxy(const ZV_DEVICE_INFO* devInfo, std::unique_ptr<DeviceBase> device);
    virtual ~DeviceProxy();

    DeviceProxy(const DeviceProxy&) = delete;
    DeviceProxy& operator=(const DeviceProxy&) = delete;

    DeviceBase* device() const { return m_device.get(); }
    bool isGige() const { return m_isGige; }
    FeatureBase* feature() const { return m_feature.get(); }
    // Created on first use; callers hold the handle's lock.
    VideoRecorder* videoRecorder();
    ImageSave* imageSaver();
    // GigeFileAccess for a GigE device, ZvUsb3FileAccess (packets over the device's register frames) for USB3.
    FileAccessBase* fileAccess();

    // True when one of this handle's application callbacks runs on the calling thread.
    bool callbackRunsOnThisThread() const;
    // Waits, without the handle's lock, until no callback that a stop, disconnect or null registration has ended
    // still runs on another thread (node, image, offline, file progress).
    void waitCallbacksIdle();
    // Ends everything the handle still runs, as at process exit: recording, polling, grabbing, the connection.
    void shutDown();

private:
    // Destroyed in reverse order: the image saver, the recorder and the file access before the device.
    bool m_isGige;
    std::unique_ptr<DeviceBase> m_device;
    std::unique_ptr<FeatureBase> m_feature;
    std::unique_ptr<FileAccessBase> m_fileAccess;
    std::unique_ptr<VideoRecorder> m_videoRecorder;
    std::unique_ptr<ImageSave> m_imageSaver;
};
