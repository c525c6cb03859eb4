// SyntheticFrames: camera-like Mono8 test frames (smooth shading, edges and sensor noise), so that JPEG and PNG
// work as hard as on real pictures rather than on flat or random data.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

inline std::vector<uint8_t> syntheticFrame(uint32_t width, uint32_t height, uint32_t seed)
{
    std::vector<uint8_t> f(static_cast<size_t>(width) * height);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 3.0f);
    const uint32_t shift = seed * 37;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            float v = 60.0f + 120.0f * static_cast<float>((x + shift) % width) / static_cast<float>(width);
            v += 40.0f * static_cast<float>(y) / static_cast<float>(height);
            if (((x + shift) / 97 + y / 83) % 5 == 0) {
                v *= 0.55f; // blocks with hard edges
            }
            v += noise(rng);
            f[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
    return f;
}
