// LogRing: the bounded FIFO between the threads that log and the one thread that writes the lines.
//
// A push claims the next position with one atomic increment, copies the message into that preallocated slot and
// publishes it through the slot's sequence number; no lock is taken. In the common case it also does not wake the
// writer: a writer that has just drained its entries naps briefly and then collects everything that came in
// meanwhile. A push wakes it only when it sleeps because nothing came for a while, when the ring passes its fill
// mark, when the ring is full, or for an urgent entry (flush requests, lines at the flush level). A waking futex
// per line would cost more than all the rest of a logged call.
//
// Entries leave in the order of their positions, which is the order of the pushes; a full ring makes the pushing
// thread wait until the writer has freed its slot, so nothing is dropped. close() lets the writer drain what is
// left, including pushes still being written, and then stop; later pushes are refused.
#pragma once

#include <spdlog/details/log_msg.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

class LogRing {
public:
    enum class Kind { Line, Flush };

    // One queued message. The logger name is not copied: one ring serves one logger.
    struct alignas(64) Entry {
        Kind kind = Kind::Line;
        spdlog::level::level_enum level = spdlog::level::off;
        spdlog::log_clock::time_point time;
        size_t threadId = 0;
        spdlog::source_loc source;
        // Long enough for nearly every line; a longer one grows the slot once and keeps the room.
        fmt::basic_memory_buffer<char, 224> text;

        // A view for the sinks, as the pushing thread logged it.
        spdlog::details::log_msg message(spdlog::string_view_t loggerName) const;
    };

    // How long the writer naps after draining before it looks again without being woken.
    static constexpr std::chrono::milliseconds kNap{2};
    // How long one idle wait of the writer lasts at most; it waits again while nothing comes.
    static constexpr std::chrono::milliseconds kIdleWait{1000};

    // capacity is rounded up to a power of two, at least 2.
    explicit LogRing(size_t capacity);
    ~LogRing();
    LogRing(const LogRing&) = delete;
    LogRing& operator=(const LogRing&) = delete;

    // Queues a copy of msg; waits while the ring is full. urgent wakes the writer at once. False once closed
    // (nothing queued: the caller writes the message itself).
    bool pushLine(const spdlog::details::log_msg& msg, bool urgent);
    // Queues a flush request behind everything pushed before; always urgent. False once closed.
    bool pushFlush();

    // Writer side (one thread): waits until entries are there, hands each of them to handle in order and frees
    // their slots. False when the ring is closed and empty. handle must not throw.
    template <typename Handle> bool drain(Handle&& handle);

    // No more pushes; the writer drains what is queued and then drain() returns false. The owner closes the ring
    // when no thread can push any more (a push that races with close() may be refused or lost).
    void close();

    size_t capacity() const { return m_mask + 1; }

private:
    enum WriterState : int { Busy, Napping, Sleeping, Waking };

    // Slots live in zero-filled memory that the kernel hands out page by page as the ring first fills: a process
    // that logs little never touches most of the ring. A slot's entry is built when its first position is claimed.
    struct alignas(64) Slot {
        // == position: free for the entry of that position; == position + 1: that entry is written;
        // 0 before the first use (first-lap positions are free without looking). Used through std::atomic_ref.
        uint64_t seq;
        alignas(Entry) unsigned char storage[sizeof(Entry)];

        std::atomic_ref<uint64_t> sequence() { return std::atomic_ref<uint64_t>(seq); }
        Entry& entry() { return *std::launder(reinterpret_cast<Entry*>(storage)); }
    };
    struct SlotsUnmap {
        size_t bytes;
        void operator()(Slot* slots) const;
    };
    static Slot* mapSlots(size_t bytes);

    // How many entries the writer handles between two looks at blocked pushers.
    static constexpr uint64_t kReleaseStep = 256;

    // Claims the next position and waits until its slot is free; null once closed.
    Slot* claim(uint64_t& position);
    // Makes a written slot visible and wakes the writer when it has to be.
    void publish(Slot& slot, uint64_t position, bool urgent);
    // False when the ring was closed meanwhile.
    bool waitForFreeSlot(Slot& slot, uint64_t position);
    void wakeWriter(int seenState);
    // Writer: waits until the entry at m_readPos is written; false when closed and nothing is claimed.
    bool waitForEntries();
    // Writer: publishes its progress (slots before position are free) and lets blocked pushers go on.
    void releaseUpTo(uint64_t position);
    Slot& slotAt(uint64_t position) const { return m_slots[position & m_mask]; }
    bool ready(uint64_t position) const { return slotAt(position).sequence().load(std::memory_order_acquire) == position + 1; }
    // The writer frees slots before it moves m_readPos past them.
    bool slotFree(Slot& slot, uint64_t position) const
    {
        return slot.sequence().load(std::memory_order_acquire) == position ||
               m_readPos.load(std::memory_order_seq_cst) + capacity() > position;
    }

    // Fixed after construction.
    const uint64_t m_mask;
    const uint64_t m_fillMark;
    const std::unique_ptr<Slot[], SlotsUnmap> m_slots;

    // Written by every push.
    alignas(64) std::atomic<uint64_t> m_writePos{0};

    // Written by the writer now and then; read by pushes only while it naps.
    alignas(64) std::atomic<uint64_t> m_readPos{0};

    // Written rarely; read by every push.
    alignas(64) std::atomic<int> m_writerState{Busy};
    std::atomic<bool> m_closed{false};
    std::atomic<int> m_spaceWaiters{0};

    // Waits of the writer when idle and of pushers while the ring is full.
    alignas(64) std::mutex m_waitMutex;
    std::condition_variable m_workCv;
    std::condition_variable m_spaceCv;
    bool m_recentWork = false; // writer only: it handled entries since its last idle wait
};

template <typename Handle> bool LogRing::drain(Handle&& handle)
{
    if (!waitForEntries())
        return false;
    uint64_t pos = m_readPos.load(std::memory_order_relaxed);
    // Everything written by now, in position order; a position still being written ends the batch.
    while (ready(pos)) {
        Slot& slot = slotAt(pos);
        handle(static_cast<const Entry&>(slot.entry()));
        slot.sequence().store(pos + capacity(), std::memory_order_release);
        ++pos;
        if (pos % kReleaseStep == 0)
            releaseUpTo(pos);
    }
    releaseUpTo(pos);
    m_recentWork = true;
    return true;
}
