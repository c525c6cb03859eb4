// Grabbing of a USB3 camera: image data width and transfer size from its features, the frame pool sized for the
// largest image, and the acquisition loop that copies each decoded frame into a pool buffer at once (the USB side
// reuses its buffer soon after).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>

#include <spdlog/spdlog.h>

#include "DeviceInstance/Usb3Device/CameraInfo.h"
#include "DeviceInstance/Usb3Device/ZvU3vApi.h"
#include "DeviceInstance/Usb3Device/ZvUsb3Device.h"
#include "DeviceInstance/Usb3Device/ZvUsb3PixelFormat.h"
#include "DeviceInstance/Usb3Device/ZvUsbManager.h"
#include "Feature/FeatureBase.h"
#include "Tools/ZvSdkConfig.h"

namespace {
// Number of frame buffers handed to SetBufferCount.
constexpr int kFrameBuffers = 3;
constexpr uint32_t kGetImageTimeoutMs = 1000;
} // namespace

uint32_t ZvUsb3Device::startGrabbing(FeatureBase* feature)
{
    // A second start while grabbing is a no-op returning success; m_isAcquisitionStopped is true
    // only while idle.
    if (!m_isAcquisitionStopped)
        return ZV_OK;
    if (!feature || !m_isConnected)
        return ZV_E_STATE;
    ZvUsbManager* manager = ZV_U3V_GetManager();

    ZV_XML_INTVALUE dataWidth{};
    uint32_t bytes = 0;
    // Bytes per pixel come from the data width. With no feature it assumes 12 bits in 2 bytes, and
    // a non-positive value gives 8 bits in 1 byte. Otherwise it rounds up, e.g. 10 bits gives (10
    // + 7) / 8 = 2, with widths over 64 capped at 64, i.e. 8 bytes.
    if (feature->getIntValue("IMAGE_DATA_WIDTH", &dataWidth) != ZV_OK) {
        m_imageDataWidth = 12;
        bytes = 2;
    } else if (dataWidth.nCurValue <= 0) {
        m_imageDataWidth = 8;
        bytes = 1;
    } else {
        m_imageDataWidth = static_cast<uint32_t>(std::min<int64_t>(dataWidth.nCurValue, 64));
        bytes = (m_imageDataWidth + 7) / 8;
    }
    manager->SetPixelSize(m_hDevice, static_cast<int>(bytes));

    // A configured count of at least 1 is used as is; only below 1 does the trigger mode choose
    // between 1 and 16.
    int32_t units = ZvSdkConfig::instance().getZvUsbTransferBufCount();
    if (units < 1) {
        ZV_XML_ENUMVALUE_STR trigger{};
        const uint32_t ret = feature->getEnumValueStr("TriggerMode", &trigger);
        spdlog::info("func:{}, getEnumValueStr TriggerMode ret=0x{:x}", __func__, ret);
        // A triggered camera sends single frames: small transfers return them without waiting for more bytes.
        units = ret == ZV_OK && std::strcmp(trigger.chCurValue, "On") == 0 ? 1 : 16;
    }
    manager->SetBufferCount(m_hDevice, kFrameBuffers, units);
    spdlog::info("func:{}, usbTransferBufCount={}", __func__, units);

    ZV_XML_INTVALUE width{};
    ZV_XML_INTVALUE height{};
    if (feature->getIntValue("Width", &width) != ZV_OK || feature->getIntValue("Height", &height) != ZV_OK) {
        spdlog::error("func:{}, getIntValue width or height failed.", __func__);
        return ZV_E_GENICAM;
    }
    // The pool buffer is sized for the largest image the camera allows, e.g. 2 bytes × 2448 × 2048
    // = 10,027,008. The INT32_MAX check keeps the cast to int32 below in range.
    const int64_t maxSize = static_cast<int64_t>(bytes) * width.nMax * height.nMax;
    const int64_t minSize = width.nCurValue * height.nCurValue;
    const uint32_t pixelFormat = usb3FrameFormat(0, m_imageDataWidth).pixelFormat;
    if (maxSize < minSize || maxSize > INT32_MAX || width.nCurValue <= 0 || height.nCurValue <= 0 ||
        prepareGrabbing(static_cast<uint32_t>(width.nCurValue), static_cast<uint32_t>(height.nCurValue), pixelFormat,
                        static_cast<int32_t>(maxSize)) != ZV_OK) {
        spdlog::error("func:{}, max_size < min_size || !this->setImgBufferSize(max_size).", __func__);
        return ZV_E_RESOURCE;
    }
    manager->SetWH(m_hDevice, static_cast<int>(width.nCurValue), static_cast<int>(height.nCurValue),
                   static_cast<int>(m_imageDataWidth));
    if (!manager->StartAcq(m_hDevice)) {
        spdlog::error("func:{}, ZV_U3V_GetManager()->StartAcq(m_hDevice) failed.", __func__);
        return ZV_E_USB;
    }
    // Cleared before the thread starts, because acquireImgLoop leaves at once while it is true.
    m_isAcquisitionStopped = false;
    m_acqFuture = std::async(std::launch::async, &ZvUsb3Device::acquireImgLoop, this);
    if (isUsingImgOutputCB())
        startOutputImgLoop();
    return ZV_OK;
}

void ZvUsb3Device::acquireImgLoop()
{
    using Clock = std::chrono::steady_clock;
    ZvUsbManager* manager = ZV_U3V_GetManager();
    uint64_t frameIndex = 0;
    uint64_t counted = 0;
    float frameRate = 0.0f;
    auto rateTime = Clock::now();
    ImgBufferDesc* buffer = nullptr;
    while (!m_isAcquisitionStopped && !m_isDevOffline) {
        // A buffer kept from a skipped or refused frame is reused; a new one is taken only after
        // the pool accepted the last.
        if (!buffer && !(buffer = getImgBuffer())) {
            spdlog::error("func:{}, getImgBuffer failed.", __func__);
            break;
        }
        CAMERA_INFO* frame = nullptr;
        if (!manager->CameraGetImage(m_hDevice, &frame, kGetImageTimeoutMs) || !frame) {
            if (!m_isAcquisitionStopped && !m_isDevOffline)
                spdlog::error("func:{}, ZV_U3V_GetManager()->CameraGetImage timeout", __func__);
            continue;
        }
        // A frame whose size differs from the prepared geometry is dropped, and the held buffer
        // stays for the next one.
        if (frame->nWidth != expectedWidth() || frame->nHeight != expectedHeight() || !frame->pData)
            continue; // another geometry than the pool and the application expect
        if (buffer->size < 0 || static_cast<uint64_t>(buffer->size) < frame->nDataLength) {
            spdlog::error("func:{}, ImgBufferSize changed.", __func__);
            break;
        }
        const ZvUsb3FrameFormat format = usb3FrameFormat(frame->nImageType, m_imageDataWidth);
        const uint64_t pixels = static_cast<uint64_t>(frame->nWidth) * frame->nHeight;
        // Never more than the frame holds nor the buffer takes.
        const uint64_t held = frame->nDataLength ? frame->nDataLength : pixels * frame->nPixelSize;
        const uint64_t dataBytes =
            std::min({pixels * format.bytesPerPixel, held, static_cast<uint64_t>(buffer->size)});
        std::memcpy(buffer->data, frame->pData, dataBytes);

        ++counted;
        const auto now = Clock::now();
        const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - rateTime).count();
        // The rate is recomputed once more than a second has passed, e.g. 45 frames over 1500 ms
        // gives 30 fps. Between updates each frame reports the last rate, 0 until the first second
        // is over.
        if (elapsedMs > 1000) {
            frameRate = static_cast<float>(static_cast<double>(counted) / (static_cast<double>(elapsedMs) / 1000.0));
            counted = 0;
            rateTime = now;
        }
        ZV_FRAME_OUT_INFO info{};
        info.enPixelType = format.pixelFormat;
        info.nWidth = frame->nWidth;
        info.nHeight = frame->nHeight;
        info.nFrameLen = static_cast<uint32_t>(dataBytes);
        info.nFrameIndex = frameIndex++;
        info.fFrameRate = frameRate;
        info.nBitsPerPixel = format.bitsPerPixel;
        // When queueFrame refuses the frame, the same buffer is overwritten by the next frame.
        if (queueFrame(buffer, info))
            buffer = nullptr; // the pool owns it until the application returns it
    }
}

uint32_t ZvUsb3Device::stopGrabbing()
{
    if (m_isAcquisitionStopped)
        return ZV_OK;
    requestStop();
    ZvUsbManager* manager = ZV_U3V_GetManager();
    manager->InterruptGetImage(m_hDevice); // the loop may wait for an image a triggered camera never sends
    // Stopping acquisition frees the frames the loop copies from: it must have ended first.
    if (!waitAcquisitionEnd(kStopWaitMs)) {
        spdlog::error("func:{}, the acquisition thread did not end within {}ms", __func__, kStopWaitMs);
        // After the bounded wait fails it waits without limit, so StopAcq never runs while the
        // loop may still copy.
        waitAcquisitionEnd(std::numeric_limits<uint32_t>::max());
    }
    if (!manager->StopAcq(m_hDevice)) {
        spdlog::error("func:{}, ZV_U3V_GetManager()->StopAcq(m_hDevice) failed.", __func__);
        return ZV_E_USB;
    }
    return ZV_OK;
}
