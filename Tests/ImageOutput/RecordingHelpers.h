// RecordingHelpers: frames with a recognisable grey level, and a bounded wait for the recorder's writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "zvcam/ZvCamApi.h"

// A Mono8 frame of one grey level with a darker top row, so that order and orientation show after JPEG.
inline std::vector<uint8_t> levelFrame(uint32_t width, uint32_t height, uint8_t level)
{
    std::vector<uint8_t> f(static_cast<size_t>(width) * height, level);
    for (uint32_t y = 0; y < height / 4; ++y) {
        std::fill_n(f.begin() + static_cast<std::ptrdiff_t>(y * width), width, static_cast<uint8_t>(level / 4));
    }
    return f;
}

inline uint8_t levelOf(int frameNumber)
{
    return static_cast<uint8_t>(40 + (frameNumber * 37) % 200);
}

// Polls until the condition holds or the time is up; the result of the last check.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline ZV_RECORD_PARAM recordParam(uint32_t format, uint16_t width, uint16_t height, uint32_t type, const char* path)
{
    ZV_RECORD_PARAM p{};
    p.enPixelType = format;
    p.nWidth = width;
    p.nHeight = height;
    p.nBpp = 8;
    p.fFrameRate = 25.0f;
    p.enRecordFmtType = type;
    p.strFilePath = path;
    return p;
}
