#pragma once
// A device without transport for exercising the C interface: connection and grabbing only flip the device base's
// flags, frames are pushed by the test through the base's pool and queue, registers are a byte array.

#include <atomic>
#include <cstring>
#include <vector>

#include "DeviceInstance/DeviceBase.h"

class FakeDevice : public DeviceBase {
public:
    static constexpr uint32_t kWidth = 64;
    static constexpr uint32_t kHeight = 8;

    ~FakeDevice() override { stopWorkers(); }

    uint32_t connectDevice(_ZV_ACCESS_MODE_) override
    {
        m_isConnected = true;
        return ZV_OK;
    }
    uint32_t disconnectDevice() override
    {
        m_isConnected = false;
        return ZV_OK;
    }
    uint32_t startGrabbing(FeatureBase*) override
    {
        if (isGrabbingStarted())
            return ZV_OK;
        const uint32_t ret = prepareGrabbing(kWidth, kHeight, ZV_PIXEL_MONO8, kWidth * kHeight);
        if (ret != ZV_OK)
            return ret;
        ++starts;
        m_isAcquisitionStopped = false;
        if (isUsingImgOutputCB())
            startOutputImgLoop();
        return ZV_OK;
    }
    uint32_t stopGrabbing() override
    {
        m_isAcquisitionStopped = true;
        waitOutputEnd(2000);
        return ZV_OK;
    }
    uint32_t readMemory(void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_) override
    {
        if (address < 0 || length < 0 || static_cast<size_t>(address + length) > registers.size())
            return ZV_E_PARAMETER;
        memcpy(buffer, registers.data() + address, static_cast<size_t>(length));
        return ZV_OK;
    }
    uint32_t writeMemory(const void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_) override
    {
        if (address < 0 || length < 0 || static_cast<size_t>(address + length) > registers.size())
            return ZV_E_PARAMETER;
        memcpy(registers.data() + address, buffer, static_cast<size_t>(length));
        return ZV_OK;
    }

    // Queues one frame whose first byte is index; false when no buffer was free or the frame was refused.
    bool pushFrame(uint64_t index)
    {
        ImgBufferDesc* buffer = getImgBuffer();
        if (!buffer)
            return false;
        memset(buffer->data, static_cast<int>(index & 0xff), kWidth * kHeight);
        ZV_FRAME_OUT_INFO info{};
        info.enPixelType = ZV_PIXEL_MONO8;
        info.nWidth = kWidth;
        info.nHeight = kHeight;
        info.nFrameLen = kWidth * kHeight;
        info.nFrameIndex = index;
        info.nBitsPerPixel = 8;
        return queueFrame(buffer, info);
    }

    std::atomic<int> starts{0};
    std::vector<unsigned char> registers = std::vector<unsigned char>(256);
};
