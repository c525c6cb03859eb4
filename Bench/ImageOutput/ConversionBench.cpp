// Each conversion of a 1920 x 1080 frame next to a memcpy of the same number of output bytes, in the same run;
// the summary gives the conversion's output bandwidth as a share of memcpy's.
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ImageOutput/PixelFormatConverter.h"

namespace {

constexpr uint16_t kWidth = 1920;
constexpr uint16_t kHeight = 1080;
// 1920 × 1080 = 2,073,600 pixels; the cast makes the product a size_t, which is then used for
// every buffer size and memcpy argument.
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

struct Pair {
    const char* name;
    uint32_t src;
    uint32_t dst;
};

const Pair kPairs[] = {
    {"Mono10_to_Mono8", ZV_PIXEL_MONO10, ZV_PIXEL_MONO8},
    {"Mono12_to_Mono8", ZV_PIXEL_MONO12, ZV_PIXEL_MONO8},
    {"Mono16_to_Mono8", ZV_PIXEL_MONO16, ZV_PIXEL_MONO8},
    {"Mono10Packed_to_Mono8", ZV_PIXEL_MONO10_PACKED, ZV_PIXEL_MONO8},
    {"Mono12Packed_to_Mono8", ZV_PIXEL_MONO12_PACKED, ZV_PIXEL_MONO8},
    {"Mono12Packed_to_Mono16", ZV_PIXEL_MONO12_PACKED, ZV_PIXEL_MONO16},
    {"Mono10Packed_to_Mono16", ZV_PIXEL_MONO10_PACKED, ZV_PIXEL_MONO16},
    {"Mono8_to_Mono16", ZV_PIXEL_MONO8, ZV_PIXEL_MONO16},
    {"Mono12_to_Mono16", ZV_PIXEL_MONO12, ZV_PIXEL_MONO16},
};

// The fixed seed 7 gives every benchmark and every run the same bytes, so the conversion and
// memcpy results can be compared from run to run.
std::vector<uint8_t> randomBytes(size_t n)
{
    std::vector<uint8_t> v(n);
    std::mt19937 rng(7);
    for (auto& b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

// Mono16 output takes 2 bytes per pixel (4,147,200 bytes) and every other destination takes 1
// (2,073,600). These are the two sizes registered for BM_Memcpy, which lets Finalize find the
// matching copy by name.
size_t outputBytes(uint32_t dst)
{
    return kPixels * (dst == ZV_PIXEL_MONO16 ? 2 : 1);
}

void BM_Convert(benchmark::State& state, Pair pair)
{
    // Two bytes per pixel covers the widest source here, so one buffer serves every pair.
    const std::vector<uint8_t> src = randomBytes(kPixels * 2);
    std::vector<uint8_t> dst(outputBytes(pair.dst));
    ZV_PIXEL_CONVERT_PARAM p{};
    p.nWidth = kWidth;
    p.nHeight = kHeight;
    p.enSrcPixelType = pair.src;
    p.pSrcData = src.data();
    p.nSrcDataLen = static_cast<uint32_t>(src.size());
    p.enDstPixelType = pair.dst;
    p.nDstDataSize = static_cast<uint32_t>(dst.size());
    p.pDstData = dst.data();
    // The converter is fetched once, outside the timed loop.
    PixelFormatConverter* converter = PixelFormatConverter::getInstance();
    for (auto _ : state) {
        if (converter->work(&p) != ZV_OK) {
            state.SkipWithError("conversion failed");
            break;
        }
        // These calls keep the compiler from discarding the output writes, as in BM_Memcpy, so
        // both loops are held to the same rule.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // Output bytes are counted, not input bytes, so the rate is comparable with memcpy of the same
    // output size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dst.size()));
}

void BM_Memcpy(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> src = randomBytes(n);
    std::vector<uint8_t> dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Prints the usual table, then each conversion's bandwidth against memcpy of the same output size.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps each iteration run's bytes_per_second under its benchmark name and skips aggregate
    // rows. With repetitions, the last repetition's value overwrites the earlier ones.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.counters.count("bytes_per_second") != 0) {
                m_rates[run.benchmark_name()] = run.counters.at("bytes_per_second").value;
            }
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // The ratio table prints after the usual console table.
        std::printf("\n%-28s %12s %12s %8s\n", "conversion", "GB/s out", "memcpy GB/s", "share");
        for (const Pair& pair : kPairs) {
            const std::string conv = std::string("BM_Convert/") + pair.name;
            // Google Benchmark names an Arg run after its value, so a Mono8 target looks up
            // "BM_Memcpy/2073600".
            const std::string copy = "BM_Memcpy/" + std::to_string(outputBytes(pair.dst));
            // The pair is left out when either run is missing, for example when a filter excluded
            // it or it stopped with an error.
            if (m_rates.count(conv) == 0 || m_rates.count(copy) == 0) {
                continue;
            }
            // For example, 3e9 B/s converted against 10e9 B/s copied prints 3.00, 10.00 and 30%.
            std::printf("%-28s %12.2f %12.2f %7.0f%%\n", pair.name, m_rates[conv] / 1e9, m_rates[copy] / 1e9,
                        100.0 * m_rates[conv] / m_rates[copy]);
        }
    }

private:
    std::map<std::string, double> m_rates;
};

} // namespace

int main(int argc, char** argv)
{
    for (const Pair& pair : kPairs) {
        benchmark::RegisterBenchmark((std::string("BM_Convert/") + pair.name).c_str(), BM_Convert, pair);
    }
    // These two sizes match the values outputBytes returns.
    benchmark::RegisterBenchmark("BM_Memcpy", BM_Memcpy)->Arg(static_cast<int64_t>(kPixels))->Arg(
        static_cast<int64_t>(kPixels * 2));
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Passing the reporter is what makes the ratio table appear.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
