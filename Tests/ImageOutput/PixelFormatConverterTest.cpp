/*
 * Tests the pixel format converter singleton through its one work call, which takes a filled-in
 * conversion parameter block. makeRequest builds that block over a caller-owned source and a
 * destination pre-filled with the 0xEE sentinel. Each test can then check the returned status, the
 * reported nDstDataLen and that nothing past the output was written. Fixed byte examples, refused
 * requests, a sweep of mono pairs against a scalar reference, comparisons with OpenCV's cvtColor,
 * pure-colour scenes and deep or packed sources each exercise a different part of the converter.
 * Log lines are checked through LogCapture, which must be alive during the conversion it observes.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ImageOutput/PixelFormatConverter.h"
#include "Decoders.h"
#include "LogCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bundles the parameter block with the destination it points into: pDstData refers to dst, so the
// block is only meaningful while this Request is alive.
struct Request {
    ZV_PIXEL_CONVERT_PARAM param{};
    Bytes dst;
};

// Fills every input field of the block. The source pointer borrows data, which must outlive the
// request. The destination is filled with 0xEE so tests can tell written bytes from untouched
// ones, and nDstDataSize is the full capacity, including any slack past the expected output.
Request makeRequest(uint32_t src, uint32_t dst, const Bytes& data, uint16_t width, uint16_t height, size_t dstSize)
{
    Request r;
    r.dst.assign(dstSize, 0xEE);
    r.param.nWidth = width;
    r.param.nHeight = height;
    r.param.enSrcPixelType = src;
    r.param.pSrcData = data.data();
    r.param.nSrcDataLen = static_cast<uint32_t>(data.size());
    r.param.enDstPixelType = dst;
    r.param.nDstDataSize = static_cast<uint32_t>(r.dst.size());
    r.param.pDstData = r.dst.data();
    return r;
}

// Every test goes through the one shared instance; the returned value is the status code compared
// against ZV_OK and the ZV_E_ codes.
uint32_t convert(Request& r)
{
    return PixelFormatConverter::getInstance()->work(&r.param);
}

// ---------------------------------------------------------------- values from the format definitions

struct ValueCase {
    const char* name;
    uint32_t src;
    uint32_t dst;
    Bytes in;
    // pixels is the width of a one-row frame; expected holds the exact output bytes for it.
    uint16_t pixels;
    Bytes expected;
};

class ConverterValues : public ::testing::TestWithParam<ValueCase> {};

// Mono12Full reads 0x0FFF, and 4095 × 256 / 4096 = 255.94 truncates to 0xFF. Mono10Wraps reads
// 0x0400 = 1024, which scales to exactly 256 and keeps only its low 8 bits, 0x00.
TEST_P(ConverterValues, ProducesTheDefinedBytes)
{
    const ValueCase& c = GetParam();
    Bytes in = c.in;
    in.resize(std::max<size_t>(in.size(), c.pixels * 2u), 0); // sources are measured at 2 bytes per pixel
    // Capacity is the expected length plus 8 sentinel bytes, so a converter that writes even one
    // byte too many changes the 0xEE checked below.
    Request r = makeRequest(c.src, c.dst, in, c.pixels, 1, c.expected.size() + 8);
    ASSERT_EQ(convert(r), ZV_OK);
    EXPECT_EQ(r.param.nDstDataLen, c.expected.size());
    EXPECT_EQ(Bytes(r.dst.begin(), r.dst.begin() + c.expected.size()), c.expected);
    // Nothing is written past the output.
    EXPECT_EQ(r.dst[c.expected.size()], 0xEE);
}

// Packed rows decode as sourcePixel does. For Mono12Packed bytes AB CD EF, pixel 0 is 0xAB0 plus
// the low nibble of 0xCD, 0xABD, and pixel 1 is 0xEF0 plus the high nibble, 0xEFC. To Mono8 both
// keep their top byte, 0xAB and 0xEF. Mono8 sources are widened to Mono16 without scaling.
INSTANTIATE_TEST_SUITE_P(
    Examples, ConverterValues,
    ::testing::Values(
        ValueCase{"Mono12Full", ZV_PIXEL_MONO12, ZV_PIXEL_MONO8, {0xFF, 0x0F}, 1, {0xFF}},
        ValueCase{"Mono16High", ZV_PIXEL_MONO16, ZV_PIXEL_MONO8, {0x34, 0x12}, 1, {0x12}},
        ValueCase{"Mono10Wraps", ZV_PIXEL_MONO10, ZV_PIXEL_MONO8, {0x00, 0x04}, 1, {0x00}},
        ValueCase{"Mono14", ZV_PIXEL_MONO14, ZV_PIXEL_MONO8, {0xC0, 0x3F}, 1, {0xFF}},
        ValueCase{"Mono8Copy", ZV_PIXEL_MONO8, ZV_PIXEL_MONO8, {1, 2, 3}, 3, {1, 2, 3}},
        ValueCase{"Mono12PackedTo8", ZV_PIXEL_MONO12_PACKED, ZV_PIXEL_MONO8, {0xAB, 0xCD, 0xEF}, 2, {0xAB, 0xEF}},
        ValueCase{"Mono12PackedTo16", ZV_PIXEL_MONO12_PACKED, ZV_PIXEL_MONO16, {0xAB, 0xCD, 0xEF}, 2,
                  {0xBD, 0x0A, 0xFC, 0x0E}},
        ValueCase{"Mono10PackedTo16", ZV_PIXEL_MONO10_PACKED, ZV_PIXEL_MONO16, {0x80, 0x21, 0x40}, 2,
                  {0x01, 0x02, 0x02, 0x01}},
        ValueCase{"Mono10PackedTo8", ZV_PIXEL_MONO10_PACKED, ZV_PIXEL_MONO8, {0x80, 0x21, 0x40}, 2, {0x80, 0x40}},
        ValueCase{"OddPackedLastGroupHalf", ZV_PIXEL_MONO12_PACKED, ZV_PIXEL_MONO16,
                  {0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56}, 3, {0xBD, 0x0A, 0xFC, 0x0E, 0x24, 0x01}},
        ValueCase{"Mono8To16", ZV_PIXEL_MONO8, ZV_PIXEL_MONO16, {0xC8}, 1, {0xC8, 0x00}},
        ValueCase{"Mono12To16KeepsRange", ZV_PIXEL_MONO12, ZV_PIXEL_MONO16, {0xFF, 0x0F}, 1, {0xFF, 0x0F}},
        // Lowest bits first: 0xABC and 0xEF0 in three bytes; 0x3FF, 0x001, 0x200, 0x155 in five.
        ValueCase{"Mono12pTo16", ZV_PIXEL_MONO12P, ZV_PIXEL_MONO16, {0xBC, 0x0A, 0xEF}, 2, {0xBC, 0x0A, 0xF0, 0x0E}},
        ValueCase{"Mono12pTo8", ZV_PIXEL_MONO12P, ZV_PIXEL_MONO8, {0xBC, 0x0A, 0xEF}, 2, {0xAB, 0xEF}},
        ValueCase{"Mono10pTo16", ZV_PIXEL_MONO10P, ZV_PIXEL_MONO16, {0xFF, 0x07, 0x00, 0x60, 0x55}, 4,
                  {0xFF, 0x03, 0x01, 0x00, 0x00, 0x02, 0x55, 0x01}},
        ValueCase{"Mono10pTo8", ZV_PIXEL_MONO10P, ZV_PIXEL_MONO8, {0xFF, 0x07, 0x00, 0x60, 0x55}, 4,
                  {0xFF, 0x00, 0x80, 0x55}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- request checks

struct CheckCase {
    const char* name;
    // spoil changes the valid base request so that it must be refused; status is the code the
    // converter must then return.
    void (*spoil)(ZV_PIXEL_CONVERT_PARAM&);
    uint32_t status;
};

class ConverterChecks : public ::testing::TestWithParam<CheckCase> {};

// The unspoiled request is a valid 4 × 3 Mono12 to Mono8 conversion with a 24-byte source and a
// 12-byte destination, and each case breaks it in one way. nDstDataLen is preset to 777 and the
// first destination byte is the sentinel, so a refused request must leave both untouched.
TEST_P(ConverterChecks, RefusesBeforeWriting)
{
    Bytes src(4 * 3 * 2, 0x55);
    Request r = makeRequest(ZV_PIXEL_MONO12, ZV_PIXEL_MONO8, src, 4, 3, 12);
    r.param.nDstDataLen = 777;
    GetParam().spoil(r.param);
    EXPECT_EQ(convert(r), GetParam().status);
    EXPECT_EQ(r.param.nDstDataLen, 777u);
    EXPECT_EQ(r.dst[0], 0xEE);
}

// Sizes follow from the 4 × 3 frame of 12 pixels. A Mono12 source needs 24 bytes, so 23 fails.
// Mono8 output needs 12, RGB 36 and Mono16 24, so capacities of 11, 35 and the unchanged 12 all
// fail. A Bayer target is answered with ZV_E_UNKNOWN, not ZV_E_PARAMETER.
INSTANTIATE_TEST_SUITE_P(
    Requests, ConverterChecks,
    ::testing::Values(
        CheckCase{"ZeroWidth", [](ZV_PIXEL_CONVERT_PARAM& p) { p.nWidth = 0; }, ZV_E_PARAMETER},
        CheckCase{"ZeroHeight", [](ZV_PIXEL_CONVERT_PARAM& p) { p.nHeight = 0; }, ZV_E_PARAMETER},
        CheckCase{"NoSourceFormat", [](ZV_PIXEL_CONVERT_PARAM& p) { p.enSrcPixelType = 0; }, ZV_E_PARAMETER},
        CheckCase{"NoSource", [](ZV_PIXEL_CONVERT_PARAM& p) { p.pSrcData = nullptr; }, ZV_E_PARAMETER},
        CheckCase{"EmptySource", [](ZV_PIXEL_CONVERT_PARAM& p) { p.nSrcDataLen = 0; }, ZV_E_PARAMETER},
        CheckCase{"NoTarget", [](ZV_PIXEL_CONVERT_PARAM& p) { p.enDstPixelType = 0; }, ZV_E_PARAMETER},
        CheckCase{"NoDestination", [](ZV_PIXEL_CONVERT_PARAM& p) { p.pDstData = nullptr; }, ZV_E_PARAMETER},
        CheckCase{"NoCapacity", [](ZV_PIXEL_CONVERT_PARAM& p) { p.nDstDataSize = 0; }, ZV_E_PARAMETER},
        CheckCase{"ShortSource", [](ZV_PIXEL_CONVERT_PARAM& p) { p.nSrcDataLen = 23; }, ZV_E_PARAMETER},
        CheckCase{"ShortDestination", [](ZV_PIXEL_CONVERT_PARAM& p) { p.nDstDataSize = 11; }, ZV_E_PARAMETER},
        CheckCase{"RgbDestinationNeedsThrice",
                  [](ZV_PIXEL_CONVERT_PARAM& p) {
                      p.enDstPixelType = ZV_PIXEL_RGB8;
                      p.nDstDataSize = 35;
                  },
                  ZV_E_PARAMETER},
        CheckCase{"Mono16DestinationNeedsTwice",
                  [](ZV_PIXEL_CONVERT_PARAM& p) { p.enDstPixelType = ZV_PIXEL_MONO16; }, ZV_E_PARAMETER},
        CheckCase{"PackedShorterThanItsPayload",
                  [](ZV_PIXEL_CONVERT_PARAM& p) {
                      p.enSrcPixelType = ZV_PIXEL_MONO12_PACKED;
                      p.nSrcDataLen = 17; // 12 pixels take 18 bytes
                  },
                  ZV_E_PARAMETER},
        CheckCase{"Mono10pShorterThanItsPayload",
                  [](ZV_PIXEL_CONVERT_PARAM& p) {
                      p.enSrcPixelType = ZV_PIXEL_MONO10P;
                      p.nSrcDataLen = 14; // 12 pixels take 15 bytes
                  },
                  ZV_E_PARAMETER},
        CheckCase{"YuvOfOddWidth",
                  [](ZV_PIXEL_CONVERT_PARAM& p) {
                      p.enSrcPixelType = ZV_PIXEL_YUV422_8;
                      p.nWidth = 3;
                  },
                  ZV_E_PARAMETER},
        // 65535 x 32769 x 2 wraps to 65534 in 32 bits; the check must not let a 64 KiB buffer pass.
        CheckCase{"HugeFrameDoesNotWrap",
                  [](ZV_PIXEL_CONVERT_PARAM& p) {
                      p.nWidth = 65535;
                      p.nHeight = 32769;
                      p.enSrcPixelType = ZV_PIXEL_MONO16;
                      p.enDstPixelType = ZV_PIXEL_MONO16;
                      p.nSrcDataLen = 65534;
                      p.nDstDataSize = 65534;
                  },
                  ZV_E_PARAMETER},
        CheckCase{"TargetNotMono", [](ZV_PIXEL_CONVERT_PARAM& p) { p.enDstPixelType = ZV_PIXEL_BAYER_RG8; },
                  ZV_E_UNKNOWN}),
    [](const auto& info) { return std::string(info.param.name); });

// Mono32 here is 4 × 2 pixels at 4 bytes each, so the 32-byte source passes the size checks and
// only the format lookup refuses it. nDstDataLen still reads 8, the Mono8 length of the frame,
// after the refusal. Each target writes its own log line naming the convert function that rejected
// the source.
TEST(ConverterFormats, UnknownSourceFailsAfterTheSizeChecksWithALogLine)
{
    // The capture must exist before the conversions so their error lines reach its ring buffer
    // rather than the previous default logger.
    LogCapture log;
    Bytes mono32(4 * 2 * 4, 0x10);
    Request r = makeRequest(ZV_PIXEL_MONO32, ZV_PIXEL_MONO8, mono32, 4, 2, 8);
    EXPECT_EQ(convert(r), ZV_E_SUPPORT);
    EXPECT_EQ(r.param.nDstDataLen, 8u);
    EXPECT_TRUE(log.contains("error func:convertToMono8, unsupported pstCvtParam->enSrcPixelType=0x1200111"));

    Request rgb = makeRequest(ZV_PIXEL_MONO32, ZV_PIXEL_RGB8, mono32, 4, 2, 24);
    EXPECT_EQ(convert(rgb), ZV_E_SUPPORT);
    EXPECT_TRUE(log.contains("error func:convertToRgb8, unsupported pstCvtParam->enSrcPixelType=0x1200111"));

    // Colour to Mono16 makes no sense: the colour is not kept and the depth is 8 bits.
    Bytes rgb8(4 * 2 * 3, 0x10);
    Request r16 = makeRequest(ZV_PIXEL_RGB8, ZV_PIXEL_MONO16, rgb8, 4, 2, 16);
    EXPECT_EQ(convert(r16), ZV_E_SUPPORT);
    EXPECT_TRUE(log.contains("error func:convertToMono16, unsupported pstCvtParam->enSrcPixelType=0x2180014"));

    // Too short for 4 bytes per pixel: refused before the format is looked at.
    mono32.resize(4 * 2 * 3);
    // 24 bytes are below 4 × 2 × 4 = 32, so this request stops at the size check and returns
    // ZV_E_PARAMETER instead of ZV_E_SUPPORT.
    Request shortMono32 = makeRequest(ZV_PIXEL_MONO32, ZV_PIXEL_MONO8, mono32, 4, 2, 8);
    EXPECT_EQ(convert(shortMono32), ZV_E_PARAMETER);
}

// getInstance must return a non-null pointer that is the same on every call, which the convert
// helper relies on.
TEST(ConverterInstance, IsOneObject)
{
    EXPECT_NE(PixelFormatConverter::getInstance(), nullptr);
    EXPECT_EQ(PixelFormatConverter::getInstance(), PixelFormatConverter::getInstance());
}

// ---------------------------------------------------------------- every pair against a scalar reference

unsigned bitsOf(uint32_t format)
{
    // Gives the significant bits of a mono source, used by the reference for scaling and shifting;
    // any format not listed, Mono8 included, counts as 8.
    switch (format) {
    case ZV_PIXEL_MONO10: case ZV_PIXEL_MONO10_PACKED: return 10;
    case ZV_PIXEL_MONO12: case ZV_PIXEL_MONO12_PACKED: return 12;
    case ZV_PIXEL_MONO14: return 14;
    case ZV_PIXEL_MONO16: return 16;
    default: return 8;
    }
}

// Pixel i of a source in its native value, read the slow way.
uint32_t sourcePixel(uint32_t format, const Bytes& in, size_t i)
{
    if (format == ZV_PIXEL_MONO8) {
        return in[i];
    }
    // Each 3-byte group holds two pixels. The outer bytes are their high 8 bits, and the middle
    // byte holds the low bits: pixel 0 in its low nibble, pixel 1 in its high nibble, shifted by s
    // and masked by m. For Mono10Packed bytes 80 21 40, pixel 0 is 0x200 + 1 = 0x201 and pixel 1
    // is 0x100 + 2 = 0x102.
    if (format == ZV_PIXEL_MONO10_PACKED || format == ZV_PIXEL_MONO12_PACKED) {
        const unsigned s = format == ZV_PIXEL_MONO10_PACKED ? 2 : 4;
        const unsigned m = format == ZV_PIXEL_MONO10_PACKED ? 0x03 : 0x0F;
        const size_t g = (i / 2) * 3;
        return (i % 2 == 0) ? (in[g] << s) + (in[g + 1] & m) : (in[g + 2] << s) + ((in[g + 1] >> 4) & m);
    }
    // Every other format is read as a little-endian 16-bit word, two bytes per pixel.
    return in[2 * i] | (in[2 * i + 1] << 8);
}

// Builds the expected output for count pixels the simplest way. Mono16 targets get the native
// value as little-endian bytes, word sources are scaled through the float formula, Mono8 is copied
// and packed sources drop their low bits. For example, Mono16 source 0x1234 scales by 256 / 65536
// to 18.2, truncated to 0x12.
Bytes reference(uint32_t src, uint32_t dst, const Bytes& in, size_t count)
{
    Bytes out;
    const bool words = src != ZV_PIXEL_MONO8 && src != ZV_PIXEL_MONO10_PACKED && src != ZV_PIXEL_MONO12_PACKED;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = sourcePixel(src, in, i);
        if (dst == ZV_PIXEL_MONO16) {
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
        } else if (words) {
            // The defining formula: v x (256 / 2^bits) in single precision, truncated, low 8 bits.
            const float scaled = static_cast<float>(v) * (256.0f / std::ldexp(1.0f, static_cast<int>(bitsOf(src))));
            // The & 0xFF keeps only the low byte, so a value beyond the format's range wraps:
            // 0x0400 in Mono10 gives 256, stored as 0.
            out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(scaled) & 0xFF));
        } else if (src == ZV_PIXEL_MONO8) {
            out.push_back(static_cast<uint8_t>(v));
        } else {
            // Packed sources keep their top 8 bits by shifting: 0xABD from Mono12Packed shifts
            // right by 4 to 0xAB.
            out.push_back(static_cast<uint8_t>((v >> (bitsOf(src) - 8)) & 0xFF));
        }
    }
    return out;
}

struct Pair {
    uint32_t src;
    uint32_t dst;
};

class ConverterSweep : public ::testing::TestWithParam<Pair> {};

// Runs each pair on six frame shapes, from a single pixel up to 640 × 9, with random input seeded
// from the pair so a failure repeats on every run.
TEST_P(ConverterSweep, MatchesTheReferenceForAllLengthsAndValues)
{
    const auto [src, dst] = GetParam();
    std::mt19937 rng(src ^ dst);
    for (const auto& [w, h] : {std::pair<uint16_t, uint16_t>{1, 1}, {3, 1}, {31, 1}, {64, 1}, {101, 7}, {640, 9}}) {
        const size_t count = static_cast<size_t>(w) * h;
        // count × 2 + 3 bytes cover every source in the sweep. Word formats need 2 bytes a pixel
        // and packed ones 3 bytes per two pixels, which is 3 for a lone pixel.
        Bytes in(count * 2 + 3);
        for (auto& b : in) {
            b = static_cast<uint8_t>(rng());
        }
        const size_t outBytes = count * (dst == ZV_PIXEL_MONO16 ? 2 : 1);
        // Sixteen sentinel bytes of slack follow the expected output, checked at outBytes below.
        Request r = makeRequest(src, dst, in, w, h, outBytes + 16);
        ASSERT_EQ(convert(r), ZV_OK);
        ASSERT_EQ(r.param.nDstDataLen, outBytes);
        EXPECT_EQ(Bytes(r.dst.begin(), r.dst.begin() + static_cast<std::ptrdiff_t>(outBytes)),
                  reference(src, dst, in, count))
            << w << "x" << h;
        EXPECT_EQ(r.dst[outBytes], 0xEE) << "written past the output";
    }
}

// Every 16-bit value from 0 to 65535 appears once, laid out as a 256 × 256 frame. For Mono10,
// Mono12 and Mono14 the converter must therefore also match the formula on words above the
// format's range, where the result wraps.
TEST(ConverterSweepWords, EveryWordMatchesTheFormula)
{
    Bytes in(65536 * 2);
    for (uint32_t v = 0; v < 65536; ++v) {
        in[2 * v] = static_cast<uint8_t>(v);
        in[2 * v + 1] = static_cast<uint8_t>(v >> 8);
    }
    for (uint32_t src : {ZV_PIXEL_MONO10, ZV_PIXEL_MONO12, ZV_PIXEL_MONO14, ZV_PIXEL_MONO16}) {
        // The destination is exactly 65536 bytes, so comparing the whole vector covers every
        // output pixel.
        Request r = makeRequest(src, ZV_PIXEL_MONO8, in, 256, 256, 65536);
        ASSERT_EQ(convert(r), ZV_OK);
        EXPECT_EQ(r.dst, reference(src, ZV_PIXEL_MONO8, in, 65536)) << std::hex << src;
    }
}

// Seven mono sources times two targets give fourteen sweep pairs.
std::vector<Pair> allPairs()
{
    std::vector<Pair> pairs;
    for (uint32_t src : {ZV_PIXEL_MONO8, ZV_PIXEL_MONO10, ZV_PIXEL_MONO12, ZV_PIXEL_MONO14, ZV_PIXEL_MONO16,
                         ZV_PIXEL_MONO10_PACKED, ZV_PIXEL_MONO12_PACKED}) {
        for (uint32_t dst : {ZV_PIXEL_MONO8, ZV_PIXEL_MONO16}) {
            pairs.push_back({src, dst});
        }
    }
    return pairs;
}

// Test names carry both format values as eight hex digits each, so a failing pair can be read from
// its name.
INSTANTIATE_TEST_SUITE_P(AllPairs, ConverterSweep, ::testing::ValuesIn(allPairs()), [](const auto& info) {
    char name[48];
    std::snprintf(name, sizeof name, "src%08x_dst%08x", info.param.src, info.param.dst);
    return std::string(name);
});

// ---------------------------------------------------------------- colour and deep sources

Bytes randomBytes(size_t n, uint32_t seed)
{
    // Deterministic for a given seed, so every run sees the same bytes.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) {
        v = static_cast<uint8_t>(rng());
    }
    return b;
}

// The converted bytes, or empty when the conversion failed.
Bytes convertTo(uint32_t src, uint32_t dst, const Bytes& data, uint16_t w, uint16_t h, uint16_t depth = 0)
{
    // Capacity is exactly the frame's output size at 1, 2 or 3 bytes per pixel, with any target
    // other than Mono8 and Mono16 taken as 3. A status other than ZV_OK, or a reported length that
    // differs from that capacity, yields the empty result that callers test with empty().
    const size_t perPixel = dst == ZV_PIXEL_MONO8 ? 1 : (dst == ZV_PIXEL_MONO16 ? 2 : 3);
    Request r = makeRequest(src, dst, data, w, h, perPixel * w * h);
    // A depth of 0 leaves nSrcBitDepth at its default, so the format's own depth applies; the
    // deep-source tests pass 12 or 14 here.
    r.param.nSrcBitDepth = depth;
    if (convert(r) != ZV_OK || r.param.nDstDataLen != r.dst.size()) {
        return {};
    }
    return r.dst;
}

// Largest difference between two images inside a margin of `border` pixels.
int interiorDifference(const Bytes& a, const Bytes& b, uint32_t w, uint32_t h, unsigned channels, uint32_t border)
{
    int worst = 0;
    // Rows and columns within border of each edge are skipped. With w = 64 and border 2, only
    // columns 2 to 61 of rows 2 to h − 3 are compared, each across all channels. Both images must
    // be w × h × channels bytes.
    for (uint32_t y = border; y + border < h; ++y) {
        for (size_t i = (y * w + border) * channels; i < (y * w + w - border) * channels; ++i) {
            worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        }
    }
    return worst;
}

struct OpenCvCase {
    const char* name;
    uint32_t src;
    uint32_t dst;
    unsigned channelsIn; // as OpenCV sees the source
    const char* code;
    int tolerance;
};

class AgainstOpenCv : public ::testing::TestWithParam<OpenCvCase> {};

// OpenCV names a Bayer pattern by the second row's second and third pixels, so GenICam's RG is its BG. Bilinear
// results may differ by rounding (1); YUV by the fixed-point coefficients (2). Two border pixels are left out,
// where each library fills in its own way.
TEST_P(AgainstOpenCv, MatchesCvtColorAwayFromTheBorder)
{
    const OpenCvCase& c = GetParam();
    // This asserts rather than skips, so a machine without OpenCV reports a failure.
    ASSERT_TRUE(Decoders::haveOpenCv()) << "python3-opencv is needed (scripts/setup.sh installs it)";
    constexpr uint16_t w = 64;
    constexpr uint16_t h = 48;
    // The input has channelsIn bytes per pixel and a seed taken from the format pair, so each case
    // gets its own repeatable data.
    const Bytes src = randomBytes(static_cast<size_t>(w) * h * c.channelsIn, c.src ^ c.dst);
    const Bytes ours = convertTo(c.src, c.dst, src, w, h);
    ASSERT_FALSE(ours.empty());
    const auto theirs = Decoders::openCvConvert(src, w, h, c.channelsIn, c.code);
    ASSERT_TRUE(theirs.has_value());
    ASSERT_EQ(theirs->size(), ours.size());
    // Mono8 output is compared as one channel, and RGB and BGR outputs as three.
    EXPECT_LE(interiorDifference(ours, *theirs, w, h, c.dst == ZV_PIXEL_MONO8 ? 1 : 3, 2), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Colour, AgainstOpenCv,
    ::testing::Values(
        OpenCvCase{"BayerRG8ToRgb", ZV_PIXEL_BAYER_RG8, ZV_PIXEL_RGB8, 1, "COLOR_BayerBG2RGB", 1},
        OpenCvCase{"BayerRG8ToBgr", ZV_PIXEL_BAYER_RG8, ZV_PIXEL_BGR8, 1, "COLOR_BayerBG2BGR", 1},
        OpenCvCase{"BayerGR8ToRgb", ZV_PIXEL_BAYER_GR8, ZV_PIXEL_RGB8, 1, "COLOR_BayerGB2RGB", 1},
        OpenCvCase{"BayerGB8ToRgb", ZV_PIXEL_BAYER_GB8, ZV_PIXEL_RGB8, 1, "COLOR_BayerGR2RGB", 1},
        OpenCvCase{"BayerBG8ToBgr", ZV_PIXEL_BAYER_BG8, ZV_PIXEL_BGR8, 1, "COLOR_BayerRG2BGR", 1},
        OpenCvCase{"YuyvToRgb", ZV_PIXEL_YUV422_8, ZV_PIXEL_RGB8, 2, "COLOR_YUV2RGB_YUY2", 2},
        OpenCvCase{"YuyvToBgr", ZV_PIXEL_YUV422_8, ZV_PIXEL_BGR8, 2, "COLOR_YUV2BGR_YUY2", 2},
        OpenCvCase{"UyvyToRgb", ZV_PIXEL_YUV422_8_UYVY, ZV_PIXEL_RGB8, 2, "COLOR_YUV2RGB_UYVY", 2},
        OpenCvCase{"YuyvToGrey", ZV_PIXEL_YUV422_8, ZV_PIXEL_MONO8, 2, "COLOR_YUV2GRAY_YUY2", 0},
        OpenCvCase{"RgbToGrey", ZV_PIXEL_RGB8, ZV_PIXEL_MONO8, 3, "COLOR_RGB2GRAY", 1},
        OpenCvCase{"BgraToGrey", ZV_PIXEL_BGRA8, ZV_PIXEL_MONO8, 4, "COLOR_BGRA2GRAY", 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct Scene {
    const char* name;
    int rgb[3];
};

// Each scene has one primary at 200 and the others at zero, so a swapped channel shows up as 200
// against 0.
constexpr Scene kScenes[] = {{"red", {200, 0, 0}}, {"green", {0, 200, 0}}, {"blue", {0, 0, 200}}};

// A uniform scene as each source format would carry it.
Bytes sceneFrame(uint32_t format, const Scene& s, uint16_t w, uint16_t h)
{
    const size_t n = static_cast<size_t>(w) * h;
    const int r = s.rgb[0], g = s.rgb[1], b = s.rgb[2];
    Bytes out;
    // pattern[(y & 1) * 2 + (x & 1)] picks each site's channel from its row and column parity,
    // with 0 for red, 1 for green and 2 for blue; rg puts R G on even rows and G B on odd rows.
    auto bayer = [&](const int pattern[4]) {
        for (uint16_t y = 0; y < h; ++y) {
            for (uint16_t x = 0; x < w; ++x) {
                out.push_back(static_cast<uint8_t>(s.rgb[pattern[(y & 1) * 2 + (x & 1)]]));
            }
        }
    };
    static const int rg[4] = {0, 1, 1, 2}, gr[4] = {1, 0, 2, 1}, gb[4] = {1, 2, 0, 1}, bg[4] = {2, 1, 1, 0};
    // BT.601 video range, forward.
    const int yy = static_cast<int>(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255));
    const int uu = static_cast<int>(std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255));
    const int vv = static_cast<int>(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255));
    switch (format) {
    case ZV_PIXEL_BAYER_RG8: bayer(rg); break;
    case ZV_PIXEL_BAYER_GR8: bayer(gr); break;
    case ZV_PIXEL_BAYER_GB8: bayer(gb); break;
    case ZV_PIXEL_BAYER_BG8: bayer(bg); break;
    case ZV_PIXEL_RGB8: case ZV_PIXEL_RGBA8:
        for (size_t i = 0; i < n; ++i) {
            out.insert(out.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
            if (format == ZV_PIXEL_RGBA8) out.push_back(255);
        }
        break;
    case ZV_PIXEL_BGR8: case ZV_PIXEL_BGRA8:
        for (size_t i = 0; i < n; ++i) {
            out.insert(out.end(), {uint8_t(b), uint8_t(g), uint8_t(r)});
            if (format == ZV_PIXEL_BGRA8) out.push_back(255);
        }
        break;
    // YUV422 carries two pixels in four bytes, so it needs n / 2 groups, and UYYVYY carries four
    // pixels in six bytes, so n / 4 groups; an 8 × 6 frame divides evenly by both.
    case ZV_PIXEL_YUV422_8:
        for (size_t i = 0; i < n / 2; ++i) out.insert(out.end(), {uint8_t(yy), uint8_t(uu), uint8_t(yy), uint8_t(vv)});
        break;
    case ZV_PIXEL_YUV422_8_UYVY:
        for (size_t i = 0; i < n / 2; ++i) out.insert(out.end(), {uint8_t(uu), uint8_t(yy), uint8_t(vv), uint8_t(yy)});
        break;
    case ZV_PIXEL_YUV8_UYV:
        for (size_t i = 0; i < n; ++i) out.insert(out.end(), {uint8_t(uu), uint8_t(yy), uint8_t(vv)});
        break;
    case ZV_PIXEL_YUV411_8_UYYVYY:
        for (size_t i = 0; i < n / 4; ++i)
            out.insert(out.end(), {uint8_t(uu), uint8_t(yy), uint8_t(yy), uint8_t(vv), uint8_t(yy), uint8_t(yy)});
        break;
    default: break;
    }
    return out;
}

// Channel order and luma on pure red, green and blue scenes, independent of any other library.
TEST(ColourOrder, PureScenesLandInTheirChannel)
{
    constexpr uint16_t w = 8;
    constexpr uint16_t h = 6;
    for (uint32_t format : {ZV_PIXEL_BAYER_RG8, ZV_PIXEL_BAYER_GR8, ZV_PIXEL_BAYER_GB8, ZV_PIXEL_BAYER_BG8,
                            ZV_PIXEL_RGB8, ZV_PIXEL_BGR8, ZV_PIXEL_RGBA8, ZV_PIXEL_BGRA8, ZV_PIXEL_YUV422_8,
                            ZV_PIXEL_YUV422_8_UYVY, ZV_PIXEL_YUV8_UYV, ZV_PIXEL_YUV411_8_UYYVYY}) {
        const bool yuv = (format >> 24) == 0x02 && (format & 0xFF) >= 0x1E; // the RGB family ends at 0x17
        for (const Scene& s : kScenes) {
            const Bytes frame = sceneFrame(format, s, w, h);
            const Bytes rgb = convertTo(format, ZV_PIXEL_RGB8, frame, w, h);
            const Bytes bgr = convertTo(format, ZV_PIXEL_BGR8, frame, w, h);
            const Bytes grey = convertTo(format, ZV_PIXEL_MONO8, frame, w, h);
            ASSERT_FALSE(rgb.empty() || bgr.empty() || grey.empty()) << std::hex << format;
            // RGB, BGR and Bayer sources must give exact channel values; YUV sources pass through
            // the colour matrix and may differ by 3.
            const int tolerance = yuv ? 3 : 0;
            // For red at 200 the luma is 59.8, and a YUV source's grey is then 16 + 59.8 × 219 /
            // 255 ≈ 67.4, the same as the Y that sceneFrame wrote.
            const double luma = 0.299 * s.rgb[0] + 0.587 * s.rgb[1] + 0.114 * s.rgb[2];
            // Only interior pixels are checked; the one-pixel edge on every side is left out.
            for (uint32_t y = 1; y + 1 < h; ++y) {
                for (uint32_t x = 1; x + 1 < w; ++x) {
                    const size_t i = y * w + x;
                    for (int c = 0; c < 3; ++c) {
                        EXPECT_NEAR(rgb[3 * i + c], s.rgb[c], tolerance) << std::hex << format << " " << s.name;
                        // BGR output holds channel c at position 2 − c of each pixel, so blue is
                        // checked at byte 0.
                        EXPECT_NEAR(bgr[3 * i + 2 - c], s.rgb[c], tolerance) << std::hex << format << " " << s.name;
                    }
                    // YUV's grey is its Y, video range: 16 + 219/255 of the luma.
                    EXPECT_NEAR(grey[i], yuv ? 16 + luma * 219 / 255 : luma, 1) << std::hex << format << " " << s.name;
                }
            }
        }
    }
}

// Packs native samples the way each deep format stores them.
Bytes packDeep(uint32_t format, const std::vector<uint16_t>& v)
{
    // Takes the bits per sample from bits 16 to 23 of the format value. A field of 16 gives
    // little-endian words. Any other width is packed lowest bit first into a 64-bit accumulator
    // that emits a byte whenever 8 bits are waiting, and a final partial byte takes what is left.
    // For 10 bits, 0x3FF then 0x001 give 0xFF, 0x07 and a final 0x00.
    Bytes out;
    const unsigned bits = (format >> 16) & 0xFF;
    if (bits == 16) {
        for (uint16_t s : v) out.insert(out.end(), {uint8_t(s), uint8_t(s >> 8)});
        return out;
    }
    uint64_t acc = 0;
    unsigned have = 0;
    for (uint16_t s : v) {
        acc |= static_cast<uint64_t>(s) << have;
        have += bits;
        while (have >= 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            have -= 8;
        }
    }
    if (have > 0) out.push_back(static_cast<uint8_t>(acc));
    return out;
}

// A deep frame whose top 8 bits are the 8-bit mosaic gives the 8-bit frame's colours: every bit depth and packing
// is read from the right place. The 16-bit case also takes a real depth of 12 bits from nSrcBitDepth.
TEST(DeepSources, GiveTheColoursAndGreyOfTheirTopBits)
{
    constexpr uint16_t w = 32;
    constexpr uint16_t h = 10;
    const size_t n = static_cast<size_t>(w) * h;
    const Bytes mosaic = randomBytes(n, 7);
    const Bytes low = randomBytes(n, 8);
    struct Case {
        uint32_t bayer;
        uint32_t bayer8; // the same order at 8 bits
        uint32_t mono;
        unsigned bits;
        uint16_t depth;
    };
    // In the BG16 case, 12-bit samples sit in 16-bit words and depth 12 tells the converter how
    // many bits are significant.
    for (const Case& c : {Case{ZV_PIXEL_BAYER_RG10, ZV_PIXEL_BAYER_RG8, ZV_PIXEL_MONO10, 10, 0},
                          Case{ZV_PIXEL_BAYER_GR12, ZV_PIXEL_BAYER_GR8, ZV_PIXEL_MONO12, 12, 0},
                          Case{ZV_PIXEL_BAYER_GB16, ZV_PIXEL_BAYER_GB8, ZV_PIXEL_MONO16, 16, 0},
                          Case{ZV_PIXEL_BAYER_BG16, ZV_PIXEL_BAYER_BG8, ZV_PIXEL_MONO16, 12, 12},
                          Case{ZV_PIXEL_BAYER_RG10P, ZV_PIXEL_BAYER_RG8, ZV_PIXEL_MONO10P, 10, 0},
                          Case{ZV_PIXEL_BAYER_BG12P, ZV_PIXEL_BAYER_BG8, ZV_PIXEL_MONO12P, 12, 0}}) {
        // Each sample puts a random mosaic byte on top of random low bits. At 12 bits, mosaic 0xAB
        // and low bits 0x5 give 0xAB5, so the deep result must equal the 8-bit conversion of the
        // mosaic alone.
        std::vector<uint16_t> samples(n);
        for (size_t i = 0; i < n; ++i) {
            samples[i] = static_cast<uint16_t>((mosaic[i] << (c.bits - 8)) | (low[i] & ((1u << (c.bits - 8)) - 1)));
        }
        for (uint32_t format : {c.bayer, c.mono}) {
            const Bytes deep = packDeep(format, samples);
            // The 8-bit reference uses the case's Bayer order for Bayer sources and Mono8 for mono
            // ones.
            const uint32_t ref8 = format == c.bayer ? c.bayer8 : uint32_t{ZV_PIXEL_MONO8};
            for (uint32_t dst : {ZV_PIXEL_RGB8, ZV_PIXEL_BGR8, ZV_PIXEL_MONO8}) {
                const Bytes expected = convertTo(ref8, dst, mosaic, w, h);
                EXPECT_EQ(convertTo(format, dst, deep, w, h, c.depth), expected) << std::hex << format << " to " << dst;
            }
        }
        // Mono16 of a deep mono frame keeps every bit.
        const Bytes words = convertTo(c.mono, ZV_PIXEL_MONO16, packDeep(c.mono, samples), w, h);
        ASSERT_EQ(words.size(), 2 * n);
        for (size_t i = 0; i < n; ++i) {
            // Reassembles each little-endian word and compares it with the original sample.
            ASSERT_EQ(words[2 * i] | (words[2 * i + 1] << 8), samples[i]) << std::hex << c.mono << " pixel " << i;
        }
    }
}

// Mono12 with a requested depth of 14 stays at 12 bits, where 0x1000 gives 4096 × 256 / 4096 = 256
// and wraps to 0x00. The real-depth path saturates instead.
TEST(DeepSources, RealDepthScalesAndSaturatesWhileTheFormatDepthShifts)
{
    const Bytes words = {0xFF, 0x0F, 0x00, 0x08, 0x00, 0x10}; // 0x0FFF, 0x0800, 0x1000
    // With a real depth of 12, each word scales as a 12-bit value: 0x0FFF becomes 0xFF and 0x0800
    // becomes 0x80, while 0x1000 lies beyond 12 bits and saturates at 0xFF.
    EXPECT_EQ(convertTo(ZV_PIXEL_MONO16, ZV_PIXEL_MONO8, words, 3, 1, 12), (Bytes{0xFF, 0x80, 0xFF}));
    // With depth 0 the 16-bit format's own depth applies, and each word keeps only its top byte,
    // so 0x0FFF gives 0x0F.
    EXPECT_EQ(convertTo(ZV_PIXEL_MONO16, ZV_PIXEL_MONO8, words, 3, 1, 0), (Bytes{0x0F, 0x08, 0x10}));
    // A depth that is no real depth below the format's is ignored.
    EXPECT_EQ(convertTo(ZV_PIXEL_MONO12, ZV_PIXEL_MONO8, words, 3, 1, 14), (Bytes{0xFF, 0x80, 0x00}));
}

TEST(DeepSources, PackedFrameOfExactlyItsPayloadConverts)
{
    // A GigE camera's Mono12Packed frame is 1.5 bytes a pixel, and so is the frame record's length.
    const Bytes packed = {0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56};
    // Four Mono12Packed pixels take exactly these 6 bytes, fewer than the 8 that two bytes a pixel
    // would need, and still convert; the second group, 12 34 56, gives 0x12 and 0x56.
    EXPECT_EQ(convertTo(ZV_PIXEL_MONO12_PACKED, ZV_PIXEL_MONO8, packed, 4, 1), (Bytes{0xAB, 0xEF, 0x12, 0x56}));
    // The same 6 bytes read as Mono10Packed hold the four pixels of a 2 × 2 frame, whose Mono16
    // output is 8 bytes.
    EXPECT_EQ(convertTo(ZV_PIXEL_MONO10_PACKED, ZV_PIXEL_MONO16, packed, 2, 2).size(), 8u);
}

} // namespace
