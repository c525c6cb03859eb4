#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ImageOutput/PixelFormatConverter.h"
#include "LogCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Request {
    ZV_PIXEL_CONVERT_PARAM param{};
    Bytes dst;
};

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
    uint16_t pixels;
    Bytes expected;
};

class ConverterValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ConverterValues, ProducesTheDefinedBytes)
{
    const ValueCase& c = GetParam();
    Bytes in = c.in;
    in.resize(std::max<size_t>(in.size(), c.pixels * 2u), 0); // sources are measured at 2 bytes per pixel
    Request r = makeRequest(c.src, c.dst, in, c.pixels, 1, c.expected.size() + 8);
    ASSERT_EQ(convert(r), ZV_OK);
    EXPECT_EQ(r.param.nDstDataLen, c.expected.size());
    EXPECT_EQ(Bytes(r.dst.begin(), r.dst.begin() + c.expected.size()), c.expected);
    // Nothing is written past the output.
    EXPECT_EQ(r.dst[c.expected.size()], 0xEE);
}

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
        ValueCase{"Mono12To16KeepsRange", ZV_PIXEL_MONO12, ZV_PIXEL_MONO16, {0xFF, 0x0F}, 1, {0xFF, 0x0F}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- request checks

struct CheckCase {
    const char* name;
    void (*spoil)(ZV_PIXEL_CONVERT_PARAM&);
    uint32_t status;
};

class ConverterChecks : public ::testing::TestWithParam<CheckCase> {};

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
        CheckCase{"Mono16DestinationNeedsTwice",
                  [](ZV_PIXEL_CONVERT_PARAM& p) { p.enDstPixelType = ZV_PIXEL_MONO16; }, ZV_E_PARAMETER},
        CheckCase{"PackedMeasuredAtTwoBytes",
                  [](ZV_PIXEL_CONVERT_PARAM& p) {
                      p.enSrcPixelType = ZV_PIXEL_MONO12_PACKED;
                      p.nSrcDataLen = 18; // exactly 1.5 bytes per pixel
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

TEST(ConverterFormats, ColourSourceFailsAfterTheSizeChecksWithALogLine)
{
    LogCapture log;
    Bytes rgb(4 * 2 * 3, 0x10);
    Request r = makeRequest(ZV_PIXEL_RGB8, ZV_PIXEL_MONO8, rgb, 4, 2, 8);
    EXPECT_EQ(convert(r), ZV_E_SUPPORT);
    EXPECT_EQ(r.param.nDstDataLen, 8u);
    EXPECT_TRUE(log.contains("error func:convertToMono8, unsupported pstCvtParam->enSrcPixelType=0x2180014"));

    Request r16 = makeRequest(ZV_PIXEL_RGB8, ZV_PIXEL_MONO16, rgb, 4, 2, 16);
    EXPECT_EQ(convert(r16), ZV_E_SUPPORT);
    EXPECT_TRUE(log.contains("error func:convertToMono16, unsupported pstCvtParam->enSrcPixelType=0x2180014"));

    // Too short for 3 bytes per pixel: refused before the format is looked at.
    rgb.resize(4 * 2 * 2);
    Request shortRgb = makeRequest(ZV_PIXEL_RGB8, ZV_PIXEL_MONO8, rgb, 4, 2, 8);
    EXPECT_EQ(convert(shortRgb), ZV_E_PARAMETER);
}

TEST(ConverterInstance, IsOneObject)
{
    EXPECT_NE(PixelFormatConverter::getInstance(), nullptr);
    EXPECT_EQ(PixelFormatConverter::getInstance(), PixelFormatConverter::getInstance());
}

// ---------------------------------------------------------------- every pair against a scalar reference

unsigned bitsOf(uint32_t format)
{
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
    if (format == ZV_PIXEL_MONO10_PACKED || format == ZV_PIXEL_MONO12_PACKED) {
        const unsigned s = format == ZV_PIXEL_MONO10_PACKED ? 2 : 4;
        const unsigned m = format == ZV_PIXEL_MONO10_PACKED ? 0x03 : 0x0F;
        const size_t g = (i / 2) * 3;
        return (i % 2 == 0) ? (in[g] << s) + (in[g + 1] & m) : (in[g + 2] << s) + ((in[g + 1] >> 4) & m);
    }
    return in[2 * i] | (in[2 * i + 1] << 8);
}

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
            out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(scaled) & 0xFF));
        } else if (src == ZV_PIXEL_MONO8) {
            out.push_back(static_cast<uint8_t>(v));
        } else {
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

TEST_P(ConverterSweep, MatchesTheReferenceForAllLengthsAndValues)
{
    const auto [src, dst] = GetParam();
    std::mt19937 rng(src ^ dst);
    for (const auto& [w, h] : {std::pair<uint16_t, uint16_t>{1, 1}, {3, 1}, {31, 1}, {64, 1}, {101, 7}, {640, 9}}) {
        const size_t count = static_cast<size_t>(w) * h;
        Bytes in(count * 2 + 3);
        for (auto& b : in) {
            b = static_cast<uint8_t>(rng());
        }
        const size_t outBytes = count * (dst == ZV_PIXEL_MONO16 ? 2 : 1);
        Request r = makeRequest(src, dst, in, w, h, outBytes + 16);
        ASSERT_EQ(convert(r), ZV_OK);
        ASSERT_EQ(r.param.nDstDataLen, outBytes);
        EXPECT_EQ(Bytes(r.dst.begin(), r.dst.begin() + static_cast<std::ptrdiff_t>(outBytes)),
                  reference(src, dst, in, count))
            << w << "x" << h;
        EXPECT_EQ(r.dst[outBytes], 0xEE) << "written past the output";
    }
}

TEST(ConverterSweepWords, EveryWordMatchesTheFormula)
{
    Bytes in(65536 * 2);
    for (uint32_t v = 0; v < 65536; ++v) {
        in[2 * v] = static_cast<uint8_t>(v);
        in[2 * v + 1] = static_cast<uint8_t>(v >> 8);
    }
    for (uint32_t src : {ZV_PIXEL_MONO10, ZV_PIXEL_MONO12, ZV_PIXEL_MONO14, ZV_PIXEL_MONO16}) {
        Request r = makeRequest(src, ZV_PIXEL_MONO8, in, 256, 256, 65536);
        ASSERT_EQ(convert(r), ZV_OK);
        EXPECT_EQ(r.dst, reference(src, ZV_PIXEL_MONO8, in, 65536)) << std::hex << src;
    }
}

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

INSTANTIATE_TEST_SUITE_P(AllPairs, ConverterSweep, ::testing::ValuesIn(allPairs()), [](const auto& info) {
    char name[48];
    std::snprintf(name, sizeof name, "src%08x_dst%08x", info.param.src, info.param.dst);
    return std::string(name);
});

} // namespace
