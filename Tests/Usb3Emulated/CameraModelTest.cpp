// The emulated camera driven directly (no USB): register frames, the user protocol over pass-through frames, the
// frame stream and its faults. What libusb adds on top is covered by the tests that run under zvusbsim.
#include "CameraModel.h"

#include "DeviceInstance/Usb3Device/Wire/RegisterFrame.h"
#include "DeviceInstance/Usb3Device/Wire/UsbControl.h"
#include "DeviceInstance/Usb3Device/Wire/UsbStream.h"
#include "DeviceInstance/Usb3Device/Wire/UserProtocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace rf = zv::usb3::regframe;
namespace uc = zv::usb3::control;
namespace ws = zv::usb3::stream;
using namespace zvusbsim;

// One frame decoded from the camera's replies: its opcode, its address and a copy of its data
// bytes.
struct Reply {
    uint8_t opcode;
    uint32_t address;
    std::vector<uint8_t> data;
};

class CameraModelTest : public ::testing::Test {
protected:
    CameraModel camera{CameraSettings{}};

    // Delivers raw wire bytes as a vendor OUT control request with ValueCommand and returns what
    // control() returns, which callers expect to be n. The copy hands control() a writable buffer
    // of its own.
    int send(const uint8_t* wire, size_t n)
    {
        ControlSetup s{uc::RequestTypeOut, uc::Request, uc::ValueCommand, 0, static_cast<uint16_t>(n)};
        std::vector<uint8_t> copy(wire, wire + n);
        return camera.control(s, copy.data());
    }
    // Packs a register frame into a FrameBufferSize buffer. pack returning 0, meaning the frame
    // did not fit, fails the test before anything is sent.
    void sendFrame(uint8_t opcode, uint32_t address, std::vector<uint8_t> data)
    {
        uint8_t wire[rf::FrameBufferSize];
        const size_t n = rf::pack(opcode, address, data.data(), data.size(), wire, sizeof wire);
        ASSERT_GT(n, 0u);
        ASSERT_EQ(send(wire, n), static_cast<int>(n));
    }
    // Polls the replies in requests of `chunk` bytes until one comes back empty.
    std::vector<Reply> replies(uint16_t chunk = uc::RepliesInLength, int* crcErrors = nullptr)
    {
        std::vector<Reply> out;
        std::vector<uint8_t> buffer(chunk);
        for (;;) {
            ControlSetup s{uc::RequestTypeIn, uc::Request, uc::ValueCommand, 0, chunk};
            const int n = camera.control(s, buffer.data());
            if (n <= 0)
                return out;
            // CRC errors are counted only when the caller passed a counter. Only complete, valid
            // frames become Replies, with their data copied out of the receiver.
            m_receiver.feed(buffer.data(), static_cast<size_t>(n), [&](rf::Receiver::Event e, const rf::Receiver& r) {
                if (e == rf::Receiver::Event::CrcError && crcErrors)
                    ++*crcErrors;
                if (e == rf::Receiver::Event::Frame)
                    out.push_back({r.frame().opcode, r.frame().address,
                                   {r.frame().data, r.frame().data + r.frame().dataLength}});
            });
        }
    }
    // Splits the user-protocol bytes into pieces of at most MaxPassThroughPayload, sends each
    // piece as its own pass-through frame, then drains every reply. It joins the reply data in
    // arrival order. Each reply must carry PassThroughAddress.
    std::vector<uint8_t> userExchange(const std::vector<uint8_t>& bytes)
    {
        for (size_t at = 0; at < bytes.size(); at += rf::MaxPassThroughPayload) {
            uint8_t wire[rf::FrameBufferSize];
            const size_t piece = std::min(bytes.size() - at, rf::MaxPassThroughPayload);
            const size_t n = rf::packPassThrough(bytes.data() + at, piece, wire, sizeof wire);
            EXPECT_EQ(send(wire, n), static_cast<int>(n));
        }
        std::vector<uint8_t> answer;
        for (const Reply& r : replies()) {
            EXPECT_EQ(r.address, rf::PassThroughAddress);
            answer.insert(answer.end(), r.data.begin(), r.data.end());
        }
        return answer;
    }

    // The receiver is shared by every replies() call in a test, so framing state carries over from
    // one poll to the next.
    rf::Receiver m_receiver;
};

TEST_F(CameraModelTest, RegisterWriteIsEchoedAndReadBack)
{
    // The data holds both bytes that need stuffing, so the write checks that the escaping survives
    // a round trip. The write's reply echoes the data.
    sendFrame(rf::OpWrite, 0x00001234, {0x7E, 0x7D, 0x01, 0x02}); // both special bytes travel stuffed
    sendFrame(rf::OpRead, 0x00001234, {});
    sendFrame(rf::OpRead, 0x00009999, {});
    // A 7-byte request size makes the frames arrive split across many polls. Three frames still
    // come out, one per command.
    const auto r = replies(7); // small requests: frames arrive in pieces
    ASSERT_EQ(r.size(), 3u);
    for (const Reply& x : r)
        EXPECT_EQ(x.opcode, rf::OpReply);
    EXPECT_EQ(r[0].address, 0x1234u);
    EXPECT_EQ(r[0].data, (std::vector<uint8_t>{0x7E, 0x7D, 0x01, 0x02}));
    EXPECT_EQ(r[1].data, (std::vector<uint8_t>{0x7E, 0x7D, 0x01, 0x02}));
    EXPECT_EQ(r[2].address, 0x9999u);
    // An address never written reads back as four zero bytes.
    EXPECT_EQ(r[2].data, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(CameraModelTest, FramesWithBadCrcAreDroppedAndCounted)
{
    uint8_t body[rf::MaxBodySize];
    // Flipping one bit of the last body byte makes the CRC check fail. stuff() then frames the
    // damaged body for the wire.
    const size_t n = rf::packBody(rf::OpRead, 0x10, nullptr, 0, body, sizeof body);
    body[n - 1] ^= 1;
    uint8_t wire[64];
    send(wire, rf::stuff(body, n, wire, sizeof wire));
    EXPECT_TRUE(replies().empty());
    EXPECT_EQ(camera.stats().crcErrors, 1u);
}

TEST_F(CameraModelTest, FaultsWithholdOrCorruptReplies)
{
    // A silent camera sends nothing. With corruptCrc, a reply is sent but fails the host-side CRC
    // check, so it counts as one error and yields no frame. Clearing the fault restores normal
    // replies.
    camera.faults().silent = true;
    sendFrame(rf::OpRead, 0x10, {});
    EXPECT_TRUE(replies().empty());
    camera.faults().silent = false;
    camera.faults().corruptCrc = true;
    sendFrame(rf::OpRead, 0x10, {});
    int crcErrors = 0;
    EXPECT_TRUE(replies(2048, &crcErrors).empty());
    EXPECT_EQ(crcErrors, 1);
    camera.faults().corruptCrc = false;
    sendFrame(rf::OpRead, 0x10, {});
    EXPECT_EQ(replies().size(), 1u);
}

TEST_F(CameraModelTest, WriteHandlerTakesOverOneAddress)
{
    std::vector<uint8_t> seen;
    // The handler sees the written data and supplies the reply bytes itself, replacing the default
    // echo.
    camera.setWriteHandler(0x100D, [&](const rf::Frame& f, std::vector<uint8_t>& reply) {
        seen.assign(f.data, f.data + f.dataLength);
        reply = {0xAB};
        return true;
    });
    sendFrame(rf::OpWrite, 0x100D, {1, 2, 3});
    const auto r = replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(r[0].data, (std::vector<uint8_t>{0xAB}));
}

TEST_F(CameraModelTest, UserProtocolOverPassThrough)
{
    namespace up = zv::usb3::userproto;
    // Each command is an opcode byte, then a big-endian 16-bit address, then for 'W' a big-endian
    // 32-bit value. The cases run in order, so "read back" depends on the "write" before it. An
    // unknown byte gets its own NAK, and parsing resumes at the next byte.
    struct Case {
        const char* what;
        std::vector<uint8_t> command;
        std::vector<uint8_t> answer;
    } cases[] = {
        {"model register", {'R', 0x60, 0x3C}, {0x06, 0, 0, 0, 0x0A}},
        {"write", {'W', 0x00, 0x10, 0x12, 0x34, 0x56, 0x78}, {0x06}},
        {"read back", {'R', 0x00, 0x10}, {0x06, 0x12, 0x34, 0x56, 0x78}},
        {"model register is read-only", {'W', 0x60, 0x3C, 0, 0, 0, 1}, {UserProtocolNak, NakRefused}},
        {"unknown byte, then a command", {'X', 'R', 0x60, 0x3C}, {UserProtocolNak, NakUnknownCommand, 0x06, 0, 0, 0, 0x0A}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(userExchange(c.command), c.answer) << c.what;
    // The big-endian bytes 12 34 56 78 from the write are stored as the value 0x12345678.
    EXPECT_EQ(camera.userRegister(0x0010), 0x12345678u);

    // A command split over two frames, and 100 commands in 200-byte pieces.
    EXPECT_TRUE(userExchange({'R', 0x60}).empty());
    EXPECT_EQ(userExchange({0x3C}).size(), up::ReadReplyLength);
    std::vector<uint8_t> many;
    // Command i writes value i to address i. The 700 bytes travel in several pass-through frames,
    // and each of the 100 writes is answered with a single Ack.
    for (int i = 0; i < 100; ++i)
        many.insert(many.end(), {'W', 0x00, static_cast<uint8_t>(i), 0, 0, 0, static_cast<uint8_t>(i)});
    EXPECT_EQ(userExchange(many), std::vector<uint8_t>(100, up::Ack));
    EXPECT_EQ(camera.userRegister(99), 99u);
}

TEST_F(CameraModelTest, UserWriteHandlerMayRefuseOrChangeTheStream)
{
    // The handler refuses 0 and anything above 4096. Any other value becomes the stream width. A
    // refused write is answered with NAK and NakRefused and leaves the register unchanged.
    camera.setUserWriteHandler(0x0100, [this](uint16_t, uint32_t value) {
        if (value == 0 || value > 4096)
            return false;
        StreamSettings s = camera.streamSettings();
        s.width = static_cast<uint16_t>(value);
        camera.setStream(s);
        return true;
    });
    // The bytes 0x02 0x80 are the value 640.
    EXPECT_EQ(userExchange({'W', 0x01, 0x00, 0, 0, 0x02, 0x80}), (std::vector<uint8_t>{0x06}));
    EXPECT_EQ(camera.streamSettings().width, 640);
    EXPECT_EQ(camera.userRegister(0x0100), 640u);
    EXPECT_EQ(userExchange({'W', 0x01, 0x00, 0, 0, 0, 0}), (std::vector<uint8_t>{UserProtocolNak, NakRefused}));
    EXPECT_EQ(camera.userRegister(0x0100), 640u);
}

TEST_F(CameraModelTest, UnknownControlRequestsStall)
{
    uint8_t data[64];
    // Requests the camera has no handler for return -EPIPE, a stall. This holds for a request code
    // it does not know and for a known vendor request with an unknown value.
    EXPECT_EQ(camera.control(ControlSetup{0xC0, 0x06, 0x0100, 0, 18}, data), -EPIPE);
    EXPECT_EQ(camera.control(ControlSetup{0xC0, uc::Request, 0x1234, 0, 64}, data), -EPIPE);
}

// ---- the stream ----

std::vector<uint8_t> readAll(CameraModel& camera, size_t bytes, size_t chunk, Clock::time_point now)
{
    // Reads in pieces of at most `chunk` bytes at the same instant. Any call that returns 0 makes
    // the whole result empty, so callers can check success by the size.
    std::vector<uint8_t> out(bytes);
    for (size_t at = 0; at < bytes; at += chunk) {
        if (camera.bulkIn(out.data() + at, std::min(chunk, bytes - at), now) == 0)
            return {};
    }
    return out;
}

TEST(CameraStream, NothingBeforeTheStartRequestThenRawFramesWithThePattern)
{
    StreamSettings s;
    // With framesPerSecond at 0, frames are not paced: two whole frames are read here at one
    // instant.
    s.width = 640, s.height = 480, s.framesPerSecond = 0;
    CameraModel camera(CameraSettings{1, 4, 0x0A, s});
    uint8_t block[ws::BlockSize];
    // Before the start request, the bulk endpoint has nothing to give.
    EXPECT_EQ(camera.bulkIn(block, sizeof block, Clock::now()), 0u);
    uint8_t reply[64];
    ASSERT_EQ(camera.control(ControlSetup{uc::RequestTypeIn, uc::Request, uc::ValueStart, 0, 64}, reply), 64);

    // One leader block plus 75 data blocks. 640 × 480 = 307200 bytes in 75 blocks makes each block
    // 4096 bytes.
    const size_t frameBytes = ws::BlockSize * (1 + 75); // 640 x 480 is 75 blocks
    // Reads of three blocks do not line up with the 76-block frames, so one read spans the end of
    // frame 1 and the start of frame 2.
    const auto bytes = readAll(camera, 2 * frameBytes, 3 * ws::BlockSize, Clock::now());
    ASSERT_EQ(bytes.size(), 2 * frameBytes);
    for (uint32_t f = 0; f < 2; ++f) {
        const uint8_t* leader = bytes.data() + f * frameBytes;
        ASSERT_TRUE(ws::isLeader(leader));
        const ws::Leader l = ws::parseLeader(leader);
        EXPECT_EQ(l.width, 640);
        EXPECT_EQ(l.height, 480);
        // Frame ids start at 1.
        EXPECT_EQ(l.frameId, f + 1);
        EXPECT_EQ(l.blockCount, 75u);
        EXPECT_FALSE(l.lineMode());
        for (size_t i = 0; i < 640 * 480; ++i)
            ASSERT_EQ(leader[ws::BlockSize + i], patternByte(l.frameId, i)) << "frame " << f << " byte " << i;
    }
}

TEST(CameraStream, PacedAtTheFrameRateAndOldFramesSkipped)
{
    StreamSettings s;
    // At 10 frames per second a frame is due every 100 ms. So a read at t0 + 50 ms gets nothing,
    // and one at t0 + 101 ms gets frame 2.
    s.width = 64, s.height = 64, s.framesPerSecond = 10; // one leader and one data block per frame
    CameraModel camera(CameraSettings{1, 4, 0x0A, s});
    uint8_t reply[64];
    camera.control(ControlSetup{uc::RequestTypeIn, uc::Request, uc::ValueStart, 0, 64}, reply);
    const Clock::time_point t0 = Clock::now();
    uint8_t frame[2 * ws::BlockSize];
    EXPECT_EQ(camera.bulkIn(frame, sizeof frame, t0), sizeof frame);
    EXPECT_EQ(camera.bulkIn(frame, sizeof frame, t0 + std::chrono::milliseconds(50)), 0u); // next frame not due
    EXPECT_EQ(camera.bulkIn(frame, sizeof frame, t0 + std::chrono::milliseconds(101)), sizeof frame);
    EXPECT_EQ(ws::parseLeader(frame).frameId, 2u);
    // A host that stops reading for three seconds finds the frames of the last second only.
    EXPECT_EQ(camera.bulkIn(frame, sizeof frame, t0 + std::chrono::milliseconds(3150)), sizeof frame);
    EXPECT_GE(ws::parseLeader(frame).frameId, 20u);
    EXPECT_EQ(camera.stats().stream.framesSkipped + 3, ws::parseLeader(frame).frameId);
}

TEST(CameraStream, ShortTransferAndStallFaultsKeepTheStreamContinuous)
{
    StreamSettings s;
    // 256 × 64 = 16384 bytes, which is 4 blocks. With the leader, the buffer below holds exactly
    // one frame.
    s.width = 256, s.height = 64, s.framesPerSecond = 0; // 4 data blocks
    CameraModel camera(CameraSettings{1, 4, 0x0A, s});
    uint8_t reply[64];
    camera.control(ControlSetup{uc::RequestTypeIn, uc::Request, uc::ValueStart, 0, 64}, reply);
    std::vector<uint8_t> got(5 * ws::BlockSize);
    // While stalled, bulkIn returns 0 and produces no data. The frame must then still start at its
    // leader.
    camera.faults().stalled = true;
    EXPECT_EQ(camera.bulkIn(got.data(), got.size(), Clock::now()), 0u);
    camera.faults().stalled = false;
    // With shortTransfer set, each call may return fewer bytes than asked. The loop adds up
    // whatever comes back, and the pattern check shows no byte was lost or repeated between calls.
    camera.faults().shortTransfer = 1000;
    size_t at = 0;
    while (at < got.size())
        at += camera.bulkIn(got.data() + at, std::min<size_t>(got.size() - at, 4096), Clock::now());
    ASSERT_TRUE(ws::isLeader(got.data()));
    for (size_t i = 0; i < 256 * 64; ++i)
        ASSERT_EQ(got[ws::BlockSize + i], patternByte(1, i)) << i;
}

TEST(CameraStream, LinePacketFrames)
{
    StreamSettings s;
    s.lineMode = true, s.framesPerSecond = 0;
    CameraModel camera(CameraSettings{1, 4, 0x0A, s});
    uint8_t reply[64];
    camera.control(ControlSetup{uc::RequestTypeIn, uc::Request, uc::ValueStart, 0, 64}, reply);
    uint8_t leaderBlock[ws::BlockSize];
    ASSERT_EQ(camera.bulkIn(leaderBlock, sizeof leaderBlock, Clock::now()), sizeof leaderBlock);
    const ws::Leader l = ws::parseLeader(leaderBlock);
    ASSERT_TRUE(l.lineMode());
    // The first frame is read and thrown away so the walk below covers frame 2. Assigning {}
    // releases its buffer.
    std::vector<uint8_t> data(l.blockCount * ws::BlockSize);
    ASSERT_EQ(readAll(camera, data.size(), ws::BlockSize, Clock::now()).size(), data.size());
    data = {};

    // Walk the packets of the second frame: info, skip, then 1000 lines of the pattern.
    ASSERT_EQ(camera.bulkIn(leaderBlock, sizeof leaderBlock, Clock::now()), sizeof leaderBlock);
    data = readAll(camera, ws::parseLeader(leaderBlock).blockCount * ws::BlockSize, ws::BlockSize, Clock::now());
    std::vector<uint8_t> types;
    size_t pos = 0, rows = 0;
    // Each packet starts with PacketHeaderWords 16-bit little-endian words: two sync words, the
    // type in byte 6, and the payload length in words as a high half at byte 8 and a low half at
    // byte 10. The payload starts at byte 12. The walk stops at the first position without a sync
    // word or without room for a header.
    while (pos + 2 * ws::PacketHeaderWords <= data.size() && ws::readLe16(&data[pos]) == ws::Sync[0]) {
        ASSERT_EQ(ws::readLe16(&data[pos + 2]), ws::Sync[1]);
        const uint8_t type = data[pos + 6];
        const size_t words = static_cast<size_t>(ws::readLe16(&data[pos + 8])) << 16 | ws::readLe16(&data[pos + 10]);
        const uint8_t* payload = &data[pos + 12];
        // Only changes of type are recorded, so the run of Line packets appears once in `types`.
        if (types.empty() || types.back() != type)
            types.push_back(type);
        if (type == ws::Info) {
            EXPECT_EQ(ws::readLe32(payload), lineInfoWord0(2));
            EXPECT_EQ(ws::readLe32(payload + ws::InfoWord6Offset), lineInfoWord6(2));
        }
        if (type >= ws::FirstLine && type <= ws::LastLine) {
            // Each line packet holds LineWidth bytes, which is LineWidth / 2 words. The pattern
            // continues from line to line, offset by row × LineWidth.
            ASSERT_EQ(words, ws::LineWidth / 2);
            for (size_t x = 0; x < ws::LineWidth; ++x)
                ASSERT_EQ(payload[x], patternByte(2, rows * ws::LineWidth + x));
            ++rows;
        }
        // The offset advances by the header and the payload, both counted in 16-bit words, so it
        // moves by twice their sum in bytes.
        pos += 2 * (ws::PacketHeaderWords + words);
    }
    EXPECT_EQ(rows, ws::LineHeight);
    // Frame 2 must hold info, then skip, then the first line, the middle lines and the last line,
    // in that order.
    EXPECT_EQ(types, (std::vector<uint8_t>{ws::Info, ws::Skip, ws::FirstLine, ws::Line, ws::LastLine}));
}

} // namespace
