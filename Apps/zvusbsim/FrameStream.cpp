/*
 * Produces the camera's bulk stream. Each frame is one leader block followed by data rounded up to
 * whole blocks: either a raw pattern image or a line-packet frame. Frames are paced at
 * framesPerSecond. read delivers a request only when available finds all of it due by now, and it
 * may cross frame boundaries. Settings from setSettings stay pending until beginFrame takes them
 * at a frame boundary. start optionally emits the tail of a cut block from the previous frame id
 * before the next leader. A host that falls too far behind has frames skipped.
 */
#include "FrameStream.h"

#include "DeviceInstance/Usb3Device/Wire/UsbStream.h"

#include <algorithm>
#include <cstring>

namespace zvusbsim {

namespace ws = zv::usb3::stream;

namespace {

// A host that falls behind finds the frames of about the last second (at least two) held for it; older ones are
// dropped before they are sent.
constexpr int MinBufferedFrames = 2;
// Sets the buffered window: at 30 fps beginFrame keeps max(2, 30) = 30 frames, and at 0.5 fps a 2
// s period gives 1 s / 2 s = 0, so 2.
constexpr auto BufferedTime = std::chrono::seconds(1);

// 0 stays 0, any n from 1 to BlockSize becomes one block, and BlockSize + 1 becomes two.
size_t roundUpToBlock(size_t n) { return (n + ws::BlockSize - 1) / ws::BlockSize * ws::BlockSize; }

size_t rawImageBytes(const StreamSettings& s)
{
    return static_cast<size_t>(s.width) * s.height * s.bytesPerPixel;
}

constexpr size_t InfoPayloadBytes = 32;
constexpr size_t SkipPayloadBytes = 8;

// Data bytes of a line-packet frame as buildLineFrame lays it out: info, skip, then one packet per line.
size_t lineDataBytes()
{
    // Sizes are counted in 16-bit words: each packet is its header plus half its payload bytes.
    // The sum is doubled back to bytes and rounded up to a block.
    const size_t words = (ws::PacketHeaderWords + InfoPayloadBytes / 2) + (ws::PacketHeaderWords + SkipPayloadBytes / 2) +
                         ws::LineHeight * (ws::PacketHeaderWords + ws::LineWidth / 2);
    return roundUpToBlock(2 * words);
}

// Gives the size of the data after the leader, for the settings passed in.
size_t dataBytes(const StreamSettings& s) { return s.lineMode ? lineDataBytes() : roundUpToBlock(rawImageBytes(s)); }

} // namespace

FrameStream::FrameStream(const StreamSettings& settings) : m_settings(settings), m_pending(settings)
{
    m_leader.resize(ws::BlockSize);
}

void FrameStream::setSettings(const StreamSettings& settings) { m_pending = settings; }

Clock::duration FrameStream::period() const
{
    // A non-positive frame rate gives a zero period: frames are unpaced and available reports
    // every request as due.
    if (m_pending.framesPerSecond <= 0)
        return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / m_pending.framesPerSecond));
}

void FrameStream::start(Clock::time_point now, size_t partial)
{
    m_running = true;
    m_offset = 0;
    // The partial count is taken modulo BlockSize, so BlockSize + 10 gives 10. The frame id is not
    // reset, and the next frame is due at once.
    m_partialLeft = partial % ws::BlockSize;
    m_nextDue = now;
}

void FrameStream::buildLineFrame()
{
    m_lineFrame.clear();
    uint8_t info[InfoPayloadBytes] = {};
    // The info payload first counts 0 to 7 in its eight words. Words 0 and 6 are then overwritten
    // with values derived from the frame id.
    for (size_t i = 0; i < sizeof info / 4; ++i)
        ws::writeLe32(info + 4 * i, static_cast<uint32_t>(i));
    ws::writeLe32(info + ws::InfoWord0Offset, lineInfoWord0(m_frameId));
    ws::writeLe32(info + ws::InfoWord6Offset, lineInfoWord6(m_frameId));
    ws::appendLinePacket(m_lineFrame, ws::Info, info, sizeof info);
    uint8_t filler[SkipPayloadBytes];
    std::memset(filler, 0xEE, sizeof filler);
    ws::appendLinePacket(m_lineFrame, ws::Skip, filler, sizeof filler);
    std::vector<uint8_t> row(ws::LineWidth);
    for (uint32_t y = 0; y < ws::LineHeight; ++y) {
        for (uint32_t x = 0; x < ws::LineWidth; ++x)
            row[x] = patternByte(m_frameId, static_cast<size_t>(y) * ws::LineWidth + x);
        // The first row is FirstLine, the last row is LastLine and every row between is Line.
        const uint8_t type = y == 0 ? ws::FirstLine : y + 1 == ws::LineHeight ? ws::LastLine : ws::Line;
        ws::appendLinePacket(m_lineFrame, type, row.data(), row.size());
    }
    ws::padToBlock(m_lineFrame);
}

void FrameStream::beginFrame(Clock::time_point now)
{
    const Clock::duration p = period();
    // When the schedule is more than the buffered window behind, whole periods are skipped so the
    // frame now started is less than buffered periods overdue. At 10 fps buffered is 10, and a
    // frame 1.25 s overdue gives late = 12 - 9 = 3. Three frame ids are skipped, and m_nextDue
    // moves 300 ms forward.
    const int buffered = p > Clock::duration::zero() ? std::max<int>(MinBufferedFrames, static_cast<int>(BufferedTime / p)) : 0;
    if (p > Clock::duration::zero() && now - m_nextDue > buffered * p) {
        const auto late = static_cast<uint64_t>((now - m_nextDue) / p) - static_cast<uint64_t>(buffered - 1);
        m_frameId += static_cast<uint32_t>(late);
        m_stats.framesSkipped += late;
        m_nextDue += static_cast<Clock::duration::rep>(late) * p;
    }
    m_nextDue += p;
    // Pending settings are taken only here, at a frame boundary, so a frame never mixes old and
    // new geometry.
    m_settings = m_pending;

    ws::Leader leader;
    leader.frameId = m_frameId;
    const size_t data = dataBytes(m_settings);
    if (m_settings.lineMode) {
        buildLineFrame();
        m_lineFrame.resize(data, 0); // the size announced is the size sent, whatever the layout
        leader.width = ws::LineWidth;
        leader.height = ws::LineHeight;
        leader.mode = ws::LineModeTag;
    } else {
        leader.width = m_settings.width;
        leader.height = m_settings.height;
        leader.mode = 0;
    }
    // A non-zero leaderBlockCount overrides the announced block count. The bytes sent still follow
    // dataBytes.
    leader.blockCount = m_settings.leaderBlockCount ? m_settings.leaderBlockCount
                                                    : static_cast<uint32_t>(data / ws::BlockSize);
    ws::packLeader(leader, m_leader.data());
    m_frameBytes = ws::BlockSize + data;
    ++m_stats.framesStarted;
}

// Returns how many of limit bytes could go out by now. The rest of a frame already started is
// never held back. Frames not yet started count one whole frame each per due time up to now, sized
// by the pending settings, and the sum is capped at limit.
size_t FrameStream::available(Clock::time_point now, size_t limit)
{
    if (!m_running)
        return 0;
    // Mid-frame with at least limit bytes left, the request is due at once.
    if (m_offset > 0 && m_frameBytes - m_offset >= limit)
        return limit;
    const Clock::duration p = period();
    if (p == Clock::duration::zero())
        return limit;
    // Before a frame starts, the cut-block bytes from start count first.
    size_t total = m_offset > 0 ? m_frameBytes - m_offset : m_partialLeft;
    const size_t nextFrame = ws::BlockSize + dataBytes(m_pending);
    for (Clock::time_point due = m_nextDue; due <= now && total < limit; due += p)
        total += nextFrame;
    return std::min(total, limit);
}

// Offsets below BlockSize come from the packed leader, and later offsets come from the frame data.
// In raw mode, bytes past rawImageBytes, the padding up to a whole block, are zero.
void FrameStream::copyFrameBytes(uint8_t* out, size_t offset, size_t length) const
{
    while (length > 0) {
        if (offset < ws::BlockSize) {
            const size_t n = std::min(length, ws::BlockSize - offset);
            std::memcpy(out, m_leader.data() + offset, n);
            out += n, offset += n, length -= n;
            continue;
        }
        const size_t data = offset - ws::BlockSize;
        if (m_settings.lineMode) {
            // The line frame was resized to the full data size in beginFrame, so any length up to
            // the end of the frame is in range.
            std::memcpy(out, m_lineFrame.data() + data, length);
            return;
        }
        const size_t image = rawImageBytes(m_settings);
        const size_t pixels = data < image ? std::min(length, image - data) : 0;
        for (size_t i = 0; i < pixels; ++i)
            out[i] = patternByte(m_frameId, data + i);
        std::memset(out + pixels, 0, length - pixels);
        return;
    }
}

// All or nothing: a request larger than what is due returns 0 and consumes nothing. A single read
// may finish one frame and begin the next.
size_t FrameStream::read(uint8_t* out, size_t length, Clock::time_point now)
{
    if (length == 0 || available(now, length) < length)
        return 0;
    size_t done = 0;
    while (done < length) {
        if (m_offset == 0 && m_partialLeft > 0) {
            const size_t n = std::min(length - done, m_partialLeft);
            for (size_t i = 0; i < n; ++i)
                out[done + i] = patternByte(m_frameId - 1, ws::BlockSize - m_partialLeft + i);
            done += n;
            m_partialLeft -= n;
            continue;
        }
        if (m_offset == 0)
            beginFrame(now);
        const size_t n = std::min(length - done, m_frameBytes - m_offset);
        copyFrameBytes(out + done, m_offset, n);
        done += n;
        m_offset += n;
        // The frame id advances only when every byte of the frame has gone out, so the next read
        // starts a new leader.
        if (m_offset == m_frameBytes) {
            m_offset = 0;
            ++m_frameId;
        }
    }
    m_stats.bytesSent += done;
    return done;
}

} // namespace zvusbsim
