/*
 * Supplies an in-process camera with no transport, and the Rig that plugs it into the library, so
 * the thread contract can run without hardware. FakeRig's constructor swaps the
 * DeviceProxyManager's transports for ones that enumerate nothing and build a RigDevice for any
 * device info; its destructor restores them, and create makes handles from hand-built info with a
 * fresh serial each time. RigDevice loads a fixed XML description on connect, serves register
 * reads and writes from a 256-byte array under a mutex, and runs its acquisition loop as an async
 * task while grabbing. A loss runs processOffline on a separate thread, which lose and the
 * destructor join. The static s_hold flag is shared by every RigDevice, so holding frames stops
 * frames on all cameras at once.
 */
#pragma once
// A camera without transport for the thread contract: its acquisition thread makes a frame every few milliseconds
// while grabbing, a loss is reported on a thread of its own, as a transport reports it.
#include <atomic>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "ContractCases.h"
#include "DeviceInstance/DeviceBase.h"
#include "DeviceProxy/DeviceProxy.h"
#include "DeviceProxy/DeviceProxyManager.h"

namespace threadtest {

// Width and a second feature on the same register: setting Width reports PayloadSize changed.
constexpr const char* kDescription = R"(<?xml version="1.0"?>
<RegisterDescription ModelName="Fake" VendorName="Zv" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0">
<Port Name="Device"/>
<Category Name="Root"><pFeature>Width</pFeature><pFeature>PayloadSize</pFeature><pFeature>TLParamsLocked</pFeature></Category>
<Integer Name="Width"><pValue>WidthReg</pValue><Min>8</Min><Max>4096</Max><Inc>8</Inc></Integer>
<Integer Name="PayloadSize"><pValue>WidthReg</pValue></Integer>
<IntReg Name="WidthReg"><Address>0x44</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<IntReg Name="TLParamsLocked"><Address>0x40</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
</RegisterDescription>
)";

class RigDevice : public DeviceBase {
public:
    // Each frame is 64 × 8 Mono8, so 512 bytes; the same product is the payload size given to
    // prepareGrabbing and the byte count each frame writes.
    static constexpr uint32_t kWidth = 64;
    static constexpr uint32_t kHeight = 8;
    // While set, the acquisition loop keeps waking every 5 ms and checking for a stop but takes no
    // buffer and queues no frame.
    static inline std::atomic<bool> s_hold{false};

    ~RigDevice() override
    {
        // Disconnecting first stops grabbing, so the acquisition task has ended before the workers
        // are stopped; the loss thread is joined last because processOffline runs on this object.
        disconnectDevice();
        stopWorkers(); // also waits for a running offline callback
        joinLoss();
    }

    uint32_t connectDevice(_ZV_ACCESS_MODE_) override
    {
        const size_t length = strlen(kDescription);
        // The buffer is kXmlPadding bytes longer than the description and zero-filled, so the text
        // is followed by zero bytes, and the length handed over includes that tail.
        auto xml = std::make_unique<unsigned char[]>(length + kXmlPadding);
        memset(xml.get(), 0, length + kXmlPadding);
        memcpy(xml.get(), kDescription, length);
        setXmlData(std::move(xml), static_cast<uint32_t>(length + kXmlPadding));
        // Clearing the offline flag lets a reconnect after lose() read and write registers and
        // acquire frames again.
        m_isDevOffline = false;
        m_isConnected = true;
        return ZV_OK;
    }
    uint32_t disconnectDevice() override
    {
        stopGrabbing();
        m_isConnected = false;
        return ZV_OK;
    }
    uint32_t startGrabbing(FeatureBase*) override
    {
        // A second start while grabbing is a no-op that reports success.
        if (isGrabbingStarted())
            return ZV_OK;
        if (const uint32_t ret = prepareGrabbing(kWidth, kHeight, ZV_PIXEL_MONO8, kWidth * kHeight); ret != ZV_OK)
            return ret;
        // Cleared before the task starts; otherwise acquire() would see the stop flag still set
        // and return at once.
        m_isAcquisitionStopped = false;
        m_acqFuture = std::async(std::launch::async, [this] { acquire(); });
        // The output loop only runs when frames go to an image callback.
        if (isUsingImgOutputCB())
            startOutputImgLoop();
        return ZV_OK;
    }
    uint32_t stopGrabbing() override
    {
        // Already stopped returns at once, so disconnect after a stop, or the destructor after a
        // disconnect, does no more work.
        if (m_isAcquisitionStopped)
            return ZV_OK;
        requestStop();
        // Waits with the largest timeout the parameter allows.
        waitAcquisitionEnd(std::numeric_limits<uint32_t>::max());
        return ZV_OK;
    }
    uint32_t readMemory(void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_) override
    {
        // An offline or disconnected device fails every access with ZV_E_UNKNOWN before touching
        // the lock.
        if (m_isDevOffline || !m_isConnected)
            return ZV_E_UNKNOWN;
        std::lock_guard<std::mutex> lock(m_regMutex);
        // The whole span must lie inside the 256 bytes: WidthReg at 0x44 with length 4 covers
        // bytes 68 to 71 and passes, while address 254 with length 4 ends at 258 and gets
        // ZV_E_PARAMETER.
        if (address < 0 || length < 0 || static_cast<size_t>(address + length) > m_registers.size())
            return ZV_E_PARAMETER;
        memcpy(buffer, m_registers.data() + address, static_cast<size_t>(length));
        return ZV_OK;
    }
    uint32_t writeMemory(const void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_) override
    {
        if (m_isDevOffline || !m_isConnected)
            return ZV_E_UNKNOWN;
        std::lock_guard<std::mutex> lock(m_regMutex);
        if (address < 0 || length < 0 || static_cast<size_t>(address + length) > m_registers.size())
            return ZV_E_PARAMETER;
        memcpy(m_registers.data() + address, buffer, static_cast<size_t>(length));
        return ZV_OK;
    }

    // The transport notices the loss on a thread of its own.
    void lose()
    {
        // Collects an earlier loss thread first, waiting for it if it is still running, so a later
        // loss can start a new report.
        joinLoss();
        std::lock_guard<std::mutex> lock(m_lossMutex);
        // Only true when another caller stored a thread between the join above and this lock.
        if (m_loss.joinable())
            return; // another loss report is on its way
        m_loss = std::thread([this] {
            { // starts once the thread object is stored
                // lose() holds m_lossMutex until the thread object is assigned to m_loss, so
                // taking it here keeps processOffline from starting before m_loss holds this
                // thread.
                std::lock_guard<std::mutex> stored(m_lossMutex);
            }
            processOffline();
        });
    }

private:
    // Joined outside the mutex: the thread passes through it once at its start.
    void joinLoss()
    {
        std::thread loss;
        {
            std::lock_guard<std::mutex> lock(m_lossMutex);
            // With no loss thread, the moved-out object is not joinable and nothing is joined.
            loss = std::move(m_loss);
        }
        if (loss.joinable())
            loss.join();
    }

    void acquire()
    {
        uint64_t index = 0;
        // The loop also ends by itself once the device is marked offline, so a loss stops frame
        // making without a stop request.
        while (!m_isAcquisitionStopped && !m_isDevOffline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (s_hold)
                continue;
            ImgBufferDesc* buffer = getImgBuffer();
            // With no free buffer this tick makes no frame and the index does not advance.
            if (!buffer)
                continue;
            // Each frame is filled with its index's low byte, so frame 300 is filled with 44.
            memset(buffer->data, static_cast<int>(index & 0xff), kWidth * kHeight);
            ZV_FRAME_OUT_INFO info{};
            info.enPixelType = ZV_PIXEL_MONO8;
            info.nWidth = kWidth;
            info.nHeight = kHeight;
            info.nFrameLen = kWidth * kHeight;
            info.nFrameIndex = index++;
            info.nBitsPerPixel = 8;
            queueFrame(buffer, info);
        }
    }

    std::mutex m_regMutex;
    // Starts as 256 zero bytes, covering TLParamsLocked at 0x40 and WidthReg at 0x44 from the
    // description.
    std::vector<unsigned char> m_registers = std::vector<unsigned char>(256);
    std::mutex m_lossMutex; // m_loss
    std::thread m_loss;
};

class FakeRig : public Rig {
public:
    FakeRig()
    {
        // The two enumeration functions add no devices; the factory builds a RigDevice whatever
        // the info says.
        DeviceProxyManager::instance().setTransports([](std::deque<ZV_DEVICE_INFO>&, uint16_t) {},
                                                     [](std::deque<ZV_DEVICE_INFO>&) {},
                                                     [](const ZV_DEVICE_INFO&) { return std::make_unique<RigDevice>(); });
    }
    ~FakeRig() override { DeviceProxyManager::instance().resetTransports(); }

    void* create() override
    {
        ZV_DEVICE_INFO info{};
        info.nTLayerType = ZV_TLAYER_GIGE;
        info.nAccessStatus = ZV_ACCESS_STATUS_AVAILABLE;
        snprintf(info.chModelName, sizeof info.chModelName, "Fake");
        // Serials run F1, F2, … and the atomic counter keeps them distinct when several threads
        // create handles at once.
        snprintf(info.chSerialNumber, sizeof info.chSerialNumber, "F%d", ++m_serial);
        void* h = nullptr;
        return ZV_CreateDevice(&h, &info) == ZV_OK ? h : nullptr;
    }
    uint32_t connect(void* h) override
    {
        const uint32_t ret = ZV_ConnectDevice(h, ZV_ACCESS_CONTROL);
        // The Width result is not checked; only the connect result is returned.
        if (ret == ZV_OK)
            ZV_XML_SetIntValue(h, "Width", 64);
        return ret;
    }
    // The handle is the DeviceProxy, and its device is the RigDevice made by the factory installed
    // in the constructor.
    void loseDevice(void* h) override { static_cast<RigDevice*>(static_cast<DeviceProxy*>(h)->device())->lose(); }
    void recoverDevice() override {}
    void provokeNodeChange(void* h) override
    {
        const bool toggle = !m_toggle.load();
        m_toggle = toggle;
        // Alternates Width between 72 and 64, both multiples of 8 inside the 8 to 4096 range the
        // description allows.
        ZV_XML_SetIntValue(h, "Width", toggle ? 72 : 64);
    }
    void holdFrames(void*, bool hold) override { RigDevice::s_hold = hold; }
    std::chrono::milliseconds lossLimit() const override { return 1000ms; }

private:
    std::atomic<int> m_serial{0};
    std::atomic<bool> m_toggle{false}; // the stress provokes changes from several threads
};

} // namespace threadtest
