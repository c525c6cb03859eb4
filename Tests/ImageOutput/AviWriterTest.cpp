/*
 * These tests check the AVI writer by reading back the bytes it wrote. AVI_open_output_file
 * reserves a 2048-byte zero header and AVI_set_video sets the stream format. Each AVI_write_frame
 * appends an "00db" chunk and one 16-byte index entry. AVI_close writes the final header, then the
 * "idx1" index with absolute offsets. Other tests force the size limit and a write failure through
 * the avi_t fields, check the error texts, and finally let ffprobe/ffmpeg decode a Motion JPEG
 * file.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "Decoders.h"
#include "FileBytes.h"
#include "ImageOutput/AviWriter.h"
#include "ImageOutput/GreyImage.h"
#include "ImageOutput/JpegEncoder.h"

namespace {

class AviWriterTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = testFolder("avi"); }
    std::string path(const char* name) const { return m_dir + "/" + name; }

    // Writes frames of the given lengths (bytes 1, 2, 3, ...) and closes the file.
    void writeFile(const std::string& p, const std::vector<long>& lengths, double fps = 25)
    {
        // Byte i of each frame is (i + 1) cut to a char, so the byte at index 1000 holds 1001 mod
        // 256 = 233.
        avi_t* avi = AVI_open_output_file(p.c_str());
        ASSERT_NE(avi, nullptr);
        AVI_set_video(avi, 640, 480, fps, "MJPG");
        for (long len : lengths) {
            std::vector<char> data(static_cast<size_t>(len));
            for (size_t i = 0; i < data.size(); ++i) {
                data[i] = static_cast<char>(i + 1);
            }
            // The keyframe flag 1 shows up as 0x10 in the index entry flags.
            ASSERT_EQ(AVI_write_frame(avi, data.data(), len, 1), 0);
        }
        ASSERT_EQ(AVI_close(avi), 0);
    }

    std::string m_dir;
};

// ---------------------------------------------------------------- layout

using Field = std::variant<uint32_t, const char*>;
// A field is either a four-character tag, compared as text, or a little-endian number of 4 bytes
// or, with width 2, of 2 bytes.
struct HeaderField {
    size_t offset;
    Field value;
    int width = 4; // 2 for the 16-bit fields
};

void expectFields(const std::vector<uint8_t>& b, const std::vector<HeaderField>& fields)
{
    for (const auto& f : fields) {
        if (const auto* tag = std::get_if<const char*>(&f.value)) {
            EXPECT_EQ(tagAt(b, f.offset), *tag) << "offset " << f.offset;
        } else if (f.width == 2) {
            EXPECT_EQ(le16(b, f.offset), std::get<uint32_t>(f.value)) << "offset " << f.offset;
        } else {
            EXPECT_EQ(le32(b, f.offset), std::get<uint32_t>(f.value)) << "offset " << f.offset;
        }
    }
}

TEST_F(AviWriterTest, FinalHeaderHoldsTheCountsAndLayout)
{
    const std::string p = path("three.avi");
    writeFile(p, {1000, 1000, 1000});
    const auto b = readFileBytes(p);
    // 2048 header, 3 x (8 + 1000) frame chunks, then "idx1" with 3 entries.
    const uint32_t moviEnd = 2048 + 3 * 1008;
    ASSERT_EQ(b.size(), moviEnd + 8 + 3 * 16);
    // Worked values: RIFF size 5120 = size - 8; hdrl LIST 192 ends at 212; 40000 us per frame =
    // 1e6 / 25; rate/scale 25000000/1000000 = 25 fps; strf image size 921600; JUNK 1732 ends at
    // 2036; movi LIST 3028 = 4 + 3 x 1008; idx1 size 48 = 3 x 16.
    expectFields(b, {
        {0, "RIFF"}, {4, static_cast<uint32_t>(b.size() - 8)}, {8, "AVI "}, {12, "LIST"}, {16, 192u},
        {20, "hdrl"}, {24, "avih"}, {28, 56u}, {32, 40000u}, {36, 0u}, {40, 0u}, {44, 0x110u}, {48, 3u},
        {52, 0u}, {56, 1u}, {60, 0u}, {64, 640u}, {68, 480u}, {88, "LIST"}, {92, 116u}, {96, "strl"},
        {100, "strh"}, {104, 56u}, {108, "vids"}, {112, "MJPG"}, {128, 1000000u}, {132, 25000000u},
        {136, 0u}, {140, 3u}, {148, 0xFFFFFFFFu}, {152, 0u}, {164, "strf"}, {168, 40u}, {172, 40u},
        {176, 640u}, {180, 480u}, {184, 1u, 2}, {186, 24u, 2}, {188, "MJPG"}, {192, 640u * 480 * 3},
        {212, "LIST"}, {216, 76u}, {220, "INFO"}, {224, "ISFT"}, {228, 64u}, {296, "JUNK"}, {300, 1732u},
        {2036, "LIST"}, {2040, moviEnd - 2044}, {2044, "movi"}, {2048, "00db"}, {2052, 1000u},
        {moviEnd, "idx1"}, {moviEnd + 4, 48u},
    });
    // The software name and the JUNK filler are zero.
    for (size_t i = 232; i < 296; ++i) {
        ASSERT_EQ(b[i], 0) << i;
    }
    for (size_t i = 304; i < 2036; ++i) {
        ASSERT_EQ(b[i], 0) << i;
    }
}

TEST_F(AviWriterTest, IndexEntriesGiveAbsoluteOffsetsAndLengths)
{
    const std::string p = path("index.avi");
    writeFile(p, {1000, 1000, 1000});
    const auto b = readFileBytes(p);
    // The index data starts after the 8-byte "idx1" header: 5072 + 8 = 5080.
    const size_t idx = 2048 + 3 * 1008 + 8;
    // Offsets count from the start of the file and point at each chunk header: 2048, 2048 + 1008,
    // 2048 + 2 x 1008.
    const uint32_t offsets[] = {2048, 3056, 4064};
    for (size_t i = 0; i < 3; ++i) {
        expectFields(b, {{idx + 16 * i, "00db"}, {idx + 16 * i + 4, 0x10u}, {idx + 16 * i + 8, offsets[i]},
                         {idx + 16 * i + 12, 1000u}});
    }
}

TEST_F(AviWriterTest, OddFrameIsPaddedButIndexedWithItsLength)
{
    const std::string p = path("odd.avi");
    writeFile(p, {1001});
    const auto b = readFileBytes(p);
    // 1001 bytes are padded to 1002: 2048 + 8 + 1002 + 8 + 16 = 3082.
    ASSERT_EQ(b.size(), 2048u + 8 + 1002 + 8 + 16);
    EXPECT_EQ(le32(b, 2052), 1001u);
    EXPECT_EQ(b[2048 + 8 + 1000], static_cast<uint8_t>(1001)); // last data byte
    EXPECT_EQ(b[2048 + 8 + 1001], 0);                          // pad
    // The index starts after the padded chunk, at 2048 + 8 + 1002. Its length field, 12 bytes into
    // the entry, keeps the unpadded 1001.
    EXPECT_EQ(tagAt(b, 2048 + 1010), "idx1");
    EXPECT_EQ(le32(b, 2048 + 1010 + 8 + 12), 1001u);
}

TEST_F(AviWriterTest, EmptyFileIsHeaderAndEmptyIndex)
{
    const std::string p = path("empty.avi");
    writeFile(p, {});
    const auto b = readFileBytes(p);
    // 2056 is the header plus an empty "idx1" chunk. The movi LIST size 4 covers only the "movi"
    // tag.
    ASSERT_EQ(b.size(), 2056u);
    expectFields(b, {{4, 2048u}, {48, 0u}, {140, 0u}, {2040, 4u}, {2048, "idx1"}, {2052, 0u}});
}

TEST_F(AviWriterTest, ProvisionalHeaderDeclaresTheMaximumUntilClosed)
{
    const std::string p = path("open.avi");
    avi_t* avi = AVI_open_output_file(p.c_str());
    ASSERT_NE(avi, nullptr);
    // Before AVI_set_video, the file holds only the 2048 reserved zero bytes.
    EXPECT_EQ(readFileBytes(p), std::vector<uint8_t>(2048, 0));
    AVI_set_video(avi, 320, 240, 30, "MJPG");
    const char frame[10] = {};
    ASSERT_EQ(AVI_write_frame(avi, frame, sizeof frame, 1), 0);
    const auto b = readFileBytes(p);
    // One 10-byte frame adds an 18-byte chunk (8 + 10).
    ASSERT_EQ(b.size(), 2048u + 18);
    // While the file is open, the RIFF and movi sizes hold the placeholder 0x7EFFF003 and the
    // counts are 0. Without the INFO list, JUNK starts at 212 and runs 1816 bytes to 2036.
    expectFields(b, {{0, "RIFF"}, {4, 0x7EFFF003u}, {44, 0x110u}, {48, 0u}, {64, 320u}, {68, 240u},
                     {140, 0u}, {212, "JUNK"}, {216, 1816u}, {2036, "LIST"}, {2040, 0x7EFFF003u},
                     {2044, "movi"}});
    EXPECT_EQ(AVI_close(avi), 0);
}

TEST_F(AviWriterTest, RatesAndCompressorFollowTheArguments)
{
    struct Case {
        double fps;
        const char* compressor;
        uint32_t usPerFrame;
        uint32_t rate;
        const char fourcc[5];
    };
    // The microseconds per frame are 1e6 / fps, truncated (30 fps gives 33333), and the rate is
    // fps x 1e6. The "RGB" compressor leaves four zero bytes. The 0.0005 fps case yields 0 in both
    // fields.
    const Case cases[] = {
        {25, "MJPG", 40000, 25000000, "MJPG"},
        {30, "MJPG", 33333, 30000000, "MJPG"},
        {7.5, "RGB", 133333, 7500000, "\0\0\0\0"},
        {0.0005, "DIVX", 0, 0, "DIVX"},
    };
    for (const auto& c : cases) {
        const std::string p = path("rate.avi");
        avi_t* avi = AVI_open_output_file(p.c_str());
        ASSERT_NE(avi, nullptr);
        AVI_set_video(avi, 8, 8, c.fps, c.compressor);
        ASSERT_EQ(AVI_close(avi), 0);
        const auto b = readFileBytes(p);
        EXPECT_EQ(le32(b, 32), c.usPerFrame) << c.fps;
        EXPECT_EQ(le32(b, 132), c.rate) << c.fps;
        EXPECT_EQ(std::memcmp(b.data() + 112, c.fourcc, 4), 0) << c.fps;
        EXPECT_EQ(std::memcmp(b.data() + 188, c.fourcc, 4), 0) << c.fps;
    }
}

TEST_F(AviWriterTest, ReopenedLongerFileIsTruncatedToTheNewContent)
{
    const std::string p = path("reuse.avi");
    writeFile(p, {5000, 5000, 5000, 5000});
    writeFile(p, {100});
    // 2048 + (100 + 8) + 8 + 16 = 2180 bytes; the longer earlier content must not remain.
    EXPECT_EQ(readFileBytes(p).size(), 2048u + 108 + 8 + 16);
}

TEST_F(AviWriterTest, FileModeIs0644LessTheUmask)
{
    // The umask is changed only around the open: 0644 with 027 masked off gives 0640.
    const mode_t old = umask(027);
    const std::string p = path("mode.avi");
    avi_t* avi = AVI_open_output_file(p.c_str());
    umask(old);
    ASSERT_NE(avi, nullptr);
    AVI_close(avi);
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// ---------------------------------------------------------------- limits and errors

TEST_F(AviWriterTest, SizeLimitRefusesTheWholeFrame)
{
    avi_t* avi = AVI_open_output_file(path("limit.avi").c_str());
    ASSERT_NE(avi, nullptr);
    AVI_set_video(avi, 8, 8, 25, "MJPG");
    EXPECT_EQ(AVI_max_size(), 0x7EFFF7FF);
    // Before any frame, the room left is the limit minus the header. One 100-byte frame then
    // removes its 108-byte chunk and a 16-byte index entry.
    EXPECT_EQ(AVI_bytes_remain(avi), 0x7EFFF7F7 - 2048);
    EXPECT_EQ(AVI_bytes_written(avi), 2048 + 8);
    const char frame[100] = {};
    ASSERT_EQ(AVI_write_frame(avi, frame, sizeof frame, 1), 0);
    EXPECT_EQ(AVI_bytes_remain(avi), 0x7EFFF7F7 - 2156 - 16);
    // Pretend the file is nearly full: pos + length + 16 x n_idx + 32 must stay within the maximum.
    avi->pos = 0x7EFFF7FF - 32 - 16 - 100 + 1;
    EXPECT_EQ(AVI_write_frame(avi, frame, sizeof frame, 1), -1);
    EXPECT_STREQ(AVI_strerror(avi), "avilib - AVI file size limit reached");
    EXPECT_EQ(avi->n_idx, 1);
    EXPECT_EQ(avi->video_frames, 1);
    // With pos one lower the size check passes, so the refusal that follows comes from the read
    // mode alone.
    avi->pos -= 1;
    avi->mode = AVI_MODE_READ; // nothing is written beyond this point; the file stays small
    EXPECT_EQ(AVI_write_frame(avi, frame, sizeof frame, 1), -1);
    EXPECT_STREQ(AVI_strerror(avi), "avilib - Operation (read/write) not permitted");
    EXPECT_EQ(AVI_bytes_remain(avi), 0);
    AVI_close(avi);
}

TEST_F(AviWriterTest, FailedWriteDropsTheIndexEntryAndReports)
{
    const std::string p = path("fail.avi");
    avi_t* avi = AVI_open_output_file(p.c_str());
    ASSERT_NE(avi, nullptr);
    AVI_set_video(avi, 8, 8, 25, "MJPG");
    // The descriptor is swapped for a read-only one to make the write fail; the writable one is
    // kept and restored afterwards.
    const int writable = avi->fd;
    avi->fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    const char frame[100] = {};
    EXPECT_EQ(AVI_write_frame(avi, frame, sizeof frame, 1), -1);
    // A failed write leaves the index count, the frame count and the file position unchanged.
    EXPECT_EQ(avi->n_idx, 0);
    EXPECT_EQ(avi->video_frames, 0);
    EXPECT_EQ(avi->pos, 2048);
    EXPECT_EQ(std::string(AVI_strerror(avi)).rfind("avilib - Error writing to AVI file - ", 0), 0u)
        << AVI_strerror(avi);
    close(avi->fd);
    avi->fd = writable;
    EXPECT_EQ(AVI_write_frame(avi, frame, sizeof frame, 1), 0);
    EXPECT_EQ(AVI_close(avi), 0);
    // Only the one successful 100-byte frame is in the file: 2048 + 108 + 8 + 16.
    EXPECT_EQ(readFileBytes(p).size(), 2048u + 108 + 8 + 16);
}

TEST_F(AviWriterTest, OpeningAMissingFolderFails)
{
    EXPECT_EQ(AVI_open_output_file(path("no/such/folder.avi").c_str()), nullptr);
}

TEST(AviStrerror, TextsByCode)
{
    // Codes above 14 all give the last text. Codes 2 to 6 add " - " and strerror(errno); for
    // example code 4 gives "Error writing to AVI file - " followed by the ENOSPC text.
    const char* texts[] = {
        "avilib - No Error",
        "avilib - AVI file size limit reached",
        "avilib - Error opening AVI file",
        "avilib - Error reading from AVI file",
        "avilib - Error writing to AVI file",
        "avilib - Error writing index (file may still be useable)",
        "avilib - Error closing AVI file",
        "avilib - Operation (read/write) not permitted",
        "avilib - Out of memory (malloc failed)",
        "avilib - Not an AVI file",
        "avilib - AVI file has no header list (corrupted?)",
        "avilib - AVI file has no MOVI list (corrupted?)",
        "avilib - AVI file has no video data",
        "avilib - operation needs an index",
        "avilib - Unkown Error",
    };
    avi_t avi{};
    for (int code = 0; code <= 16; ++code) {
        avi.error = code;
        // errno is set before every call, because the text for codes 2 to 6 takes its message from
        // it.
        errno = ENOSPC;
        const std::string expected = std::string(texts[std::min(code, 14)]) +
                                     (code >= 2 && code <= 6 ? std::string(" - ") + std::strerror(ENOSPC) : "");
        EXPECT_EQ(AVI_strerror(&avi), expected) << code;
    }
}

// ---------------------------------------------------------------- an independent reader

TEST_F(AviWriterTest, FfprobeReadsAMotionJpegFile)
{
    if (!Decoders::haveFfmpeg()) {
        GTEST_SKIP() << "ffprobe/ffmpeg (Debian package ffmpeg) not installed";
    }
    const std::string p = path("mjpeg.avi");
    avi_t* avi = AVI_open_output_file(p.c_str());
    ASSERT_NE(avi, nullptr);
    AVI_set_video(avi, 64, 48, 10, "MJPG");
    GreyImage image;
    ASSERT_TRUE(image.create(64, 48));
    MemBuffer jpeg;
    for (int i = 0; i < 5; ++i) {
        // Frame i is a flat grey of 40 x i, so the frames run 0, 40, ..., 160.
        std::memset(image.bits(), 40 * i, image.sizeInBytes());
        ASSERT_TRUE(encodeJpeg(image, 90, jpeg));
        ASSERT_EQ(AVI_write_frame(avi, reinterpret_cast<const char*>(jpeg.data()), static_cast<long>(jpeg.length()), 1),
                  0);
    }
    ASSERT_EQ(AVI_close(avi), 0);
    const auto video = Decoders::probeVideo(p);
    ASSERT_TRUE(video.has_value());
    EXPECT_EQ(video->codec, "mjpeg");
    EXPECT_EQ(video->width, 64u);
    EXPECT_EQ(video->height, 48u);
    EXPECT_EQ(video->frames, 5u);
    const auto frames = Decoders::decodeFrames(p, 64, 48);
    ASSERT_TRUE(frames.has_value());
    ASSERT_EQ(frames->size(), 5u);
    for (int i = 0; i < 5; ++i) {
        // The middle pixel (row 24, column 32) must come back within 2 of its grey, which allows
        // for JPEG loss.
        EXPECT_NEAR((*frames)[i][64 * 24 + 32], 40 * i, 2) << i;
    }
}

} // namespace
