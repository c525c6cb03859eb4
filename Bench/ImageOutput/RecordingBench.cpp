// Recording 1920 x 1080 Mono8 frames into MJPEG AVI files.
//   BM_EncodeJpeg         one frame's JPEG encoding on one thread.
//   BM_RecordAvi/max      frames offered as fast as the recorder takes them: the sustained rate.
//   BM_RecordAvi/paced    frames offered at ZV_BENCH_PACED_FPS (default 60) frames/s, as a camera would: the
//                         frames the recorder refused (dropped) at that rate.
// compare_ffmpeg.sh runs ffmpeg's MJPEG encoder on the same frames and this program at twice its rate.
// With --dump-frames=FILE the program only writes its test frames (raw Mono8, one after another) to FILE.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "ImageOutput/JpegEncoder.h"
#include "ImageOutput/VideoRecorder.h"
#include "SyntheticFrames.h"

namespace {

constexpr uint16_t kWidth = 1920;
constexpr uint16_t kHeight = 1080;
constexpr int kDistinctFrames = 8;
constexpr int kFramesPerRun = 240;

const std::vector<std::vector<uint8_t>>& frames()
{
    static const std::vector<std::vector<uint8_t>> all = [] {
        std::vector<std::vector<uint8_t>> v;
        for (int i = 0; i < kDistinctFrames; ++i) {
            v.push_back(syntheticFrame(kWidth, kHeight, static_cast<uint32_t>(i + 1)));
        }
        return v;
    }();
    return all;
}

double pacedFps()
{
    const char* env = std::getenv("ZV_BENCH_PACED_FPS");
    const double v = env != nullptr ? std::atof(env) : 0.0;
    return v > 0 ? v : 60.0;
}

// CPU seconds used by this process so far, all threads.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct RunResult {
    int offered = 0;
    int dropped = 0;
    double seconds = 0;
    bool ok = true;
};

// One recording of kFramesPerRun frames; paced: offered at fps, a refused frame is dropped; otherwise a
// refused frame is offered again until taken. Ends when every taken frame is in the file.
RunResult recordOnce(double fps)
{
    VideoRecorder recorder;
    ZV_RECORD_PARAM p{};
    p.enPixelType = ZV_PIXEL_MONO8;
    p.nWidth = kWidth;
    p.nHeight = kHeight;
    p.nBpp = 8;
    p.fFrameRate = fps > 0 ? static_cast<float>(fps) : 30.0f;
    p.enRecordFmtType = ZV_RECORD_FMT_AVI;
    p.strFilePath = "bench_record.avi";
    RunResult r;
    if (recorder.start(&p) != ZV_OK) {
        r.ok = false;
        return r;
    }
    const auto begin = std::chrono::steady_clock::now();
    const auto period = std::chrono::duration<double>(fps > 0 ? 1.0 / fps : 0.0);
    for (int i = 0; i < kFramesPerRun; ++i) {
        const auto& f = frames()[i % kDistinctFrames];
        ZV_RECORD_FRAME_INFO info{f.data(), static_cast<uint32_t>(f.size())};
        if (fps > 0) {
            std::this_thread::sleep_until(begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      period * i));
            if (recorder.write(&info) != ZV_OK) {
                ++r.dropped;
            }
        } else {
            while (recorder.write(&info) == ZV_E_NO_FREE_BUFFER) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        ++r.offered;
    }
    const uint64_t expected = static_cast<uint64_t>(r.offered - r.dropped);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (recorder.framesWritten() < expected && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    r.ok = recorder.framesWritten() == expected;
    recorder.stop();
    return r;
}

void BM_RecordAvi(benchmark::State& state, bool paced)
{
    frames();
    const double fps = paced ? pacedFps() : 0.0;
    int frames = 0;
    int dropped = 0;
    double seconds = 0;
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        const RunResult r = recordOnce(fps);
        if (!r.ok) {
            state.SkipWithError("frames missing from the file");
            break;
        }
        frames += r.offered;
        dropped += r.dropped;
        seconds += r.seconds;
        state.SetIterationTime(r.seconds);
    }
    const double cpu = processCpuSeconds() - cpuBefore;
    state.counters["fps"] = seconds > 0 ? (frames - dropped) / seconds : 0;
    // Includes the synthetic producer and the waits; the machine may be shared, so CPU per frame is the steadier
    // figure next to another encoder's.
    state.counters["cpu_ms_per_frame"] = frames > dropped ? 1000.0 * cpu / (frames - dropped) : 0;
    state.counters["dropped"] = dropped;
    state.counters["offered_fps"] = fps;
}

// One frame's JPEG encoding on one thread: the recorder's unit of work.
void BM_EncodeJpeg(benchmark::State& state)
{
    GreyImage image;
    const auto& f = frames()[0];
    image.createFromArray(f.data(), kWidth, kHeight, kWidth, true);
    MemBuffer buffer;
    buffer.open(f.size());
    for (auto _ : state) {
        if (!encodeJpeg(image, VideoRecorder::kJpegQuality, buffer)) {
            state.SkipWithError("encoding failed");
            break;
        }
    }
    state.counters["jpeg_KB"] = static_cast<double>(buffer.length()) / 1e3;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--dump-frames=", 14) == 0) {
            std::FILE* f = std::fopen(argv[i] + 14, "wb");
            if (f == nullptr) {
                return 1;
            }
            for (int n = 0; n < kFramesPerRun; ++n) {
                const auto& frame = frames()[n % kDistinctFrames];
                std::fwrite(frame.data(), 1, frame.size(), f);
            }
            return std::fclose(f) == 0 ? 0 : 1;
        }
    }
    // A refused frame logs a line; the paced run counts them instead.
    spdlog::set_level(spdlog::level::off);
    benchmark::RegisterBenchmark("BM_EncodeJpeg/1920x1080", BM_EncodeJpeg)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_RecordAvi/max", BM_RecordAvi, false)->UseManualTime()->Iterations(2)->Unit(
        benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_RecordAvi/paced", BM_RecordAvi, true)->UseManualTime()->Iterations(1)->Unit(
        benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove("bench_record.avi");
    return 0;
}
