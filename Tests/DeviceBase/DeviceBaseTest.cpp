/*
 * These tests exercise DeviceBase's buffer pool, frame queue, getFrame time-outs, freeFrame
 * checks, image callback output thread, offline handling and description file. They run through
 * SyntheticDevice, whose acquisition thread makes frames only when asked. Every byte of a frame
 * holds the low byte of its index, so contentMatches detects a buffer that was overwritten while
 * lent out. The pool holds three buffers, and most queue tests trace which frame indices survive
 * once buffers are recycled or held. The GrabbingDevice fixture starts each test connected and
 * grabbing without a callback, so frames go to the queue that getFrame reads.
 */
#include "SyntheticDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Milliseconds on the steady clock, used for both lower and upper bounds on waits.
long long elapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

// A device grabbing on its own acquisition thread.
class GrabbingDevice : public ::testing::Test {
protected:
    // No feature object is passed and no callback is registered, so frames from the acquisition
    // thread land in the inner queue.
    void SetUp() override
    {
        ASSERT_EQ(dev.connectDevice(ZV_ACCESS_CONTROL), ZV_OK);
        ASSERT_EQ(dev.startGrabbing(nullptr), ZV_OK);
    }
    // The helper returns only once every requested frame has been handed over or rejected, so the
    // queue is settled before the test asserts. An ASSERT failure here ends only the helper, not
    // the calling test.
    void produce(uint64_t n)
    {
        dev.produce(n);
        ASSERT_TRUE(dev.waitProduced());
    }
    // A time-out of 0 means no wait. On failure the helper returns 0, which no produced frame
    // carries because indices start at 1.
    uint64_t take(ZV_FRAME_OUT_INFO& f, uint32_t timeoutMs = 0)
    {
        const uint32_t st = dev.getFrame(&f, timeoutMs);
        EXPECT_EQ(st, ZV_OK);
        // Content is checked only when the call succeeded, since the buffer address is otherwise
        // not meaningful.
        EXPECT_TRUE(st != ZV_OK || SyntheticDevice::contentMatches(f)) << "frame " << f.nFrameIndex;
        return st == ZV_OK ? f.nFrameIndex : 0;
    }
    SyntheticDevice dev;
};

// ---------------------------------------------------------------- pool

TEST(DeviceBasePool, ThreeBuffersKeptWhileTheSizeStaysAndReplacedWhenItChanges)
{
    SyntheticDevice dev;
    // No buffer can be handed out before setImgBufferSize has been called.
    EXPECT_EQ(dev.getImgBuffer(), nullptr) << "no pool before sizing";
    ASSERT_TRUE(dev.setImgBufferSize(64));
    std::set<ImgBufferDesc*> first;
    for (int i = 0; i < 3; ++i) {
        ImgBufferDesc* b = dev.getImgBuffer();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->size, 64);
        // Marking a buffer filled makes getImgBuffer skip it, so the three calls return three
        // distinct buffers and a fourth call finds none.
        b->filled = true; // take it out of the free set
        first.insert(b);
    }
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(dev.getImgBuffer(), nullptr) << "exactly 3 buffers";

    // Same size: the pool and its flags stay.
    ASSERT_TRUE(dev.setImgBufferSize(64));
    // If the pool had been rebuilt, a fresh buffer would be returned here. Getting null shows the
    // old buffers and their flags were kept.
    EXPECT_EQ(dev.getImgBuffer(), nullptr);

    // A new size replaces the pool: the first buffer has the new size and no held or filled flag.
    ASSERT_TRUE(dev.setImgBufferSize(128));
    ImgBufferDesc* b = dev.getImgBuffer();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, 128);
    EXPECT_FALSE(b->held || b->filled);

    // A size of 0 leaves no buffer to hand out.
    ASSERT_TRUE(dev.setImgBufferSize(0));
    EXPECT_EQ(dev.getImgBuffer(), nullptr);
}

// ---------------------------------------------------------------- queue

TEST_F(GrabbingDevice, FourthUnconsumedFrameRecyclesTheOldest)
{
    // With three buffers and none lent out, frame 4 takes the buffer of the oldest queued frame,
    // 1. The queue then holds 2, 3 and 4, and a fourth getFrame times out.
    produce(4);
    ZV_FRAME_OUT_INFO f{};
    for (uint64_t expected : {2u, 3u, 4u}) {
        EXPECT_EQ(take(f), expected);
        EXPECT_EQ(dev.freeFrame(&f), ZV_OK);
    }
    EXPECT_EQ(dev.getFrame(&f, 0), ZV_E_TIMEOUT);
}

TEST_F(GrabbingDevice, HeldFrameLimitsTheQueueToTwoAndStaysIntact)
{
    // While frame 1 is held, two buffers remain. Frames 2 to 6 cycle through them, so only 5 and 6
    // stay queued, and frame 1's buffer is never written.
    produce(1);
    ZV_FRAME_OUT_INFO held{};
    ASSERT_EQ(take(held), 1u);
    produce(5);
    EXPECT_TRUE(SyntheticDevice::contentMatches(held)) << "held buffer overwritten";
    ZV_FRAME_OUT_INFO f{};
    EXPECT_EQ(take(f), 5u);
    EXPECT_EQ(dev.freeFrame(&f), ZV_OK);
    EXPECT_EQ(take(f), 6u);
    EXPECT_EQ(dev.freeFrame(&f), ZV_OK);
    EXPECT_EQ(dev.getFrame(&f, 0), ZV_E_TIMEOUT);
    EXPECT_EQ(dev.freeFrame(&held), ZV_OK);

    // With nothing lent out the queue holds 3 again.
    produce(3);
    for (uint64_t expected : {7u, 8u, 9u}) {
        EXPECT_EQ(take(f), expected);
        EXPECT_EQ(dev.freeFrame(&f), ZV_OK);
    }
}

// Frames 1 and 2 are held, so frames 3 to 6 each go into the one free buffer in turn, and only 6
// can be taken.
TEST_F(GrabbingDevice, TwoHeldFramesLeaveOneBufferThatCarriesTheNewestFrame)
{
    // An application that holds two frames (one passed on without a copy, the next being handled) must not end
    // the acquisition: the one buffer left takes each new frame in turn.
    produce(1);
    ZV_FRAME_OUT_INFO first{}, second{}, f{};
    ASSERT_EQ(take(first), 1u);
    produce(1);
    ASSERT_EQ(take(second), 2u);
    produce(4);
    EXPECT_EQ(take(f), 6u);
    EXPECT_TRUE(SyntheticDevice::contentMatches(first) && SyntheticDevice::contentMatches(second))
        << "held buffer overwritten";
    EXPECT_EQ(dev.freeFrame(&f), ZV_OK);
    EXPECT_EQ(dev.freeFrame(&first), ZV_OK);
    EXPECT_EQ(dev.freeFrame(&second), ZV_OK);
    produce(2);
    for (uint64_t expected : {7u, 8u}) {
        EXPECT_EQ(take(f), expected);
        EXPECT_EQ(dev.freeFrame(&f), ZV_OK);
    }
}

TEST_F(GrabbingDevice, FramesOfAnotherGeometryAreRejected)
{
    // Frames 1 and 2 carry a wrong width and are refused, but their indices are still used up. The
    // next produce makes frames 3, 4 and 5. Taking 3 first proves all three buffers came back:
    // with two buffers only 4 and 5 would remain, and with one only 5.
    dev.produce(2, true);
    ASSERT_TRUE(dev.waitProduced());
    EXPECT_EQ(dev.rejected(), 2u);
    ZV_FRAME_OUT_INFO f{};
    EXPECT_EQ(dev.getFrame(&f, 0), ZV_E_TIMEOUT);
    produce(3); // the rejected buffers went back to the pool
    EXPECT_EQ(take(f), 3u);
}

TEST_F(GrabbingDevice, ClearDropsQueuedFramesAndFreesTheirBuffers)
{
    // Clearing drops frames 1 to 3. Frames 4, 5 and 6 then all fit, so the first taken is 4; fewer
    // free buffers would have recycled it.
    produce(3);
    EXPECT_EQ(dev.clearInnerFrameQueue(), ZV_OK);
    ZV_FRAME_OUT_INFO f{};
    EXPECT_EQ(dev.getFrame(&f, 0), ZV_E_TIMEOUT);
    produce(3);
    EXPECT_EQ(take(f), 4u);
}

// ---------------------------------------------------------------- getFrame deadline

TEST_F(GrabbingDevice, GetFrameTimesOutAfterItsDeadline)
{
    ZV_FRAME_OUT_INFO f{};
    auto t0 = Clock::now();
    // A time-out of 0 returns at once. The 50 ms bound only allows for scheduling delay.
    EXPECT_EQ(dev.getFrame(&f, 0), ZV_E_TIMEOUT);
    EXPECT_LT(elapsedMs(t0), 50);

    t0 = Clock::now();
    // A non-zero time-out must wait at least its full length.
    EXPECT_EQ(dev.getFrame(&f, 60), ZV_E_TIMEOUT);
    EXPECT_GE(elapsedMs(t0), 60);
    EXPECT_EQ(dev.getFrame(nullptr, 0), ZV_E_PARAMETER);
}

TEST_F(GrabbingDevice, GetFrameWakesWhenAFrameArrives)
{
    // The 30 ms delay lets getFrame start waiting first. It must wake when the frame arrives, far
    // before its 4000 ms limit.
    std::thread producer([&] {
        std::this_thread::sleep_for(milliseconds(30));
        dev.produce(1);
    });
    ZV_FRAME_OUT_INFO f{};
    const auto t0 = Clock::now();
    EXPECT_EQ(dev.getFrame(&f, 4000), ZV_OK);
    EXPECT_LT(elapsedMs(t0), 3000);
    EXPECT_EQ(f.nFrameIndex, 1u);
    producer.join();
}

// Here no acquisition thread exists. setGrabbingFlag(true) prepares the pool, and pushDirect
// queues frame 1 on this thread. After grabbing is marked stopped, the queued frame still comes
// back promptly, and an empty queue then waits the whole time-out.
TEST(DeviceBaseStopped, QueuedFramesStillComeAtOnceThenTheFullTimeOut)
{
    SyntheticDevice dev;
    dev.setGrabbingFlag(true);
    ASSERT_TRUE(dev.pushDirect(1));
    dev.setGrabbingFlag(false);
    ZV_FRAME_OUT_INFO f{};
    auto t0 = Clock::now();
    EXPECT_EQ(dev.getFrame(&f, 1000), ZV_OK);
    EXPECT_LT(elapsedMs(t0), 500);
    EXPECT_EQ(f.nFrameIndex, 1u);
    t0 = Clock::now();
    EXPECT_EQ(dev.getFrame(&f, 40), ZV_E_TIMEOUT);
    EXPECT_GE(elapsedMs(t0), 40);
}

// ---------------------------------------------------------------- freeFrame

TEST_F(GrabbingDevice, FreeFrameRefusesForeignBuffersAndToleratesSecondReturn)
{
    produce(1);
    ZV_FRAME_OUT_INFO f{};
    ASSERT_EQ(take(f), 1u);
    // A copy of the taken frame gets other addresses: a separate array, then an address one byte
    // into the lent buffer. Both are refused, so only the exact start of a lent buffer counts.
    ZV_FRAME_OUT_INFO foreign = f;
    unsigned char other[4];
    foreign.pBufAddr = other;
    EXPECT_EQ(dev.freeFrame(&foreign), ZV_E_UNKNOWN);
    foreign.pBufAddr = f.pBufAddr + 1;
    EXPECT_EQ(dev.freeFrame(&foreign), ZV_E_UNKNOWN);
    EXPECT_EQ(dev.freeFrame(nullptr), ZV_E_PARAMETER);
    EXPECT_EQ(dev.freeFrame(&f), ZV_OK);
    // Returning the same frame a second time answers ZV_OK.
    EXPECT_EQ(dev.freeFrame(&f), ZV_OK);
}

// Frame 1's buffer is returned and then refilled with frame 2, which sits queued. The stale second
// return must not mark that buffer free, or frame 3 would overwrite frame 2. The different
// addresses and the final time-out show both frames kept their own buffers.
TEST_F(GrabbingDevice, StaleSecondReturnDoesNotReleaseARequeuedBuffer)
{
    produce(1);
    ZV_FRAME_OUT_INFO stale{};
    ASSERT_EQ(take(stale), 1u);
    ASSERT_EQ(dev.freeFrame(&stale), ZV_OK);
    produce(1); // the returned buffer carries frame 2 now
    ASSERT_EQ(dev.freeFrame(&stale), ZV_OK);
    produce(1); // frame 3 must not go into the buffer that still queues frame 2
    ZV_FRAME_OUT_INFO f2{};
    ZV_FRAME_OUT_INFO f3{};
    EXPECT_EQ(take(f2), 2u);
    EXPECT_EQ(take(f3), 3u);
    EXPECT_NE(f2.pBufAddr, f3.pBufAddr);
    EXPECT_EQ(dev.getFrame(&f3, 0), ZV_E_TIMEOUT);
}

// Without a pool, any address is an unknown frame.
TEST(DeviceBaseFree, NoPoolMeansUnknownFrame)
{
    SyntheticDevice dev;
    unsigned char data[4];
    ZV_FRAME_OUT_INFO f{};
    f.pBufAddr = data;
    EXPECT_EQ(dev.freeFrame(&f), ZV_E_UNKNOWN);
}

// ---------------------------------------------------------------- image callback and output thread

struct CallbackLog {
    std::mutex mutex;
    std::condition_variable cond;
    // Frame indices in the order the output thread delivered them.
    std::vector<uint64_t> indices;
    // Becomes false for good once any delivered frame fails its content check.
    bool allIntact = true;
    // When set, onImage throws only after the frame has been logged and waiters notified, so
    // waitCount still sees it.
    bool throwOnFirst = false;

    // This runs on the output thread. The record is made under the mutex, and notification happens
    // after the lock is released.
    static void onImage(ZV_FRAME_OUT_INFO* f, void* user)
    {
        auto* self = static_cast<CallbackLog*>(user);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->indices.push_back(f->nFrameIndex);
            self->allIntact = self->allIntact && SyntheticDevice::contentMatches(*f);
        }
        self->cond.notify_all();
        if (self->throwOnFirst) {
            throw std::runtime_error("application failure");
        }
    }
    // Waits up to 5 s for at least n deliveries and returns false on time-out.
    bool waitCount(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::seconds(5), [&] { return indices.size() >= n; });
    }
};

// This callback exists only to be refused while grabbing runs.
void otherCallback(ZV_FRAME_OUT_INFO*, void*) {}

TEST(DeviceBaseCallback, OutputThreadDeliversEveryFrameAndReturnsItsBuffer)
{
    CallbackLog log;
    SyntheticDevice dev;
    // The callback is registered before the start, so startGrabbing also launches the output
    // thread.
    ASSERT_EQ(dev.registerImageCallBack(&CallbackLog::onImage, &log), ZV_OK);
    EXPECT_TRUE(dev.isUsingImgOutputCB());
    ASSERT_EQ(dev.startGrabbing(nullptr), ZV_OK);
    // The callback cannot be replaced while grabbing.
    EXPECT_EQ(dev.registerImageCallBack(&otherCallback, nullptr), ZV_E_CALLORDER);
    // One frame at a time: nothing is dropped, and 10 frames need every buffer back more than once.
    for (size_t i = 1; i <= 10; ++i) {
        // Each frame is delivered before the next is made, so none is recycled. Ten frames through
        // three buffers therefore require every buffer to return after its callback.
        dev.produce(1);
        ASSERT_TRUE(log.waitCount(i)) << "frame " << i;
    }
    const auto t0 = Clock::now();
    EXPECT_EQ(dev.stopGrabbing(), ZV_OK);
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ(log.indices, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        EXPECT_TRUE(log.allIntact);
    }
    // The output thread sees the stop without waiting out its frame time-out.
    ASSERT_EQ(dev.startGrabbing(nullptr), ZV_OK);
    // t0 was taken before stopGrabbing, so the stop and the restart together must finish in under
    // 800 ms.
    EXPECT_LT(elapsedMs(t0), 800);
    ASSERT_EQ(dev.stopGrabbing(), ZV_OK);
    // Registering a null callback removes the image callback.
    EXPECT_EQ(dev.registerImageCallBack(nullptr, nullptr), ZV_OK);
    EXPECT_FALSE(dev.isUsingImgOutputCB());
}

TEST(DeviceBaseCallback, ThrowingCallbackEndsTheOutputThreadCleanly)
{
    CallbackLog log;
    log.throwOnFirst = true;
    SyntheticDevice dev;
    ASSERT_EQ(dev.registerImageCallBack(&CallbackLog::onImage, &log), ZV_OK);
    ASSERT_EQ(dev.startGrabbing(nullptr), ZV_OK);
    dev.produce(1);
    ASSERT_TRUE(log.waitCount(1));
    ASSERT_EQ(dev.stopGrabbing(), ZV_OK);
    ASSERT_EQ(dev.registerImageCallBack(nullptr, nullptr), ZV_OK);
    ASSERT_EQ(dev.startGrabbing(nullptr), ZV_OK); // collects the ended output thread

    // The frame went back to the pool although the callback threw: with nothing lent out, 3 frames queue up.
    dev.produce(3);
    ASSERT_TRUE(dev.waitProduced());
    ZV_FRAME_OUT_INFO f[3]{};
    for (uint64_t expected : {2u, 3u, 4u}) {
        ASSERT_EQ(dev.getFrame(&f[expected - 2], 0), ZV_OK);
        EXPECT_EQ(f[expected - 2].nFrameIndex, expected);
    }
    std::lock_guard<std::mutex> lock(log.mutex);
    // The callback was removed before frames 2 to 4 were made, so only frame 1 reached it.
    EXPECT_EQ(log.indices.size(), 1u);
}

// ---------------------------------------------------------------- offline

void countOffline(void* user)
{
    // Several threads report offline at once, so the count is kept in an atomic.
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
}

TEST(DeviceBaseOffline, CallbackRunsOnceEvenWhenReportedFromSeveralThreads)
{
    SyntheticDevice dev;
    std::atomic<int> calls{0};
    ASSERT_EQ(dev.registerOfflineCallBack(&countOffline, &calls), ZV_OK);
    std::vector<std::thread> reporters;
    // Four concurrent reports and a fifth later one must still give a single call.
    for (int i = 0; i < 4; ++i) {
        reporters.emplace_back([&] { dev.processOffline(); });
    }
    for (auto& t : reporters) {
        t.join();
    }
    dev.processOffline();
    EXPECT_EQ(calls.load(), 1);

    // Offline reports with no callback registered must simply complete, even when repeated.
    SyntheticDevice silent; // no callback registered
    silent.processOffline();
    silent.processOffline();
}

TEST(DeviceBaseOffline, OfflineEndsTheAcquisitionThread)
{
    SyntheticDevice dev;
    ASSERT_EQ(dev.startGrabbing(nullptr), ZV_OK);
    // After the offline report the acquisition thread ends within 2000 ms, and stopGrabbing is
    // still needed afterwards.
    dev.processOffline();
    EXPECT_TRUE(dev.acquisitionEnded(2000));
    EXPECT_TRUE(dev.isGrabbingStarted()) << "only stopGrabbing ends grabbing";
    EXPECT_EQ(dev.stopGrabbing(), ZV_OK);
}

// ---------------------------------------------------------------- description file

class DescriptionFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The description is written to the working directory before each test, and TearDown
        // deletes it.
        std::ofstream(path, std::ios::binary) << content;
    }
    void TearDown() override { std::remove(path.c_str()); }
    const std::string path = "device_base_test_description.xml";
    const std::string content = "<RegisterDescription>synthetic</RegisterDescription>";
    SyntheticDevice dev;
};

TEST_F(DescriptionFile, GettersNeedAConnectionAndALargeEnoughBuffer)
{
    ASSERT_EQ(dev.readXmlData(path), ZV_OK);
    unsigned int size = 0;
    // There are 8 spare bytes beyond the size that will be reported, all set to 0xAA, so writes
    // past the size or into a refused buffer show up.
    std::vector<unsigned char> buf(content.size() + DeviceBase::kXmlPadding + 8, 0xAA);
    // Even with a description loaded, both getters answer ZV_E_STATE until the device counts as
    // connected.
    EXPECT_EQ(dev.getGenICamXMLSize(&size), ZV_E_STATE);
    EXPECT_EQ(dev.getGenICamXML(buf.data(), static_cast<unsigned>(buf.size())), ZV_E_STATE);

    dev.setConnectedFlag(true);
    ASSERT_EQ(dev.getGenICamXMLSize(&size), ZV_OK);
    // The reported size is the text length plus kXmlPadding.
    EXPECT_EQ(size, content.size() + DeviceBase::kXmlPadding);
    EXPECT_EQ(dev.getGenICamXML(buf.data(), size - 1), ZV_E_BUFFER_SMALL);
    EXPECT_EQ(buf[0], 0xAA) << "nothing copied into a too-small buffer";
    ASSERT_EQ(dev.getGenICamXML(buf.data(), size), ZV_OK);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + content.size()), content);
    // All padding bytes after the text must be zero.
    for (size_t i = content.size(); i < size; ++i) {
        ASSERT_EQ(buf[i], 0) << "trailing byte " << i;
    }
    EXPECT_EQ(buf[size], 0xAA) << "nothing written past the reported size";
    // Reading the buffer as a C string stops at the first padding byte, which shows the stored
    // text is zero-terminated.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dev.getXmlBuffer())), content);
}

TEST_F(DescriptionFile, UnreadablePathsFailAndKeepThePreviousFile)
{
    ASSERT_EQ(dev.readXmlData(path), ZV_OK);
    // Failed reads keep the earlier file. The size below still matches it.
    EXPECT_EQ(dev.readXmlData("no_such_description.xml"), ZV_E_PARAMETER);
    EXPECT_EQ(dev.readXmlData("."), ZV_E_PARAMETER); // a directory is no file
    dev.setConnectedFlag(true);
    unsigned int size = 0;
    ASSERT_EQ(dev.getGenICamXMLSize(&size), ZV_OK);
    EXPECT_EQ(size, content.size() + DeviceBase::kXmlPadding);
}

// ---------------------------------------------------------------- concurrency

TEST_F(GrabbingDevice, ConsumerNeverSeesAnOverwrittenOrReorderedFrame)
{
    // The 20 ms getFrame time-out lets the consumer notice done even when no frame comes.
    constexpr uint64_t kFrames = 3000;
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        uint64_t last = 0;
        ZV_FRAME_OUT_INFO f{};
        while (!done) {
            if (dev.getFrame(&f, 20) != ZV_OK) {
                continue;
            }
            // Indices must strictly increase: frames may be dropped by recycling, but never
            // reordered.
            EXPECT_GT(f.nFrameIndex, last);
            last = f.nFrameIndex;
            EXPECT_TRUE(SyntheticDevice::contentMatches(f)) << "frame " << f.nFrameIndex;
            // The yield between two identical checks gives the acquisition thread a chance to
            // write into the held buffer if it ever could.
            std::this_thread::yield();
            EXPECT_TRUE(SyntheticDevice::contentMatches(f)) << "frame " << f.nFrameIndex << " changed while held";
            EXPECT_EQ(dev.freeFrame(&f), ZV_OK);
        }
    });
    dev.produce(kFrames);
    EXPECT_TRUE(dev.waitProduced(std::chrono::seconds(20)));
    // done is set only after every frame was handed over. Frames still queued at that point are
    // left unread.
    done = true;
    consumer.join();
    EXPECT_EQ(dev.stopGrabbing(), ZV_OK);
}

} // namespace
