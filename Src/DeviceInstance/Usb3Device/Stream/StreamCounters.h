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
    std::atomic<uint64_t> framesCut{0};    // ended by the block count before their payload was complete
    std::atomic<uint64_t> realignments{0}; // the block grid moved onto a leader found between grid points

    void reset()
    {
        framesCompleted = 0;
        framesDropped = 0;
        blocksOutOfBounds = 0;
        shortTransfers = 0;
        framesCut = 0;
        realignments = 0;
    }
    static void add(std::atomic<uint64_t>& c) { c.fetch_add(1, std::memory_order_relaxed); }
};

} // namespace zv::usb3
