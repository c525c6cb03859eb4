// The frame path: ZV_GetFrame + ZV_FreeFrame on a handle with a queued frame, at the default log level, next to
// the bare device calls in the same run. The difference is the cost of the call frame (lookup and lock, log level
// checks, timing). Each iteration queues one frame first; BM_QueueOnly measures that part alone.

#include <benchmark/benchmark.h>

#include "ApiTestSupport.h"
#include "Feature/FeatureBase.h"

namespace {

struct Fixture {
    Fixture()
    {
        transports.install();
        ZV_DEVICE_INFO info = apitest::gigeInfo("BENCH", 0xA9FE0010);
        ZV_CreateDevice(&handle, &info);
        ZV_ConnectDevice(handle, ZV_ACCESS_CONTROL);
        ZV_StartGrabbing(handle);
        device = static_cast<FakeDevice*>(static_cast<DeviceProxy*>(handle)->device());
    }
    apitest::FakeTransports transports;
    void* handle = nullptr;
    FakeDevice* device = nullptr;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_QueueOnly(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        f.device->pushFrame(1);
        f.device->clearInnerFrameQueue();
    }
}

void BM_BareGetFreeFrame(benchmark::State& state)
{
    Fixture& f = fixture();
    ZV_FRAME_OUT_INFO frame{};
    for (auto _ : state) {
        f.device->pushFrame(1);
        if (f.device->getFrame(&frame, 100) != ZV_OK || f.device->freeFrame(&frame) != ZV_OK)
            state.SkipWithError("bare frame path failed");
    }
}

void BM_ApiGetFreeFrame(benchmark::State& state)
{
    Fixture& f = fixture();
    ZV_FRAME_OUT_INFO frame{};
    for (auto _ : state) {
        f.device->pushFrame(1);
        if (ZV_GetFrame(f.handle, &frame, 100) != ZV_OK || ZV_FreeFrame(f.handle, &frame) != ZV_OK)
            state.SkipWithError("frame path through the C interface failed");
    }
}

// A cached integer feature read through the whole C interface frame, next to the feature layer alone.
void BM_ApiGetIntValueCached(benchmark::State& state)
{
    Fixture& f = fixture();
    ZV_XML_INTVALUE value{};
    for (auto _ : state)
        if (ZV_XML_GetIntValue(f.handle, "Width", &value) != ZV_OK)
            state.SkipWithError("feature read failed");
}

void BM_FeatureGetIntValueCached(benchmark::State& state)
{
    Fixture& f = fixture();
    FeatureBase* feature = static_cast<DeviceProxy*>(f.handle)->feature();
    ZV_XML_INTVALUE value{};
    for (auto _ : state)
        if (feature->getIntValue("Width", &value) != ZV_OK)
            state.SkipWithError("feature read failed");
}

BENCHMARK(BM_ApiGetIntValueCached)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_FeatureGetIntValueCached)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_QueueOnly)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareGetFreeFrame)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ApiGetFreeFrame)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
