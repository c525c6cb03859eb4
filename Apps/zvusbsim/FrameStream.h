#pragma once
// The camera's bulk stream: frames of a leader block followed by raw pixel blocks or line packets, paced at a frame
// rate. The host reads it in transfers of any size; the stream stays continuous across transfer boundaries.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zvusbsim {

using Clock = std::chrono::steady_clock;

struct StreamSettings {
    uint16_t width = 1280;
    uint16_t height = 1024;
    uint8_t bytesPerPixel = 1;
    bool lineMode = false;         // line packets (fixed 1000 x 1000) instead of raw pixel blocks
    double framesPerSecond = 30;   // 0: as fast as the host reads
    uint32_t leaderBlockCount = 0; // announced in the leader; 0: the frame's real number of data blocks
};

// The value of image byte `offset` of frame `frameId` in raw mode (also the pixel value of line-packet frames at
// offset y * 1000 + x). Every 4096-byte block differs from its neighbours, so a misplaced block shows.
inline uint8_t patternByte(uint32_t frameId, size_t offset)
{
    return static_cast<uint8_t>(offset + (offset >> 8) * 3 + (offset >> 12) * 5 + frameId * 29);
}

// Words 0 and 6 of the info packet of a line-packet frame.
inline uint32_t lineInfoWord0(uint32_t frameId) { return 0x1F000000u | frameId; }
inline uint32_t lineInfoWord6(uint32_t frameId) { return frameId * 3u + 6u; }

struct StreamStats {
    uint64_t framesStarted = 0; // leaders sent
    uint64_t framesSkipped = 0; // frames the host was too late for (dropped before their leader went out)
    uint64_t bytesSent = 0;
};

class FrameStream {
public:
    explicit FrameStream(const StreamSettings& settings);

    // Starts (or restarts) the stream at a frame boundary: the next bytes are a leader, due at once, after
    // `partial` bytes of a block that a stop cut short (pixel data of the previous frame).
    void start(Clock::time_point now, size_t partial = 0);
    void stop() { m_running = false; }
    bool running() const { return m_running; }

    // Copies exactly `length` bytes when that many are due by `now` and returns length; otherwise copies nothing
    // and returns 0 (a transfer is only completed full, as the camera never ends one early).
    size_t read(uint8_t* out, size_t length, Clock::time_point now);
    // Bytes due by `now`, at most `limit`.
    size_t available(Clock::time_point now, size_t limit);

    void setSettings(const StreamSettings& settings); // takes effect at the next frame
    const StreamSettings& settings() const { return m_settings; } // of the frame being sent
    const StreamSettings& pending() const { return m_pending; }   // of the next frame
    const StreamStats& stats() const { return m_stats; }
    uint32_t nextFrameId() const { return m_frameId; }
    size_t frameBytes() const { return m_frameBytes; } // leader included

private:
    void beginFrame(Clock::time_point now);
    void buildLineFrame();
    void copyFrameBytes(uint8_t* out, size_t offset, size_t length) const;
    Clock::duration period() const;

    StreamSettings m_settings;
    StreamSettings m_pending;
    bool m_running = false;
    uint32_t m_frameId = 1;       // id of the frame being sent (or next to be sent)
    size_t m_frameBytes = 0;      // bytes of the current frame, leader included
    size_t m_offset = 0;          // bytes of the current frame already sent; 0 means at a frame boundary
    size_t m_partialLeft = 0;     // bytes of a cut block still to go before the next leader
    Clock::time_point m_nextDue;  // when the frame at the boundary may start
    std::vector<uint8_t> m_leader;
    std::vector<uint8_t> m_lineFrame; // line-packet mode: the data blocks of the current frame
    StreamStats m_stats;
};

} // namespace zvusbsim
