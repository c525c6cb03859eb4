#pragma once
// The packet size search behind GEVTestFindMaxPacketSize, kept apart from the camera so that its walk over the
// candidates can be followed step by step: it sees the network only through the callbacks below.
#include <cstdint>
#include <functional>
#include <optional>

namespace gev {

// One trial as the search logs it.
struct PacketSearchStep {
    int32_t packetSize;  // size the test reported (0: nothing came)
    int32_t center;
    int32_t left;
    int32_t right;
    int32_t candidate;
    std::optional<int32_t> previous;
};

struct PacketSearchOps {
    // Fires one test packet of candidate bytes; sets size to what arrived (0 when nothing or bad data). A non-zero
    // return ends the search with it.
    std::function<uint32_t(uint32_t candidate, uint32_t& size)> test;
    // Writes SCPS0.
    std::function<uint32_t(uint32_t value)> writeScps;
    // A millisecond clock.
    std::function<uint32_t()> nowMs;
    // Called after every trial; may be empty.
    std::function<void(const PacketSearchStep&)> trace;
};

struct PacketSearchLimits {
    uint16_t minimum;
    uint16_t maximum;  // 0: 20000
    uint16_t step;     // below 4: 4
    int32_t mtu;       // of the adapter the camera is reached through
};

constexpr uint32_t kPacketSearchTimeLimitMs = 3000;

// Runs the search; returns 0 with result set (0 when no size worked), the status of a failing test or SCPS0 write,
// or GEV_STATUS_TIMEOUT (library form) after kPacketSearchTimeLimitMs.
uint32_t findMaxPacketSize(const PacketSearchLimits& limits, const PacketSearchOps& ops, uint32_t& result);

} // namespace gev
