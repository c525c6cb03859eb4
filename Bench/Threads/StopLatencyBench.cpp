// How long ZV_StopGrabbing and ZV_DisconnectDevice take while another thread waits in ZV_GetFrame(.., 5000) for a
// frame that does not come, and how soon that wait ends. The call's own time includes ZV_StopGrabbing's fixed
// 160 ms pause; "wait_end_ms" is the time from the call until the waiting ZV_GetFrame returned. The frame path and
// the cached feature read are measured by Bench/Api (bench_frame_path) in the same way as before.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ApiTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Fixture {
    Fixture()
    {
        transports.install();
        ZV_DEVICE_INFO info = apitest::gigeInfo("STOP", 0xA9FE0020);
        ZV_CreateDevice(&handle, &info);
    }
    apitest::FakeTransports transports;
    void* handle = nullptr;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

enum class Ender { Stop, Disconnect };

void measure(benchmark::State& state, Ender ender)
{
    Fixture& f = fixture();
    double waitEndMs = 0;
    for (auto _ : state) {
        ZV_ConnectDevice(f.handle, ZV_ACCESS_CONTROL);
        ZV_StartGrabbing(f.handle);
        std::atomic<bool> entered{false};
        Clock::time_point returned{};
        std::thread parked([&] {
            ZV_FRAME_OUT_INFO frame{};
            entered = true;
            ZV_GetFrame(f.handle, &frame, 5000); // no frame comes
            returned = Clock::now();
        });
        while (!entered)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // well inside its wait
        const auto t0 = Clock::now();
        if (ender == Ender::Stop)
            ZV_StopGrabbing(f.handle);
        else
            ZV_DisconnectDevice(f.handle);
        const auto t1 = Clock::now();
        parked.join();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        waitEndMs += std::chrono::duration<double, std::milli>(returned - t0).count();
        ZV_StopGrabbing(f.handle);
        ZV_DisconnectDevice(f.handle);
    }
    state.counters["wait_end_ms"] = benchmark::Counter(waitEndMs / static_cast<double>(state.iterations()));
}

void BM_StopWithParkedGetFrame(benchmark::State& state) { measure(state, Ender::Stop); }
void BM_DisconnectWithParkedGetFrame(benchmark::State& state) { measure(state, Ender::Disconnect); }

BENCHMARK(BM_StopWithParkedGetFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DisconnectWithParkedGetFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
