/*
 * Tests drive VideoRecorder through start, write and stop, then inspect what reached disk: raw
 * streams byte for byte, and AVI files through their RIFF header fields (read with le32) and
 * through ffprobe/ffmpeg via Decoders. Each test gets a fresh fixture holding one recorder and a
 * folder named after the running test; a test may start and stop that recorder several times.
 * Frames built with levelFrame and levelOf carry a grey level per frame number and a darker top
 * quarter, so expectFrames can check both frame order and orientation after lossy JPEG. The
 * remaining tests cover refused parameters, call order, write and open failures, splitting into
 * numbered files, pool sizes and bursts that outrun the encoders.
 */
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Decoders.h"
#include "FileBytes.h"
#include "ImageOutput/AviWriter.h"
#include "ImageOutput/VideoRecorder.h"
#include "LogCapture.h"
#include "RecordingHelpers.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

class VideoRecorderTest : public ::testing::Test {
protected:
    // The folder name comes from the running test's name, so files written by different tests land
    // in different folders.
    void SetUp() override { m_dir = testFolder("rec_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())); }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    uint32_t record(const Bytes& frame)
    {
        // The frame is passed as a pointer and size into the caller's vector, so the vector must
        // outlive the write call.
        ZV_RECORD_FRAME_INFO info{frame.data(), static_cast<uint32_t>(frame.size())};
        return m_recorder.write(&info);
    }

    // Records the frames, retrying while the encoders are behind, and waits until all are written.
    void recordAll(const std::vector<Bytes>& frames)
    {
        for (const auto& f : frames) {
            uint32_t status;
            // Status is captured by reference, so after the wait ends it holds the first result
            // that was not ZV_E_NO_FREE_BUFFER, and the next assertion checks that result. An
            // ASSERT failing here only returns from recordAll, not from the calling test.
            ASSERT_TRUE(waitUntil([&] { return (status = record(f)) != ZV_E_NO_FREE_BUFFER; }, 5000ms));
            ASSERT_EQ(status, ZV_OK);
        }
        // Writing happens on the recorder's encoders after write returns, so the count of written
        // frames is polled until it matches the number of frames handed in.
        ASSERT_TRUE(waitUntil([&] { return m_recorder.framesWritten() == frames.size(); }, 10000ms))
            << m_recorder.framesWritten() << " of " << frames.size();
    }

    std::string m_dir;
    // A default-constructed recorder; tests reuse it across stop and a new start.
    VideoRecorder m_recorder;
};

// Grey level in the middle of the lower part of a decoded frame.
int sampleLevel(const Bytes& frame, uint32_t width, uint32_t height)
{
    // Samples row height*3/4 and the middle column, which lies below the darkened top quarter. For
    // 64x48 that is row 36, column 32, index 36*64+32 = 2336.
    return frame[(height * 3 / 4) * width + width / 2];
}

void expectFrames(const std::vector<std::string>& files, uint32_t width, uint32_t height, int count)
{
    // n runs across all files, so frame numbering carries on over split files and frame k of the
    // recording is compared with levelOf(k).
    int n = 0;
    for (const auto& file : files) {
        const auto video = Decoders::probeVideo(file);
        ASSERT_TRUE(video.has_value()) << file;
        EXPECT_EQ(video->codec, "mjpeg");
        EXPECT_EQ(video->width, width);
        EXPECT_EQ(video->height, height);
        if (video->frames == 0) {
            continue; // the file begun just after the last frame; ffmpeg decodes nothing from it
        }
        const auto frames = Decoders::decodeFrames(file, width, height);
        ASSERT_TRUE(frames.has_value()) << file;
        EXPECT_EQ(frames->size(), video->frames);
        for (const auto& f : *frames) {
            // The tolerance of 3 allows for JPEG loss; levels differ by at least 37 modulo 200,
            // e.g. levelOf(0) = 40 and levelOf(1) = 77, so swapped frames fail.
            EXPECT_NEAR(sampleLevel(f, width, height), levelOf(n), 3) << "frame " << n << " in " << file;
            // Element width/2 lies in row 0, which levelFrame set to level/4; a frame stored
            // upside down would show the full level here.
            EXPECT_NEAR(f[width / 2], levelOf(n) / 4, 3) << "top row of frame " << n;
            ++n;
        }
    }
    // The total over all files must equal the number recorded, so no frame may be lost or doubled
    // across a split.
    EXPECT_EQ(n, count);
}

// ---------------------------------------------------------------- raw stream

TEST_F(VideoRecorderTest, RawStreamStartsWithTheHeaderAndFirstLength)
{
    const std::string file = path("vga.raw");
    auto p = recordParam(ZV_PIXEL_MONO8, 640, 480, ZV_RECORD_FMT_RAW, file.c_str());
    p.bRawHeaderEnabled = true;
    ASSERT_EQ(m_recorder.start(&p), ZV_OK);
    const Bytes frame = levelFrame(640, 480, 9);
    ASSERT_EQ(record(frame), ZV_OK);
    ASSERT_EQ(m_recorder.stop(), ZV_OK);
    const Bytes bytes = readFileBytes(file);
    const Bytes head = {0x01, 0x08, 0x01, 0x08, 0x00, 0x01, 0x00, 0x00, 0x02, 0x80, 0x00,
                        0x00, 0x01, 0xE0, 0x00, 0x00, 0x09, 0xC4, 0x00, 0x04, 0xB0, 0x00};
    // With the header on, the file is the 22 bytes of head followed by the frame itself, with
    // nothing in between or after.
    ASSERT_EQ(bytes.size(), head.size() + frame.size());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 22), head);
    EXPECT_EQ(Bytes(bytes.begin() + 22, bytes.end()), frame);
}

TEST_F(VideoRecorderTest, RawStreamLengths)
{
    // One recorder is stopped and started again for each case, so a restart after stop is also
    // exercised.
    for (bool header : {true, false}) {
        const std::string file = path(header ? "h.raw" : "n.raw");
        auto p = recordParam(ZV_PIXEL_MONO8, 10, 10, ZV_RECORD_FMT_RAW, file.c_str());
        p.bRawHeaderEnabled = header;
        ASSERT_EQ(m_recorder.start(&p), ZV_OK);
        const Bytes a(100, 1), b(100, 2);
        ASSERT_EQ(record(a), ZV_OK);
        ASSERT_EQ(record(b), ZV_OK);
        ASSERT_EQ(m_recorder.stop(), ZV_OK);
        const Bytes bytes = readFileBytes(file);
        // Two frames with the header give 222 bytes, the same 22 extra bytes as for one frame in
        // the test above; without it the file is just the two frames.
        ASSERT_EQ(bytes.size(), header ? 18u + 4 + 200 : 200u);
        EXPECT_EQ(bytes.back(), 2);
        // The last 100 bytes are frame b, so index size-101 is the last byte of frame a; for 200
        // bytes that is index 99.
        EXPECT_EQ(bytes[bytes.size() - 101], 1);
    }
}

TEST_F(VideoRecorderTest, RawWriteErrorIsReported)
{
    // Writes to /dev/full fail with "no space left", which makes the recorder's raw write fail.
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "/dev/full not available";
    }
    LogCapture log;
    auto p = recordParam(ZV_PIXEL_MONO8, 64, 64, ZV_RECORD_FMT_RAW, "/dev/full");
    ASSERT_EQ(m_recorder.start(&p), ZV_OK);
    // Start still succeeds on /dev/full; the failure shows only when a frame is written, as
    // ZV_E_UNKNOWN plus a log line.
    EXPECT_EQ(record(Bytes(64 * 64, 3)), ZV_E_UNKNOWN);
    EXPECT_TRUE(log.contains("error func:writeRaw, std::ios_base::failure="));
    m_recorder.stop();
}

// ---------------------------------------------------------------- requests and call order

struct CheckCase {
    const char* name;
    // Each case spoils one field of an otherwise valid request; name becomes the suffix of the
    // test name.
    void (*spoil)(ZV_RECORD_PARAM&);
};

class RecorderChecks : public VideoRecorderTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(RecorderChecks, RefusedAsInvalidParameterAndStaysStopped)
{
    const std::string file = path("x.avi");
    auto p = recordParam(ZV_PIXEL_MONO8, 64, 48, ZV_RECORD_FMT_AVI, file.c_str());
    GetParam().spoil(p);
    EXPECT_EQ(m_recorder.start(&p), ZV_E_PARAMETER);
    // After a refused start the recorder is still stopped, so write fails and no file is created.
    EXPECT_EQ(record(Bytes(64 * 48)), ZV_E_UNKNOWN);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
}

// A path of 256 characters must be refused.
std::string g_longPath(256, 'a');

// Every listed case is expected to give ZV_E_PARAMETER; the last lambda turns each case name into
// the test name.
INSTANTIATE_TEST_SUITE_P(
    Requests, RecorderChecks,
    ::testing::Values(CheckCase{"NoPixelType", [](ZV_RECORD_PARAM& p) { p.enPixelType = 0; }},
                      CheckCase{"FormatZero", [](ZV_RECORD_PARAM& p) { p.enRecordFmtType = 0; }},
                      CheckCase{"FormatThree", [](ZV_RECORD_PARAM& p) { p.enRecordFmtType = 3; }},
                      CheckCase{"FrameRateZero", [](ZV_RECORD_PARAM& p) { p.fFrameRate = 0; }},
                      CheckCase{"NoBpp", [](ZV_RECORD_PARAM& p) { p.nBpp = 0; }},
                      CheckCase{"NoHeight", [](ZV_RECORD_PARAM& p) { p.nHeight = 0; }},
                      CheckCase{"NoWidth", [](ZV_RECORD_PARAM& p) { p.nWidth = 0; }},
                      CheckCase{"NoPath", [](ZV_RECORD_PARAM& p) { p.strFilePath = nullptr; }},
                      CheckCase{"EmptyPath", [](ZV_RECORD_PARAM& p) { p.strFilePath = ""; }},
                      CheckCase{"PathOf256", [](ZV_RECORD_PARAM& p) { p.strFilePath = g_longPath.c_str(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoRecorderTest, CallOrder)
{
    LogCapture log;
    // Stop on a recorder that was never started returns ZV_OK rather than an error.
    EXPECT_EQ(m_recorder.stop(), ZV_OK);
    EXPECT_EQ(record(Bytes(100)), ZV_E_UNKNOWN);
    EXPECT_TRUE(log.contains("error func:write, m_stopped=true"));
    ZV_RECORD_FRAME_INFO empty{nullptr, 100};
    // Null data gives ZV_E_PARAMETER even while stopped, so the argument check runs before the
    // state check that gave ZV_E_UNKNOWN above.
    EXPECT_EQ(m_recorder.write(&empty), ZV_E_PARAMETER);

    const std::string first = path("first.raw");
    const std::string second = path("second.raw");
    auto p = recordParam(ZV_PIXEL_MONO8, 10, 10, ZV_RECORD_FMT_RAW, first.c_str());
    ASSERT_EQ(m_recorder.start(&p), ZV_OK);
    auto q = recordParam(ZV_PIXEL_MONO8, 10, 10, ZV_RECORD_FMT_RAW, second.c_str());
    // A second start while recording is refused and leaves the first recording running, so the
    // frame below goes to first.raw.
    EXPECT_EQ(m_recorder.start(&q), ZV_E_CALLORDER);
    EXPECT_TRUE(log.contains("error func:start, m_stopped="));
    EXPECT_EQ(record(Bytes(100, 4)), ZV_OK);
    EXPECT_EQ(m_recorder.stop(), ZV_OK);
    // The raw header flag stays zero from recordParam's value initialisation, so the file holds
    // exactly the 100-byte frame.
    EXPECT_EQ(readFileBytes(first).size(), 100u);
    EXPECT_NE(access(second.c_str(), F_OK), 0);
}

TEST_F(VideoRecorderTest, FileCreationFailureKeepsItStopped)
{
    LogCapture log;
    // The subfolder does not exist, so creating the file fails for both AVI and raw, and each
    // start returns ZV_E_UNKNOWN.
    const std::string avi = path("missing/x.avi");
    auto p = recordParam(ZV_PIXEL_MONO8, 64, 48, ZV_RECORD_FMT_AVI, avi.c_str());
    EXPECT_EQ(m_recorder.start(&p), ZV_E_UNKNOWN);
    EXPECT_TRUE(log.contains("error func:createNewAviFile, AVI_open_output_file failed"));
    const std::string raw = path("missing/x.raw");
    p = recordParam(ZV_PIXEL_MONO8, 64, 48, ZV_RECORD_FMT_RAW, raw.c_str());
    EXPECT_EQ(m_recorder.start(&p), ZV_E_UNKNOWN);
    EXPECT_TRUE(log.contains("error func:startRaw, std::ios_base::failure="));
    // Neither failed start leaves the recorder running.
    EXPECT_EQ(record(Bytes(64 * 48)), ZV_E_UNKNOWN);
}

// ---------------------------------------------------------------- AVI recordings

TEST_F(VideoRecorderTest, AviHoldsEveryFrameInCallOrder)
{
    if (!Decoders::haveFfmpeg()) {
        GTEST_SKIP() << "ffprobe/ffmpeg (Debian package ffmpeg) not installed";
    }
    const std::string file = path("rec.avi");
    auto p = recordParam(ZV_PIXEL_MONO8, 64, 48, ZV_RECORD_FMT_AVI, file.c_str());
    ASSERT_EQ(m_recorder.start(&p), ZV_OK);
    std::vector<Bytes> frames;
    for (int i = 0; i < 24; ++i) {
        frames.push_back(levelFrame(64, 48, levelOf(i)));
    }
    recordAll(frames);
    ASSERT_EQ(m_recorder.stop(), ZV_OK);
    expectFrames({file}, 64, 48, 24);
    const Bytes bytes = readFileBytes(file);
    // In a standard AVI file, offset 48 is the total-frames field of the main header and offset 32
    // is microseconds per frame: 1000000 / 25 fps = 40000.
    EXPECT_EQ(le32(bytes, 48), 24u);
    EXPECT_EQ(le32(bytes, 32), 40000u);
}

TEST_F(VideoRecorderTest, ConvertedFramesOfAPaddedWidth)
{
    if (!Decoders::haveFfmpeg()) {
        GTEST_SKIP() << "ffprobe/ffmpeg (Debian package ffmpeg) not installed";
    }
    const std::string file = path("mono12.avi");
    auto p = recordParam(ZV_PIXEL_MONO12, 62, 30, ZV_RECORD_FMT_AVI, file.c_str());
    ASSERT_EQ(m_recorder.start(&p), ZV_OK);
    // With width 62, not a multiple of 4, the recorder is expected to set up 6 converters.
    EXPECT_EQ(m_recorder.converterCount(), 6u);
    std::vector<Bytes> frames;
    for (int i = 0; i < 10; ++i) {
        Bytes mono12;
        for (uint8_t v : levelFrame(62, 30, levelOf(i))) {
            // Each 8-bit level v becomes the 16-bit little-endian value v*16; e.g. 77 (0x4D) gives
            // bytes 0xD0, 0x04, i.e. 0x04D0 = 1232.
            mono12.push_back(static_cast<uint8_t>(v << 4));
            mono12.push_back(static_cast<uint8_t>(v >> 4));
        }
        frames.push_back(mono12);
    }
    recordAll(frames);
    // A Mono12 frame that is too short cannot be converted.
    EXPECT_EQ(record(Bytes(62 * 30)), ZV_E_SUPPORT);
    ASSERT_EQ(m_recorder.stop(), ZV_OK);
    expectFrames({file}, 62, 30, 10);
}

TEST_F(VideoRecorderTest, ShortMono8FrameIsRefused)
{
    const std::string file = path("short.avi");
    auto p = recordParam(ZV_PIXEL_MONO8, 64, 48, ZV_RECORD_FMT_AVI, file.c_str());
    ASSERT_EQ(m_recorder.start(&p), ZV_OK);
    // One byte short of 64*48 is refused as a parameter error, and nothing is written.
    EXPECT_EQ(record(Bytes(64 * 48 - 1)), ZV_E_PARAMETER);
    EXPECT_EQ(m_recorder.stop(), ZV_OK);
    EXPECT_EQ(m_recorder.framesWritten(), 0u);
}

TEST_F(VideoRecorderTest, LongRecordingIsSplitIntoNumberedFiles)
{
    if (!Decoders::haveFfmpeg()) {
        GTEST_SKIP() << "ffprobe/ffmpeg (Debian package ffmpeg) not installed";
    }
    const std::string file = path("split.avi");
    // Start the next file once a file holds more than 1200 bytes of frames (two or three small ones).
    m_recorder.setSplitMargin(0x7EFFF7F7 - 2048 - 1200);
    auto p = recordParam(ZV_PIXEL_MONO8, 64, 48, ZV_RECORD_FMT_AVI, file.c_str());
    ASSERT_EQ(m_recorder.start(&p), ZV_OK);
    std::vector<Bytes> frames;
    for (int i = 0; i < 12; ++i) {
        frames.push_back(levelFrame(64, 48, levelOf(i)));
    }
    recordAll(frames);
    ASSERT_EQ(m_recorder.stop(), ZV_OK);
    std::vector<std::string> files = {file};
    // Numbered files are collected from split_2.avi upward until the first missing number.
    for (int n = 2; access(path("split_" + std::to_string(n) + ".avi").c_str(), F_OK) == 0; ++n) {
        files.push_back(path("split_" + std::to_string(n) + ".avi"));
    }
    EXPECT_GE(files.size(), 3u);
    expectFrames(files, 64, 48, 12);
}

TEST_F(VideoRecorderTest, ShortPathGetsItsNumberAppended)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
    // Leaving room for a single byte, each frame pushes the recording into a new file, so two
    // frames yield abc, abc_2.avi and abc_3.avi.
    m_recorder.setSplitMargin(0x7EFFF7F7 - 2048 - 1);
    auto p = recordParam(ZV_PIXEL_MONO8, 64, 48, ZV_RECORD_FMT_AVI, "abc");
    ASSERT_EQ(m_recorder.start(&p), ZV_OK);
    recordAll({levelFrame(64, 48, 1), levelFrame(64, 48, 2)});
    EXPECT_EQ(m_recorder.stop(), ZV_OK);
    // A path without an .avi suffix is used as given for the first file, while the numbered files
    // get _N.avi appended.
    EXPECT_EQ(access("abc", F_OK), 0);
    EXPECT_EQ(access("abc_2.avi", F_OK), 0);
    EXPECT_EQ(access("abc_3.avi", F_OK), 0);
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(VideoRecorderTest, UnopenableNextFileStopsWritingAndStopReportsIt)
{
    LogCapture log;
    const std::string file = path("rec.avi");
    // The folder takes the name the recorder would open next, so continuing the recording after
    // the first frame fails.
    ASSERT_EQ(mkdir(path("rec_2.avi").c_str(), 0755), 0); // a folder where the next file should go
    m_recorder.setSplitMargin(0x7EFFF7F7 - 2048 - 1);
    auto p = recordParam(ZV_PIXEL_MONO8, 64, 48, ZV_RECORD_FMT_AVI, file.c_str());
    ASSERT_EQ(m_recorder.start(&p), ZV_OK);
    recordAll({levelFrame(64, 48, 1)});
    // The failure happens on the writer side after write has returned, so the test waits for the
    // log line rather than a status.
    ASSERT_TRUE(waitUntil([&] { return log.contains("no AVI file to continue in"); }, 5000ms));
    EXPECT_EQ(record(levelFrame(64, 48, 2)), ZV_OK); // accepted, but has nowhere to go
    // Stop reports the earlier failure, yet the first file is finished: one frame in its header
    // and a RIFF size at offset 4 equal to the file length minus 8.
    EXPECT_EQ(m_recorder.stop(), ZV_E_UNKNOWN);
    EXPECT_EQ(m_recorder.framesWritten(), 1u);
    const Bytes bytes = readFileBytes(file);
    ASSERT_GT(bytes.size(), 2048u);
    EXPECT_EQ(le32(bytes, 48), 1u);
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
}

TEST_F(VideoRecorderTest, PoolsFollowTheWidth)
{
    struct Case {
        uint16_t width;
        size_t converters;
        size_t buffers;
    };
    // A width of 1282 is expected to give 6 converters and 7 buffers, while 1280 gives 3 and 4;
    // both give 4 free images.
    for (const Case& c : {Case{1282, 6, 7}, Case{1280, 3, 4}}) {
        VideoRecorder recorder;
        const std::string file = path("pool.avi");
        auto p = recordParam(ZV_PIXEL_MONO8, c.width, 2, ZV_RECORD_FMT_AVI, file.c_str());
        ASSERT_EQ(recorder.start(&p), ZV_OK);
        EXPECT_EQ(recorder.converterCount(), c.converters) << c.width;
        EXPECT_EQ(recorder.freeImageCount(), 4u);
        EXPECT_EQ(recorder.freeBufferCount(), c.buffers);
        ASSERT_EQ(recorder.stop(), ZV_OK);
        // The same geometry again keeps the pools as they are.
        ASSERT_EQ(recorder.start(&p), ZV_OK);
        // On a restart with unchanged geometry, 3 converters are expected in both cases, while the
        // buffer count stays as it was.
        EXPECT_EQ(recorder.converterCount(), 3u);
        EXPECT_EQ(recorder.freeBufferCount(), c.buffers);
        ASSERT_EQ(recorder.stop(), ZV_OK);
    }
}

TEST_F(VideoRecorderTest, BurstBeyondTheFreeImagesIsRefusedNotBlocked)
{
    const std::string file = path("burst.avi");
    auto p = recordParam(ZV_PIXEL_MONO8, 2048, 2048, ZV_RECORD_FMT_AVI, file.c_str());
    ASSERT_EQ(m_recorder.start(&p), ZV_OK);
    Bytes frame(2048 * 2048);
    for (size_t i = 0; i < frame.size(); ++i) {
        // A busy pattern rather than one flat level, so each frame takes real encoding work.
        frame[i] = static_cast<uint8_t>(i * 7 + i / 2048);
    }
    int accepted = 0;
    int refused = 0;
    // Encoding a frame takes several times as long as taking one, so 16 calls in a row outrun the encoders.
    for (int i = 0; i < 16; ++i) {
        const uint32_t status = record(frame);
        ASSERT_TRUE(status == ZV_OK || status == ZV_E_NO_FREE_BUFFER) << std::hex << status;
        (status == ZV_OK ? accepted : refused)++;
    }
    // At least 4 frames, matching the 4 free images, must be taken, and at least one refused at
    // once with ZV_E_NO_FREE_BUFFER instead of waiting.
    EXPECT_GE(accepted, 4);
    EXPECT_GE(refused, 1);
    // Every accepted frame must still be written, however many were refused.
    ASSERT_TRUE(waitUntil([&] { return m_recorder.framesWritten() == static_cast<uint64_t>(accepted); }, 20000ms));
    EXPECT_EQ(m_recorder.stop(), ZV_OK);
}

// Colour frames give a colour MJPEG stream: ffprobe sees colour JPEGs, counts every accepted frame, and a decoded
// frame shows the frame's colours (red left half, blue right half) the right way round. Raw streams stay byte-exact.
TEST_F(VideoRecorderTest, ColourFramesGiveAColourStream)
{
    ASSERT_TRUE(Decoders::haveFfmpeg());
    constexpr uint16_t w = 64;
    constexpr uint16_t h = 48;
    struct Case {
        uint32_t format;
        Bytes frame;
    };
    Bytes rgb;
    Bytes bayer;
    Bytes yuyv;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const bool left = x < w / 2;
            rgb.insert(rgb.end(), {uint8_t(left ? 220 : 20), 20, uint8_t(left ? 20 : 220)});
            // Position in the 2x2 RG pattern: 0 is red, 3 is blue, 1 and 2 are green.
            const int site = (y % 2) * 2 + (x % 2); // RG: R, G / G, B
            bayer.push_back(site == 0 ? (left ? 220 : 20) : site == 3 ? (left ? 20 : 220) : 20);
        }
        for (uint32_t x = 0; x < w; x += 2) {
            // BT.601 video range of (220, 20, 20) and (20, 20, 220)
            const bool left = x < w / 2;
            // Each 4 bytes cover two pixels in Y, U, Y, V order, so the inner loop steps x by 2.
            yuyv.insert(yuyv.end(), {uint8_t(left ? 85 : 53), uint8_t(left ? 98 : 216), uint8_t(left ? 85 : 53),
                                     uint8_t(left ? 216 : 114)});
        }
    }
    // Each colour format records into the same path; each new start replaces the previous file.
    for (const Case& c : {Case{ZV_PIXEL_RGB8, rgb}, Case{ZV_PIXEL_BAYER_RG8, bayer}, Case{ZV_PIXEL_YUV422_8, yuyv}}) {
        const std::string file = path("colour.avi");
        auto p = recordParam(c.format, w, h, ZV_RECORD_FMT_AVI, file.c_str());
        ASSERT_EQ(m_recorder.start(&p), ZV_OK);
        int accepted = 0;
        for (int i = 0; i < 12; ++i) {
            uint32_t status;
            ASSERT_TRUE(waitUntil([&] { return (status = record(c.frame)) != ZV_E_NO_FREE_BUFFER; }, 10000ms));
            ASSERT_EQ(status, ZV_OK);
            ++accepted;
        }
        ASSERT_EQ(m_recorder.stop(), ZV_OK);
        const auto video = Decoders::probeVideo(file);
        ASSERT_TRUE(video.has_value());
        EXPECT_EQ(video->codec, "mjpeg");
        // A yuvj4 pixel format shows the stream holds colour JPEGs, where a grey stream would
        // report gray.
        EXPECT_NE(video->pixelFormat.find("yuvj4"), std::string::npos) << video->pixelFormat;
        EXPECT_EQ(video->frames, static_cast<uint64_t>(accepted));
        const auto frames = Decoders::decodeFramesRgb(file, w, h);
        ASSERT_TRUE(frames.has_value());
        ASSERT_EQ(frames->size(), static_cast<size_t>(accepted));
        const Bytes& f = frames->front();
        // Rows near the top, middle and bottom at columns 8 and w-8 catch red and blue swapped,
        // halves mirrored or rows shifted; the tolerance of 16 allows for JPEG colour loss.
        for (uint32_t y : {4u, h / 2u, h - 5u}) {
            const uint8_t* left = &f[3 * (y * w + 8)];
            const uint8_t* right = &f[3 * (y * w + w - 8)];
            EXPECT_NEAR(left[0], 220, 16) << std::hex << c.format << " row " << y;
            EXPECT_NEAR(left[2], 20, 16) << std::hex << c.format;
            EXPECT_NEAR(right[0], 20, 16) << std::hex << c.format;
            EXPECT_NEAR(right[2], 220, 16) << std::hex << c.format;
        }
    }
    // A grey recording stays grey.
    const std::string grey = path("grey.avi");
    auto p = recordParam(ZV_PIXEL_MONO8, w, h, ZV_RECORD_FMT_AVI, grey.c_str());
    ASSERT_EQ(m_recorder.start(&p), ZV_OK);
    recordAll({levelFrame(w, h, 100)});
    ASSERT_EQ(m_recorder.stop(), ZV_OK);
    const auto video = Decoders::probeVideo(grey);
    ASSERT_TRUE(video.has_value());
    // A Mono8 recording must stay a single-channel stream.
    EXPECT_EQ(video->pixelFormat, "gray");
}

// Stop writes every accepted frame before it returns: the caller need not wait for the encoders first.
TEST_F(VideoRecorderTest, StopWritesEveryAcceptedFrame)
{
    const std::string file = path("all.avi");
    auto p = recordParam(ZV_PIXEL_MONO8, 640, 480, ZV_RECORD_FMT_AVI, file.c_str());
    ASSERT_EQ(m_recorder.start(&p), ZV_OK);
    const Bytes frame = levelFrame(640, 480, 120);
    for (int i = 0; i < 100; ++i) {
        uint32_t status;
        ASSERT_TRUE(waitUntil([&] { return (status = record(frame)) != ZV_E_NO_FREE_BUFFER; }, 10000ms));
        ASSERT_EQ(status, ZV_OK);
    }
    ASSERT_EQ(m_recorder.stop(), ZV_OK);
    // Stop is called without waiting first, yet all 100 frames are counted and in the AVI header.
    EXPECT_EQ(m_recorder.framesWritten(), 100u);
    EXPECT_EQ(le32(readFileBytes(file), 48), 100u);
    // The next recording starts with every image free again.
    ASSERT_EQ(m_recorder.start(&p), ZV_OK);
    EXPECT_EQ(m_recorder.freeImageCount(), 4u);
    EXPECT_EQ(m_recorder.stop(), ZV_OK);
    // Starting again on the same path rewrites the file, so the empty second recording shows 0
    // frames.
    EXPECT_EQ(le32(readFileBytes(file), 48), 0u);
}

// A new geometry replaces the JPEG buffers instead of adding to them.
TEST_F(VideoRecorderTest, BuffersDoNotPileUpOverGeometryChanges)
{
    const std::string file = path("sizes.avi");
    for (int i = 0; i < 10; ++i) {
        // Widths alternate between the two geometries from PoolsFollowTheWidth.
        const uint16_t width = i % 2 == 0 ? 1282 : 1280;
        auto p = recordParam(ZV_PIXEL_MONO8, width, 64, ZV_RECORD_FMT_AVI, file.c_str());
        ASSERT_EQ(m_recorder.start(&p), ZV_OK);
        // 7 is the larger of the two buffer pools, so switching back and forth must not add
        // buffers.
        EXPECT_LE(m_recorder.freeBufferCount(), 7u) << "recording " << i;
        EXPECT_EQ(m_recorder.freeImageCount(), 4u);
        ASSERT_EQ(m_recorder.stop(), ZV_OK);
    }
}

// Frames that need converting into rows of another width (not a multiple of 4) are "busy" when the images run out,
// never "cannot convert", and all accepted frames reach the file.
TEST_F(VideoRecorderTest, ConvertedBurstIsBusyNeverUnconvertible)
{
    const std::string file = path("busy.avi");
    constexpr uint16_t w = 1918;
    constexpr uint16_t h = 1080;
    // Mono16 takes two bytes per pixel and needs converting into rows of a width that is not a
    // multiple of 4.
    auto p = recordParam(ZV_PIXEL_MONO16, w, h, ZV_RECORD_FMT_AVI, file.c_str());
    ASSERT_EQ(m_recorder.start(&p), ZV_OK);
    Bytes frame(size_t{w} * h * 2);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    }
    uint64_t accepted = 0;
    for (int i = 0; i < 40; ++i) {
        const uint32_t status = record(frame);
        // Any status other than OK or busy, such as ZV_E_SUPPORT, fails the test at that call.
        ASSERT_TRUE(status == ZV_OK || status == ZV_E_NO_FREE_BUFFER) << std::hex << status << " at " << i;
        accepted += status == ZV_OK ? 1 : 0;
    }
    ASSERT_EQ(m_recorder.stop(), ZV_OK);
    // Stop must write every frame that was accepted during the burst.
    EXPECT_EQ(m_recorder.framesWritten(), accepted);
}

} // namespace
