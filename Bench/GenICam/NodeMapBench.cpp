// Node-map benchmarks:
//  - per description of the corpus: building the node map next to pugixml alone parsing the same text
//    (target: build <= 3x parse), with the ratio of the medians of five repetitions printed after the
//    run (the machines are shared: the median of short repetitions, taken one file at a time, parse and
//    build side by side, holds up better against load than one long mean);
//  - a cached integer read (target: < 100 ns median, no allocation; allocations are counted by the
//    replaced operator new below).
#include "GenICam/MemoryPort.h"
#include "GenICam/NodeMap.h"
#include "GenICam/Port.h"
#include "GenICam/XmlDocument.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {
std::atomic<uint64_t> g_allocations{0};
}

// Counting replacements of the global allocation functions (malloc-backed on both sides).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace ZvGenICam;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string corpusDir()
{
    const char* root = std::getenv("ZV_SOURCE_DIR");
    return std::string(root != nullptr ? root : ".") + "/../shared/genicam";
}

void parseOnly(benchmark::State& state, const std::string* text)
{
    for (auto _ : state) {
        pugi::xml_document doc;
        pugi::xml_parse_result r = doc.load_buffer(text->data(), text->size(), pugi::parse_default);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

// The engine's own XML reading alone: the first step of every build.
void readXml(benchmark::State& state, const std::string* text)
{
    for (auto _ : state) {
        XmlDocument doc;
        XmlError error;
        benchmark::DoNotOptimize(doc.parse(*text, error));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

void buildNodeMap(benchmark::State& state, const std::string* text)
{
    for (auto _ : state) {
        std::unique_ptr<NodeMap> map = NodeMap::fromText(*text);
        benchmark::DoNotOptimize(map.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

const char* kReadFixture = R"(<RegisterDescription ModelName="B" VendorName="Zv" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0">
<Port Name="Device"/>
<Integer Name="Width"><pValue>WidthReg</pValue><Min>16</Min><pMax>WidthMax</pMax><Inc>16</Inc>
  <pIsAvailable>Avail</pIsAvailable><pIsLocked>Locked</pIsLocked></Integer>
<IntReg Name="WidthReg"><Address>0x100</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  <Endianess>BigEndian</Endianess><Cachable>WriteThrough</Cachable></IntReg>
<Integer Name="WidthMax"><Value>4096</Value></Integer>
<Integer Name="Avail"><Value>1</Value></Integer>
<IntReg Name="Locked"><Address>0x104</Address><Length>4</Length><AccessMode>RO</AccessMode></IntReg>
</RegisterDescription>)";

// Reads a feature whose register value is cached: the path every repeated feature read takes.
void readCached(benchmark::State& state, Node& node)
{
    node.getIntValue();
    uint64_t before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(node.getIntValue());
    }
    uint64_t allocations = g_allocations.load() - before;
    state.counters["allocs_per_read"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}

void cachedIntRead(benchmark::State& state)
{
    std::unique_ptr<NodeMap> map = NodeMap::fromText(kReadFixture);
    MemoryPort port;
    map->connect(&port);
    readCached(state, *map->node("Width"));
}

void cachedIntReadCorpus(benchmark::State& state, const std::string* text)
{
    std::unique_ptr<NodeMap> map = NodeMap::fromText(*text);
    std::vector<std::unique_ptr<MemoryPort>> ports;
    for (Port* p : map->ports()) {
        ports.push_back(std::make_unique<MemoryPort>());
        map->connect(ports.back().get(), p->name());
    }
    readCached(state, *map->node("Width"));
}

// Prints, after the run, build time over parse time per file.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") {
                continue;
            }
            std::string name = r.run_name.function_name;
            // CPU time: the machines are shared, and waiting for a core is not the loader's cost.
            double t = r.GetAdjustedCPUTime();
            if (name.rfind("Parse/", 0) == 0) {
                m_parse[name.substr(6)] = t;
            } else if (name.rfind("Build/", 0) == 0) {
                m_build[name.substr(6)] = t;
            }
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-45s %12s %12s %8s\n", "description (median CPU time)", "parse (ms)", "build (ms)", "ratio");
        double worst = 0;
        for (auto& [file, build] : m_build) {
            auto it = m_parse.find(file);
            if (it == m_parse.end()) {
                continue;
            }
            double ratio = build / it->second;
            worst = std::max(worst, ratio);
            std::printf("%-45s %12.3f %12.3f %8.2f\n", file.c_str(), it->second / 1000.0, build / 1000.0, ratio);
        }
        std::printf("worst build/parse ratio: %.2f (target <= 3)\n", worst);
    }

private:
    std::map<std::string, double> m_parse;
    std::map<std::string, double> m_build;
};

} // namespace

int main(int argc, char** argv)
{
    spdlog::set_level(spdlog::level::err);
    // glibc moves its mmap and trim thresholds after each large free, so whether a benchmark's megabyte
    // buffers come from reused heap or from fresh pages (a page fault per 4 KB) would depend on what ran
    // before it: one file's bare parse measured 0.75 ms alone and 11 ms after another file's build. Fixed
    // thresholds give every benchmark the same allocator.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    static std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(corpusDir(), ec)) {
        if (entry.path().extension() == ".xml") {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    texts.reserve(files.size());
    for (const std::string& f : files) {
        texts.emplace_back(std::filesystem::path(f).filename().string(), readFile(f));
    }
    if (texts.empty()) {
        std::fprintf(stderr, "corpus folder %s is absent; only the read benchmark runs\n", corpusDir().c_str());
    }
    for (const auto& [name, text] : texts) {
        benchmark::RegisterBenchmark(("Parse/" + name).c_str(), parseOnly, &text)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.1)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark(("Xml/" + name).c_str(), readXml, &text)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.1)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark(("Build/" + name).c_str(), buildNodeMap, &text)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.1)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    }
    benchmark::RegisterBenchmark("CachedIntRead", cachedIntRead)->Repetitions(9)->ReportAggregatesOnly(true);
    for (const auto& [name, text] : texts) {
        if (name == "basler_a2a2600-20gmbas_gige.xml") {
            benchmark::RegisterBenchmark(("CachedIntRead/" + name + "/Width").c_str(), cachedIntReadCorpus, &text)
                ->Repetitions(9)
                ->ReportAggregatesOnly(true);
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
