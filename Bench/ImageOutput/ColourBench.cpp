// Colour and deep images:
//   BM_Demosaic          BayerRG8 1920 x 1200 to RGB8 (bilinear), one thread.
//   BM_Yuyv              YUV422 (YUYV) 1920 x 1200 to RGB8, one thread.
//   BM_EncodeJpegColour  one 1920 x 1080 colour frame's JPEG, one thread.
//   BM_RecordColourAvi   RGB8 1920 x 1080 frames recorded as colour MJPEG as fast as the recorder takes them.
//   BM_SavePng16         a Mono12 1920 x 1200 frame saved as 16-bit grey PNG.
// compare_colour.sh runs OpenCV's cvtColor (one thread), ffmpeg's MJPEG encoder and Pillow's 16-bit PNG save on
// the same frames in the same run. --dump=DIR writes the frames there (bayer.raw, yuyv.raw, rgb.raw of 240
// frames, mono12.raw) and ends.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "ImageOutput/GreyImage.h"
#include "ImageOutput/ImageSave.h"
#include "ImageOutput/JpegEncoder.h"
#include "ImageOutput/PixelFormatConverter.h"
#include "ImageOutput/VideoRecorder.h"
#include "SyntheticFrames.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Conversion and PNG frames are 1920 x 1200; JPEG and recording frames are 1920 x 1080.
constexpr uint16_t kConvWidth = 1920;
constexpr uint16_t kConvHeight = 1200;
constexpr uint16_t kRecWidth = 1920;
constexpr uint16_t kRecHeight = 1080;
constexpr int kFramesPerRun = 240;
// Recording cycles through four distinct frames, so frame i of a run is recFrames()[i % 4].
constexpr int kDistinctFrames = 4;

// A camera-like colour picture: the synthetic grey frame spread over three channels differently.
Bytes rgbFrame(uint32_t w, uint32_t h, uint32_t seed)
{
    // Red is the grey value, green is grey * 3 / 4 + 30 and blue is 255 - grey; grey 200 gives
    // 200, 180, 55, and green peaks at 221, so nothing wraps.
    const Bytes grey = syntheticFrame(w, h, seed);
    Bytes rgb(3 * grey.size());
    for (size_t i = 0; i < grey.size(); ++i) {
        rgb[3 * i] = grey[i];
        rgb[3 * i + 1] = static_cast<uint8_t>(grey[i] * 3 / 4 + 30);
        rgb[3 * i + 2] = static_cast<uint8_t>(255 - grey[i]);
    }
    return rgb;
}

Bytes bayerOf(const Bytes& rgb, uint32_t w, uint32_t h)
{
    Bytes m(static_cast<size_t>(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // An RGGB mosaic: even rows alternate red and green, odd rows alternate green and
            // blue, which matches the BayerRG8 type BM_Demosaic declares.
            const int c = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            m[static_cast<size_t>(y) * w + x] = rgb[3 * (static_cast<size_t>(y) * w + x) + c];
        }
    }
    return m;
}

Bytes yuyvOf(const Bytes& rgb, uint32_t w, uint32_t h)
{
    Bytes out;
    out.reserve(2 * static_cast<size_t>(w) * h);
    // Each pair of pixels becomes four bytes Y0 U Y1 V, with U and V taken from the first pixel of
    // the pair only; white (255, 255, 255) gives Y = 16 + 220 * 255 / 256 = 235 and U = V = 128.
    for (size_t i = 0; i < static_cast<size_t>(w) * h; i += 2) {
        const uint8_t* p = &rgb[3 * i];
        auto yOf = [](const uint8_t* q) { return static_cast<uint8_t>(16 + (66 * q[0] + 129 * q[1] + 25 * q[2]) / 256); };
        out.push_back(yOf(p));
        out.push_back(static_cast<uint8_t>(128 + (-38 * p[0] - 74 * p[1] + 112 * p[2]) / 256));
        out.push_back(yOf(p + 3));
        out.push_back(static_cast<uint8_t>(128 + (112 * p[0] - 94 * p[1] - 18 * p[2]) / 256));
    }
    return out;
}

Bytes mono12Of(uint32_t w, uint32_t h)
{
    const Bytes grey = syntheticFrame(w, h, 9);
    Bytes out;
    for (size_t i = 0; i < grey.size(); ++i) {
        // The 12-bit sample is grey shifted left by 4 with the low four bits of the index below
        // it, stored low byte first: grey 0xAB at index 5 gives 0xAB5, written as 0xB5, 0x0A. The
        // maximum is 4095.
        const uint16_t v = static_cast<uint16_t>(grey[i] << 4 | (i & 15));
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    return out;
}

const Bytes& convRgb()
{
    // Built once on first use and shared by BM_Demosaic, BM_Yuyv and dump.
    static const Bytes f = rgbFrame(kConvWidth, kConvHeight, 1);
    return f;
}

const std::vector<Bytes>& recFrames()
{
    static const std::vector<Bytes> all = [] {
        std::vector<Bytes> v;
        for (int i = 0; i < kDistinctFrames; ++i) {
            v.push_back(rgbFrame(kRecWidth, kRecHeight, static_cast<uint32_t>(i + 1)));
        }
        return v;
    }();
    return all;
}

// The same parameters are reused every iteration into an RGB8 buffer of 3 bytes per pixel; any
// result other than ZV_OK ends the benchmark with an error.
void convert(benchmark::State& state, uint32_t src, const Bytes& in)
{
    Bytes out(3 * static_cast<size_t>(kConvWidth) * kConvHeight);
    ZV_PIXEL_CONVERT_PARAM p{};
    p.nWidth = kConvWidth;
    p.nHeight = kConvHeight;
    p.enSrcPixelType = src;
    p.pSrcData = in.data();
    p.nSrcDataLen = static_cast<uint32_t>(in.size());
    p.enDstPixelType = ZV_PIXEL_RGB8;
    p.nDstDataSize = static_cast<uint32_t>(out.size());
    p.pDstData = out.data();
    for (auto _ : state) {
        if (PixelFormatConverter::getInstance()->work(&p) != ZV_OK) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // The iteration-invariant rate multiplies 2.304 megapixels by the iteration count and divides
    // by the elapsed time, giving megapixels per second.
    state.counters["Mpixel_per_s"] = benchmark::Counter(static_cast<double>(kConvWidth) * kConvHeight / 1e6,
                                                        benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Demosaic(benchmark::State& state)
{
    static const Bytes bayer = bayerOf(convRgb(), kConvWidth, kConvHeight);
    convert(state, ZV_PIXEL_BAYER_RG8, bayer);
}

void BM_Yuyv(benchmark::State& state)
{
    static const Bytes yuyv = yuyvOf(convRgb(), kConvWidth, kConvHeight);
    convert(state, ZV_PIXEL_YUV422_8, yuyv);
}

void BM_EncodeJpegColour(benchmark::State& state)
{
    const Bytes& rgb = recFrames()[0];
    GreyImage image;
    image.createFromArray(rgb.data(), kRecWidth, kRecHeight, 3 * size_t{kRecWidth}, true, 3);
    MemBuffer buffer;
    // The buffer is opened at a quarter of the raw frame, 1555200 bytes.
    buffer.open(rgb.size() / 4);
    for (auto _ : state) {
        if (!encodeJpeg(image, VideoRecorder::kJpegQuality, buffer)) {
            state.SkipWithError("encoding failed");
            break;
        }
    }
    // Size of the JPEG left by the last encoding, in kilobytes.
    state.counters["jpeg_KB"] = static_cast<double>(buffer.length()) / 1e3;
}

void BM_RecordColourAvi(benchmark::State& state)
{
    // Builds the frames before any timing so their generation never falls inside a measured span.
    recFrames();
    int frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        VideoRecorder recorder;
        ZV_RECORD_PARAM p{};
        p.enPixelType = ZV_PIXEL_RGB8;
        p.nWidth = kRecWidth;
        p.nHeight = kRecHeight;
        p.nBpp = 24;
        p.fFrameRate = 30.0f;
        p.enRecordFmtType = ZV_RECORD_FMT_AVI;
        p.strFilePath = "bench_colour.avi";
        if (recorder.start(&p) != ZV_OK) {
            state.SkipWithError("start failed");
            break;
        }
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kFramesPerRun; ++i) {
            const Bytes& f = recFrames()[i % kDistinctFrames];
            ZV_RECORD_FRAME_INFO info{f.data(), static_cast<uint32_t>(f.size())};
            // A full recorder answers ZV_E_NO_FREE_BUFFER; the frame is offered again every 500
            // us, so no frame is dropped and the run measures how fast the recorder accepts them.
            while (recorder.write(&info) == ZV_E_NO_FREE_BUFFER) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        recorder.stop(); // writes every accepted frame
        // The measured span includes stop(), so finishing the file is part of the time.
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (recorder.framesWritten() != kFramesPerRun) {
            state.SkipWithError("frames missing from the file");
            break;
        }
        frames += kFramesPerRun;
        seconds += s;
        state.SetIterationTime(s);
    }
    // Total frames over total manual time: 480 frames over 4 s would report 120.
    state.counters["fps"] = seconds > 0 ? frames / seconds : 0;
}

void BM_SavePng16(benchmark::State& state)
{
    static const Bytes mono12 = mono12Of(kConvWidth, kConvHeight);
    ImageSave saver;
    ZV_SAVE_IMG_TO_FILE_PARAM p{};
    p.nPixelFormat = ZV_PIXEL_MONO12;
    p.pData = mono12.data();
    p.nDataLen = static_cast<uint32_t>(mono12.size());
    p.nWidth = kConvWidth;
    p.nHeight = kConvHeight;
    p.enImageType = ZV_IMAGE_PNG;
    p.nOutputBitDepth = 16;
    // snprintf bounds the path to the fixed array in the parameter block.
    std::snprintf(p.pImagePath, sizeof p.pImagePath, "bench_deep.png");
    for (auto _ : state) {
        if (saver.save(&p) != ZV_OK) {
            state.SkipWithError("save failed");
            break;
        }
    }
}

bool dump(const std::string& dir)
{
    // Writes the given buffers back to back into one file; a failed open or close returns false.
    auto write = [&](const std::string& name, const std::vector<const Bytes*>& parts) {
        std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
        if (f == nullptr) {
            return false;
        }
        for (const Bytes* b : parts) {
            std::fwrite(b->data(), 1, b->size(), f);
        }
        return std::fclose(f) == 0;
    };
    const Bytes bayer = bayerOf(convRgb(), kConvWidth, kConvHeight);
    const Bytes yuyv = yuyvOf(convRgb(), kConvWidth, kConvHeight);
    const Bytes mono12 = mono12Of(kConvWidth, kConvHeight);
    std::vector<const Bytes*> rec;
    // rgb.raw gets 240 frames cycling through the four recording frames, the same order
    // BM_RecordColourAvi writes them.
    for (int i = 0; i < kFramesPerRun; ++i) {
        rec.push_back(&recFrames()[i % kDistinctFrames]);
    }
    // The && chain stops at the first file that fails.
    return write("bayer.raw", {&bayer}) && write("yuyv.raw", {&yuyv}) && write("mono12.raw", {&mono12}) &&
           write("rgb.raw", rec);
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        // --dump= is handled before benchmark::Initialize, so a dump run executes no benchmark and
        // exits with 0 on success or 1 on failure.
        if (std::strncmp(argv[i], "--dump=", 7) == 0) {
            return dump(argv[i] + 7) ? 0 : 1;
        }
    }
    // Silences library logging so it does not mix with the benchmark table.
    spdlog::set_level(spdlog::level::off);
    benchmark::RegisterBenchmark("BM_Demosaic/BayerRG8_1920x1200_to_RGB8", BM_Demosaic)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Yuyv/1920x1200_to_RGB8", BM_Yuyv)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_EncodeJpegColour/1920x1080", BM_EncodeJpegColour)->Unit(benchmark::kMillisecond);
    // Two iterations with manual time, each recording a full 240-frame file.
    benchmark::RegisterBenchmark("BM_RecordColourAvi/1920x1080", BM_RecordColourAvi)->UseManualTime()->Iterations(2)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SavePng16/Mono12_1920x1200", BM_SavePng16)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Deletes the files that BM_RecordColourAvi and BM_SavePng16 leave in the working directory.
    std::remove("bench_colour.avi");
    std::remove("bench_deep.png");
    return 0;
}
