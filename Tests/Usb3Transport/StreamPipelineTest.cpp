// The stream path with its byte-processing thread, fed in-process the way the transfer completions feed it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "DeviceInstance/Usb3Device/Stream/StreamPipeline.h"
#include "TestStream.h"

using namespace zv::usb3;
using namespace usb3test;

namespace {

StreamSettings rawSettings(int width, int height, int transferUnits = 16)
{
    StreamSettings s;
    s.width = width;
    s.height = height;
    s.pixelSize = 1;
    s.transferUnits = transferUnits;
    return s;
}

void pushInTransfers(StreamPipeline& p, const std::vector<uint8_t>& stream, size_t transferBytes)
{
    for (size_t at = 0; at < stream.size(); at += transferBytes)
        p.push(stream.data() + at, std::min(transferBytes, stream.size() - at));
}

bool frameMatches(const CAMERA_INFO* f, uint32_t frameId)
{
    const size_t bytes = static_cast<size_t>(f->nWidth) * f->nHeight;
    for (size_t i = 0; i < bytes; ++i)
        if (f->pData[i] != rawPixel(frameId, i))
            return false;
    return true;
}

} // namespace

TEST(StreamPipeline, FramesFromAProducerThreadArriveInOrderAndIntact)
{
    StreamPipeline p(8 << 20);
    ASSERT_TRUE(p.start(rawSettings(640, 480, 4)));
    constexpr uint32_t kFrames = 12;
    std::thread producer([&] {
        for (uint32_t id = 1; id <= kFrames; ++id) {
            std::vector<uint8_t> s;
            appendRawFrame(s, 640, 480, 1, id);
            pushInTransfers(p, s, 4 * BlockSize);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Chunks of 4 blocks: a leader's worth of padding lets the last frame's chunk be read.
        std::vector<uint8_t> tail(4 * BlockSize, 0);
        p.push(tail.data(), tail.size());
    });
    uint32_t expected = 1;
    int misses = 0;
    while (expected <= kFrames && misses < 50) {
        CAMERA_INFO* f = nullptr;
        if (!p.getImage(&f, 200)) {
            ++misses;
            continue;
        }
        // Frames may be dropped when the consumer falls behind, never corrupted or reordered.
        ASSERT_GE(f->nFrameId, expected);
        EXPECT_TRUE(frameMatches(f, f->nFrameId)) << "frame " << f->nFrameId;
        expected = f->nFrameId + 1;
    }
    producer.join();
    EXPECT_EQ(expected, kFrames + 1);
    EXPECT_EQ(p.counters().framesCompleted + p.counters().framesDropped, kFrames);
    p.stop();
}

TEST(StreamPipeline, LeaderOffTheBlockGridIsFoundInPacketSteps)
{
    // Streams that lost the block grid before a leader: the rest of a cut block (whole packets), or packets of a
    // HighSpeed link; every frame after it arrives pattern-exact.
    const struct {
        int packetSize;
        size_t cut;
    } cases[] = {{1024, 3072}, {1024, 1024}, {512, 512}, {512, 3584}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cut);
        StreamPipeline p(8 << 20);
        StreamSettings s = rawSettings(640, 480, 4);
        s.packetSize = c.packetSize;
        ASSERT_TRUE(p.start(s));
        std::vector<uint8_t> stream(c.cut, 0x77);
        for (uint32_t id = 1; id <= 3; ++id)
            appendRawFrame(stream, 640, 480, 1, id);
        stream.resize(stream.size() + 4 * BlockSize, 0); // lets the last chunk be read
        pushInTransfers(p, stream, 4 * BlockSize);
        for (uint32_t id = 1; id <= 3; ++id) {
            CAMERA_INFO* f = nullptr;
            ASSERT_TRUE(p.getImage(&f, 5000)) << id;
            EXPECT_EQ(f->nFrameId, id);
            EXPECT_TRUE(frameMatches(f, id)) << id;
        }
        p.stop();
    }
}

TEST(StreamPipeline, OverrunIsCountedAndAssemblyResumesAtTheNextLeader)
{
    // A ring of 16 blocks and a producer pushing 25 times as much in a tight loop: the byte-processing thread,
    // woken per transfer, normally falls behind. Lost transfers must cost whole frames only, never mix two.
    StreamPipeline p(16 * BlockSize);
    StreamSettings s = rawSettings(64, 64, 1);
    ASSERT_TRUE(p.start(s));
    std::vector<uint8_t> stream;
    for (uint32_t id = 1; id <= 200; ++id)
        appendRawFrame(stream, 64, 64, 1, id);
    pushInTransfers(p, stream, 8 * BlockSize); // 2 frames per transfer, pushed as fast as possible
    std::vector<uint8_t> last;
    appendRawFrame(last, 64, 64, 1, 1000);
    // Give the thread time to drain, then one clean frame.
    for (int i = 0; i < 100 && p.ring().readable().available; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Take what was assembled (nobody took frames meanwhile, so most found no free buffer), then one clean frame.
    CAMERA_INFO* f = nullptr;
    while (p.getImage(&f, 0))
        EXPECT_TRUE(frameMatches(f, f->nFrameId)) << "frame " << f->nFrameId;
    pushInTransfers(p, last, BlockSize);
    bool sawLast = false;
    for (int i = 0; i < 50 && !sawLast; ++i) {
        if (!p.getImage(&f, 100))
            continue;
        EXPECT_TRUE(frameMatches(f, f->nFrameId)) << "frame " << f->nFrameId;
        sawLast = f->nFrameId == 1000;
    }
    EXPECT_TRUE(sawLast);
    const uint64_t lost = p.ring().overruns();
    // Whether the ring overflowed depends on the scheduler; when it did, the loss is accounted for.
    if (lost) {
        EXPECT_GT(p.ring().bytesLost(), 0u);
    }
    EXPECT_EQ(p.ring().bytesWritten() + p.ring().bytesLost(), stream.size() + last.size());
    p.stop();
}

TEST(StreamPipeline, StopWhileProducingAndGettingEndsCleanly)
{
    StreamPipeline p(1 << 20);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(p.start(rawSettings(320, 240, 2)));
        std::atomic<bool> run{true};
        std::thread producer([&] {
            std::vector<uint8_t> s;
            for (uint32_t id = 1; id <= 4; ++id)
                appendRawFrame(s, 320, 240, 1, id);
            while (run)
                pushInTransfers(p, s, 2 * BlockSize);
        });
        std::thread consumer([&] {
            CAMERA_INFO* f = nullptr;
            while (run) {
                if (p.getImage(&f, 10)) {
                    EXPECT_TRUE(frameMatches(f, f->nFrameId));
                }
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run = false;
        producer.join();
        consumer.join();
        EXPECT_GT(p.counters().framesCompleted, 0u);
        p.stop();
        EXPECT_FALSE(p.running());
    }
}
