// Grabbing of a GigE camera: the stream channel, the packet size found once per device, the host library's and the
// camera's acquisition, and the acquisition thread that copies each image into a buffer of the device base's pool.
#include "DeviceInstance/GigeDevice/GigeDevice.h"

#include <algorithm>
#include <chrono>
#include <future>

#include <spdlog/spdlog.h>

#include "DeviceInstance/GigeDevice/GigeStatus.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamProcess.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamState.h"
#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"
#include "Feature/FeatureBase.h"

namespace {

constexpr uint32_t kFallbackPacketSize = 1500;
constexpr uint32_t kStopWaitMs = 3000;
constexpr auto kReportInterval = std::chrono::milliseconds(1001);

bool failed(uint32_t gevStatus)
{
    return (gevStatus & 0xFFFFu) != 0;
}

uint16_t lowStatus(uint32_t gevStatus)
{
    return static_cast<uint16_t>(gevStatus & 0xFFFFu);
}

// A feature limit as the search's 16-bit bound (out of range: 0, which the search reads as its default).
uint16_t searchBound(int64_t value)
{
    return value > 0 && value <= 0xFFFF ? static_cast<uint16_t>(value) : 0;
}

} // namespace

uint32_t GigeDevice::startGrabbing(FeatureBase* feature)
{
    if (!m_isAcquisitionStopped) {
        spdlog::info("func:{}, m_isAcquisitionStopped={}", __func__, m_isAcquisitionStopped.load());
        return ZV_OK;
    }
    if (feature == nullptr || !m_isConnected)
        return ZV_E_STATE;
    m_pFeature = feature;
    if (!waitAcquisitionEnd(kStopWaitMs) || !waitOutputEnd(kStopWaitMs)) {
        spdlog::error("func:{}, the previous acquisition has not ended", __func__);
        return ZV_E_CALLORDER;
    }
    if (const uint32_t ret = setStreamChannelStatus(true); ret != ZV_OK)
        return ret;
    clearInnerFrameQueue();
    if (const uint32_t ret = findMaxPacketSize(feature); ret != ZV_OK)
        return ret;
    ZV_XML_INTVALUE payload{};
    if (const uint32_t ret = feature->getIntValue("PayloadSize", &payload); ret != ZV_OK) {
        spdlog::error("func:{}, read PayloadSize failed", __func__);
        return ret;
    }
    if (payload.nCurValue <= 0 || payload.nCurValue > INT32_MAX) {
        spdlog::error("func:{}, read PayloadSize failed", __func__);
        return ZV_E_UNKNOWN;
    }
    m_payloadSize = static_cast<uint32_t>(payload.nCurValue);
    if (const uint32_t ret = startGrabbingSub(feature, m_payloadSize); ret != ZV_OK)
        return ret;
    m_receivedFrames = 0;
    m_geometryDropped = 0;
    m_tickHz = readTickFrequency();
    m_isAcquisitionStopped = false;
    m_acqFuture = std::async(std::launch::async, &GigeDevice::acquireImgLoop, this);
    if (isUsingImgOutputCB())
        startOutputImgLoop();
    return ZV_OK;
}

// The camera's timestamp ticks per second as the frame records carry it (0: unknown, saturated above 32 bits).
uint32_t GigeDevice::readTickFrequency() const
{
    double nsPerTick = 0;
    if (failed(GEVGetTimeOneTick(m_cameraId, &nsPerTick)) || nsPerTick <= 0)
        return 0;
    const double hz = 1e9 / nsPerTick + 0.5;
    return hz >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(hz);
}

uint32_t GigeDevice::setStreamChannelStatus(bool open)
{
    spdlog::debug("func:{}, isOpen={} ", __func__, open);
    if (!open) {
        const uint32_t status = GEVCloseStreamChannel(m_cameraId);
        if (failed(status)) {
            spdlog::error("func:{}, GEVCloseStreamChannel error:{} ", __func__, gigeStatusName(status));
            return loc_transformToZvError(status);
        }
        m_isStreamChannelOpen = false;
        return ZV_OK;
    }
    if (!m_isStreamChannelOpen) {
        const uint32_t status = GEVOpenStreamChannel(m_cameraId, m_connection.AdapterIP, m_connection.stream_port, 0);
        if (failed(status)) {
            spdlog::error("func:{}, GEVOpenStreamChannel error: {}", __func__, gigeStatusName(status));
            stopGrabbing();
            return loc_transformToZvError(status);
        }
        m_isStreamChannelOpen = true;
        return ZV_OK;
    }
    // Still open from an earlier start: the camera was pointed away from it when grabbing stopped.
    if (isMonitor())
        return ZV_OK; // the controlling application points the camera
    uint16_t port = 0;
    if (const uint32_t status = GEVGetStreamPort(m_cameraId, &port); failed(status))
        return loc_transformToZvError(status);
    return setHostPort(port, __func__, "set GevSCPHostPort failed");
}

uint32_t GigeDevice::setHostPort(uint16_t port, const char* func, const char* failText)
{
    _ZV_XML_ACCESS_MODE_ mode = AM_NI;
    const bool described = m_pFeature != nullptr && m_pFeature->getNodeAccessMode("GevSCPHostPort", &mode) == ZV_OK &&
                           mode != AM_NI;
    if (!described) {
        // The standard feature stands for the low half of the first stream channel's port register.
        uint32_t scp = 0;
        uint32_t status = GEVReadRegister(m_cameraId, zv::gige::bootstrap::Scp0, 1, &scp);
        if (!failed(status)) {
            scp = (scp & 0xFFFF0000u) | port;
            status = GEVWriteRegister(m_cameraId, zv::gige::bootstrap::Scp0, 1, &scp);
        }
        if (failed(status)) {
            spdlog::error("func:{}, {} (register 0x{:04x}: {})", func, failText, zv::gige::bootstrap::Scp0,
                          gigeStatusName(status));
            return loc_transformToZvError(status);
        }
        return ZV_OK;
    }
    if (mode == AM_RO)
        m_pFeature->setIntValue("TLParamsLocked", 0);
    if (const uint32_t ret = m_pFeature->setIntValue("GevSCPHostPort", port); ret != ZV_OK) {
        spdlog::error("func:{}, {}", func, failText);
        return ret;
    }
    return ZV_OK;
}

// A feature that the transport parameter lock made read-only is unlocked (TLParamsLocked 0) before it is written.
uint32_t GigeDevice::unlockIfReadOnly(FeatureBase* feature, const char* name, const char* func, const char* failText)
{
    _ZV_XML_ACCESS_MODE_ mode = AM_NI;
    if (feature->getNodeAccessMode(name, &mode) != ZV_OK) {
        // A description without the feature has nothing to unlock (its register is written directly).
        spdlog::debug("func:{}, {}", func, failText);
        return ZV_OK;
    }
    if (mode == AM_RO)
        feature->setIntValue("TLParamsLocked", 0);
    return ZV_OK;
}

uint32_t GigeDevice::findMaxPacketSize(FeatureBase* feature)
{
    if (m_packetSize != 0 || isMonitor())
        return ZV_OK; // searched at an earlier start of this connection, or not ours to set
    ZV_XML_INTVALUE packetSize{};
    if (feature->getIntValue("GevSCPSPacketSize", &packetSize) != ZV_OK) {
        spdlog::info("func:{}, getIntValue GevSCPSPacketSize failed", __func__);
        return ZV_OK;
    }
    const uint16_t step = packetSize.nInc == 1 ? 4 : searchBound(packetSize.nInc);
    uint32_t size = 0;
    const uint32_t status = GEVTestFindMaxPacketSize(m_cameraId, &size, searchBound(packetSize.nMin),
                                                     searchBound(packetSize.nMax), step);
    // No size that worked is no better than a failed search.
    if (status != 0 || size == 0)
        return setPacketSizeFallback(feature, status);
    spdlog::info("func:{}, m_cameraId={}, Find maximal packet size: {}", __func__, m_cameraId.load(), size);
    m_packetSize = size;
    const uint32_t setRet = feature->setIntValue("GevSCPSPacketSize", size);
    const uint32_t reopenRet = reopenStreamChannel();
    return setRet != ZV_OK ? setRet : reopenRet;
}

uint32_t GigeDevice::setPacketSizeFallback(FeatureBase* feature, uint32_t searchStatus)
{
    spdlog::warn("func:{}, m_cameraId={}, GEVTestFindMaxPacketSize error:{}", "findMaxPacketSize", m_cameraId.load(),
                 searchStatus);
    if (const uint32_t ret = setStreamChannelStatus(false); ret != ZV_OK)
        return ret;
    if (const uint32_t ret = unlockIfReadOnly(feature, "GevSCPHostPort", "findMaxPacketSize",
                                              "getNodeAccessMode GevSCPHostPort failed");
        ret != ZV_OK)
        return ret;
    if (feature->setIntValue("GevSCPSPacketSize", kFallbackPacketSize) == ZV_OK)
        m_packetSize = kFallbackPacketSize;
    return setStreamChannelStatus(true);
}

uint32_t GigeDevice::reopenStreamChannel()
{
    const uint32_t closeRet = setStreamChannelStatus(false);
    const uint32_t openRet = setStreamChannelStatus(true);
    return closeRet != ZV_OK ? closeRet : openRet;
}

uint32_t GigeDevice::readGeometry(FeatureBase* feature, uint32_t& width, uint32_t& height, uint32_t& pixelFormat)
{
    ZV_XML_INTVALUE value{};
    if (const uint32_t ret = feature->getIntValue("Width", &value); ret != ZV_OK) {
        spdlog::error("func:{}, getIntValue Width failed", "startGrabbingSub");
        return ret;
    }
    width = static_cast<uint32_t>(value.nCurValue);
    if (const uint32_t ret = feature->getIntValue("Height", &value); ret != ZV_OK) {
        spdlog::error("func:{}, getIntValue Height failed", "startGrabbingSub");
        return ret;
    }
    height = static_cast<uint32_t>(value.nCurValue);
    ZV_XML_ENUMVALUE format{};
    if (const uint32_t ret = feature->getEnumValue("PixelFormat", &format); ret != ZV_OK) {
        spdlog::error("func:{}, getEnumValue PixelFormat failed", "startGrabbingSub");
        return ret;
    }
    pixelFormat = format.nCurValue;
    ZV_XML_ENUMVALUE_STR trigger{};
    if (const uint32_t ret = feature->getEnumValueStr("TriggerMode", &trigger); ret != ZV_OK) {
        spdlog::error("func:{}, getEnumValueStr TriggerMode failed", "startGrabbingSub");
        return ret;
    }
    m_isTriggerModeOn = std::string(trigger.chCurValue) == "On";
    return ZV_OK;
}

uint32_t GigeDevice::startGrabbingSub(FeatureBase* feature, uint32_t payloadSize)
{
    uint32_t width = 0, height = 0, pixelFormat = 0;
    if (const uint32_t ret = readGeometry(feature, width, height, pixelFormat); ret != ZV_OK)
        return ret;
    if (const uint32_t ret = prepareGrabbing(width, height, pixelFormat, static_cast<int32_t>(payloadSize));
        ret != ZV_OK)
        return ret;
    if (const uint32_t ret = setPacketResendSub(); ret != ZV_OK)
        return ret;
    const uint32_t status = GEVAcquisitionStartEx(m_cameraId, 0, payloadSize, width, height, pixelFormat);
    if (failed(status)) {
        spdlog::error("func:{}, GEVAcquisitionStart error:{}", __func__, gigeStatusName(status));
        return loc_transformToZvError(status);
    }
    const uint32_t ret = startCameraAcquisition(feature);
    if (ret != ZV_OK)
        GEVAcquisitionStop(m_cameraId); // the grab thread must not outlive a failed start
    return ret;
}

uint32_t GigeDevice::startCameraAcquisition(FeatureBase* feature)
{
    if (isMonitor())
        return ZV_OK; // a monitor receives what the controlling application started
    _ZV_XML_ACCESS_MODE_ mode = AM_NI;
    if (const uint32_t ret = feature->getNodeAccessMode("AcquisitionStart", &mode); ret != ZV_OK) {
        spdlog::error("func:{}, getNodeAccessMode AcquisitionStart failed", "startGrabbingSub");
        return ret;
    }
    // Some cameras offer AcquisitionStart only once the transport parameters are locked.
    if (mode == AM_NA)
        feature->setIntValue("TLParamsLocked", 1);
    if (const uint32_t ret = feature->executeCommand("AcquisitionStart"); ret != ZV_OK) {
        spdlog::error("func:{}, executeCommand AcquisitionStart failed", "startGrabbingSub");
        return ret;
    }
    return ZV_OK;
}

bool GigeDevice::matchesExpectedGeometry(const IMAGE_INFO& image) const
{
    return image.width == expectedWidth() && image.height == expectedHeight() &&
           image.pixel_format == expectedPixelFormat();
}

void GigeDevice::queueImage(ImgBufferDesc* buffer, const IMAGE_INFO& image, float frameRate)
{
    ZV_FRAME_OUT_INFO frame{};
    frame.enPixelType = image.pixel_format;
    frame.nWidth = image.width;
    frame.nHeight = image.height;
    // The image's real size (packed formats take their share of a byte), never more than the buffer holds.
    const uint64_t imageBytes = image.width == 0xFFFFFFFFu
                                    ? image.data_length
                                    : gev::lineBytes(image.pixel_format, image.width) * image.height; // padding is not delivered
    frame.nFrameLen = static_cast<uint32_t>(std::min<uint64_t>(imageBytes != 0 ? imageBytes : m_payloadSize, m_payloadSize));
    frame.nFrameIndex = image.block_id;
    frame.fFrameRate = frameRate;
    frame.nOffsetX = image.offset_x;
    frame.nOffsetY = image.offset_y;
    frame.nLostPacket = image.missing_packets;
    frame.nReserved1 = image.resend_count;
    frame.nReserved2 = image.resent_received;
    frame.nBitsPerPixel = (image.pixel_format >> 16) & 0xFF;
    frame.nReserved3[0] = static_cast<uint32_t>(image.timestamp);
    frame.nReserved3[1] = static_cast<uint32_t>(image.timestamp >> 32);
    frame.nReserved3[2] = m_tickHz;
    if (queueFrame(buffer, frame))
        ++m_receivedFrames;
}

void GigeDevice::acquireImgLoop()
{
    using Clock = std::chrono::steady_clock;
    spdlog::debug("func:{}, start", __func__);
    float frameRate = 1.0f;
    uint64_t framesAtRate = 0;
    auto rateTime = Clock::now();
    auto lastReport = Clock::now() - kReportInterval;
    uint64_t droppedReported = 0;
    // A buffer that received no image is still free in the pool (its flags are clear); it is simply used again in
    // the next round.
    ImgBufferDesc* buffer = nullptr;
    while (!m_isAcquisitionStopped) {
        if (m_isDevOffline)
            break;
        if (buffer == nullptr && (buffer = getImgBuffer()) == nullptr) {
            spdlog::error("func:{}, getImgBuffer failed!", __func__);
            break;
        }
        IMAGE_INFO image{};
        // A whole image is handed over in memory rather than copied: the pool buffer takes the image's memory and
        // the host library the pool buffer's.
        uint8_t* data = buffer->data;
        const uint32_t status = gev::takeImage(m_cameraId, &image, data, static_cast<uint32_t>(buffer->size));
        if (data != buffer->data)
            replaceBufferData(buffer, data);
        const uint16_t result = lowStatus(status);
        const auto now = Clock::now();
        if ((result == 0 || result == GEV_STATUS_GRAB_ERROR) && matchesExpectedGeometry(image)) {
            queueImage(buffer, image, frameRate);
            buffer = nullptr;
            if (now - rateTime >= kReportInterval) {
                const double seconds = std::chrono::duration<double>(now - rateTime).count();
                frameRate = static_cast<float>(static_cast<double>(m_receivedFrames - framesAtRate) / seconds);
                framesAtRate = m_receivedFrames;
                rateTime = now;
            }
            continue;
        }
        if (result == 0 || result == GEV_STATUS_GRAB_ERROR || result == GEV_STATUS_DIFFERENT_IMAGE_HEADER) {
            // An image, but not of the geometry the pool and the application expect: dropped, and said so.
            ++m_geometryDropped;
            if (now - lastReport >= kReportInterval) {
                spdlog::warn("func:{}, dropped image {}: {}x{} 0x{:08x} instead of {}x{} 0x{:08x}, dropped={}", __func__,
                             image.block_id, image.width, image.height, image.pixel_format, expectedWidth(),
                             expectedHeight(), expectedPixelFormat(), m_geometryDropped.load());
                droppedReported = m_geometryDropped;
                lastReport = now;
            }
            continue;
        }
        if (now - lastReport >= kReportInterval) {
            printGevConnection();
            lastReport = now;
        }
    }
    if (m_geometryDropped != droppedReported)
        spdlog::warn("func:{}, images dropped for their geometry: {}", __func__, m_geometryDropped.load());
    spdlog::debug("func:{}, end", __func__);
}

uint32_t GigeDevice::stopGrabbing()
{
    if (m_isAcquisitionStopped) {
        spdlog::info("func:{}, m_isAcquisitionStopped={}", __func__, m_isAcquisitionStopped.load());
        return ZV_OK;
    }
    requestStop();
    // The thread notices the flag within one image wait; stopping goes on even if it does not.
    if (!waitAcquisitionEnd(kStopWaitMs))
        spdlog::error("func:{}, the acquisition thread did not end within {}ms", __func__, kStopWaitMs);
    const uint32_t status = GEVAcquisitionStop(m_cameraId);
    if (m_isDevOffline) {
        // A lost camera answers nothing: the host side has stopped, which is all a stop can do now (also when
        // it is called from the offline callback itself).
        spdlog::info("func:{}, m_isDevOffline={}, the camera is not told", __func__, m_isDevOffline.load());
        return ZV_OK;
    }
    if (failed(status)) {
        spdlog::error("func:{}, GEVAcquisitionStop error:{}", __func__, gigeStatusName(status));
        return loc_transformToZvError(status);
    }
    if (isMonitor())
        return ZV_OK; // the controlling application stops the camera
    if (m_pFeature == nullptr) {
        spdlog::error("func:{}, nullptr == m_pFeature", __func__);
        return ZV_E_STATE;
    }
    return stopCameraAcquisition();
}

uint32_t GigeDevice::stopCameraAcquisition()
{
    if (const uint32_t ret = m_pFeature->executeCommand("AcquisitionStop"); ret != ZV_OK) {
        spdlog::error("func:{}, executeCommand AcquisitionStop failed", "stopGrabbing");
        return ret;
    }
    return setHostPort(0, "stopGrabbing", "setIntValue GevSCPHostPort failed");
}
