#pragma once
// Constants and small helpers shared by the files that implement SimCamera.
#include "UdpSocket.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zvsim::detail {

constexpr uint32_t kXmlAddress = 0x00100000;          // the description file in device memory
constexpr uint32_t kManifestUrlAddress = 0x0000A000;  // URL register named by the manifest table
constexpr uint32_t kUserRegisterBase = 0x00010000;    // device-specific registers of the description
constexpr size_t kMaxAnswerCache = 8;
constexpr uint32_t kMaxTriggerBacklog = 16;
constexpr size_t kMaxUnacknowledgedEvents = 16;
inline const Endpoint kOtherHost{0xA9FEFEFE, 3956};   // 169.254.254.254, the application that takes control by fault

inline std::vector<uint8_t> textBytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The NUL-terminated text at the start of a byte block.
inline std::string blockText(std::span<const uint8_t> b)
{
    size_t n = 0;
    while (n < b.size() && b[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(b.data()), n);
}

inline uint32_t floatBits(double v) { return std::bit_cast<uint32_t>(static_cast<float>(v)); }
inline double bitsFloat(uint32_t v) { return std::bit_cast<float>(v); }

} // namespace zvsim::detail
