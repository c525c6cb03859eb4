// Byte-exact checks of the GVCP/GVSP wire headers against hand-written datagrams.
#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"
#include "DeviceInstance/GigeDevice/Wire/Discovery.h"
#include "DeviceInstance/GigeDevice/Wire/Gvcp.h"
#include "DeviceInstance/GigeDevice/Wire/Gvsp.h"
#include "DeviceInstance/GigeDevice/Wire/TestPacket.h"
#include "DeviceInstance/GigeDevice/Wire/TestPattern.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zv::gige;
using Bytes = std::vector<uint8_t>;

namespace {

// The pack functions return the number of bytes written. This helper turns that prefix of the
// buffer into a vector for whole-datagram comparison.
Bytes packed(size_t n, const uint8_t* buf) { return Bytes(buf, buf + n); }

// Every multi-byte field is big-endian. A command starts with the key 0x42, a flag byte, a 16-bit
// command code, a 16-bit payload length and a 16-bit request id.
TEST(GvcpCommands, EncodeAsOnTheWire)
{
    uint8_t buf[600];
    const uint32_t addrs[] = {bootstrap::Version, bootstrap::Ccp};
    // Two addresses make a payload length of 8. Version sits at 0x0000 and Ccp at 0x0A00.
    EXPECT_EQ(packed(packReadRegCmd(buf, 0x1234, addrs), buf),
              (Bytes{0x42, 0x01, 0x00, 0x80, 0x00, 0x08, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0x0A, 0x00}));

    const RegisterWrite w[] = {{0x0A00, 2}};
    // One address and value pair makes an 8-byte payload for command 0x0082.
    EXPECT_EQ(packed(packWriteRegCmd(buf, 7, w), buf),
              (Bytes{0x42, 0x01, 0x00, 0x82, 0x00, 0x08, 0x00, 0x07, 0, 0, 0x0A, 0, 0, 0, 0, 2}));

    EXPECT_EQ(packed(packReadMemCmd(buf, 0xFFFF, 0x200, 536), buf),
              (Bytes{0x42, 0x01, 0x00, 0x84, 0x00, 0x08, 0xFF, 0xFF, 0, 0, 0x02, 0, 0, 0, 0x02, 0x18}));

    const uint8_t data[] = {1, 2, 3, 4};
    // The payload is the 32-bit address followed by the data itself, 4 + 4 = 8 bytes.
    EXPECT_EQ(packed(packWriteMemCmd(buf, 2, 0x10000, data), buf),
              (Bytes{0x42, 0x01, 0x00, 0x86, 0x00, 0x08, 0x00, 0x02, 0, 1, 0, 0, 1, 2, 3, 4}));

    // The flag argument true adds 0x10 to the flag byte. A discovery command has no payload, so
    // its length is 0.
    EXPECT_EQ(packed(packDiscoveryCmd(buf, 1, true), buf), (Bytes{0x42, 0x11, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(packed(packDiscoveryCmd(buf, 1, false), buf), (Bytes{0x42, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01}));
}

TEST(GvcpCommands, PacketResendBothIdModes)
{
    uint8_t buf[64];
    // In 16-bit mode the payload is 12 bytes: two zero bytes, the 16-bit block id, then the 32-bit
    // first and last packet ids. The flag byte is 0x00.
    PacketResendRequest r{0, 0x1234, 10, 12, false};
    EXPECT_EQ(packed(packPacketResendCmd(buf, 5, r), buf),
              (Bytes{0x42, 0x00, 0x00, 0x40, 0x00, 0x0C, 0x00, 0x05, 0, 0, 0x12, 0x34, 0, 0, 0, 10, 0, 0, 0, 12}));
    r.extendedIds = true;
    r.blockId = 0x0102030405060708ull;
    // Extended mode sets flag 0x10 and grows the payload to 20 bytes. The 16-bit block id field
    // stays zero, and the 64-bit id follows the packet ids at bytes 20..27: its first byte 0x01 is
    // at buf[20] and its last byte 0x08 at buf[27].
    const size_t n = packPacketResendCmd(buf, 5, r);
    ASSERT_EQ(n, 28u);
    EXPECT_EQ(buf[1], 0x10);
    EXPECT_EQ(buf[5], 20);
    EXPECT_EQ(buf[10], 0);
    EXPECT_EQ(buf[11], 0);
    EXPECT_EQ(buf[20], 1);
    EXPECT_EQ(buf[27], 8);
    // Parsing the bytes back must give the 64-bit block id and the packet range unchanged.
    auto cmd = parseCommand(std::span<const uint8_t>(buf, n));
    ASSERT_TRUE(cmd);
    auto back = parsePacketResendCmd(*cmd);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->blockId, r.blockId);
    EXPECT_EQ(back->firstPacketId, 10u);
    EXPECT_EQ(back->lastPacketId, 12u);
}

TEST(GvcpCommands, ScheduledActionCarriesTimeAndFlag)
{
    uint8_t buf[64];
    ActionRequest a{0x11223344, 1, 0xFFFFFFFF, 0x0000000100000002ull};
    // With both flags true, the flag byte becomes 0x91 and the payload grows to 20 bytes: three
    // 32-bit keys and masks plus the 8-byte action time, which parses back intact.
    const size_t n = packActionCmd(buf, 9, a, true, true);
    ASSERT_EQ(n, 28u);
    EXPECT_EQ(buf[1], 0x91);
    EXPECT_EQ((Bytes{buf[2], buf[3], buf[4], buf[5]}), (Bytes{0x01, 0x00, 0x00, 20}));
    auto back = parseActionCmd(*parseCommand(std::span<const uint8_t>(buf, n)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->deviceKey, 0x11223344u);
    EXPECT_EQ(back->actionTime.value(), 0x0000000100000002ull);
}

TEST(GvcpCommands, ExtendedEventDataLength40HasSixteenDataBytes)
{
    // A 40-byte payload after the 8-byte header, so 48 bytes are parsed. The fields take 24 bytes:
    // event id at 10..11, channel at 12..13, two zero bytes, 64-bit block id at 16..23 and 64-bit
    // timestamp at 24..31. That leaves 40 - 24 = 16 data bytes, which are zero in this array.
    uint8_t buf[64] = {0x42, 0x11, 0x00, 0xC2, 0x00, 40, 0x00, 0x03, 0, 0, 0x90, 0x01, 0xFF, 0xFF, 0, 0,
                       0, 0, 0, 0, 0, 0, 0, 42, 0, 0, 0, 0, 0, 0, 0x10, 0x00};
    auto cmd = parseCommand(std::span<const uint8_t>(buf, 48));
    ASSERT_TRUE(cmd);
    auto e = parseEventCmd(*cmd);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->extendedIds);
    EXPECT_EQ(e->eventId, 0x9001);
    EXPECT_EQ(e->blockId, 42u);
    EXPECT_EQ(e->timestamp, 0x1000u);
    EXPECT_EQ(e->data.size(), 16u);

    EventMessage plain{0x0002, 0xFFFF, 7, 99, {}, false};
    // Without extended ids the event has 16 bytes of fields and no data, so 8 + 16 = 24 bytes.
    // Command 0x00C0 is used, and the block id 7 is 16 bits at bytes 14..15.
    const size_t n = packEventCmd(buf, 3, plain);
    EXPECT_EQ(n, 24u);
    EXPECT_EQ(buf[3], 0xC0);
    EXPECT_EQ(buf[14], 0);
    EXPECT_EQ(buf[15], 7);
}

TEST(GvcpAcks, RegisterAndMemoryAcknowledges)
{
    // An ack starts with a 16-bit status, then the ack code 0x0081, length 8 and ack id 5. Length
    // 8 means two register values follow.
    const uint8_t readRegAck[] = {0, 0, 0x00, 0x81, 0x00, 0x08, 0x00, 0x05, 0x00, 0x02, 0x00, 0x00, 0, 0, 0, 2};
    auto ack = parseAck(readRegAck);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->header.ackId, 5);
    uint32_t values[4] = {};
    ASSERT_EQ(readRegAckValues(*ack, values), 2u);
    EXPECT_EQ(values[0], 0x00020000u);
    EXPECT_EQ(values[1], 2u);
    // Never more values than the caller has room for.
    EXPECT_EQ(readRegAckValues(*ack, std::span<uint32_t>(values, 1)), 1u);

    // Pending ack 0x0089 carries its time as a 16-bit value in bytes 10..11: 0x05DC = 1500.
    const uint8_t pending[] = {0, 0, 0x00, 0x89, 0x00, 0x04, 0x12, 0x34, 0, 0, 0x05, 0xDC};
    ack = parseAck(pending);
    ASSERT_TRUE(ack);
    EXPECT_EQ(pendingAckTime(*ack).value(), 1500);

    uint8_t buf[32];
    // The status occupies the first two bytes. The last two hold the index 1 passed as the final
    // argument.
    EXPECT_EQ(packed(packWriteAck(buf, gvcp::WriteRegAck, gvstatus::WriteProtect, 9, 1), buf),
              (Bytes{0x80, 0x04, 0x00, 0x83, 0x00, 0x04, 0x00, 0x09, 0, 0, 0, 1}));
    const uint8_t data[] = {'L', 'o', 'c', 'a'};
    // Address 0x200 comes first and the data after it, so the length is 4 + 4 = 8.
    EXPECT_EQ(packed(packReadMemAck(buf, 0, 4, 0x200, data), buf),
              (Bytes{0, 0, 0x00, 0x85, 0x00, 0x08, 0x00, 0x04, 0, 0, 2, 0, 'L', 'o', 'c', 'a'}));
}

struct TruncationCase {
    const char* name;
    Bytes datagram;
};

TEST(GvcpParsing, RejectsDatagramsShorterThanTheirHeaders)
{
    // The first case is shorter than the 8-byte header, the second has key 0x43 instead of 0x42,
    // and the third announces 8 payload bytes but carries 4.
    const TruncationCase cases[] = {
        {"short header", {0x42, 0x01, 0x00, 0x80, 0x00}},
        {"wrong key", {0x43, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x01}},
        {"length beyond data", {0x42, 0x01, 0x00, 0x80, 0x00, 0x08, 0x00, 0x01, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(parseCommand(c.datagram)) << c.name;

    // Ragged READREG / WRITEREG payloads and short bodies.
    const Bytes ragged{0x42, 0x01, 0x00, 0x80, 0x00, 0x06, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(readRegCount(*parseCommand(ragged)));
    // Four payload bytes hold the address but not the count.
    const Bytes shortMem{0x42, 0x01, 0x00, 0x84, 0x00, 0x04, 0x00, 0x01, 0, 0, 0, 0};
    EXPECT_FALSE(parseReadMemCmd(*parseCommand(shortMem)));
    // Flag 0x10 selects the extended form, which needs 20 payload bytes, but only 12 are announced
    // and present.
    const Bytes shortResend{0x42, 0x10, 0x00, 0x40, 0x00, 0x0C, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2};
    EXPECT_FALSE(parsePacketResendCmd(*parseCommand(shortResend)));
    // The ack announces 8 payload bytes but only 2 follow the header.
    const Bytes shortAck{0, 0, 0x00, 0x85, 0x00, 0x08, 0x00, 0x01, 0, 0};
    EXPECT_FALSE(parseAck(shortAck));
}

TEST(Discovery, AcknowledgeFieldsAtTheirOffsets)
{
    DiscoveryInfo d;
    d.versionMajor = 2;
    d.mac = {0x00, 0x0C, 0xDF, 0x01, 0x02, 0x03};
    d.ip = 0xA9FE0A01;
    d.subnetMask = 0xFFFF0000;
    d.manufacturer = "ZV";
    d.serialNumber = "SIM0001-TOO-LONG-TEXT";
    uint8_t buf[kDiscoveryAckSize];
    // The ack is 256 bytes: an 8-byte header and a 248-byte (0xF8) payload. Offsets below are
    // counted from the start of that payload.
    ASSERT_EQ(packDiscoveryAck(buf, 0, 1, d), 256u);
    EXPECT_EQ((Bytes{buf[0], buf[1], buf[2], buf[3], buf[4], buf[5], buf[6], buf[7]}),
              (Bytes{0, 0, 0x00, 0x03, 0x00, 0xF8, 0x00, 0x01}));
    const uint8_t* p = buf + 8;
    EXPECT_EQ((Bytes{p[10], p[11], p[12], p[13], p[14], p[15]}), (Bytes{0x00, 0x0C, 0xDF, 0x01, 0x02, 0x03}));
    EXPECT_EQ((Bytes{p[36], p[37], p[38], p[39]}), (Bytes{169, 254, 10, 1}));
    EXPECT_EQ((Bytes{p[52], p[53], p[54], p[55]}), (Bytes{255, 255, 0, 0}));
    EXPECT_EQ(p[72], 'Z');
    // The 16-byte serial field at 216 keeps its last byte as NUL. The 21-character serial is
    // therefore cut to 15, as the parse result shows.
    EXPECT_EQ(p[216 + 15], 0) << "a text field keeps its terminating NUL";

    auto back = parseDiscoveryAck(buf);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mac, d.mac);
    EXPECT_EQ(back->serialNumber, "SIM0001-TOO-LON");
    // Any ack shorter than 256 bytes is rejected.
    EXPECT_FALSE(parseDiscoveryAck(std::span<const uint8_t>(buf, 255)));
}

TEST(Discovery, ForceIpLayout)
{
    ForceIpRequest r{{1, 2, 3, 4, 5, 6}, 0xA9FE0005, 0xFFFF0000, 0};
    uint8_t buf[kForceIpCmdSize];
    // 64 bytes: an 8-byte header and a 56-byte payload, with the MAC at 10..15, the IP at 28..31
    // and the mask from 44.
    ASSERT_EQ(packForceIpCmd(buf, 1, r), 64u);
    EXPECT_EQ((Bytes{buf[0], buf[1], buf[2], buf[3], buf[4], buf[5]}), (Bytes{0x42, 0x11, 0x00, 0x04, 0x00, 56}));
    EXPECT_EQ((Bytes{buf[10], buf[11], buf[12], buf[15]}), (Bytes{1, 2, 3, 6}));
    EXPECT_EQ((Bytes{buf[28], buf[29], buf[30], buf[31]}), (Bytes{169, 254, 0, 5}));
    EXPECT_EQ(buf[44], 255);
    // With IP 0 the flag byte drops from 0x11 to 0x00.
    r.ip = 0;
    packForceIpCmd(buf, 1, r);
    EXPECT_EQ(buf[1], 0x00);
    auto back = parseForceIpCmd(*parseCommand(std::span<const uint8_t>(buf, 64)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mac, r.mac);
    EXPECT_EQ(back->subnetMask, 0xFFFF0000u);
}

TEST(Gvsp, HeadersInBothIdModes)
{
    uint8_t buf[64];
    // The 16-bit header: status, 16-bit block id 0xABCD, then the format byte (0x03 for generic
    // payload) followed by the 24-bit packet id.
    GvspHeader h{0, 0xABCD, gvsp_format::GenericPayload, 0x010203, false, 0};
    EXPECT_EQ(packed(packGvspHeader(buf, h), buf), (Bytes{0, 0, 0xAB, 0xCD, 0x03, 0x01, 0x02, 0x03}));
    h.extendedIds = true;
    h.blockId = 0x100000001ull;
    h.format = gvsp_format::Leader;
    // Extended ids set 0x80 in the format byte (Leader 0x01 becomes 0x81) and leave bytes 2..3 and
    // the 24-bit id zero. The 64-bit block id follows at 8..15 and the 32-bit packet id at 16..19,
    // for 20 bytes in all.
    EXPECT_EQ(packed(packGvspHeader(buf, h), buf),
              (Bytes{0, 0, 0, 0, 0x81, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 2, 3}));
    auto v = parseGvspPacket(std::span<const uint8_t>(buf, 20));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->header.blockId, 0x100000001ull);
    EXPECT_EQ(v->header.packetId, 0x010203u);
    EXPECT_FALSE(parseGvspPacket(std::span<const uint8_t>(buf, 19))) << "extended header needs 20 bytes";

    GvspImageLeader l{gvsp_payload::Image, 5, pixel_format::Mono8, 1280, 1024, 0, 0, 0, 0};
    ASSERT_EQ(packImageLeader(buf, l), 36u);
    // Bytes 12..15 hold the Mono8 pixel format and 16..19 the width 1280 (0x500). The height
    // follows, and any leader under 36 bytes is rejected.
    EXPECT_EQ((Bytes{buf[12], buf[13], buf[14], buf[15], buf[16], buf[17], buf[18], buf[19]}),
              (Bytes{0x01, 0x08, 0x00, 0x01, 0, 0, 0x05, 0x00}));
    EXPECT_EQ(parseImageLeader(std::span<const uint8_t>(buf, 36))->height, 1024u);
    EXPECT_FALSE(parseImageLeader(std::span<const uint8_t>(buf, 35)));
    // 1,000,000 bytes with 1500-byte packets on a 16-bit id stream: 1464 bytes each, 684 packets.
    EXPECT_EQ(gvspPayloadPerPacket(1500, false), 1464u);
    EXPECT_EQ(gvspPayloadPerPacket(1500, true), 1452u);
}

TEST(TestPacketData, LfsrSequenceAndErrorCount)
{
    TestPacketLfsr lfsr;
    uint8_t first[5];
    lfsr.fill(first);
    EXPECT_EQ(Bytes(first, first + 5), (Bytes{0xFF, 0xE9, 0xE2, 0xF1, 0xEE}));

    std::vector<uint8_t> data(1472);
    // A fresh generator restarts the sequence. Flipping one bit of byte 4 gives exactly one bad
    // byte, reported at index 4.
    TestPacketLfsr().fill(data);
    data[4] ^= 0x01;
    size_t firstError = 0;
    EXPECT_EQ(TestPacketLfsr().countErrors(data, &firstError), 1u);
    EXPECT_EQ(firstError, 4u);
}

TEST(TestPatternData, EncodesFrameAndPositionInEveryFormat)
{
    struct Case {
        uint32_t format;
        size_t bytes;
    } cases[] = {{pixel_format::Mono8, 64},
                 {pixel_format::Mono10, 128},
                 {pixel_format::Mono12, 128},
                 {pixel_format::Mono12Packed, 96},
                 {pixel_format::Mono16, 128},
                 {pixel_format::Mono12p, 96}};
    for (const auto& c : cases) {
        // 16 x 4 pixels: Mono8 takes 1 byte per pixel (64), the 10-, 12- and 16-bit formats take 2
        // (128), and the packed 12-bit forms take 1.5 (96). Each line is filled at offset y *
        // bytes / h.
        const uint32_t w = 16, h = 4;
        ASSERT_EQ(patternImageSize(c.format, w, h), c.bytes);
        std::vector<uint8_t> img(c.bytes);
        for (uint32_t y = 0; y < h; ++y)
            fillPatternLine(std::span<uint8_t>(img.data() + y * c.bytes / h, c.bytes / h), c.format, 300, y, w);
        EXPECT_EQ(countPatternErrors(img, c.format, 300, w, h), 0u) << std::hex << c.format;
        // Frame 300 is encoded in the pixels, so checking against 301 must report errors.
        EXPECT_GT(countPatternErrors(img, c.format, 301, w, h), 0u) << "another frame number is detected";
        img[c.bytes / 2] ^= 0x01;
        EXPECT_GT(countPatternErrors(img, c.format, 300, w, h), 0u);
    }
    // Mono12Packed: pixel (0,0)=0x12C (frame 300) and (1,0)=0x12D.
    uint8_t line[3];
    // Mono12Packed puts the high 8 bits of each pixel in bytes 0 and 2, and both low nibbles in
    // byte 1: 0xD from (1,0) high, 0xC from (0,0) low.
    fillPatternLine(line, pixel_format::Mono12Packed, 300, 0, 2);
    EXPECT_EQ(Bytes(line, line + 3), (Bytes{0x12, 0xDC, 0x12}));
    // Mono12p: the same pixels, lowest bits first.
    fillPatternLine(line, pixel_format::Mono12p, 300, 0, 2);
    // Mono12p stores 0x12C's low byte 0x2C first. Byte 1 takes 0x12C's top nibble 1 low and
    // 0x12D's low nibble D high. Byte 2 holds 0x12D's top byte 0x12.
    EXPECT_EQ(Bytes(line, line + 3), (Bytes{0x2C, 0xD1, 0x12}));
}

// The colour formats show eight bars of known colours; a Bayer site holds its own colour of the bar, YUV422 decodes
// (BT.601 video range) to the bar's colour.
TEST(TestPatternData, ColourFormatsShowTheEightBars)
{
    const uint32_t w = 32;
    // RGB8 takes 3 bytes per pixel, YUV422_8 two and Bayer one.
    EXPECT_EQ(patternImageSize(pixel_format::RGB8, w, 2), w * 2 * 3);
    EXPECT_EQ(patternImageSize(pixel_format::YUV422_8, w, 2), w * 2 * 2);
    EXPECT_EQ(patternImageSize(pixel_format::BayerRG8, w, 2), w * 2);
    Bytes rgb(3 * w);
    fillPatternLine(rgb, pixel_format::RGB8, 5, 0, w);
    // Each bar is w / 8 = 4 pixels wide. Bar k sets red from bit 2, green from bit 1 and blue from
    // bit 0, at 200 for a set bit and 20 otherwise, so bar 4 at x 16..19 is red.
    const int expected[8][3] = {{20, 20, 20},  {20, 20, 200},  {20, 200, 20},  {20, 200, 200},
                                {200, 20, 20}, {200, 20, 200}, {200, 200, 20}, {200, 200, 200}};
    for (uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(rgb[3 * x + c], expected[x / 4][c]) << "x " << x;
    // Rows 0 and 1 of each Bayer order, at the red bar (x 16..19): only red sites are bright.
    struct Order {
        uint32_t format;
        int red[2][2]; // 1 where the site is red
    };
    for (const Order& o : {Order{pixel_format::BayerRG8, {{1, 0}, {0, 0}}}, Order{pixel_format::BayerGR8, {{0, 1}, {0, 0}}},
                           Order{pixel_format::BayerGB8, {{0, 0}, {1, 0}}}, Order{pixel_format::BayerBG8, {{0, 0}, {0, 1}}}}) {
        for (uint32_t y = 0; y < 2; ++y) {
            Bytes line(w);
            fillPatternLine(line, o.format, 0, y, w);
            // x 16 is even, so line[16] is column 0 of the 2 x 2 Bayer cell and line[17] is column
            // 1.
            EXPECT_EQ(line[16], o.red[y][0] ? 200 : 20) << std::hex << o.format << " row " << y;
            EXPECT_EQ(line[17], o.red[y][1] ? 200 : 20) << std::hex << o.format << " row " << y;
        }
    }
    Bytes yuv(2 * w);
    fillPatternLine(yuv, pixel_format::YUV422_8, 0, 0, w);
    for (uint32_t x = 0; x < w; x += 2) {
        // Each pixel pair is stored as Y0 U Y1 V, so U is at 2x + 1 and V at 2x + 3 for even x.
        // The offsets 16 and 128 remove the video-range bias before the BT.601 inverse.
        const double y = yuv[2 * x] - 16.0, u = yuv[2 * x + 1] - 128.0, v = yuv[2 * x + 3] - 128.0;
        const double back[3] = {1.164 * y + 1.596 * v, 1.164 * y - 0.392 * u - 0.813 * v, 1.164 * y + 2.017 * u};
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(back[c], expected[x / 4][c], 3.0) << "x " << x << " channel " << c;
    }
}

} // namespace
