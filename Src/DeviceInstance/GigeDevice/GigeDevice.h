#pragma once
// A GigE Vision camera behind the device base, over the GigE Vision host library: enumeration, connection with the
// description file, register and memory access, IP configuration, channel settings and the detection of a lost
// camera, and grabbing: the stream channel, the packet size search, and the acquisition thread that moves images
// from the host library into the device base's frame queue.
//
// While connected the device owns a host-library camera number (GigeCameraTable); the host library reports to the
// device through three callbacks that find it by that number.

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "zvcam/ZvCamApi.h"
#include "DeviceInstance/DeviceBase.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GEVLib.h"

class GigeDevice : public DeviceBase {
public:
    GigeDevice() = default;
    ~GigeDevice() override;

    // Appends one record per camera discovered on all adapters within timeoutMs.
    static void enumDevice(std::deque<ZV_DEVICE_INFO>& list, uint16_t timeoutMs);
    // The record of one discovered camera.
    static ZV_DEVICE_INFO toDeviceInfo(const DISCOVERY_DEVICE& found);
    // nAccessStatus of a discovery device status.
    static uint32_t accessStatusOf(uint8_t deviceStatus);

    uint32_t connectDevice(_ZV_ACCESS_MODE_ mode) override;
    uint32_t disconnectDevice() override;
    uint32_t startGrabbing(FeatureBase* feature) override;
    uint32_t stopGrabbing() override;
    uint32_t readMemory(void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_ port) override;
    uint32_t writeMemory(const void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_ port) override;

    // IP configuration; addresses in host order.
    static bool isNetConfigValid(uint32_t ip, uint32_t mask, uint32_t gateway);
    uint32_t gigeForceIp(uint32_t ip, uint32_t mask, uint32_t gateway);
    uint32_t setIpConfig(_ZV_IP_CFG_TYPE_ type, uint32_t ip, uint32_t mask, uint32_t gateway);
    // Opens the camera at a new address with exclusive access and without a description file (for setIpConfig).
    uint32_t connectDeviceForIpConfig(uint32_t ip, uint32_t mask, uint32_t gateway);

    // Settings of the open camera.
    uint32_t setHeartbeatTimeout(uint32_t ms);
    uint32_t setFilterDriver(bool enable);
    uint32_t getFilterDriver(bool* enabled);
    uint32_t setPacketResend(bool enable, uint8_t percent, uint16_t timeoutMs);
    uint32_t getPacketResend(bool* enable, uint8_t* percent, uint16_t* timeoutMs);
    // Packets the resend logic may request per frame: percent of the packets one payload needs.
    static uint32_t resendPacketCount(uint32_t payloadSize, uint32_t packetSize, uint8_t percent);
    // The host-library log mask for the process log level.
    static uint8_t gevLogMask(int spdlogLevel);
    void setLogLevel();
    void printGevConnection();

    uint8_t cameraId() const { return m_cameraId; }

    // Also waits for the host library's callbacks on this device and for the lost-camera check.
    void waitCallbacksIdle() override;

    // The application's event callback (message channel events, called on the host library's message thread).
    uint32_t registerEventCallBack(ZV_EVENT_CALLBACK cb, void* user);

    // Host-library callbacks.
    static void loc_ctrl_channel_cb(uint8_t cam_nr, const char* text, uint32_t level);
    static void loc_msg_channel_cb(uint8_t cam_nr, MESSAGECHANNEL_PARAMETER parameter);
    static void loc_mem_read_write_cb(uint8_t cam_nr, uint32_t percent);

protected:
    // A first heartbeat failure: offline only when no packet or transfer has come through for a while and the
    // camera does not answer either (one missed heartbeat is no lost camera, grabbing or not).
    void processCCPLostEvent();
    uint32_t setPacketResendSub();

    // Grabbing. The stream channel is opened at the first start and stays open until disconnectDevice.
    uint32_t setStreamChannelStatus(bool open);
    // Once per connection: the largest packet size the path passes (1500 when the search fails).
    uint32_t findMaxPacketSize(FeatureBase* feature);
    // Expected geometry, resend settings, host acquisition and the camera's AcquisitionStart.
    uint32_t startGrabbingSub(FeatureBase* feature, uint32_t payloadSize);
    // The acquisition thread: images from the host library into the frame queue until stopped or offline.
    void acquireImgLoop();

    uint32_t m_packetSize = 0;
    uint32_t m_payloadSize = 0;
    std::atomic<bool> m_isTriggerModeOn{false};

private:
    uint32_t assignCameraId(uint8_t& id);
    void releaseCameraId();
    bool createConnectionInfo(CONNECTION& connection) const;
    uint32_t getXmlData();
    void adaptXmlData();
    void setImageWaitTimeout();
    uint32_t readBlock(void* buffer, uint32_t address, uint32_t length);
    uint32_t writeWords(uint32_t address, uint32_t size, const void* bytes);
    uint32_t checkAccess(const void* buffer, long address, long length, const char* func) const;
    void lostCameraCheck();
    void dropLostCameraCheck();
    void joinLostCameraCheck();
    std::string devName() const;
    // Grabbing helpers (GigeGrabbing.cpp).
    uint32_t setPacketSizeFallback(FeatureBase* feature, uint32_t searchStatus);
    uint32_t reopenStreamChannel();
    uint32_t unlockIfReadOnly(FeatureBase* feature, const char* name, const char* func, const char* failText);
    uint32_t readGeometry(FeatureBase* feature, uint32_t& width, uint32_t& height, uint32_t& pixelFormat);
    uint32_t startCameraAcquisition(FeatureBase* feature);
    uint32_t stopCameraAcquisition();
    // The camera's stream destination port: GevSCPHostPort, or its bootstrap register where the description lacks it.
    uint32_t setHostPort(uint16_t port, const char* func, const char* failText);
    bool isMonitor() const { return m_controlMode == GEV_CONTROL_OPEN; }
    uint32_t readTickFrequency() const;
    void enableResendByDefault();
    bool matchesExpectedGeometry(const IMAGE_INFO& image) const;
    void queueImage(ImgBufferDesc* buffer, const IMAGE_INFO& image, float frameRate);

    std::atomic<uint8_t> m_cameraId{0};
    bool m_filterDriverEnabled = false;
    std::mutex m_checkMutex; // guards the pending check and its thread id
    std::shared_future<void> m_lostCheck;
    std::thread::id m_lostCheckThread;
    std::atomic<bool> m_stopLostCheck{false};
    CONNECTION m_connection{};
    uint8_t m_resendPercent = 100;
    uint16_t m_resendTimeout = 200;
    uint8_t m_controlMode = GEV_CONTROL_EXCLUSIVE; // of the current connection
    uint32_t m_tickHz = 0;                         // timestamp ticks per second, read at each start

    FeatureBase* m_pFeature = nullptr; // of the running acquisition; not owned
    bool m_isStreamChannelOpen = false;
    void deliverEvent(const MESSAGECHANNEL_PARAMETER& event);
    std::mutex m_eventMutex; // guards the event callback and its user pointer
    ZV_EVENT_CALLBACK m_eventCb = nullptr;
    void* m_eventUser = nullptr;
    CallbackGate m_eventGate;
    std::atomic<uint64_t> m_receivedFrames{0};   // frames queued since the last start
    std::atomic<uint64_t> m_geometryDropped{0};  // images dropped since the last start: geometry differed
};
