// Frame assembly fed block by block, without threads: leaders, raw frames, line-packet frames, the frame pool's
// hand-out rule, bounds against what the camera announces, and the receive ring's overrun handling.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DeviceInstance/Usb3Device/Stream/FrameAssembler.h"
#include "DeviceInstance/Usb3Device/Stream/ReceiveRing.h"
#include "TestStream.h"

using namespace zv::usb3;
using namespace usb3test;

namespace {

// A pool of small raw buffers (imageBytes of pixel room) or of buffers large enough for line-packet frames.
struct Assembly {
    FramePool pool;
    StreamCounters counters;
    // Declared after pool and counters, so both exist before the assembler takes references to
    // them and are destroyed after it.
    FrameAssembler assembler{pool, counters};

    // Each buffer has kRawPixelOffset bytes of header room plus imageBytes of pixels; the settings
    // go to start, which must succeed before blocks are fed.
    explicit Assembly(size_t imageBytes = 640 * 480, int buffers = 3, int pixelSize = 1, int transferUnits = 1000)
    {
        StreamSettings s;
        s.pixelSize = pixelSize;
        s.frameBuffers = buffers;
        s.transferUnits = transferUnits;
        EXPECT_TRUE(pool.allocate(buffers, StreamSettings::kRawPixelOffset + imageBytes));
        EXPECT_TRUE(assembler.start(s));
    }
    ~Assembly() { assembler.finish(); }

    void feed(const std::vector<uint8_t>& stream)
    {
        // Only whole blocks are fed; a trailing partial block is left out.
        for (size_t at = 0; at + BlockSize <= stream.size(); at += BlockSize)
            assembler.processBlock(stream.data() + at);
    }
    CAMERA_INFO* next()
    {
        CAMERA_INFO* frame = nullptr;
        // Timeout 0 returns null at once when no frame is ready.
        return pool.getImage(&frame, 0) ? frame : nullptr;
    }
};

// Raw frames report nDataLength 0 and keep their pixels kRawPixelOffset bytes past the struct.
// Mismatches are counted, which gives one failure per frame rather than one per pixel.
void expectRawFrame(const CAMERA_INFO* f, uint16_t width, uint16_t height, uint32_t frameId)
{
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nWidth, width);
    EXPECT_EQ(f->nHeight, height);
    EXPECT_EQ(f->nFrameId, frameId);
    EXPECT_EQ(f->nPixelSize, 1u);
    EXPECT_EQ(f->nDataLength, 0u);
    EXPECT_EQ(f->pData, reinterpret_cast<const uint8_t*>(f) + StreamSettings::kRawPixelOffset);
    const size_t bytes = static_cast<size_t>(width) * height;
    size_t wrong = 0;
    for (size_t i = 0; i < bytes; ++i)
        wrong += f->pData[i] != rawPixel(frameId, i);
    EXPECT_EQ(wrong, 0u);
}

} // namespace

TEST(StreamAssembly, RawFrameCompletesAfter75BlocksOf640x480)
{
    Assembly a;
    std::vector<uint8_t> s;
    appendRawFrame(s, 640, 480, 1, 7, 305);
    ASSERT_EQ(s.size(), 76 * BlockSize);
    // Everything but the last block: the leader and 74 data blocks.
    a.feed({s.begin(), s.end() - BlockSize});
    EXPECT_EQ(a.pool.readyCount(), 0u) << "74 data blocks are not a frame";
    a.feed({s.end() - BlockSize, s.end()});
    EXPECT_EQ(a.pool.readyCount(), 1u);
    EXPECT_FALSE(a.assembler.inFrame());
    expectRawFrame(a.next(), 640, 480, 7);
}

TEST(StreamAssembly, BlockCountCutsAFrameWhichIsLostAndGrowsByOnePerChunk)
{
    // The leader announces 10 blocks, the frame would need 75: it is cut after 10, or 11 when a chunk ended inside,
    // and counted as lost rather than handed out with a stale tail.
    Assembly a(640 * 480, 3, 1, /*transferUnits*/ 4);
    std::vector<uint8_t> s;
    appendRawFrame(s, 640, 480, 1, 1, 10);
    // The leader and 10 data blocks, just what the leader announces.
    a.feed({s.begin(), s.begin() + 11 * BlockSize});
    EXPECT_FALSE(a.assembler.inFrame());
    EXPECT_EQ(a.pool.readyCount(), 0u);
    EXPECT_EQ(a.counters.framesCut, 1u);
    // The cut frame's buffer is back, so all 3 are free.
    EXPECT_EQ(a.pool.freeCount(), 3u) << "the cut frame's buffer goes back";

    Assembly b;
    b.feed({s.begin(), s.begin() + 4 * BlockSize}); // leader and 3 blocks
    b.assembler.endOfChunk();
    // After the chunk ends, the counter reads 11, one above the announced 10. The frame then
    // survives the leader plus 10 data blocks (11 fed) and is cut by the 12th block.
    EXPECT_EQ(b.assembler.blockCounter(), 11u);
    b.feed({s.begin() + 4 * BlockSize, s.begin() + 11 * BlockSize});
    EXPECT_TRUE(b.assembler.inFrame());
    b.feed({s.begin() + 11 * BlockSize, s.begin() + 12 * BlockSize});
    EXPECT_FALSE(b.assembler.inFrame());
    EXPECT_EQ(b.counters.framesCut, 1u);
}

TEST(StreamAssembly, TheCamerasFixedBlockCountNeverCutsALargerFrame)
{
    // 1280 x 1024 at 2 bytes per pixel: 640 blocks behind a leader announcing 305.
    Assembly a(1280 * 1024 * 2, 2, 2);
    std::vector<uint8_t> s;
    appendRawFrame(s, 1280, 1024, 2, 4, DefaultBlockCount);
    a.feed(s);
    ASSERT_EQ(a.pool.readyCount(), 1u);
    EXPECT_EQ(a.counters.framesCut, 0u);
    const CAMERA_INFO* f = a.next();
    size_t wrong = 0;
    // 1280 * 1024 * 2 = 2621440 bytes, every one checked.
    for (size_t i = 0; i < 1280u * 1024u * 2u; ++i)
        wrong += f->pData[i] != rawPixel(4, i);
    EXPECT_EQ(wrong, 0u);
}

TEST(StreamAssembly, BlocksBeforeTheFirstLeaderAreIgnored)
{
    Assembly a;
    // Five blocks of 0xAB, none of them a leader, come before the frame and are skipped.
    std::vector<uint8_t> s(5 * BlockSize, 0xAB);
    appendRawFrame(s, 640, 480, 1, 3);
    a.feed(s);
    EXPECT_EQ(a.pool.readyCount(), 1u);
    expectRawFrame(a.next(), 640, 480, 3);
}

TEST(StreamAssembly, LeaderInMidFrameRestartsItWithTheNewHeader)
{
    Assembly a;
    std::vector<uint8_t> first;
    appendRawFrame(first, 320, 240, 1, 1);
    // The leader and 9 data blocks of a 320 x 240 frame, then a whole 640 x 480 frame: the partial
    // one counts as dropped and its buffer is reused.
    std::vector<uint8_t> s(first.begin(), first.begin() + 10 * BlockSize);
    appendRawFrame(s, 640, 480, 1, 2);
    a.feed(s);
    ASSERT_EQ(a.pool.readyCount(), 1u);
    EXPECT_EQ(a.counters.framesDropped, 1u);
    EXPECT_EQ(a.pool.freeCount(), 2u) << "the restarted frame kept its buffer";
    expectRawFrame(a.next(), 640, 480, 2);
}

TEST(StreamAssembly, HandedOutFrameStaysOffTheFreeQueueUntilTheNextGet)
{
    Assembly a(640 * 480, /*buffers*/ 2);
    std::vector<uint8_t> s;
    for (uint32_t id = 1; id <= 2; ++id)
        appendRawFrame(s, 640, 480, 1, id);
    a.feed(s);
    CAMERA_INFO* first = a.next();
    ASSERT_NE(first, nullptr);
    // Frame 1 is handed out and frame 2 is ready, so neither of the 2 buffers is free.
    EXPECT_EQ(a.pool.freeCount(), 0u);

    // A third frame finds no free buffer: it is dropped whole and the handed-out one is untouched.
    std::vector<uint8_t> third;
    appendRawFrame(third, 640, 480, 1, 3);
    a.feed(third);
    EXPECT_EQ(a.counters.framesDropped, 1u);
    expectRawFrame(first, 640, 480, 1);

    CAMERA_INFO* second = a.next();
    expectRawFrame(second, 640, 480, 2);
    EXPECT_EQ(a.pool.freeCount(), 1u) << "the first frame came back with the second get";
    // The buffer freed by the second get now takes the same third frame whole.
    a.feed(third);
    expectRawFrame(a.next(), 640, 480, 3);
    EXPECT_EQ(a.next(), nullptr) << "timeout 0 with nothing ready fails at once";
}

TEST(StreamAssembly, CameraValuesCannotWriteOutsideTheBuffer)
{
    struct Case {
        uint16_t width, height;
        uint32_t blockCount;
        size_t blocks;
    };
    // Leaders announcing far more than the buffer holds, as many blocks as they like.
    const Case cases[] = {{65535, 65535, 0xFFFFFFFF, 100}, {640, 480, 0xFFFFFFFF, 120}, {4096, 4096, 90, 90}};
    for (const Case& c : cases) {
        // The buffer holds 64 blocks of pixels, so blocks past the 64th are counted as out of
        // bounds rather than written. The third case, for example, sends 90 blocks and may count
        // at most 90 - 64 = 26.
        Assembly a(64 * BlockSize, 2);
        Leader l;
        l.width = c.width;
        l.height = c.height;
        l.blockCount = c.blockCount;
        std::vector<uint8_t> s;
        appendLeader(s, l);
        s.resize(s.size() + c.blocks * BlockSize, 0x5A);
        a.feed(s);
        EXPECT_GT(a.counters.blocksOutOfBounds, 0u);
        EXPECT_LE(a.counters.blocksOutOfBounds, c.blocks - 64);
    }
}

TEST(StreamAssembly, ResyncAbandonsTheFrameUntilTheNextLeader)
{
    Assembly a;
    std::vector<uint8_t> s;
    appendRawFrame(s, 640, 480, 1, 1);
    a.feed({s.begin(), s.begin() + 40 * BlockSize});
    // Resync drops the open frame; the blocks after it are ignored until the next leader.
    a.assembler.resync();
    EXPECT_EQ(a.counters.framesDropped, 1u);
    a.feed({s.begin() + 40 * BlockSize, s.end()});
    EXPECT_EQ(a.pool.readyCount(), 0u) << "the rest of the frame is not taken for a frame";
    EXPECT_EQ(a.pool.freeCount(), 3u);
    std::vector<uint8_t> next;
    appendRawFrame(next, 640, 480, 1, 2);
    a.feed(next);
    expectRawFrame(a.next(), 640, 480, 2);
}

namespace {
constexpr size_t kLineImage = LineWidth * LineHeight;

// Checks a line frame's layout: the info block right after the struct (CameraInfoSize), pixels
// 10000 bytes after the info, pixel size 8, and 1000 * 1000 = 1000000 data bytes. Mismatched
// pixels are counted as in expectRawFrame.
void expectLineFrame(const CAMERA_INFO* f, uint32_t frameId)
{
    ASSERT_NE(f, nullptr);
    const auto* base = reinterpret_cast<const uint8_t*>(f);
    EXPECT_EQ(f->nWidth, 1000u);
    EXPECT_EQ(f->nHeight, 1000u);
    EXPECT_EQ(f->nPixelSize, 8u);
    EXPECT_EQ(f->nFrameId, frameId);
    EXPECT_EQ(f->nInfoWord0, 0x11223344u);
    EXPECT_EQ(f->nInfoWord6, 0x55667788u);
    EXPECT_EQ(f->nInfoLength, 32u);
    EXPECT_EQ(f->nDataLength, 1000000u);
    EXPECT_EQ(f->nReserved36, 1000000u);
    EXPECT_EQ(f->nReserved[LineModeMarkerIndex], LineModeMarker);
    EXPECT_EQ(f->pInfo, base + CameraInfoSize);
    EXPECT_EQ(f->pData, f->pInfo + 10000);
    EXPECT_EQ(readLe16(f->pInfo + 30), 0x30);
    size_t wrong = 0;
    for (uint32_t y = 0; y < LineHeight; ++y)
        for (uint32_t x = 0; x < LineWidth; ++x)
            wrong += f->pData[y * LineWidth + x] != linePixel(y, x);
    EXPECT_EQ(wrong, 0u);
}
} // namespace

TEST(LinePackets, FramesAreBuiltFromInfoAndLines)
{
    Assembly a(kLineImage);
    std::vector<uint8_t> s;
    appendLineFrame(s, 21);
    appendLineFrame(s, 22);
    // Two line frames in a row are both ready and come out in order.
    a.feed(s);
    ASSERT_EQ(a.pool.readyCount(), 2u);
    expectLineFrame(a.next(), 21);
    expectLineFrame(a.next(), 22);
}

TEST(LinePackets, BadLengthsExtraLinesAndStrayPacketsStayInBounds)
{
    Assembly a(kLineImage);
    std::vector<uint8_t> s;
    Leader l;
    // The leader's mode tag switches the assembler to line packets.
    l.mode = LineModeTag;
    appendLeader(s, l);
    std::vector<uint8_t> packets;
    std::vector<uint8_t> line(20000, 0xEE); // the longest payload a packet may have
    appendLinePacket(packets, Line, line.data(), 100); // no working frame yet: ignored
    appendLinePacket(packets, FirstLine, line.data(), line.size());
    // 1100 lines against 1000 rows: each line past the last row is dropped and counted, so at
    // least 100.
    for (int i = 0; i < 1100; ++i) // lines beyond the height, no info seen
        appendLinePacket(packets, Line, line.data(), line.size());
    // A length above 10000 words restarts the search.
    const uint16_t tooLong[] = {Sync[0], Sync[1], Sync[2], Line, 0x0001, 0x0000};
    packets.insert(packets.end(), reinterpret_cast<const uint8_t*>(tooLong),
                   reinterpret_cast<const uint8_t*>(tooLong) + sizeof tooLong);
    // feed takes whole blocks only, so the packets are padded to a block boundary.
    padToBlock(packets);
    s.insert(s.end(), packets.begin(), packets.end());
    a.feed(s);
    // Without an info packet the frame stays open.
    EXPECT_EQ(a.assembler.inFrame(), true);
    EXPECT_GE(a.counters.blocksOutOfBounds, 100u) << "lines past the last row are dropped";
    EXPECT_EQ(a.pool.readyCount(), 0u);

    // An info packet now completes the frame (the line counter reached the width).
    std::vector<uint8_t> info(64, 0);
    std::vector<uint8_t> more;
    appendLinePacket(more, Info, info.data(), info.size());
    padToBlock(more);
    a.feed(more);
    EXPECT_EQ(a.pool.readyCount(), 1u);
}

TEST(ReceiveRing, FullRingDropsWholeTransfersAndMarksTheGap)
{
    ReceiveRing ring;
    // Room for exactly four blocks.
    ASSERT_TRUE(ring.allocate(4 * BlockSize));
    std::vector<uint8_t> block(BlockSize);
    for (int i = 0; i < 4; ++i) {
        std::fill(block.begin(), block.end(), static_cast<uint8_t>(i));
        EXPECT_TRUE(ring.write(block.data(), block.size()));
    }
    std::fill(block.begin(), block.end(), 0xEE);
    // The fifth write is refused whole: one overrun, BlockSize bytes lost, and the unread data
    // left as it was.
    EXPECT_FALSE(ring.write(block.data(), block.size()));
    EXPECT_EQ(ring.overruns(), 1u);
    EXPECT_EQ(ring.bytesLost(), BlockSize);

    ReceiveRing::Span span = ring.readable();
    EXPECT_EQ(span.available, 4 * BlockSize);
    // The gap flag tells the reader that data is missing after the readable bytes.
    EXPECT_TRUE(span.gap);
    EXPECT_EQ(ring.contiguous(span.position, BlockSize)[0], 0) << "unread bytes were not overwritten";
    ring.consume(4 * BlockSize);
    // The gap is cleared only once the reader has consumed what came before it and passed it.
    ring.passGap();
    std::fill(block.begin(), block.end(), 9);
    EXPECT_TRUE(ring.write(block.data(), block.size()));
    span = ring.readable();
    EXPECT_FALSE(span.gap);
    EXPECT_EQ(span.available, BlockSize);
    uint8_t out[BlockSize];
    ring.copyOut(span.position, out, BlockSize);
    EXPECT_EQ(out[0], 9);
}
