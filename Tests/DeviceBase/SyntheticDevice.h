// SyntheticDevice: a DeviceBase whose acquisition thread produces frames on demand.
//
// produce(n) lets the thread make n more frames; each frame's bytes all hold the low byte of its frame index, so a
// consumer can tell whether a buffer was overwritten while it held it.
#pragma once

#include "DeviceInstance/DeviceBase.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class SyntheticDevice : public DeviceBase {
public:
    static constexpr uint32_t kWidth = 8;
    static constexpr uint32_t kHeight = 4;
    static constexpr uint32_t kPixelFormat = ZV_PIXEL_MONO8;
    static constexpr int32_t kPayload = kWidth * kHeight;

    ~SyntheticDevice() override;

    uint32_t connectDevice(_ZV_ACCESS_MODE_) override;
    uint32_t disconnectDevice() override;
    uint32_t startGrabbing(FeatureBase*) override;
    uint32_t stopGrabbing() override;
    uint32_t readMemory(void*, long, long, _ZV_PORT_DEVICE_TYPE_) override { return ZV_E_SUPPORT; }
    uint32_t writeMemory(const void*, long, long, _ZV_PORT_DEVICE_TYPE_) override { return ZV_E_SUPPORT; }

    // Lets the acquisition thread make n more frames (mismatch: with a wrong width, to be rejected).
    void produce(uint64_t n, bool mismatch = false);
    // Waits until every requested frame was handed over (or rejected); false on time-out.
    bool waitProduced(std::chrono::milliseconds limit = std::chrono::seconds(5));
    uint64_t rejected() const;
    // True when the acquisition thread ended within limitMs.
    bool acquisitionEnded(uint32_t limitMs) { return waitAcquisitionEnd(limitMs); }

    // Fills buffers directly, without the acquisition thread (for single-threaded tests).
    bool pushDirect(uint64_t index);
    // Marks grabbing as running without an acquisition thread.
    void setGrabbingFlag(bool running);
    void setConnectedFlag(bool connected) { m_isConnected = connected; }

    static bool contentMatches(const ZV_FRAME_OUT_INFO& f);

private:
    void acquisitionLoop();
    bool makeFrame(uint64_t index, bool mismatch);

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    uint64_t m_requested = 0;
    uint64_t m_done = 0;
    uint64_t m_rejected = 0;
    uint64_t m_nextIndex = 1;
    bool m_mismatch = false;
};
