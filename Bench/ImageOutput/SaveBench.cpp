// Saving one 5 MP (2592 x 1944) Mono8 frame through ImageSave, per file type.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "ImageOutput/ImageSave.h"
#include "SyntheticFrames.h"

namespace {

constexpr uint16_t kWidth = 2592;
constexpr uint16_t kHeight = 1944;

// Every iteration overwrites the same file. Afterwards the last file's size is reported and the
// file is deleted, so the runs leave nothing behind.
void BM_Save(benchmark::State& state, _ZV_SAVE_IAMGE_TYPE_ type, const char* file)
{
    // Because it is static, the 5,038,848-byte frame is built once, with seed 3, and all five file
    // types share it.
    static const std::vector<uint8_t> frame = syntheticFrame(kWidth, kHeight, 3);
    ImageSave saver;
    ZV_SAVE_IMG_TO_FILE_PARAM p{};
    p.nPixelFormat = ZV_PIXEL_MONO8;
    p.pData = frame.data();
    p.nDataLen = static_cast<uint32_t>(frame.size());
    p.nWidth = kWidth;
    p.nHeight = kHeight;
    p.enImageType = type;
    p.nQuality = 90;
    // snprintf truncates the path to the buffer and always ends it with a NUL.
    std::snprintf(p.pImagePath, sizeof p.pImagePath, "%s", file);
    for (auto _ : state) {
        if (saver.save(&p) != ZV_OK) {
            state.SkipWithError("save failed");
            break;
        }
    }
    // The file may be absent if the first save failed, and then no file_MB counter is set.
    std::FILE* f = std::fopen(file, "rb");
    if (f != nullptr) {
        std::fseek(f, 0, SEEK_END);
        state.counters["file_MB"] = static_cast<double>(std::ftell(f)) / 1e6;
        std::fclose(f);
    }
    std::remove(file);
}

} // namespace

// Each capture is reported as BM_Save/<name>, for example BM_Save/PNG.
BENCHMARK_CAPTURE(BM_Save, PNG, ZV_IMAGE_PNG, "bench_save.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, JPEG_q90, ZV_IMAGE_JPEG, "bench_save.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, TIFF, ZV_IMAGE_TIFF, "bench_save.tif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, BMP, ZV_IMAGE_BMP, "bench_save.bmp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, RAW, ZV_IMAGE_RAW, "bench_save.raw")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
