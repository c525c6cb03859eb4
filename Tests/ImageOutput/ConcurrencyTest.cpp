// Runs in the ThreadSanitizer tree: the converter shared by many threads, and recorders whose converter and
// writer threads run side by side.
#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Decoders.h"
#include "FileBytes.h"
#include "ImageOutput/PixelFormatConverter.h"
#include "ImageOutput/VideoRecorder.h"
#include "RecordingHelpers.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Eight threads are held at a latch so that their first calls to getInstance start together; every
// thread must get the same pointer, so concurrent first use must not create a second converter.
TEST(ConverterConcurrency, FirstUseFromManyThreadsGivesOneInstance)
{
    constexpr int kThreads = 8;
    // The latch releases only when all kThreads threads have arrived, so no thread can reach
    // getInstance while the others are still being started.
    std::latch go(kThreads);
    std::vector<PixelFormatConverter*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            // Each thread writes only its own slot, and the joins below happen before any slot is
            // read, so the vector needs no lock.
            seen[i] = PixelFormatConverter::getInstance();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (auto* p : seen) {
        EXPECT_EQ(p, seen[0]);
    }
}

// Four threads convert their own Mono12Packed buffers to Mono16 fifty times each through the one
// shared converter, so a conversion must depend only on its own parameter block.
TEST(ConverterConcurrency, ThreadsConvertTheirOwnBuffersAtOnce)
{
    constexpr int kThreads = 4;
    // Mismatches are counted in an atomic and checked once on the main thread after the joins.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Mono12Packed groups 0xTT 0x5A 0xC3 hold 0xTTA and 0xC35.
            const uint16_t width = 320, height = 40;
            Bytes src(static_cast<size_t>(width) * height * 2);
            for (size_t g = 0; g + 2 < src.size(); g += 3) {
                // The first byte of each group carries the thread index, so one thread's output
                // mixed into another's shows. For t = 3 the groups are 03 5A C3, and the expected
                // words are 0x3A and 0xC35.
                src[g] = static_cast<uint8_t>(t);
                src[g + 1] = 0x5A;
                src[g + 2] = 0xC3;
            }
            Bytes dst(static_cast<size_t>(width) * height * 2);
            for (int round = 0; round < 50; ++round) {
                ZV_PIXEL_CONVERT_PARAM p{};
                p.nWidth = width;
                p.nHeight = height;
                p.enSrcPixelType = ZV_PIXEL_MONO12_PACKED;
                p.pSrcData = src.data();
                p.nSrcDataLen = static_cast<uint32_t>(src.size());
                p.enDstPixelType = ZV_PIXEL_MONO16;
                p.nDstDataSize = static_cast<uint32_t>(dst.size());
                p.pDstData = dst.data();
                // The first word, the second word and the last word are checked. There are 320 ×
                // 40 = 12800 pixels, so the last word is pixel 12799; it is the second of its
                // group and must be 0xC35.
                if (PixelFormatConverter::getInstance()->work(&p) != ZV_OK || le16(dst, 0) != (t << 4 | 0xA) ||
                    le16(dst, 2) != 0xC35 || le16(dst, dst.size() - 2) != 0xC35) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

// Two threads each run their own recorder into a separate AVI at the same time. Each file must
// hold all 20 frames, with each frame's level in the order it was written.
TEST(RecorderConcurrency, TwoRecordingsAtOnceKeepEveryFrameInOrder)
{
    const std::string dir = testFolder("concurrent");
    constexpr int kFrames = 20;
    constexpr uint16_t kWidth = 96, kHeight = 64;
    std::vector<std::string> files = {dir + "/a.avi", dir + "/b.avi"};
    std::vector<uint64_t> written(files.size());
    std::vector<uint32_t> stopped(files.size());
    std::vector<std::thread> apps;
    for (size_t r = 0; r < files.size(); ++r) {
        apps.emplace_back([&, r] {
            VideoRecorder recorder;
            auto p = recordParam(ZV_PIXEL_MONO8, kWidth, kHeight, ZV_RECORD_FMT_AVI, files[r].c_str());
            if (recorder.start(&p) != ZV_OK) {
                // A failed start leaves written[r] at 0, so the count check after the joins fails
                // for that file.
                return;
            }
            for (int i = 0; i < kFrames; ++i) {
                const Bytes frame = levelFrame(kWidth, kHeight, levelOf(i));
                ZV_RECORD_FRAME_INFO info{frame.data(), static_cast<uint32_t>(frame.size())};
                // The predicate itself calls write, so a frame refused with ZV_E_NO_FREE_BUFFER is
                // offered again; any other status ends the wait for that frame.
                waitUntil([&] { return recorder.write(&info) != ZV_E_NO_FREE_BUFFER; }, 10000ms);
            }
            // This waits until the writer thread has taken all frames before stop, so the count
            // read next covers every frame.
            waitUntil([&] { return recorder.framesWritten() == kFrames; }, 20000ms);
            written[r] = recorder.framesWritten();
            stopped[r] = recorder.stop();
        });
    }
    for (auto& t : apps) {
        t.join();
    }
    for (size_t r = 0; r < files.size(); ++r) {
        EXPECT_EQ(written[r], static_cast<uint64_t>(kFrames));
        EXPECT_EQ(stopped[r], ZV_OK);
        const Bytes bytes = readFileBytes(files[r]);
        ASSERT_GT(bytes.size(), 2048u);
        // The 32-bit little-endian word at byte 48 of the file must equal the number of frames
        // written.
        EXPECT_EQ(le32(bytes, 48), static_cast<uint32_t>(kFrames));
        // Without ffmpeg only the counts and the header are checked, not the pixels.
        if (!Decoders::haveFfmpeg()) {
            continue;
        }
        const auto frames = Decoders::decodeFrames(files[r], kWidth, kHeight);
        ASSERT_TRUE(frames.has_value());
        ASSERT_EQ(frames->size(), static_cast<size_t>(kFrames));
        for (int i = 0; i < kFrames; ++i) {
            // The index is row 48, column 48 (48 × 96 + 48 = 4656). Frame i must show levelOf(i)
            // within 3, so a dropped, repeated or reordered frame fails at its index.
            EXPECT_NEAR((*frames)[i][(kHeight * 3 / 4) * kWidth + kWidth / 2], levelOf(i), 3) << i;
        }
    }
}

} // namespace
