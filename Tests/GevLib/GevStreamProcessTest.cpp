// The stream receiver's packet processing, driven in-process: packets are built here, resend requests and delivered
// images are observed directly.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamProcess.h"
#include "DeviceInstance/GigeDevice/Wire/ByteOrder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <tuple>
#include <vector>

using zv::gige::putU16;
using zv::gige::putU24;
using zv::gige::putU32;
using zv::gige::putU64;

namespace {

// Drives gev_process in-process through a gev::GrabSetup built on the fixture's GRAB_STATE,
// IMAGE_QUEUE and RESEND_STATE. The helpers build leader, payload and trailer packets in the
// 8-byte or the 20-byte extended header form and feed them. Delivered IMAGE_BUFFERs are then
// popped and handed back with recycle. Resend requests never leave the process: the send_resend
// hook appends each one to g_resends for comparison. Every payload byte is a function of block id
// and offset, so expectPixels can check any delivered image without a copy. Buffers must be
// allocated before any packet is fed, since that sets the packet count and payload sizes the
// helpers read.
constexpr uint32_t kMono8 = 0x01080001;

// One resend request as recordResend saw it: the block id and the first and last packet id, both
// inclusive, so {1, 10, 12} asks for three packets. Defaulted equality lets whole request lists be
// compared.
struct Resend {
    uint64_t block;
    uint32_t first, last;
    bool operator==(const Resend&) const = default;
};
// Requests in call order. This is a global because the hook receives only the GRAB_STATE pointer;
// start clears it.
std::vector<Resend> g_resends;

// Installed as grab.send_resend; it records the request and returns 0.
uint32_t recordResend(GRAB_STATE*, uint64_t block, uint32_t first, uint32_t last)
{
    g_resends.push_back({block, first, last});
    return 0;
}

class Stream : public ::testing::Test {
protected:
    GRAB_STATE grab{};
    IMAGE_QUEUE queue;
    RESEND_STATE resend{};
    std::unique_ptr<gev::GrabSetup> setup;
    // Chooses the header form that header() builds; keep it the same for a whole block.
    bool extended = false;

    void start(uint32_t width, uint32_t height, uint16_t packetPayload, uint16_t buffers = 4)
    {
        // Reset first, because assigning a new unique_ptr would construct the new GrabSetup on the
        // same grab, queue and resend before the old one is destroyed.
        setup.reset();
        setup = std::make_unique<gev::GrabSetup>(grab, queue, resend);
        // The buffer size is width*height, one byte per pixel. For example, 100 x 100 with
        // 500-byte packets gives 10000 bytes in 20 packets.
        ASSERT_TRUE(setup->allocate(width * height, packetPayload, buffers, width, height, kMono8));
        // Every resend request from gev_process now lands in g_resends.
        grab.send_resend = recordResend;
        g_resends.clear();
    }
    void TearDown() override { setup.reset(); }

    std::vector<uint8_t> header(uint64_t block, uint8_t format, uint32_t packetId, uint16_t flags = 0)
    {
        // Extended header: flags at 2, format with the high bit set at 4, 64-bit block id at 8,
        // 32-bit packet id at 16. Standard header: 16-bit block id at 2 (truncated by the cast),
        // format at 4, 24-bit packet id at 5. The helpers use format 1 for leaders, 2 for trailers
        // and 3 for payload.
        std::vector<uint8_t> p(extended ? 20 : 8, 0);
        if (extended) {
            putU16(&p[2], flags);
            p[4] = static_cast<uint8_t>(0x80 | format);
            putU64(&p[8], block);
            putU32(&p[16], packetId);
        } else {
            putU16(&p[2], static_cast<uint16_t>(block));
            p[4] = format;
            putU24(&p[5], packetId);
        }
        return p;
    }
    // Feeds the whole buffer as one packet and returns gev_process's result; the hostile-packet
    // test expects 0 for refused packets.
    int feed(const std::vector<uint8_t>& p) { return gev_process(&grab, p.data(), static_cast<uint32_t>(p.size())); }

    void leader(uint64_t block, uint32_t height = 0, uint32_t width = 0, uint32_t format = kMono8)
    {
        auto p = header(block, 1, 0);
        // Leader body: 0x0001 at 2, block*1000 at 4, then pixel format, width and height. A zero
        // width or height falls back to the grab's expected geometry, so a nonzero one lets a test
        // announce a different geometry.
        std::array<uint8_t, 36> l{};
        putU16(&l[2], 0x0001);
        putU64(&l[4], block * 1000);
        putU32(&l[12], format);
        putU32(&l[16], width != 0 ? width : grab.width);
        putU32(&l[20], height != 0 ? height : grab.height);
        p.insert(p.end(), l.begin(), l.end());
        feed(p);
    }
    void trailer(uint64_t block, uint32_t height = 0)
    {
        // The trailer's packet id is one past the last payload packet, e.g. 21 for a 20-packet
        // block.
        auto p = header(block, 2, grab.packets_per_block + 1);
        // Trailer body: 0x0001 at 2 and the height at 4, which again defaults to the expected
        // height.
        std::array<uint8_t, 8> t{};
        putU16(&t[2], 0x0001);
        putU32(&t[4], height != 0 ? height : grab.height);
        p.insert(p.end(), t.begin(), t.end());
        feed(p);
    }
    // Byte value for a block and image offset, truncated to 8 bits: block 1, offset 2 gives 7 + 26
    // = 33. Because it depends on both, a misplaced packet or a byte left from another block fails
    // expectPixels.
    static uint8_t pixel(uint64_t block, uint32_t offset) { return static_cast<uint8_t>(block * 7 + offset * 13); }
    int payload(uint64_t block, uint32_t id)
    {
        auto p = header(block, 3, id);
        // Ids start at 1, so id n covers offsets from (n-1)*packet_payload_size. The last packet
        // is clipped to payload_size, e.g. 88 bytes for id 684 of a 1,000,000-byte image in
        // 1464-byte packets.
        const uint32_t begin = (id - 1) * grab.packet_payload_size;
        const uint32_t end = std::min(begin + grab.packet_payload_size, grab.payload_size);
        for (uint32_t o = begin; o < end; ++o)
            p.push_back(pixel(block, o));
        return feed(p);
    }
    // Sends one block in order, leaving out the payload ids in skip; the leader and trailer are
    // always sent.
    void frame(uint64_t block, std::vector<uint32_t> skip = {})
    {
        leader(block);
        for (uint32_t id = 1; id <= grab.packets_per_block; ++id)
            if (std::find(skip.begin(), skip.end(), id) == skip.end())
                payload(block, id);
        trailer(block);
    }
    std::vector<IMAGE_BUFFER*> delivered()
    {
        std::vector<IMAGE_BUFFER*> out;
        // Pops until the queue yields null. The buffers stay the setup's and must go back through
        // recycle before they can be reused.
        while (IMAGE_BUFFER* b = setup->popDelivered())
            out.push_back(b);
        return out;
    }
    void recycle(const std::vector<IMAGE_BUFFER*>& images)
    {
        for (IMAGE_BUFFER* b : images)
            setup->recycle(b);
    }
    void expectPixels(const IMAGE_BUFFER& b)
    {
        for (uint32_t o = 0; o < grab.payload_size; ++o)
            ASSERT_EQ(b.data[o], pixel(b.block_id, o)) << "offset " << o << " of block " << b.block_id;
    }
};

TEST_F(Stream, PacketGeometryOfAMegabyteImage)
{
    // 1,000,000 bytes in 1464-byte packets: 683 full packets hold 999,912 bytes, which leaves 88
    // for packet 684.
    start(1000, 1000, 1464);
    EXPECT_EQ(grab.packets_per_block, 684u);
    EXPECT_EQ(grab.buffers[0].last_packet_size, 88u);
    frame(1);
    auto images = delivered();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->status, IMG_COMPLETE);
    EXPECT_EQ(images[0]->missing_packets, 0u);
    EXPECT_EQ(images[0]->filled_up_to, 1000000u);
    expectPixels(*images[0]);
}

TEST_F(Stream, FramesArriveInOrderAndIntactInBothIdModes)
{
    // Both header forms run through the same fixture. start rebuilds the setup on each pass, and
    // the counters below are expected at 10 again on the second pass.
    for (bool ext : {false, true}) {
        SCOPED_TRACE(ext ? "extended ids" : "16-bit ids");
        extended = ext;
        // 64 x 48 = 3072 bytes in 500-byte packets: 7 packets, the last of 72 bytes.
        start(64, 48, 500);
        for (uint64_t block = 1; block <= 10; ++block) {
            frame(block);
            auto images = delivered();
            ASSERT_EQ(images.size(), 1u);
            EXPECT_EQ(images[0]->block_id, block);
            EXPECT_EQ(images[0]->status, IMG_COMPLETE);
            EXPECT_EQ(images[0]->missing_frames, 0u);
            expectPixels(*images[0]);
            // Returned at once so the next block finds a free buffer.
            recycle(images);
        }
        // The id mode is learnt from the packets: 1 for 16-bit ids, 2 for extended ones.
        EXPECT_EQ(grab.block_id_mode, ext ? 2 : 1);
        EXPECT_EQ(grab.frame_counter, 10u);
        EXPECT_EQ(grab.lost_packets_total, 0u);
    }
}

TEST_F(Stream, LossIsRequestedAsSoonAsTheNextPacketShowsIt)
{
    struct Case {
        uint8_t tolerance;
        std::vector<uint32_t> order;  // packet ids sent after 1..9
        std::vector<Resend> expected;
    };
    const std::vector<Case> cases = {
        {0, {13}, {{1, 10, 12}}},       // 10 to 12 lost: one request when 13 arrives
        {2, {10, 12}, {}},              // within the tolerance: nothing
        {2, {14}, {{1, 10, 13}}},       // beyond it
        {0, {10, 12, 11}, {{1, 11, 11}}}, // 11 late: requested once, then arrives (late)
    };
    for (const Case& c : cases) {
        start(100, 100, 500);
        grab.resend_mode = RESEND_ON;
        grab.out_of_order_tolerance = c.tolerance;
        // A per-image budget of 100 exceeds the block's 20 packets, so the budget never limits
        // these cases.
        grab.sc_packet_resend = 100;
        leader(1);
        // Packets 1 to 9 arrive in order, so each case's gap starts at 10.
        for (uint32_t id = 1; id <= 9; ++id)
            payload(1, id);
        for (uint32_t id : c.order)
            payload(1, id);
        EXPECT_EQ(g_resends, c.expected) << "tolerance " << int(c.tolerance);
        setup.reset();
    }
}

TEST_F(Stream, ResentPacketsCompleteTheImageAndAreCounted)
{
    start(100, 100, 500);  // 20 packets
    grab.resend_mode = RESEND_ON;
    grab.sc_packet_resend = 100;
    leader(1);
    // Packets 5 and 6 go missing in the middle and show up when 7 arrives. 20 is the last payload
    // packet, so only the trailer reveals that it is missing.
    for (uint32_t id = 1; id <= 20; ++id)
        if (id != 5 && id != 6 && id != 20)
            payload(1, id);
    trailer(1);  // 20 is requested at the trailer
    EXPECT_EQ(g_resends, (std::vector<Resend>{{1, 5, 6}, {1, 20, 20}}));
    // Nothing is delivered while requested packets are outstanding.
    EXPECT_TRUE(delivered().empty());
    payload(1, 5);
    payload(1, 6);
    payload(1, 20);
    // The image waited as previous: the last resent packet completes and delivers it.
    auto images = delivered();
    ASSERT_EQ(images.size(), 1u);
    IMAGE_INFO info{};
    // Copies the buffer's counters into the caller-facing IMAGE_INFO: three packets requested and
    // three resent ones received.
    gev::fillInfo(*images[0], info, 50);
    EXPECT_EQ(info.missing_packets, 0u);
    EXPECT_EQ(info.resend_count, 3u);
    EXPECT_EQ(info.resent_received, 3u);
    // 0 for a complete image; an incomplete one gives GEV_STATUS_GRAB_ERROR, as the next test
    // checks.
    EXPECT_EQ(gev::imageResult(*images[0]), 0u);
    expectPixels(*images[0]);
}

TEST_F(Stream, ResendRequestsStayWithinThePerImageLimit)
{
    // 10000 bytes in 100-byte packets: 100 packets.
    start(100, 100, 100);  // 100 packets
    grab.resend_mode = RESEND_ON;
    grab.sc_packet_resend = 5;
    leader(1);
    payload(1, 1);
    payload(1, 40);  // 38 lost, 5 may be requested
    payload(1, 80);  // budget used up
    trailer(1);
    uint32_t requested = 0;
    for (const Resend& r : g_resends)
        requested += r.last - r.first + 1;
    EXPECT_EQ(requested, 5u);
    // The budget goes to the earliest gap: packets 2 to 6 of the 38 lost between 1 and 40.
    EXPECT_EQ(g_resends.front(), (Resend{1, 2, 6}));
}

TEST_F(Stream, IncompleteImagesAreDeliveredFlaggedAndGapsCountAsMissingFrames)
{
    start(100, 100, 500);
    // Block 1 lacks payloads 3 and 4, which are never sent again, so it is delivered flagged
    // incomplete.
    frame(1, {3, 4});
    frame(2);
    frame(5);  // 3 and 4 never came
    auto images = delivered();
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0]->status, IMG_INCOMPLETE);
    EXPECT_EQ(images[0]->missing_packets, 2u);
    EXPECT_EQ(gev::imageResult(*images[0]), GEV_LIB_STATUS(GEV_STATUS_GRAB_ERROR));
    EXPECT_EQ(images[2]->block_id, 5u);
    // Blocks 3 and 4 are the gap between 2 and 5.
    EXPECT_EQ(images[2]->missing_frames, 2u);
    EXPECT_EQ(grab.missing_frames_total, 2u);
    EXPECT_EQ(grab.frame_counter, 5u);
    // Two lost packets of block 1 plus every packet of the two skipped blocks: 2 + 2 * 20 = 42.
    EXPECT_EQ(grab.lost_packets_total, 2u + 2 * grab.packets_per_block);
}

TEST_F(Stream, SixteenBitBlockIdsWrapOverZero)
{
    // 1024 bytes in 256-byte packets: 4 packets per block.
    start(32, 32, 256);
    frame(65534);
    frame(65535);
    // After 65535 the 16-bit id goes on at 1. Since no missing frame is expected, 0 does not count
    // as a skipped block.
    frame(1);
    auto images = delivered();
    ASSERT_EQ(images.size(), 3u);
    for (IMAGE_BUFFER* b : images)
        EXPECT_EQ(b->missing_frames, 0u) << b->block_id;
    EXPECT_EQ(grab.missing_frames_total, 0u);
}

TEST_F(Stream, ShorterTrailerHeightIsCompleteAndCopiedZeroFilled)
{
    start(100, 200, 1000);  // 20 packets, 100 lines = 10 packets
    leader(1);
    for (uint32_t id = 1; id <= 10; ++id)
        payload(1, id);
    // The trailer reports 100 lines, so packets 11 to 20 are not owed.
    trailer(1, 100);
    auto images = delivered();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->missing_packets, 0u);
    EXPECT_EQ(images[0]->trailer_height, 100u);
    // Prefilled with 0xAA so the zero fill of copyImage is visible; any nonzero byte past the
    // 10000 received would be stale.
    std::vector<uint8_t> out(grab.payload_size, 0xAA);
    gev::copyImage(0, grab, *images[0], out.data());
    for (uint32_t o = 0; o < 10000; ++o)
        ASSERT_EQ(out[o], pixel(1, o));
    for (uint32_t o = 10000; o < 20000; ++o)
        ASSERT_EQ(out[o], 0) << o;
}

TEST_F(Stream, PackedLinesTakeTheirRealSize)
{
    // Mono12Packed, 100 x 200: 150 bytes a line, 30000 bytes, 30 packets; a trailer of 100 lines ends after 15.
    constexpr uint32_t kMono12Packed = 0x010C0006;
    // Built without start because the buffer size is not width*height: Mono12Packed needs 30000
    // bytes for 100 x 200.
    setup = std::make_unique<gev::GrabSetup>(grab, queue, resend);
    ASSERT_TRUE(setup->allocate(30000, 1000, 4, 100, 200, kMono12Packed));
    grab.send_resend = recordResend;
    g_resends.clear();
    // The leader matches allocate's format and geometry, so only the trailer's height shortens the
    // image.
    leader(1, 200, 100, kMono12Packed);
    for (uint32_t id = 1; id <= 15; ++id)
        payload(1, id);
    trailer(1, 100);
    auto images = delivered();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->missing_packets, 0u) << "no packet beyond the short image's real size is missing";
    std::vector<uint8_t> out(grab.payload_size, 0xAA);
    gev::copyImage(0, grab, *images[0], out.data());
    for (uint32_t o = 0; o < 15000; ++o)
        ASSERT_EQ(out[o], pixel(1, o)) << o;
    for (uint32_t o = 15000; o < 30000; ++o)
        ASSERT_EQ(out[o], 0) << "no stale bytes behind the short image: " << o;
}

TEST_F(Stream, LeaderWithOtherGeometryMarksTheImage)
{
    start(64, 64, 512);
    // The leader announces 32 lines of 64 pixels against the expected 64 x 64.
    leader(1, 32, 64);
    // All 8 packets of the expected 4096 bytes are still sent.
    for (uint32_t id = 1; id <= grab.packets_per_block; ++id)
        payload(1, id);
    trailer(1, 64);
    auto images = delivered();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->status, IMG_HEADER_DIFFERS);
    EXPECT_EQ(gev::imageResult(*images[0]), GEV_LIB_STATUS(GEV_STATUS_DIFFERENT_IMAGE_HEADER));
    EXPECT_EQ(images[0]->height, 64u);  // the expected geometry stays
}

TEST_F(Stream, HostilePacketsNeverWriteOutsideTheImage)
{
    start(40, 40, 400);  // 4 packets of 400
    leader(1);
    // id beyond the block, id 0, an oversized last packet, multi-part and GenDC offsets past the end
    auto beyond = header(1, 3, 5);
    // Packet id 5 is past the 4-packet block; gev_process refuses it with 0.
    beyond.resize(beyond.size() + 400, 0xEE);
    EXPECT_EQ(feed(beyond), 0);
    // Id 0 is the leader's id and never a payload packet's.
    auto zero = header(1, 3, 0);
    zero.resize(zero.size() + 400, 0xEE);
    EXPECT_EQ(feed(zero), 0);
    // Packet 4 carrying 4000 bytes is accepted (result 1), but only its 400 bytes are stored.
    auto big = header(1, 3, 4);
    big.resize(big.size() + 4000, 0xEE);
    EXPECT_EQ(feed(big), 1);
    for (uint8_t fmt : {uint8_t{7}, uint8_t{8}}) {
        auto mp = header(1, fmt, 1);
        std::array<uint8_t, 8> off{};
        // Multi-part: a 16-bit value, then offset 1500, so 200 bytes would run past the 1600-byte
        // image. GenDC: a 64-bit offset just below the maximum, which overflows 64 bits once 200
        // bytes are added.
        if (fmt == 7) {
            putU16(&off[2], 0);
            putU32(&off[4], 1500);
        } else {
            putU64(&off[0], ~uint64_t{0} - 10);
        }
        mp.insert(mp.end(), off.begin(), off.end());
        mp.resize(mp.size() + 200, 0xEE);
        EXPECT_EQ(feed(mp), 0) << int(fmt);
    }
    // Seven bytes, shorter than even the 8-byte header, with the high bit set in the format byte.
    std::vector<uint8_t> tiny = {0, 0, 0, 1, 0x83, 0, 0};
    EXPECT_EQ(gev_process(&grab, tiny.data(), static_cast<uint32_t>(tiny.size())), 0);
    auto shortExt = header(1, 3, 1);
    shortExt[4] |= 0x80;  // claims extended ids but is too short for that header
    EXPECT_EQ(feed(shortExt), 0);
    // The last packet was clipped to its 400 bytes: the image still holds exactly its payload.
    EXPECT_EQ(grab.current->filled_up_to, 1600u);
}

TEST_F(Stream, NoFreeBufferDropsNewBlocksUntilOneIsReturned)
{
    // Only 2 buffers, each holding a 1024-byte block of 4 packets.
    start(32, 32, 256, 2);
    frame(1);
    frame(2);
    frame(3);  // both buffers are with the caller
    auto images = delivered();
    // Blocks 1 and 2 are delivered; block 3 found no free buffer and was dropped.
    ASSERT_EQ(images.size(), 2u);
    recycle(images);
    frame(4);
    images = delivered();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->block_id, 4u);
    // Block 3, dropped for lack of a buffer, counts as one missing frame.
    EXPECT_EQ(images[0]->missing_frames, 1u);
}

TEST_F(Stream, ResendTestRangeIsHeldBackAndRequestedInOneGo)
{
    start(100, 100, 500);
    // Packets 4 to 6 are held back even though they arrive, then asked for as a single range.
    grab.test_resend_first = 4;
    grab.test_resend_count = 3;
    leader(1);
    for (uint32_t id = 1; id <= grab.packets_per_block; ++id)
        payload(1, id);
    // The request is made while the payload is still being sent, before any trailer.
    EXPECT_EQ(g_resends, (std::vector<Resend>{{1, 4, 6}}));
    for (uint32_t id = 4; id <= 6; ++id)
        payload(1, id);
    trailer(1);
    auto images = delivered();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]->missing_packets, 0u);
    // The three packets sent again count as resent received.
    EXPECT_EQ(images[0]->resend_received, 3u);
    expectPixels(*images[0]);
}

} // namespace
