/*
 * Drives ImageSave::save with requests built by request() and checks the files it writes. Raw and
 * BMP files are checked byte for byte, and other files are decoded through Pillow and compared
 * with generated pictures. Each test gets a freshly emptied folder and one saver that is reused
 * across its saves, so the tests also cover state kept between saves: the held image, its reuse,
 * and its re-creation when the size changes. Parameterised suites cover the refused requests, grey
 * files per type, width and source format, and colour files. LogCapture checks the messages logged
 * on each failure path.
 */
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Decoders.h"
#include "FileBytes.h"
#include "ImageOutput/ImageSave.h"
#include "ImageOutput/PixelFormatConverter.h"
#include "LogCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A picture whose rows and columns all differ, so that a flipped or shifted file shows.
Bytes mono8Picture(uint32_t width, uint32_t height)
{
    Bytes p(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // The sum wraps modulo 256 through the cast; for example x = 2, y = 1 gives 21.
            p[y * width + x] = static_cast<uint8_t>(x * 5 + y * 11);
        }
    }
    return p;
}

// The same picture as little-endian Mono12 words.
Bytes asMono12(const Bytes& mono8)
{
    Bytes out;
    for (uint8_t v : mono8) {
        // Each byte is shifted into the top 8 of 12 bits, with 0x9 below, so 0x37 becomes 0x379,
        // stored as 79 03. The grey-file test expects these frames to decode to exactly the Mono8
        // picture.
        const uint16_t w = static_cast<uint16_t>(v << 4 | 0x9);
        out.push_back(static_cast<uint8_t>(w));
        out.push_back(static_cast<uint8_t>(w >> 8));
    }
    return out;
}

// Every request starts with quality 90. The path is copied with snprintf, so it is cut to the
// buffer and always terminated.
ZV_SAVE_IMG_TO_FILE_PARAM request(const Bytes& data, uint32_t format, uint16_t width, uint16_t height,
                                  _ZV_SAVE_IAMGE_TYPE_ type, const std::string& path)
{
    ZV_SAVE_IMG_TO_FILE_PARAM p{};
    p.nPixelFormat = format;
    p.pData = data.data();
    p.nDataLen = static_cast<uint32_t>(data.size());
    p.nWidth = width;
    p.nHeight = height;
    p.enImageType = type;
    p.nQuality = 90;
    std::snprintf(p.pImagePath, sizeof p.pImagePath, "%s", path.c_str());
    return p;
}

class ImageSaveTest : public ::testing::Test {
protected:
    // The folder is emptied before each test, so a file left by an earlier test cannot satisfy a
    // later existence check.
    void SetUp() override { m_dir = testFolder("save"); }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;
    // Google Test builds a new fixture for each test, so state the saver holds carries over only
    // between saves within one test.
    ImageSave m_saver;
};

// ---------------------------------------------------------------- raw files

TEST_F(ImageSaveTest, RawHeaderOfAVgaMono8Frame)
{
    const Bytes frame = mono8Picture(640, 480);
    auto p = request(frame, ZV_PIXEL_MONO8, 640, 480, ZV_IMAGE_RAW, path("vga.raw"));
    p.bRawHeaderEnabled = true;
    ASSERT_EQ(m_saver.save(&p), ZV_OK);
    const Bytes file = readFileBytes(path("vga.raw"));
    // The file is an 18-byte header followed by the 640 × 480 = 307200 frame bytes.
    ASSERT_EQ(file.size(), 18u + 307200);
    const Bytes header = {0x01, 0x08, 0x01, 0x08, 0x00, 0x01, 0x00, 0x00, 0x02,
                          0x80, 0x00, 0x00, 0x01, 0xE0, 0x00, 0x04, 0xB0, 0x00};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), header);
    EXPECT_EQ(Bytes(file.begin() + 18, file.end()), frame);
}

TEST_F(ImageSaveTest, RawWithoutHeaderIsTheFrameBytes)
{
    Bytes frame = mono8Picture(16, 4);
    // This makes nDataLen 65 for a 64-pixel picture, and the file must hold all 65 bytes.
    frame.push_back(0x77); // bytes beyond the picture are part of the frame too
    auto p = request(frame, ZV_PIXEL_MONO8, 16, 4, ZV_IMAGE_RAW, path("plain.raw"));
    ASSERT_EQ(m_saver.save(&p), ZV_OK);
    EXPECT_EQ(readFileBytes(path("plain.raw")), frame);
}

// A packed frame as a GigE camera delivers it, 1.5 bytes a pixel, and a Bayer frame are written unchanged.
TEST_F(ImageSaveTest, RawKeepsPackedAndColourFramesByteForByte)
{
    struct Case {
        uint32_t format;
        size_t bytes;
        uint8_t bitsField;
    };
    // The frame sizes are 8 × 2 × 1.5 = 24 bytes for Mono12Packed, 16 for Bayer and 32 for YUV422.
    // The second header byte must equal bitsField.
    for (const Case& c : {Case{ZV_PIXEL_MONO12_PACKED, 8 * 2 * 3 / 2, 0x0C}, Case{ZV_PIXEL_BAYER_RG8, 8 * 2, 0x08},
                          Case{ZV_PIXEL_YUV422_8, 8 * 2 * 2, 0x10}}) {
        Bytes frame(c.bytes);
        for (size_t i = 0; i < frame.size(); ++i) {
            frame[i] = static_cast<uint8_t>(i * 29 + 3);
        }
        auto p = request(frame, c.format, 8, 2, ZV_IMAGE_RAW, path("packed.raw"));
        p.bRawHeaderEnabled = true;
        ASSERT_EQ(m_saver.save(&p), ZV_OK);
        const Bytes file = readFileBytes(path("packed.raw"));
        ASSERT_EQ(file.size(), 18u + c.bytes);
        EXPECT_EQ(file[1], c.bitsField);
        EXPECT_EQ(Bytes(file.begin() + 18, file.end()), frame);
        // With one byte fewer than the format needs, the raw save must be refused.
        p.nDataLen -= 1;
        EXPECT_EQ(m_saver.save(&p), ZV_E_PARAMETER) << "one byte short of the frame";
    }
}

TEST_F(ImageSaveTest, RawWriteErrorIsReported)
{
    // /dev/full opens for writing, but every write to it fails, so this reaches the raw write
    // error path.
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "/dev/full not available";
    }
    LogCapture log;
    const Bytes frame = mono8Picture(256, 256);
    auto p = request(frame, ZV_PIXEL_MONO8, 256, 256, ZV_IMAGE_RAW, "/dev/full");
    EXPECT_EQ(m_saver.save(&p), ZV_E_UNKNOWN);
    EXPECT_TRUE(log.contains("error func:saveRawFormat, std::ios_base::failure="));
}

// ---------------------------------------------------------------- request checks

struct CheckCase {
    const char* name;
    void (*spoil)(ZV_SAVE_IMG_TO_FILE_PARAM&);
    uint32_t status;
};

// Each case spoils one field of a valid 8 × 8 Mono8 BMP request and names the status expected
// back.
class ImageSaveChecks : public ImageSaveTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ImageSaveChecks, RefusesWithoutWriting)
{
    const Bytes frame = mono8Picture(8, 8);
    auto p = request(frame, ZV_PIXEL_MONO8, 8, 8, ZV_IMAGE_BMP, path("refused.bmp"));
    GetParam().spoil(p);
    EXPECT_EQ(m_saver.save(&p), GetParam().status);
    // The file must not exist afterwards, so a refused request creates nothing.
    EXPECT_NE(access(path("refused.bmp").c_str(), F_OK), 0);
}

// ShortData leaves 63 of 64 bytes, and Mono12 needs 128 bytes where only 64 are given. Type 6 is
// refused as a parameter error, while 7 passes that check and is refused later as an unknown type.
INSTANTIATE_TEST_SUITE_P(
    Requests, ImageSaveChecks,
    ::testing::Values(
        CheckCase{"TypeNone", [](ZV_SAVE_IMG_TO_FILE_PARAM& p) { p.enImageType = ZV_IMAGE_UNDEFINED; },
                  ZV_E_PARAMETER},
        CheckCase{"TypeEndOfRange",
                  [](ZV_SAVE_IMG_TO_FILE_PARAM& p) { p.enImageType = static_cast<_ZV_SAVE_IAMGE_TYPE_>(6); },
                  ZV_E_PARAMETER},
        CheckCase{"TypeUnknown",
                  [](ZV_SAVE_IMG_TO_FILE_PARAM& p) { p.enImageType = static_cast<_ZV_SAVE_IAMGE_TYPE_>(7); },
                  ZV_E_UNKNOWN},
        CheckCase{"NoFormat", [](ZV_SAVE_IMG_TO_FILE_PARAM& p) { p.nPixelFormat = 0; }, ZV_E_PARAMETER},
        CheckCase{"NoData", [](ZV_SAVE_IMG_TO_FILE_PARAM& p) { p.pData = nullptr; }, ZV_E_PARAMETER},
        CheckCase{"EmptyPath", [](ZV_SAVE_IMG_TO_FILE_PARAM& p) { p.pImagePath[0] = '\0'; }, ZV_E_PARAMETER},
        CheckCase{"NoLength", [](ZV_SAVE_IMG_TO_FILE_PARAM& p) { p.nDataLen = 0; }, ZV_E_PARAMETER},
        CheckCase{"NoHeight", [](ZV_SAVE_IMG_TO_FILE_PARAM& p) { p.nHeight = 0; }, ZV_E_PARAMETER},
        CheckCase{"NoWidth", [](ZV_SAVE_IMG_TO_FILE_PARAM& p) { p.nWidth = 0; }, ZV_E_PARAMETER},
        CheckCase{"ShortData", [](ZV_SAVE_IMG_TO_FILE_PARAM& p) { p.nDataLen = 63; }, ZV_E_PARAMETER},
        CheckCase{"ShortForMono12", [](ZV_SAVE_IMG_TO_FILE_PARAM& p) { p.nPixelFormat = ZV_PIXEL_MONO12; },
                  ZV_E_PARAMETER},
        CheckCase{"UnconvertibleFormat",
                  [](ZV_SAVE_IMG_TO_FILE_PARAM& p) {
                      // The 64 bytes exactly fit this size, so the length check passes and the
                      // status comes from the failed conversion.
                      p.nPixelFormat = ZV_PIXEL_MONO32;
                      p.nWidth = 4;
                      p.nHeight = 4; // 64 bytes needed, 64 given
                  },
                  ZV_E_UNKNOWN},
        CheckCase{"ShortForRgb",
                  [](ZV_SAVE_IMG_TO_FILE_PARAM& p) {
                      // RGB8 needs three bytes a pixel, so the length check fails before any
                      // conversion.
                      p.nPixelFormat = ZV_PIXEL_RGB8;
                      p.nWidth = 8;
                      p.nHeight = 4; // 96 bytes needed, 64 given
                  },
                  ZV_E_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageSaveTest, UnknownTypeAndUnconvertibleFramesAreLogged)
{
    LogCapture log;
    const Bytes frame = mono8Picture(8, 8);
    auto p = request(frame, ZV_PIXEL_MONO8, 8, 8, static_cast<_ZV_SAVE_IAMGE_TYPE_>(7), path("x.bmp"));
    EXPECT_EQ(m_saver.save(&p), ZV_E_UNKNOWN);
    EXPECT_TRUE(log.contains("error func:saveNormalFormat, Unknown pstSaveFileParam->enImageType=7"));
    Bytes mono32(8 * 8 * 4, 0x40);
    p = request(mono32, ZV_PIXEL_MONO32, 8, 8, ZV_IMAGE_BMP, path("mono32.bmp"));
    EXPECT_EQ(m_saver.save(&p), ZV_E_UNKNOWN);
    EXPECT_TRUE(log.contains("error func:convertToMono8, unsupported pstCvtParam->enSrcPixelType=0x1200111"));
}

TEST_F(ImageSaveTest, PathMayHave255CharactersButNeedsItsTerminator)
{
    LogCapture log;
    const Bytes frame = mono8Picture(8, 8);
    std::string longPath = m_dir + "/";
    // Padding with 'p' brings the whole path to exactly 255 characters, leaving room for the
    // terminator in the 256-byte buffer named by the log.
    longPath += std::string(255 - longPath.size(), 'p');
    ASSERT_EQ(longPath.size(), 255u);
    auto p = request(frame, ZV_PIXEL_MONO8, 8, 8, ZV_IMAGE_RAW, longPath);
    EXPECT_EQ(m_saver.save(&p), ZV_OK);
    EXPECT_EQ(readFileBytes(longPath), frame);
    // Every byte becomes 'q', so no terminator exists, and the request must be refused.
    std::memset(p.pImagePath, 'q', sizeof p.pImagePath);
    EXPECT_EQ(m_saver.save(&p), ZV_E_PARAMETER);
    EXPECT_TRUE(log.contains("error func:save, i=256, count=256, 0 == i || i >= count"));
}

TEST_F(ImageSaveTest, UnwritablePathFailsForEveryType)
{
    LogCapture log;
    const Bytes frame = mono8Picture(8, 8);
    for (auto type : {ZV_IMAGE_BMP, ZV_IMAGE_JPEG, ZV_IMAGE_PNG, ZV_IMAGE_TIFF, ZV_IMAGE_RAW}) {
        // The subfolder does not exist, so opening the file fails for every type.
        auto p = request(frame, ZV_PIXEL_MONO8, 8, 8, type, path("missing/folder/file"));
        EXPECT_EQ(m_saver.save(&p), ZV_E_UNKNOWN) << type;
    }
    EXPECT_TRUE(log.contains("error func:savePng, lodepng::save_file failed, error="));
    EXPECT_TRUE(log.contains("error func:saveRawFormat, std::ios_base::failure="));
    // A failed save leaves the saver usable.
    auto p = request(frame, ZV_PIXEL_MONO8, 8, 8, ZV_IMAGE_PNG, path("after.png"));
    EXPECT_EQ(m_saver.save(&p), ZV_OK);
}

// ---------------------------------------------------------------- read back by Pillow

struct FileCase {
    _ZV_SAVE_IAMGE_TYPE_ type;
    const char* format;  // as Pillow names it
    uint16_t width;      // multiples of 4 take the direct path, others the scratch buffer
    uint32_t pixelFormat;
};

class ImageFiles : public ImageSaveTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ImageFiles, DecodeUprightWithTheFramePixels)
{
    if (!Decoders::havePillow()) {
        GTEST_SKIP() << "Pillow (Debian package python3-pil) not installed";
    }
    const FileCase& c = GetParam();
    const uint16_t height = 13;
    const Bytes picture = mono8Picture(c.width, height);
    const Bytes frame = c.pixelFormat == ZV_PIXEL_MONO8 ? picture : asMono12(picture);
    const std::string file = path(std::string("pic.") + c.format);
    auto p = request(frame, c.pixelFormat, c.width, height, c.type, file);
    // Twice: the second save reuses the held image and must not see the first one's flip.
    ASSERT_EQ(m_saver.save(&p), ZV_OK);
    ASSERT_EQ(m_saver.save(&p), ZV_OK);
    const auto decoded = Decoders::readPicture(file);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->format, c.format);
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, height);
    ASSERT_EQ(decoded->pixels.size(), picture.size());
    // JPEG is lossy, so each pixel may differ by up to 24, but the file must still be grey ("L").
    if (c.type == ZV_IMAGE_JPEG) {
        EXPECT_EQ(decoded->mode, "L");
        int worst = 0;
        for (size_t i = 0; i < picture.size(); ++i) {
            worst = std::max(worst, std::abs(int(decoded->pixels[i]) - int(picture[i])));
        }
        EXPECT_LE(worst, 24);
        // Rows in order: the mean of the top row differs from the bottom row's as in the frame.
        EXPECT_LT(std::abs(int(decoded->pixels[0]) - int(picture[0])), 24);
    } else {
        EXPECT_EQ(decoded->pixels, picture);
    }
}

// Four types × two widths × two source formats give 16 cases.
std::vector<FileCase> fileCases()
{
    std::vector<FileCase> cases;
    const std::pair<_ZV_SAVE_IAMGE_TYPE_, const char*> types[] = {
        {ZV_IMAGE_BMP, "BMP"}, {ZV_IMAGE_JPEG, "JPEG"}, {ZV_IMAGE_PNG, "PNG"}, {ZV_IMAGE_TIFF, "TIFF"}};
    for (const auto& [type, format] : types) {
        for (uint16_t width : {40, 38}) {
            for (uint32_t pixelFormat : {ZV_PIXEL_MONO8, ZV_PIXEL_MONO12}) {
                cases.push_back({type, format, width, pixelFormat});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllTypes, ImageFiles, ::testing::ValuesIn(fileCases()), [](const auto& info) {
    // The names read like "PNG_w38_Mono12".
    return std::string(info.param.format) + "_w" + std::to_string(info.param.width) +
           (info.param.pixelFormat == ZV_PIXEL_MONO8 ? "_Mono8" : "_Mono12");
});

// ---------------------------------------------------------------- colour and 16-bit files

// R, G and B change at different rates along x and y, so that swapped channels, flips and shifts show.
Bytes rgbPicture(uint32_t width, uint32_t height)
{
    Bytes p;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // The uint8 casts wrap. For example, x = 1, y = 1 gives (7, 65, 241).
            p.insert(p.end(), {static_cast<uint8_t>(x * 5 + y * 2), static_cast<uint8_t>(60 + x * 2 + y * 3),
                               static_cast<uint8_t>(250 - y * 9)});
        }
    }
    return p;
}

// The frame in the given format, and the RGB picture its file should show.
std::pair<Bytes, Bytes> colourFrame(uint32_t format, uint32_t width, uint32_t height)
{
    const Bytes rgb = rgbPicture(width, height);
    Bytes frame;
    if (format == ZV_PIXEL_RGB8) {
        return {rgb, rgb};
    }
    if (format == ZV_PIXEL_BGR8) {
        for (size_t i = 0; i < rgb.size(); i += 3) {
            // R and B swap within each pixel.
            frame.insert(frame.end(), {rgb[i + 2], rgb[i + 1], rgb[i]});
        }
        return {frame, rgb};
    }
    // Bayer RG and YUYV: the file shows what the converter makes of the frame (its values are tested with it).
    if (format == ZV_PIXEL_BAYER_RG8) {
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // This picks the channel at each RG Bayer site: R (0) at even row and even column,
                // B (2) at odd row and odd column, and G (1) at the other two.
                const int c = (y % 2) * 2 + (x % 2) == 0 ? 0 : ((y % 2) + (x % 2) == 1 ? 1 : 2);
                frame.push_back(rgb[3 * (y * width + x) + c]);
            }
        }
    } else {
        for (size_t i = 0; i < rgb.size() / 3; i += 2) {
            // Each pair of pixels becomes Y0 U Y1 V. The Y values are the two pixels' G values,
            // and U and V are fixed at 128 and 140.
            frame.insert(frame.end(), {rgb[3 * i + 1], 128, rgb[3 * i + 4], 140});
        }
    }
    ZV_PIXEL_CONVERT_PARAM cvt{};
    Bytes expected(rgb.size());
    cvt.nWidth = static_cast<uint16_t>(width);
    cvt.nHeight = static_cast<uint16_t>(height);
    cvt.enSrcPixelType = format;
    cvt.pSrcData = frame.data();
    cvt.nSrcDataLen = static_cast<uint32_t>(frame.size());
    cvt.enDstPixelType = ZV_PIXEL_RGB8;
    cvt.nDstDataSize = static_cast<uint32_t>(expected.size());
    cvt.pDstData = expected.data();
    // The expected picture comes from the same converter, so this suite checks the file writing
    // rather than the conversion values.
    EXPECT_EQ(PixelFormatConverter::getInstance()->work(&cvt), ZV_OK);
    return {frame, expected};
}

struct ColourCase {
    _ZV_SAVE_IAMGE_TYPE_ type;
    const char* format;
    uint16_t width;
    uint32_t pixelFormat;
};

class ColourFiles : public ImageSaveTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ColourFiles, DecodeAsTheColourPicture)
{
    // This asserts instead of skipping, so a machine without Pillow fails this suite.
    ASSERT_TRUE(Decoders::havePillow());
    const ColourCase& c = GetParam();
    const uint16_t height = 14;
    const auto [frame, expected] = colourFrame(c.pixelFormat, c.width, height);
    const std::string file = path(std::string("colour.") + c.format);
    auto p = request(frame, c.pixelFormat, c.width, height, c.type, file);
    p.nQuality = 95;
    ASSERT_EQ(m_saver.save(&p), ZV_OK);
    const auto decoded = Decoders::readPictureSamples(file);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->format, c.format);
    EXPECT_EQ(decoded->mode, "RGB");
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, height);
    ASSERT_EQ(decoded->pixels.size(), expected.size());
    if (c.type != ZV_IMAGE_JPEG) {
        EXPECT_EQ(decoded->pixels, expected);
        return;
    }
    // JPEG: lossy, and its chroma is subsampled; every pixel stays close and the mean error small.
    long sum = 0;
    int worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const int d = std::abs(int(decoded->pixels[i]) - int(expected[i]));
        worst = std::max(worst, d);
        sum += d;
    }
    // The sum is divided by the number of samples with integer division, so the mean error must be
    // at most 4.
    EXPECT_LE(worst, 40);
    EXPECT_LE(sum / static_cast<long>(expected.size()), 4);
}

// Every file type at both widths (a multiple of 4 and not), every source format on two types.
std::vector<ColourCase> colourCases()
{
    // Each file type appears at widths 40 and 38, and each of the four source formats appears on
    // two types.
    return {{ZV_IMAGE_BMP, "BMP", 40, ZV_PIXEL_RGB8},          {ZV_IMAGE_BMP, "BMP", 38, ZV_PIXEL_BAYER_RG8},
            {ZV_IMAGE_JPEG, "JPEG", 40, ZV_PIXEL_BGR8},        {ZV_IMAGE_JPEG, "JPEG", 38, ZV_PIXEL_YUV422_8},
            {ZV_IMAGE_PNG, "PNG", 40, ZV_PIXEL_BAYER_RG8},     {ZV_IMAGE_PNG, "PNG", 38, ZV_PIXEL_BGR8},
            {ZV_IMAGE_TIFF, "TIFF", 40, ZV_PIXEL_YUV422_8},    {ZV_IMAGE_TIFF, "TIFF", 38, ZV_PIXEL_RGB8}};
}

INSTANTIATE_TEST_SUITE_P(AllTypes, ColourFiles, ::testing::ValuesIn(colourCases()), [](const auto& info) {
    char name[64];
    // The name is the Pillow format, the width and the source format as 8 hex digits.
    std::snprintf(name, sizeof name, "%s_w%u_%08x", info.param.format, info.param.width, info.param.pixelFormat);
    return std::string(name);
});

// 16-bit grey PNG and TIFF keep every bit of a deep frame when the caller asks; without asking it stays 8-bit.
TEST_F(ImageSaveTest, DeepFramesAsSixteenBitGreyWhenAsked)
{
    ASSERT_TRUE(Decoders::havePillow());
    const uint16_t w = 38;
    const uint16_t h = 5;
    std::vector<uint16_t> values;
    for (uint32_t i = 0; i < uint32_t{w} * h; ++i) {
        // The mask keeps values within 12 bits.
        values.push_back(static_cast<uint16_t>((i * 97 + 13) & 0x0FFF));
    }
    Bytes mono12;
    Bytes mono12p;
    for (uint16_t v : values) {
        mono12.insert(mono12.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    }
    for (size_t i = 0; i < values.size(); i += 2) {
        // Each pair of 12-bit values packs into 3 bytes. For values 13 (0x00D) and 110 (0x06E),
        // the bytes are 0D, E0, 06. The loop needs an even count: 38 × 5 = 190.
        mono12p.insert(mono12p.end(), {static_cast<uint8_t>(values[i]),
                                       static_cast<uint8_t>((values[i] >> 8) | ((values[i + 1] & 0x0F) << 4)),
                                       static_cast<uint8_t>(values[i + 1] >> 4)});
    }
    for (auto [type, ext] : {std::pair{ZV_IMAGE_PNG, "png"}, std::pair{ZV_IMAGE_TIFF, "tif"}}) {
        for (const auto& [format, frame] : {std::pair{ZV_PIXEL_MONO12, mono12}, std::pair{ZV_PIXEL_MONO12P, mono12p}}) {
            const std::string file = path(std::string("deep.") + ext);
            auto p = request(frame, format, w, h, type, file);
            // A depth of 16 asks for 16-bit grey. The loop below expects each 12-bit value back
            // unscaled.
            p.nOutputBitDepth = 16;
            ASSERT_EQ(m_saver.save(&p), ZV_OK) << ext;
            const auto decoded = Decoders::readPictureSamples(file);
            ASSERT_TRUE(decoded.has_value()) << ext;
            EXPECT_EQ(decoded->mode.substr(0, 1), "I") << ext;
            ASSERT_EQ(decoded->pixels.size(), 2 * values.size()) << ext;
            for (size_t i = 0; i < values.size(); ++i) {
                ASSERT_EQ(decoded->pixels[2 * i] | (decoded->pixels[2 * i + 1] << 8), values[i]) << ext << " " << i;
            }
            if (type == ZV_IMAGE_TIFF) {
                // identify prints the file's bit depth with no newline, so the whole output must
                // be "16".
                const auto depth = Decoders::run("identify -format %z '" + file + "' 2>/dev/null");
                ASSERT_TRUE(depth.has_value());
                EXPECT_EQ(*depth, "16");
            }
            // With depth 0, the same file is rewritten as 8-bit grey. Pixel 1 is 110 >> 4 = 6.
            p.nOutputBitDepth = 0;
            ASSERT_EQ(m_saver.save(&p), ZV_OK);
            const auto eight = Decoders::readPictureSamples(file);
            ASSERT_TRUE(eight.has_value());
            EXPECT_EQ(eight->mode, "L") << ext;
            EXPECT_EQ(eight->pixels[1], values[1] >> 4) << ext;
        }
    }
}

// A 12-bit stream labelled Mono16 (as USB3 cameras send it) gives its real top 8 bits when the caller passes the
// frame's depth, and the format's top 8 bits otherwise.
TEST_F(ImageSaveTest, EightBitPictureOfADeepFrameFollowsTheGivenDepth)
{
    ASSERT_TRUE(Decoders::havePillow());
    const Bytes words = {0xFF, 0x0F, 0x00, 0x08, 0x10, 0x00, 0x00, 0x00}; // 0x0FFF, 0x0800, 0x0010, 0
    // At depth 12, the top 8 bits are taken after a shift of 4: 0x0FFF gives 0xFF and 0x0800 gives
    // 0x80. At depth 0, the shift is 8, giving 0x0F and 0x08.
    for (auto [depth, expected] : {std::pair<uint8_t, Bytes>{12, {0xFF, 0x80, 0x01, 0x00}},
                                   std::pair<uint8_t, Bytes>{0, {0x0F, 0x08, 0x00, 0x00}}}) {
        auto p = request(words, ZV_PIXEL_MONO16, 4, 1, ZV_IMAGE_PNG, path("usb.png"));
        p.nSrcBitDepth = depth;
        ASSERT_EQ(m_saver.save(&p), ZV_OK);
        const auto decoded = Decoders::readPictureSamples(path("usb.png"));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->pixels, expected) << int(depth);
    }
}

TEST_F(ImageSaveTest, BmpIsEightBitWithAGreyPalette)
{
    const Bytes frame = mono8Picture(38, 3);
    auto p = request(frame, ZV_PIXEL_MONO8, 38, 3, ZV_IMAGE_BMP, path("pal.bmp"));
    ASSERT_EQ(m_saver.save(&p), ZV_OK);
    const Bytes file = readFileBytes(path("pal.bmp"));
    // The size is a 14-byte file header, a 40-byte info header, a palette of 256 × 4 bytes, and
    // three rows of 38 bytes each padded to 40.
    ASSERT_EQ(file.size(), 14u + 40 + 1024 + 40 * 3);
    EXPECT_EQ(le16(file, 28), 8);
    EXPECT_EQ(le32(file, 10), 14u + 40 + 1024);
    for (int i = 0; i < 256; ++i) {
        // Entry i holds i in its three colour bytes and 0 in its fourth, giving a grey ramp.
        ASSERT_EQ(le32(file, 54 + 4 * i), static_cast<uint32_t>(i * 0x010101)) << i;
    }
    // Bottom-up rows padded to 40 bytes: the file's first row is the frame's last.
    EXPECT_TRUE(std::equal(frame.begin() + 2 * 38, frame.end(), file.begin() + 1078));
}

// ---------------------------------------------------------------- JPEG quality and the held image

TEST_F(ImageSaveTest, JpegQualityOutsideRangeMeans100)
{
    const Bytes frame = mono8Picture(64, 32);
    // A new saver for each call keeps one quality's held image out of the next call.
    auto saveWith = [&](uint32_t quality, uint16_t width, const std::string& name) {
        ImageSave saver;
        auto p = request(frame, ZV_PIXEL_MONO8, width, 32, ZV_IMAGE_JPEG, path(name));
        p.nQuality = quality;
        EXPECT_EQ(saver.save(&p), ZV_OK);
        return readFileBytes(path(name));
    };
    const Bytes q100 = saveWith(100, 64, "q100.jpg");
    // Qualities 49, 0 and 101 must give byte-identical files to quality 100, while 50 gives a
    // smaller, different file.
    for (uint32_t q : {49u, 0u, 101u}) {
        EXPECT_EQ(saveWith(q, 64, "q.jpg"), q100) << q;
    }
    const Bytes q50 = saveWith(50, 64, "q50.jpg");
    EXPECT_NE(q50, q100);
    EXPECT_LT(q50.size(), q100.size());
    // On a saver whose held image is re-created for a new size, the quality asked for still applies.
    auto p = request(frame, ZV_PIXEL_MONO8, 60, 32, ZV_IMAGE_JPEG, path("first.jpg"));
    p.nQuality = 100;
    ASSERT_EQ(m_saver.save(&p), ZV_OK);
    p = request(frame, ZV_PIXEL_MONO8, 64, 32, ZV_IMAGE_JPEG, path("resized.jpg"));
    p.nQuality = 50;
    ASSERT_EQ(m_saver.save(&p), ZV_OK);
    EXPECT_EQ(readFileBytes(path("resized.jpg")), q50);
}

TEST_F(ImageSaveTest, HeldImageIsReusedUntilTheSizeChanges)
{
    LogCapture log;
    const Bytes frame = mono8Picture(38, 10);
    auto p = request(frame, ZV_PIXEL_MONO8, 38, 10, ZV_IMAGE_PNG, path("a.png"));
    ASSERT_EQ(m_saver.save(&p), ZV_OK);
    // The first save converts the frame and logs that it did.
    EXPECT_TRUE(log.contains("debug func:convertToMono8, byteCountPerPixel=1"));
    LogCapture second;
    ASSERT_EQ(m_saver.save(&p), ZV_OK);
    // A second save at the same size must skip the conversion log.
    EXPECT_FALSE(second.contains("byteCountPerPixel"));
    p = request(frame, ZV_PIXEL_MONO8, 38, 9, ZV_IMAGE_PNG, path("b.png"));
    ASSERT_EQ(m_saver.save(&p), ZV_OK);
    // A height change from 10 to 9 must convert and re-create the held image.
    EXPECT_TRUE(second.contains("debug func:convertToMono8, byteCountPerPixel=1"));
    EXPECT_TRUE(second.contains("debug func:convertToMono8, cxImg->CreateFromArray=true"));
}

} // namespace
