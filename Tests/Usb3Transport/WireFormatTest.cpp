// The register frame (CRC, stuffing, the receiving state machine), the reply path into the reply table and the
// pass-through ring, and that ring's reads.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DeviceInstance/Usb3Device/PassThroughRing.h"
#include "DeviceInstance/Usb3Device/ReplyReceiver.h"
#include "DeviceInstance/Usb3Device/ReplyTable.h"
#include "DeviceInstance/Usb3Device/Wire/RegisterFrame.h"

using namespace zv::usb3;
using namespace zv::usb3::regframe;

namespace {

// Packs into a buffer sized for the largest body, then shrinks it to the length pack returns,
// leaving exactly one stuffed wire frame.
std::vector<uint8_t> wire(uint8_t opcode, uint32_t address, std::vector<uint8_t> data, uint8_t status = 0)
{
    std::vector<uint8_t> out(maxWireSize(MaxBodySize));
    out.resize(pack(opcode, address, data.data(), data.size(), out.data(), out.size(), status));
    return out;
}

// Each frame's data bytes are copied inside the callback, so the caller compares bytes owned by
// the vectors rather than pointers into the receiver.
std::vector<Frame> receiveAll(Receiver& r, const std::vector<uint8_t>& bytes, std::vector<std::vector<uint8_t>>* data)
{
    std::vector<Frame> frames;
    r.feed(bytes.data(), bytes.size(), [&](Receiver::Event e, const Receiver& rr) {
        if (e == Receiver::Event::Frame) {
            frames.push_back(rr.frame());
            if (data)
                data->emplace_back(rr.frame().data, rr.frame().data + rr.frame().dataLength);
        }
    });
    return frames;
}

} // namespace

TEST(RegisterFrame, CrcCheckValueAndReadFrameBytes)
{
    const char* digits = "123456789";
    // 0xA1 is the CRC of the standard check string of ASCII digits 1 to 9.
    EXPECT_EQ(crc8(reinterpret_cast<const uint8_t*>(digits), 9), 0xA1);
    // A read with no data packs as: the flag, two header bytes (the second is the data length, 0
    // here), the address big-endian, then the CRC.
    EXPECT_EQ(wire(OpRead, 0x00001234, {}), (std::vector<uint8_t>{0x7E, 0x43, 0x00, 0x00, 0x00, 0x12, 0x34, 0x8E}));
}

TEST(RegisterFrame, StuffingEscapesFlagAndEscapeAndCrcCoversUnstuffedBytes)
{
    const std::vector<uint8_t> data{0x7E, 0x01, 0x7D};
    uint8_t body[32];
    const size_t bodyLength = packBody(OpWrite, 0x10, data.data(), data.size(), body, sizeof body);
    // The body is counted before stuffing: 2 header bytes, 4 address bytes, 3 data bytes and 1 CRC
    // byte give 10.
    ASSERT_EQ(bodyLength, 2u + 4 + 3 + 1);
    // The CRC is the last body byte and covers all unstuffed body bytes before it.
    EXPECT_EQ(body[bodyLength - 1], crc8(body, bodyLength - 1));

    const auto w = wire(OpWrite, 0x10, data);
    // On the wire 0x7E becomes 0x7D 0x5E and 0x7D becomes 0x7D 0x5D (the escape, then the byte XOR
    // 0x20), while 0x01 passes through unchanged.
    std::vector<uint8_t> expected{0x7E, 0x03, 0x03, 0x00, 0x00, 0x00, 0x10, 0x7D, 0x5E, 0x01, 0x7D, 0x5D};
    uint8_t crc = body[bodyLength - 1];
    // The CRC byte is stuffed like data when it equals the flag or the escape, so the expected
    // tail is built from the computed value rather than fixed.
    if (crc == 0x7E || crc == 0x7D) {
        expected.push_back(0x7D);
        expected.push_back(crc == 0x7E ? 0x5E : 0x5D);
    } else {
        expected.push_back(crc);
    }
    EXPECT_EQ(w, expected);
    // No flag inside the frame.
    for (size_t i = 1; i < w.size(); ++i)
        EXPECT_NE(w[i], 0x7E);
}

TEST(RegisterFrame, ReceiverSurvivesEveryChunkBoundary)
{
    // Three frames back to back: a write with bytes needing escapes, a type-3 reply with status, a pass-through.
    std::vector<uint8_t> stream = wire(OpWrite, 0x7E7D0000, {0x7E, 0x7D, 0x7D, 0x00});
    const auto reply = wire(OpReply, 0x1234, {0xAA, 0x7E}, 0x5A);
    const auto pass = wire(OpPassThrough, PassThroughAddress, {1, 2, 3});
    stream.insert(stream.end(), reply.begin(), reply.end());
    stream.insert(stream.end(), pass.begin(), pass.end());

    // Every split point from 0 to the full length, including an empty first or second half, is fed
    // as two calls to one Receiver. Partial frames and half-read escape pairs must therefore carry
    // over between feed calls.
    for (size_t split = 0; split <= stream.size(); ++split) {
        Receiver r;
        std::vector<std::vector<uint8_t>> data;
        auto frames = receiveAll(r, {stream.begin(), stream.begin() + split}, &data);
        const auto rest = receiveAll(r, {stream.begin() + split, stream.end()}, &data);
        frames.insert(frames.end(), rest.begin(), rest.end());
        ASSERT_EQ(frames.size(), 3u) << "split at " << split;
        EXPECT_EQ(frames[0].address, 0x7E7D0000u);
        EXPECT_EQ(data[0], (std::vector<uint8_t>{0x7E, 0x7D, 0x7D, 0x00}));
        EXPECT_EQ(frames[1].address, 0x1234u);
        EXPECT_EQ(frames[1].status, 0x5A);
        EXPECT_EQ(data[1], (std::vector<uint8_t>{0xAA, 0x7E}));
        EXPECT_EQ(frames[2].address, PassThroughAddress);
        EXPECT_EQ(data[2], (std::vector<uint8_t>{1, 2, 3}));
    }
}

TEST(RegisterFrame, NewFlagRestartsAndStrayEscapesGoIdle)
{
    Receiver r;
    const auto good = wire(OpRead, 0x42, {});
    std::vector<uint8_t> stream{0x7E, 0x03, 0x05, 0x00}; // a frame cut short by the next flag
    stream.insert(stream.end(), good.begin(), good.end());
    stream.insert(stream.end(), {0x7E, 0x7D, 0x41}); // escape followed by an ordinary byte: idle
    stream.insert(stream.end(), {0x00, 0x00, 0x00, 0x00, 0x00});
    // Only the good frame is reported. Its flag abandons the frame that was cut short, and the
    // escape followed by an ordinary byte leaves the receiver idle, so the trailing zeros produce
    // nothing.
    EXPECT_EQ(receiveAll(r, stream, nullptr).size(), 1u);
    EXPECT_EQ(r.state(), Receiver::Idle);
}

TEST(RegisterFrame, CrcErrorAndVersionBitsArePrintedAndDropped)
{
    PassThroughRing ring;
    ReplyTable table;
    ReplyReceiver receiver(&ring, table);

    auto bad = wire(OpReply, 0x20, {1, 2, 3}, 0);
    const uint8_t sent = bad.back();
    // Flipping the low bit of the last byte corrupts the CRC. This only works if that byte was
    // sent unescaped, which the assertion checks.
    bad.back() = static_cast<uint8_t>(sent ^ 0x01);
    ASSERT_NE(bad[bad.size() - 2], Escape) << "pick an address whose CRC needs no escape";

    struct Case {
        std::vector<uint8_t> bytes;
        std::string line;
    };
    char crcLine[64];
    // The expected line holds both CRC values, the one sent first and the flipped one second.
    std::snprintf(crcLine, sizeof crcLine, "complate_data=>crc8_error(%02X!=%02X)\r\n", sent, sent ^ 0x01);
    // The two short frames are rejected from their header byte alone, so neither needs an address,
    // data or a CRC to be dropped.
    const std::vector<Case> cases{
        {bad, crcLine},
        {{0x7E, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x20}, "ver = 1 not support!Reset recv status!\r\n"},
        {{0x7E, 0x1B}, "ver = 3 not support!Reset recv status!\r\n"},
    };
    for (const Case& c : cases) {
        // Each case re-arms the expectation for 0x20, so wait(0) shows whether the dropped frame
        // would have answered it.
        table.expect(0x20);
        testing::internal::CaptureStdout();
        receiver.feed(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_FALSE(table.wait(0)) << "a dropped frame never answers a command";
    }
    // The receiver is usable again after the drops.
    const auto good = wire(OpReply, 0x20, {9}, 0);
    // A valid reply after the three drops is accepted, so each rejection reset the receiver's
    // state.
    receiver.feed(good.data(), good.size());
    EXPECT_TRUE(table.wait(0));
}

TEST(ReplyPath, PassThroughFramesFeedTheRingAndNeverAnswerACommand)
{
    PassThroughRing ring;
    ReplyTable table;
    ReplyReceiver receiver(&ring, table);
    // Even when the pass-through address is awaited, a pass-through frame does not satisfy the
    // wait; its data goes to the ring instead.
    table.expect(PassThroughAddress);
    const auto pass = wire(OpPassThrough, PassThroughAddress, {'A', 'C', 'K'});
    receiver.feed(pass.data(), pass.size());
    EXPECT_FALSE(table.wait(0));
    uint8_t out[8];
    // read returns the number of bytes copied: the 3 data bytes here, with a zero timeout.
    ASSERT_EQ(ring.read(out, sizeof out, 0), 3);
    EXPECT_EQ(std::memcmp(out, "ACK", 3), 0);

    // A register reply replaces the table entry and satisfies the command awaiting its address.
    const std::vector<uint8_t> written{1, 2, 3, 4};
    // The expectation is primed with 4 bytes, but the 2-byte reply replaces them, which is why
    // copy returns 2 below.
    table.expect(0x100, written.data(), written.size());
    const auto reply = wire(OpWrite, 0x100, {7, 8});
    receiver.feed(reply.data(), reply.size());
    EXPECT_TRUE(table.wait(0));
    uint8_t got[8] = {};
    // copy returns the smaller of the entry's length and the buffer size: 2 with an 8-byte buffer,
    // 1 with a 1-byte buffer.
    EXPECT_EQ(table.copy(0x100, got, sizeof got), 2u);
    EXPECT_EQ(got[0], 7);
    EXPECT_EQ(table.copy(0x100, got, 1), 1u);
    EXPECT_EQ(table.copy(0x999, got, sizeof got), 0u) << "an absent entry counts as empty";
}

TEST(ReplyPath, PassThroughSendIsCutIntoPiecesOf200)
{
    std::vector<uint8_t> payload(450);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i);
    std::vector<size_t> pieces;
    std::vector<uint8_t> joined;
    // 450 bytes come out as three frames of 200, 200 and 50 bytes. Each frame is decoded on its
    // own, and the pieces are joined back into the payload.
    packPassThroughFrames(payload.data(), payload.size(), [&](const uint8_t* frame, size_t n) {
        Receiver r;
        std::vector<std::vector<uint8_t>> data;
        ASSERT_EQ(receiveAll(r, {frame, frame + n}, &data).size(), 1u);
        // The data field starts with n, 0.
        ASSERT_GE(data[0].size(), 2u);
        // The first data byte is the piece length, which fits in one byte because pieces are at
        // most 200 bytes.
        EXPECT_EQ(data[0][0], data[0].size() - 2);
        EXPECT_EQ(data[0][1], 0);
        pieces.push_back(data[0].size() - 2);
        joined.insert(joined.end(), data[0].begin() + 2, data[0].end());
    });
    EXPECT_EQ(pieces, (std::vector<size_t>{200, 200, 50}));
    EXPECT_EQ(joined, payload);
}

TEST(PassThroughRing, ReadsStopAtTheEndOfTheRing)
{
    PassThroughRing ring;
    // 2000 unread bytes start at offset 1500. A read stops at the end of the ring, so it returns
    // 548 bytes (the ring holds 2048 by these numbers); the next read returns the 1452 bytes that
    // wrapped to the start.
    ring.setUnread(1500, 2000);
    std::vector<uint8_t> out(4096);
    EXPECT_EQ(ring.read(out.data(), out.size(), 0), 548);
    EXPECT_EQ(ring.read(out.data(), out.size(), 0), 1452);
    EXPECT_EQ(ring.read(out.data(), out.size(), 0), -1) << "empty: fails at the deadline";
}

TEST(PassThroughRing, OverrunDropsNewBytesAndCountsThem)
{
    PassThroughRing ring;
    std::vector<uint8_t> in(3000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<uint8_t>(i * 5);
    // append returns the count of bytes it dropped: the first kSize bytes fit, and the remaining
    // 3000 - kSize are dropped and added to bytesLost.
    EXPECT_EQ(ring.append(in.data(), in.size()), 3000u - PassThroughRing::kSize);
    EXPECT_EQ(ring.bytesLost(), 3000u - PassThroughRing::kSize);
    std::vector<uint8_t> out(4096);
    ASSERT_EQ(ring.read(out.data(), out.size(), 0), static_cast<int>(PassThroughRing::kSize));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + PassThroughRing::kSize, in.begin()))
        << "the unread bytes were kept, not overwritten";
}
