#pragma once
// Counters of the frame assembly, written by the byte-processing thread and read by anyone.
#include <atomic>
#include <cstdint>

namespace zv::usb3 {

struct StreamCounters {
    std::atomic<uint64_t> framesCompleted{0};
    std::atomic<uint64_t> framesDropped{0};
    std::atomic<uint64_t> blocksOutOfBounds{0};
    std::atomic<uint64_t> shortTransfers{0};

    void reset()
    {
        framesCompleted = 0;
        framesDropped = 0;
        blocksOutOfBounds = 0;
        shortTransfers = 0;
    }
    static void add(std::atomic<uint64_t>& c) { c.fetch_add(1, std::memory_order_relaxed); }
};

} // namespace zv::usb3
