// The frame path: ZV_GetFrame + ZV_FreeFrame on a handle with a queued frame, at the default log level, next to
// the bare device calls in the same run. The difference is the cost of the call frame (lookup and lock, log level
// checks, timing, the start and end lines). Each iteration queues one frame first; BM_QueueOnly measures that part
// alone.
//
// The cached feature read is also run with spdlog's own asynchronous logger installed instead of the library's
// (its thread pool wakes the writer thread for every line): the baseline of the hand-over in the same run. The
// "ProcessCpu" variants count the CPU time of all threads, the log writer included.

#include <benchmark/benchmark.h>

#include <spdlog/async.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "ApiTestSupport.h"
#include "Feature/FeatureBase.h"
#include "Tools/MySpdlog.h"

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

// spdlog's stock asynchronous logger, set up as the library's log set-up would (same queue size, one thread,
// blocking, same pattern, level and flush level), on a file of its own, as the default logger while it lives.
class StockAsyncLogger {
public:
    StockAsyncLogger()
        : m_previous(spdlog::default_logger()),
          m_pool(std::make_shared<spdlog::details::thread_pool>(MySpdlog::kQueueSize, 1))
    {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            std::string(MySpdlog::kLogDir) + "/stock_async_baseline.txt", 10 * 1048576, 1, false);
        auto logger = std::make_shared<spdlog::async_logger>(kName, std::move(sink), m_pool,
                                                             spdlog::async_overflow_policy::block);
        logger->set_pattern(MySpdlog::kPattern);
        logger->set_level(spdlog::level::info);
        logger->flush_on(spdlog::level::err);
        spdlog::set_default_logger(std::move(logger));
    }
    ~StockAsyncLogger()
    {
        spdlog::set_default_logger(m_previous);
        spdlog::drop(kName); // the periodic flusher must not reach it once its pool is gone
    }

private:
    static constexpr const char* kName = "stock-async-baseline";
    std::shared_ptr<spdlog::logger> m_previous;
    std::shared_ptr<spdlog::details::thread_pool> m_pool;
};

void getIntValueLoop(benchmark::State& state)
{
    Fixture& f = fixture();
    ZV_XML_INTVALUE value{};
    for (auto _ : state)
        if (ZV_XML_GetIntValue(f.handle, "Width", &value) != ZV_OK)
            state.SkipWithError("feature read failed");
}

// A cached integer feature read through the whole C interface frame, next to the feature layer alone.
void BM_ApiGetIntValueCached(benchmark::State& state)
{
    getIntValueLoop(state);
}

void BM_ApiGetIntValueCachedStockSpdlog(benchmark::State& state)
{
    fixture(); // the library's log set-up first, so that it does not replace the baseline logger
    StockAsyncLogger stock;
    getIntValueLoop(state);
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
BENCHMARK(BM_ApiGetIntValueCachedStockSpdlog)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ApiGetIntValueCached)
    ->Name("BM_ApiGetIntValueCached_ProcessCpu")
    ->MeasureProcessCPUTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ApiGetIntValueCachedStockSpdlog)
    ->Name("BM_ApiGetIntValueCachedStockSpdlog_ProcessCpu")
    ->MeasureProcessCPUTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FeatureGetIntValueCached)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_QueueOnly)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareGetFreeFrame)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ApiGetFreeFrame)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ApiGetFreeFrame)
    ->Name("BM_ApiGetFreeFrame_ProcessCpu")
    ->MeasureProcessCPUTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
