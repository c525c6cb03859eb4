/*
 * Collects one run's grab statistics. add is called once per frame to count frames, lost and
 * resent packets and gaps in block ids; progress may follow each add and prints at most every half
 * second; summaryText and summaryJson report the totals. Times run from the first frame to the
 * last one added, not to the moment of reporting.
 */
#include "GrabStats.h"

#include <fmt/format.h>

#include <cstdio>

namespace zvcam {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(500);

double secondsBetween(GrabStats::Clock::time_point from, GrabStats::Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

const std::pair<uint32_t, const char*> kPixelFormats[] = {
    {ZV_PIXEL_MONO8, "Mono8"},
    {ZV_PIXEL_MONO10_PACKED, "Mono10Packed"},
    {ZV_PIXEL_MONO12_PACKED, "Mono12Packed"},
    {ZV_PIXEL_MONO10, "Mono10"},
    {ZV_PIXEL_MONO12, "Mono12"},
    {ZV_PIXEL_MONO14, "Mono14"},
    {ZV_PIXEL_MONO16, "Mono16"},
    {ZV_PIXEL_MONO32, "Mono32"},
    {ZV_PIXEL_BAYER_GR8, "BayerGR8"},
    {ZV_PIXEL_BAYER_RG8, "BayerRG8"},
    {ZV_PIXEL_BAYER_BG8, "BayerBG8"},
    {ZV_PIXEL_RGB8, "RGB8"},
    {ZV_PIXEL_YUV422_8, "YUV422_8"},
};

} // namespace

std::string pixelFormatName(uint32_t pixelFormat)
{
    for (const auto& [code, name] : kPixelFormats)
        if (code == pixelFormat)
            return name;
    // Unknown codes print as 0x followed by eight zero-padded lowercase hex digits.
    return fmt::format("0x{:08x}", pixelFormat);
}

std::string geometryText(const ZV_FRAME_OUT_INFO& frame)
{
    return fmt::format("{}x{} {}", frame.nWidth, frame.nHeight, pixelFormatName(frame.enPixelType));
}

GrabStats::GrabStats(uint64_t target)
    : m_target(target), m_firstFrame(Clock::now()), m_lastFrame(m_firstFrame), m_lastProgress(m_firstFrame)
{
}

void GrabStats::add(const ZV_FRAME_OUT_INFO& frame)
{
    ++m_frames;
    m_last = frame;
    // The kept copy serves only geometry and pixel format, so it keeps no pointer into frame
    // memory.
    m_last.pBufAddr = nullptr;
    m_lastFrame = Clock::now();
    if (m_frames == 1) // rates count from the first frame, not from connecting
        m_firstFrame = m_lastProgress = m_lastFrame;
    m_lostPackets += frame.nLostPacket;
    m_resendRequested += frame.nReserved1;
    m_resendReceived += frame.nReserved2;
    // Block ids count up by one per frame the camera sent; a gap is frames dropped on the way or by the frame
    // queue while this run was busy. A smaller id (16-bit wrap, camera restart) starts counting anew.
    if (m_haveBlockId && frame.nFrameIndex > m_lastBlockId)
        m_skipped += frame.nFrameIndex - m_lastBlockId - 1;
    // For example ids 7 then 10 add 2 skipped frames, while 65535 then 0 adds none and counting
    // restarts from 0.
    m_haveBlockId = true;
    m_lastBlockId = frame.nFrameIndex;
}

void GrabStats::progress(const char* command)
{
    const Clock::time_point now = Clock::now();
    // Calls within 500 ms of the last report print nothing, so calling after every frame costs
    // little.
    if (now - m_lastProgress < kProgressInterval)
        return;
    const double interval = secondsBetween(m_lastProgress, now);
    // The rate covers only frames since the last report: 60 frames over 0.5 s print 120.0 fps.
    const double recent = interval > 0.0 ? double(m_frames - m_framesAtLastProgress) / interval : 0.0;
    std::fprintf(stderr, "zvcam %s: %llu/%llu frames, %.1f fps, lost packets %llu, resent packets %llu of %llu\n",
                 command, static_cast<unsigned long long>(m_frames), static_cast<unsigned long long>(m_target), recent,
                 static_cast<unsigned long long>(m_lostPackets), static_cast<unsigned long long>(m_resendReceived),
                 static_cast<unsigned long long>(m_resendRequested));
    m_lastProgress = now;
    m_framesAtLastProgress = m_frames;
}

double GrabStats::seconds() const
{
    // With no frames both times still hold the construction time, so this gives 0.
    return secondsBetween(m_firstFrame, m_lastFrame);
}

double GrabStats::rate() const
{
    // Intervals between frames: the first frame only starts the clock.
    const double s = seconds();
    // Ten frames with 0.9 s from first to last give 9 / 0.9 = 10 fps; a single frame gives 0.
    return m_frames > 1 && s > 0.0 ? double(m_frames - 1) / s : 0.0;
}

std::string GrabStats::summaryText() const
{
    return fmt::format("{} frames of {} in {:.2f} s ({:.1f} fps), lost packets {}, resent packets {} of {} requested, "
                       "frames skipped {}",
                       m_frames, geometryText(m_last), seconds(), rate(), m_lostPackets, m_resendReceived,
                       m_resendRequested, m_skipped);
}

nlohmann::json GrabStats::summaryJson() const
{
    // Width, height and pixel format come from the last frame added.
    return {{"frames", m_frames},
            {"width", m_last.nWidth},
            {"height", m_last.nHeight},
            {"pixelFormat", pixelFormatName(m_last.enPixelType)},
            {"seconds", seconds()},
            {"fps", rate()},
            {"lostPackets", m_lostPackets},
            {"resendRequested", m_resendRequested},
            {"resendReceived", m_resendReceived},
            {"framesSkipped", m_skipped}};
}

} // namespace zvcam
