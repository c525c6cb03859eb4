// The USB stream path in-process: 1280x1024 Mono8 frames (a leader and 320 blocks each) pushed in 64 KiB transfers
// the way the bulk completions push them, through the receive ring and the byte-processing thread into the frame
// pool, with a consumer taking every frame; next to a plain memcpy of the same bytes in the same run. Target: at
// least 30 % of the memcpy bandwidth. After the benchmarks it prints the resident memory of an idle device and of a
// grabbing one (ring and pool sized as a device sizes them).
//   build/Bench/Usb3/usb3_stream_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceInstance/Usb3Device/Stream/StreamPipeline.h"
#include "DeviceInstance/Usb3Device/ZvUsbDevice.h"
#include "../../Tests/Usb3Transport/TestStream.h"

using namespace zv::usb3;

namespace {

constexpr uint16_t kWidth = 1280, kHeight = 1024;
constexpr int kFramesPerIteration = 8;
constexpr size_t kTransfer = 16 * stream::BlockSize;

const std::vector<uint8_t>& streamBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> s;
        for (uint32_t id = 0; id < kFramesPerIteration; ++id)
            usb3test::appendRawFrame(s, kWidth, kHeight, 1, id);
        return s;
    }();
    return bytes;
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value = 0;
        if (key == "VmRSS:" && status >> value)
            return value;
    }
    return -1;
}

StreamSettings benchSettings(int frameBuffers = 3)
{
    StreamSettings s;
    s.frameBuffers = frameBuffers;
    s.width = kWidth;
    s.height = kHeight;
    s.pixelSize = 1;
    s.transferUnits = 16;
    return s;
}

// Pushes the stream, holding back while the ring is nearly full (the bench measures processing, not loss).
void pushAll(StreamPipeline& p, const std::vector<uint8_t>& bytes)
{
    for (size_t at = 0; at < bytes.size(); at += kTransfer) {
        while (p.ring().readable().available + 2 * kTransfer > p.ring().size())
            std::this_thread::yield();
        p.push(bytes.data() + at, std::min(kTransfer, bytes.size() - at));
    }
}

struct Consumer {
    explicit Consumer(StreamPipeline& p) : pipeline(p), thread([this] { run(); }) {}
    ~Consumer()
    {
        stop = true;
        thread.join();
    }
    void run()
    {
        CAMERA_INFO* f = nullptr;
        while (!stop)
            if (pipeline.getImage(&f, 20))
                ++frames;
    }
    StreamPipeline& pipeline;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> frames{0};
    std::thread thread;
};

void BM_Memcpy(benchmark::State& state)
{
    const auto& bytes = streamBytes();
    std::vector<uint8_t> dest(bytes.size());
    for (auto _ : state) {
        std::memcpy(dest.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Memcpy)->UseRealTime();

void BM_StreamPath(benchmark::State& state)
{
    const auto& bytes = streamBytes();
    StreamPipeline pipeline(64 << 20);
    // Enough buffers that a consumer woken late on a busy machine does not make frames drop (a dropped frame skips
    // its pixel copies and would flatter the figure).
    if (!pipeline.start(benchSettings(8))) {
        state.SkipWithError("no memory for the pipeline");
        return;
    }
    Consumer consumer(pipeline);
    uint64_t target = 0;
    for (auto _ : state) {
        pushAll(pipeline, bytes);
        target += kFramesPerIteration;
        // A frame is complete when its last block was processed; the frames are counted whether the consumer
        // took them or they were dropped for want of a free buffer.
        while (pipeline.counters().framesCompleted + pipeline.counters().framesDropped < target)
            std::this_thread::yield();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["frames"] = static_cast<double>(pipeline.counters().framesCompleted);
    state.counters["dropped"] = static_cast<double>(pipeline.counters().framesDropped);
    state.counters["overruns"] = static_cast<double>(pipeline.ring().overruns());
    pipeline.stop();
}
BENCHMARK(BM_StreamPath)->UseRealTime();

void reportResidentMemory()
{
    const long base = residentKiB();
    auto device = std::make_unique<ZvUsbDevice>("65540", nullptr);
    const long idle = residentKiB();

    // Grabbing with the ring and pool a device sizes for 1280x1024 Mono8 (8 MiB ring, 3 frame buffers): 1 GiB
    // streamed, so the ring has wrapped many times.
    StreamPipeline pipeline;
    if (!pipeline.start(benchSettings()))
        return;
    const long started = residentKiB();
    {
        Consumer consumer(pipeline);
        const auto& bytes = streamBytes();
        for (size_t sent = 0; sent < (size_t(1) << 30); sent += bytes.size())
            pushAll(pipeline, bytes);
        while (pipeline.ring().readable().available)
            std::this_thread::yield();
    }
    const long grabbing = residentKiB();
    pipeline.stop();
    const long stopped = residentKiB();
    std::printf("resident memory (KiB): process %ld, idle device +%ld, acquisition started +%ld, "
                "grabbing after 1 GiB +%ld, after stop +%ld\n",
                base, idle - base, started - base, grabbing - base, stopped - base);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    reportResidentMemory();
    return 0;
}
