// The simulator's stream channel on the wire: frames with the verifiable pattern in every pixel format, both
// block-id modes, packet resend, injected loss, test packets with LFSR data and the do-not-fragment bit.
#include "GvcpTestClient.h"

#include "DeviceInstance/GigeDevice/Wire/Gvsp.h"
#include "DeviceInstance/GigeDevice/Wire/TestPacket.h"
#include "DeviceInstance/GigeDevice/Wire/TestPattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace zv::gige;
using namespace zvtest;
namespace bs = zv::gige::bootstrap;

namespace {

// Registers of the simulator's description.
constexpr uint32_t kWidthReg = 0x10000, kHeightReg = 0x10004, kPixelFormatReg = 0x10010, kPayloadSizeReg = 0x10014;
// Addresses of the description's feature registers, as the tests write them directly over GVCP.
constexpr uint32_t kTriggerModeReg = 0x10020, kTriggerSoftwareReg = 0x10024, kAcquisitionStartReg = 0x1002C;
constexpr uint32_t kAcquisitionStopReg = 0x10030, kFrameRateReg = 0x10040;

// Sends a text command to the simulator's control endpoint, given as "host:port" in
// ZV_NETBENCH_CONTROL, and waits up to 2 s for the reply. The tests compare the returned reply
// with "ok". A timeout returns "no answer", which fails those comparisons rather than hanging.
std::string simControl(const std::string& command)
{
    const std::string target = benchWord("ZV_NETBENCH_CONTROL", 0);
    const auto colon = target.find(':');
    UdpEndpointSocket s(ipFromText(benchWord("ZV_NETBENCH_ADAPTERS", 0)));
    s.sendTo(Bytes(command.begin(), command.end()), ipFromText(target.substr(0, colon)),
             static_cast<uint16_t>(std::stoi(target.substr(colon + 1))));
    auto reply = s.receive(2000);
    return reply ? std::string(reply->begin(), reply->end()) : "no answer";
}

// Collects the packets of one block. Payload is keyed by packet id, so image() joins the data in
// id order whatever the arrival order, and a repeated id replaces the earlier copy. blockId holds
// the id of the last packet seen.
struct Frame {
    std::optional<GvspHeader> leaderHeader;
    std::optional<GvspImageLeader> leader;
    std::optional<GvspImageTrailer> trailer;
    std::map<uint32_t, Bytes> payload;  // packet id -> data
    uint64_t blockId = 0;

    Bytes image() const
    {
        Bytes out;
        for (const auto& [id, data] : payload)
            out.insert(out.end(), data.begin(), data.end());
        return out;
    }
};

// Fixture for tests against a running simulator. Each test starts with exclusive control, stream
// channel 0 aimed at this adapter and socket, and 1500-byte packets.
class SimStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (benchWord("ZV_NETBENCH_CAMERAS", 0).empty())
            GTEST_SKIP() << "runs inside scripts/netbench.sh";
        m_adapter = ipFromText(benchWord("ZV_NETBENCH_ADAPTERS", 0));
        m_client.emplace(m_adapter, ipFromText(benchWord("ZV_NETBENCH_CAMERAS", 0)));
        m_stream.emplace(m_adapter);
        // Exclusive control stops other applications from reading or writing while a test changes
        // the camera.
        ASSERT_EQ(m_client->writeRegister(bs::Ccp, bs::CcpExclusive), 0);
        // Trigger mode 1 makes frames come only on a software trigger, so each triggerFrame call
        // yields exactly one block.
        ASSERT_EQ(m_client->writeRegisters({{bs::Scda0, m_adapter},
                                            {bs::Scp0, m_stream->port()},
                                            {bs::Scps0, 1500},
                                            {kTriggerModeReg, 1}}),
                  0);
    }
    // The client is empty when SetUp skipped, and then there is nothing to undo.
    void TearDown() override
    {
        if (!m_client)
            return;
        // Faults are reset for all cameras, so a failed test does not leave loss or reordering
        // behind for the next one.
        for (const char* reset : {"all fault drop-ids none", "all fault burst 0", "all fault reorder 0"})
            simControl(reset);
        // Acquisition is stopped first in this batch because geometry writes are refused with Busy
        // while acquiring (see FreeRunningFramesHaveConsecutiveBlockIds).
        m_client->writeRegisters({{kAcquisitionStopReg, 1}, {kTriggerModeReg, 0}, {bs::GvspConfiguration,
                                  bs::GvspConfigExtendedIds}, {kWidthReg, 1280}, {kHeightReg, 1024},
                                  {kPixelFormatReg, pixel_format::Mono8}});
        m_client->writeRegister(bs::Ccp, 0);
    }

    // Geometry, pixel format and id mode go in one batch ahead of the start write, because the
    // start write fixes the geometry until acquisition stops.
    void configure(uint32_t width, uint32_t height, uint32_t pixelFormat, bool extended)
    {
        ASSERT_EQ(m_client->writeRegisters({{kWidthReg, width},
                                            {kHeightReg, height},
                                            {kPixelFormatReg, pixelFormat},
                                            {bs::GvspConfiguration, extended ? bs::GvspConfigExtendedIds : 0u},
                                            {kAcquisitionStartReg, 1}}),
                  0);
    }

    // Receives packets until a trailer arrived and nothing more comes for 50 ms (or 2 s passed).
    Frame receiveFrame()
    {
        // The wait per packet is 500 ms until a trailer has arrived and 50 ms after it, so late
        // payload packets can still be collected. The loop ends at the first silence or after 2 s
        // in total. Datagrams that do not parse as GVSP are skipped.
        Frame f;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < end) {
            auto d = m_stream->receive(f.trailer ? 50 : 500);
            if (!d)
                break;
            auto p = parseGvspPacket(*d);
            if (!p)
                continue;
            f.blockId = p->header.blockId;
            if (p->header.format == gvsp_format::Leader) {
                f.leaderHeader = p->header;
                f.leader = parseImageLeader(p->payload);
            } else if (p->header.format == gvsp_format::Trailer) {
                f.trailer = parseImageTrailer(p->payload);
            } else if (p->header.format == gvsp_format::GenericPayload) {
                f.payload[p->header.packetId] = Bytes(p->payload.begin(), p->payload.end());
            }
        }
        return f;
    }

    Frame triggerFrame()
    {
        EXPECT_EQ(m_client->writeRegister(kTriggerSoftwareReg, 1), 0);
        return receiveFrame();
    }

    // The 28-byte buffer fits the extended-id form of the resend command, which is 28 bytes long.
    // The command is sent without waiting for an acknowledge, and the resent packets arrive on the
    // stream socket.
    void requestResend(uint64_t block, uint32_t first, uint32_t last, bool extended)
    {
        Bytes req(28);
        req.resize(packPacketResendCmd(req, m_client->nextId(), {0, block, first, last, extended}));
        m_client->send(req);
    }

    uint32_t m_adapter = 0;
    std::optional<GvcpTestClient> m_client;
    std::optional<UdpEndpointSocket> m_stream;
};

TEST_F(SimStream, EveryPixelFormatArrivesAsTheVerifiablePattern)
{
    struct Case {
        uint32_t format;
        bool extended;
    } cases[] = {{pixel_format::Mono8, true},   {pixel_format::Mono10, false}, {pixel_format::Mono12, true},
                 {pixel_format::Mono12Packed, false}, {pixel_format::Mono16, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format);
        const uint32_t w = 320, h = 40;
        configure(w, h, c.format, c.extended);
        const size_t size = patternImageSize(c.format, w, h);
        // PayloadSize must match the pattern's image size, e.g. Mono8 320 x 40 = 12800 bytes.
        EXPECT_EQ(m_client->readRegister(kPayloadSizeReg).value_or(0), size);
        Frame f = triggerFrame();
        ASSERT_TRUE(f.leader && f.trailer);
        EXPECT_EQ(f.leaderHeader->extendedIds, c.extended);
        EXPECT_EQ(f.leader->pixelFormat, c.format);
        EXPECT_EQ(f.leader->width, w);
        EXPECT_EQ(f.leader->height, h);
        EXPECT_EQ(f.trailer->height, h);
        // The packet count is the size divided by the per-packet payload, rounded up. For Mono8
        // with extended ids: 12800 / 1452 gives 9 packets, 8 full ones and a last one of 1184
        // bytes. The first packet is always full.
        const size_t perPacket = gvspPayloadPerPacket(1500, c.extended);
        ASSERT_EQ(f.payload.size(), (size + perPacket - 1) / perPacket);
        EXPECT_EQ(f.payload.begin()->second.size(), perPacket);
        const Bytes img = f.image();
        ASSERT_EQ(img.size(), size);
        // The block id serves as the frame number encoded in the pattern.
        EXPECT_EQ(countPatternErrors(img, c.format, f.blockId, w, h), 0u);
        // Stopping acquisition lets the next case's configure change the geometry.
        ASSERT_EQ(m_client->writeRegister(kAcquisitionStopReg, 1), 0);
    }
}

TEST_F(SimStream, ResendAnswersRequestedPacketsAndInjectedLossIsRecovered)
{
    configure(640, 48, pixel_format::Mono8, true);
    ASSERT_EQ(simControl("all fault drop-ids 3,4"), "ok");
    Frame f = triggerFrame();
    ASSERT_TRUE(f.trailer);
    EXPECT_EQ(f.payload.count(3), 0u);
    EXPECT_EQ(f.payload.count(4), 0u);
    // The expected total is the packets received plus the two that were dropped.
    const size_t packets = f.payload.size() + 2;

    // Only the ids 3 and 4 are requested, so exactly two datagrams should follow.
    requestResend(f.blockId, 3, 4, true);
    for (int i = 0; i < 2; ++i) {
        auto d = m_stream->receive(500);
        ASSERT_TRUE(d);
        auto p = parseGvspPacket(*d);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->header.blockId, f.blockId);
        f.payload[p->header.packetId] = Bytes(p->payload.begin(), p->payload.end());
    }
    ASSERT_EQ(f.payload.size(), packets);
    EXPECT_EQ(countPatternErrors(f.image(), pixel_format::Mono8, f.blockId, 640, 48), 0u);
    EXPECT_FALSE(m_stream->receive(100)) << "only the requested packets come again";

    // A block that left the resend buffer is answered with an error status.
    requestResend(f.blockId + 1000, 1, 1, true);
    auto d = m_stream->receive(500);
    ASSERT_TRUE(d);
    EXPECT_EQ(parseGvspPacket(*d)->header.status, gvstatus::PacketRemovedFromMemory);
}

TEST_F(SimStream, BurstLossAndReorderingAsConfigured)
{
    // 1280 x 32 = 40960 bytes at 1452 bytes per packet is 28.2, so 29 packets.
    configure(1280, 32, pixel_format::Mono8, true);  // 29 payload packets
    ASSERT_EQ(simControl("all fault burst 2:10"), "ok");
    Frame f = triggerFrame();
    ASSERT_TRUE(f.trailer);
    const size_t perPacket = gvspPayloadPerPacket(1500, true);
    const size_t packets = (1280 * 32 + perPacket - 1) / perPacket;
    // Two of every ten payload packets are lost (the counter runs on across frames, so 5 to 6 of 29).
    EXPECT_GE(packets - f.payload.size(), 5u);
    EXPECT_LE(packets - f.payload.size(), 7u);
    ASSERT_EQ(simControl("all fault burst 0"), "ok");

    ASSERT_EQ(simControl("all fault reorder 1"), "ok");
    EXPECT_EQ(m_client->writeRegister(kTriggerSoftwareReg, 1), 0);
    std::vector<uint32_t> order;
    // The loop reads until the trailer or 200 ms of silence. Only payload ids are recorded, so
    // leader and trailer do not affect the sort check.
    while (auto d = m_stream->receive(200)) {
        auto p = parseGvspPacket(*d);
        if (p && p->header.format == gvsp_format::GenericPayload)
            order.push_back(p->header.packetId);
        if (p && p->header.format == gvsp_format::Trailer)
            break;
    }
    // Reordering is turned off here, before the checks, so a failed expectation does not leave it
    // on; TearDown also resets it.
    simControl("all fault reorder 0");
    EXPECT_EQ(order.size(), packets) << "reordering loses nothing";
    EXPECT_FALSE(std::is_sorted(order.begin(), order.end()));
}

TEST_F(SimStream, SixteenBitBlockIdsResendByShortId)
{
    configure(320, 16, pixel_format::Mono8, false);
    Frame f = triggerFrame();
    ASSERT_TRUE(f.trailer);
    EXPECT_FALSE(f.leaderHeader->extendedIds);
    EXPECT_GE(f.blockId, 1u);
    EXPECT_LE(f.blockId, 0xFFFFu);
    requestResend(f.blockId, 1, 1, false);
    auto d = m_stream->receive(500);
    ASSERT_TRUE(d);
    // A 16-bit id header takes 8 bytes, and a full packet at size 1500 carries 1464 payload bytes.
    // 320 x 16 = 5120 bytes, so packet 1 is full.
    EXPECT_EQ(d->size(), 8u + 1464u);
    EXPECT_EQ(Bytes(d->begin() + 8, d->end()), f.payload[1]);
}

TEST_F(SimStream, FreeRunningFramesHaveConsecutiveBlockIds)
{
    // The frame rate register takes the bit pattern of a 32-bit float. Trigger mode 0 lets frames
    // run without triggers.
    ASSERT_EQ(m_client->writeRegisters({{kTriggerModeReg, 0}, {kFrameRateReg, std::bit_cast<uint32_t>(100.0f)}}), 0);
    configure(320, 16, pixel_format::Mono8, true);
    std::vector<uint64_t> leaders;
    const auto start = std::chrono::steady_clock::now();
    // Only leader packets are counted, one per frame, until ten are seen or 2 s pass. A 200 ms
    // silence fails the test.
    while (leaders.size() < 10 && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        auto d = m_stream->receive(200);
        ASSERT_TRUE(d);
        auto p = parseGvspPacket(*d);
        if (p && p->header.format == gvsp_format::Leader)
            leaders.push_back(p->header.blockId);
    }
    ASSERT_EQ(leaders.size(), 10u);
    for (size_t i = 1; i < leaders.size(); ++i)
        EXPECT_EQ(leaders[i], leaders[i - 1] + 1);
    // 10 frames at 100 frames per second take about 90 ms after the first.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    // The camera is still acquiring here, so the width write is refused. TearDown stops
    // acquisition before restoring the geometry.
    EXPECT_EQ(m_client->writeRegister(kWidthReg, 640), gvstatus::Busy) << "geometry is fixed while acquiring";
}

TEST_F(SimStream, TestPacketsCarryLfsrDataAndHonourDoNotFragment)
{
    // The size field counts IP and UDP headers: a 1000-byte test packet arrives as a 972-byte UDP
    // payload (1000 - 20 - 8).
    ASSERT_EQ(m_client->writeRegister(bs::Scps0, bs::ScpsFireTestPacket | bs::ScpsDoNotFragment | 1000), 0);
    auto d = m_stream->receive(500);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), 1000u - 28u);
    auto p = parseGvspPacket(*d);
    ASSERT_TRUE(p);
    // The header is the 8-byte 16-bit id form with block id 0. The LFSR data starts right after it
    // at byte 8.
    EXPECT_EQ(p->header.blockId, 0u);
    size_t firstError = 0;
    EXPECT_EQ(TestPacketLfsr().countErrors(Bytes(d->begin() + 8, d->end()), &firstError), 0u);
    EXPECT_EQ(m_client->readRegister(bs::Scps0).value_or(0), bs::ScpsDoNotFragment | 1000u)
        << "the fire bit is not stored";

    // Larger than the link MTU (1500): with do-not-fragment nothing arrives, without it the fragments do.
    ASSERT_EQ(m_client->writeRegister(bs::Scps0, bs::ScpsFireTestPacket | bs::ScpsDoNotFragment | 3000), 0);
    // 3000 bytes exceed the 1500-byte link MTU. With the do-not-fragment bit set, the datagram
    // cannot be sent in pieces, so nothing arrives.
    EXPECT_FALSE(m_stream->receive(300));
    ASSERT_EQ(m_client->writeRegister(bs::Scps0, bs::ScpsFireTestPacket | 3000), 0);
    d = m_stream->receive(500);
    ASSERT_TRUE(d);
    // Without that bit the fragments are reassembled before receive sees the datagram, giving 2972
    // bytes.
    EXPECT_EQ(d->size(), 3000u - 28u);
}

} // namespace
