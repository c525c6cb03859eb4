// The feature tree of the largest description of the corpus: getNodeTree builds every record (names, texts with
// register addresses, access modes) and registers a change callback per leaf. Register reads hit a zero-filled
// memory, so the figure is the feature layer's own cost.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "Feature/XmlViewerFeature.h"

namespace {

// Returns the largest .xml file in the corpus directory, or an empty string when there is none or
// the directory cannot be opened, since the error_code form does not throw. Of files of equal
// size, the first one seen is kept.
std::string largestCorpusFile()
{
    std::string best;
    uintmax_t bestSize = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(ZV_GENICAM_CORPUS, ec)) {
        if (entry.path().extension() == ".xml" && entry.file_size() > bestSize) {
            bestSize = entry.file_size();
            best = entry.path().string();
        }
    }
    return best;
}

// Counts every record recursively: a category counts as one plus all of its descendants, so a list
// holding one category with two leaves gives 3.
size_t countRecords(ZV_XML_NODE_BASE** list, int32_t count)
{
    size_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        ++n;
        if (list[i]->bIsCategory) {
            auto* category = reinterpret_cast<ZV_XML_CATEGORY_NODE*>(list[i]);
            n += countRecords(category->pChildren, category->nChildNum);
        }
    }
    return n;
}

void BM_GetNodeTreeLargestDescription(benchmark::State& state)
{
    const std::string path = largestCorpusFile();
    if (path.empty()) {
        state.SkipWithError("description corpus not found");
        return;
    }
    // Reads inside this 16 MiB zero-filled buffer are copied, and reads that fall outside it are
    // zero-filled. Writes are dropped, so every register read returns zero.
    std::vector<unsigned char> memory(1 << 24);
    auto read = [&](void* buffer, int64_t address, int64_t length, _ZV_PORT_DEVICE_TYPE_) {
        if (address >= 0 && length >= 0 && static_cast<size_t>(address + length) <= memory.size())
            memcpy(buffer, memory.data() + address, static_cast<size_t>(length));
        else
            memset(buffer, 0, static_cast<size_t>(length > 0 ? length : 0));
    };
    auto write = [](const void*, int64_t, int64_t, _ZV_PORT_DEVICE_TYPE_) {};
    XmlViewerFeature feature(read, write);
    if (feature.initNodeMap(path) != ZV_OK) {
        state.SkipWithError("description did not load");
        return;
    }
    ZV_XML_NODE_TREE tree{};
    // An untimed first call that only feeds the records counter; the loop then repeats the same
    // call on the same tree.
    feature.getNodeTree(&tree);
    state.counters["records"] = static_cast<double>(countRecords(tree.pNodeList, tree.nNodeNum));
    for (auto _ : state) {
        if (feature.getNodeTree(&tree) != ZV_OK)
            state.SkipWithError("getNodeTree failed");
        benchmark::DoNotOptimize(tree.nNodeNum);
    }
    state.SetLabel(std::filesystem::path(path).filename().string());
}

BENCHMARK(BM_GetNodeTreeLargestDescription)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
