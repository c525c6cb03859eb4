#pragma once
// Figures of a grabbing run: frames, rate, lost and resent packets, frames the run did not see; a progress line
// at most twice a second and the summary.
#include "zvcam/ZvCamApi.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace zvcam {

// "Mono8" and the like; "0x..." for a code without a name.
std::string pixelFormatName(uint32_t pixelFormat);
// "1280x1024 Mono8"
std::string geometryText(const ZV_FRAME_OUT_INFO& frame);

class GrabStats {
public:
    using Clock = std::chrono::steady_clock;

    explicit GrabStats(uint64_t target);

    void add(const ZV_FRAME_OUT_INFO& frame);
    // Writes "N/M frames, R fps, ..." to standard error when the last line is at least half a second old.
    void progress(const char* command);

    uint64_t frames() const { return m_frames; }
    uint64_t lostPackets() const { return m_lostPackets; }
    // From the first frame to the last one.
    double seconds() const;
    double rate() const;
    const ZV_FRAME_OUT_INFO& lastFrame() const { return m_last; }
    // "30 frames of 1280x1024 Mono8 in 1.02 s (29.4 fps), lost packets 0, resent packets 0 of 0 requested, frames
    // skipped 0"
    std::string summaryText() const;
    nlohmann::json summaryJson() const;

private:
    uint64_t m_target;
    ZV_FRAME_OUT_INFO m_last{}; // geometry of the latest frame; its buffer is not used
    uint64_t m_frames = 0;
    uint64_t m_lostPackets = 0;
    uint64_t m_resendRequested = 0; // nReserved1: packets marked for resend
    uint64_t m_resendReceived = 0;  // nReserved2: resent packets that arrived
    uint64_t m_skipped = 0;         // block ids between two delivered frames
    bool m_haveBlockId = false;
    uint64_t m_lastBlockId = 0;
    Clock::time_point m_firstFrame;
    Clock::time_point m_lastFrame;
    Clock::time_point m_lastProgress;
    uint64_t m_framesAtLastProgress = 0;
};

} // namespace zvcam
