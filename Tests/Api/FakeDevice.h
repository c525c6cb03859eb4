/*
 * Stands in for a camera behind the proxy so the C interface can be tested without hardware.
 * Connecting hands the base a fixed GenICam description over a 256-byte register array, so node
 * map features read and write those registers. Grabbing prepares the base's buffers for 64 by 8
 * Mono8 frames, and the test then calls pushFrame to queue frames that GetFrame or the image
 * callback deliver. The starts counter records only real grabbing starts. The destructor stops the
 * base's workers while the derived members still exist.
 */
#pragma once
// A device without transport for exercising the C interface: connection and grabbing only flip the device base's
// flags, frames are pushed by the test through the base's pool and queue, registers are a byte array.

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "DeviceInstance/DeviceBase.h"

class FakeDevice : public DeviceBase {
public:
    static constexpr uint32_t kWidth = 64;
    static constexpr uint32_t kHeight = 8;

    ~FakeDevice() override { stopWorkers(); }

    // A small description over the register array: Width at 0x44, TLParamsLocked at 0x40.
    static constexpr const char* kDescription = R"(<?xml version="1.0"?>
<RegisterDescription ModelName="Fake" VendorName="Zv" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0">
<Port Name="Device"/>
<Category Name="Root"><pFeature>Width</pFeature><pFeature>TLParamsLocked</pFeature></Category>
<Integer Name="Width"><pValue>WidthReg</pValue><Min>8</Min><Max>4096</Max><Inc>8</Inc></Integer>
<IntReg Name="WidthReg"><Address>0x44</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<IntReg Name="TLParamsLocked"><Address>0x40</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
</RegisterDescription>
)";

    uint32_t connectDevice(_ZV_ACCESS_MODE_) override
    {
        const size_t length = strlen(kDescription);
        // The buffer is kXmlPadding bytes longer than the text and zeroed, so the description ends
        // in NUL bytes; setXmlData receives the padded length.
        auto xml = std::make_unique<unsigned char[]>(length + kXmlPadding);
        memset(xml.get(), 0, length + kXmlPadding);
        memcpy(xml.get(), kDescription, length);
        setXmlData(std::move(xml), static_cast<uint32_t>(length + kXmlPadding));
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
        // Buffers are sized for one Mono8 frame of 64 × 8 = 512 bytes.
        const uint32_t ret = prepareGrabbing(kWidth, kHeight, ZV_PIXEL_MONO8, kWidth * kHeight);
        if (ret != ZV_OK)
            return ret;
        ++starts;
        m_isAcquisitionStopped = false;
        // The output loop runs only when a callback was registered; otherwise frames wait in the
        // queue for GetFrame.
        if (isUsingImgOutputCB())
            startOutputImgLoop();
        return ZV_OK;
    }
    uint32_t stopGrabbing() override
    {
        // Asks the base to stop, then waits on the output loop with 2000 as the limit, and always
        // returns ZV_OK.
        requestStop();
        waitOutputEnd(2000);
        return ZV_OK;
    }
    uint32_t readMemory(void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_) override
    {
        // With 256 registers, address 252 and length 4 fit, while 253 and length 4 are refused
        // with ZV_E_PARAMETER; the port is ignored.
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
        // Every frame byte is the low byte of the index, so index 300 gives bytes of 44.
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
