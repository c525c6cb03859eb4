#include "Tools/LogRing.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>

namespace {

// How long a pusher waits for a free slot before it looks again (and nudges the writer once more).
constexpr auto kRoomWait = std::chrono::milliseconds(100);
// A push between claiming its position and publishing it only copies a line: the writer looks this often before
// it naps. The same for a pusher that waits for its slot to be freed before it blocks. The looks are busy, short
// and without system calls: yielding on a loaded machine hands the core to other processes for whole time slices.
constexpr int kSpins = 100;

void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
// After close(), how many naps the writer waits for a claimed position that is never written (a push that raced
// with close()) before it stops anyway.
constexpr int kMaxClosedNaps = 50;

uint64_t roundedCapacity(size_t capacity)
{
    return std::bit_ceil(std::max<uint64_t>(capacity, 2));
}

} // namespace

spdlog::details::log_msg LogRing::Entry::message(spdlog::string_view_t loggerName) const
{
    spdlog::details::log_msg msg(time, source, loggerName, level, spdlog::string_view_t(text.data(), text.size()));
    msg.thread_id = threadId;
    return msg;
}

LogRing::Slot* LogRing::mapSlots(size_t bytes)
{
    // Anonymous memory is zero-filled and committed only where it is touched.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return static_cast<LogRing::Slot*>(p);
}

void LogRing::SlotsUnmap::operator()(Slot* slots) const
{
    munmap(slots, bytes);
}

LogRing::LogRing(size_t capacity)
    : m_mask(roundedCapacity(capacity) - 1), m_fillMark(std::max<uint64_t>((m_mask + 1) / 4, 1)),
      m_slots(mapSlots((m_mask + 1) * sizeof(Slot)), SlotsUnmap{(m_mask + 1) * sizeof(Slot)})
{
}

LogRing::~LogRing()
{
    // Every first-lap position that was claimed built its slot's entry.
    const uint64_t built = std::min<uint64_t>(m_writePos.load(), m_mask + 1);
    for (uint64_t i = 0; i < built; ++i)
        m_slots[i].entry().~Entry();
}

bool LogRing::pushLine(const spdlog::details::log_msg& msg, bool urgent)
{
    uint64_t position = 0;
    Slot* slot = claim(position);
    if (!slot)
        return false;
    Entry& e = slot->entry();
    e.kind = Kind::Line;
    e.level = msg.level;
    e.time = msg.time;
    e.threadId = msg.thread_id;
    e.source = msg.source;
    e.text.clear();
    e.text.append(msg.payload.begin(), msg.payload.end());
    publish(*slot, position, urgent);
    return true;
}

bool LogRing::pushFlush()
{
    uint64_t position = 0;
    Slot* slot = claim(position);
    if (!slot)
        return false;
    slot->entry().kind = Kind::Flush;
    slot->entry().text.clear();
    publish(*slot, position, true);
    return true;
}

void LogRing::close()
{
    m_closed.store(true, std::memory_order_seq_cst);
    {
        // A writer about to wait either sees the flag or is waiting when the notification comes.
        std::lock_guard<std::mutex> lock(m_waitMutex);
    }
    m_workCv.notify_all();
    m_spaceCv.notify_all();
}

LogRing::Slot* LogRing::claim(uint64_t& position)
{
    if (m_closed.load(std::memory_order_acquire))
        return nullptr;
    position = m_writePos.fetch_add(1, std::memory_order_seq_cst);
    Slot& slot = slotAt(position);
    if (position <= m_mask) {
        // First lap: nobody has used the slot; its entry is built here, before the publish makes it visible.
        new (slot.storage) Entry();
        return &slot;
    }
    if (slot.sequence().load(std::memory_order_acquire) != position && !waitForFreeSlot(slot, position))
        return nullptr;
    return &slot;
}

void LogRing::publish(Slot& slot, uint64_t position, bool urgent)
{
    slot.sequence().store(position + 1, std::memory_order_release);
    // Pairs with the writer's state store before its last look at m_writePos: a writer that missed this entry
    // is seen napping or sleeping here.
    const int state = m_writerState.load(std::memory_order_seq_cst);
    if (state == Busy || state == Waking)
        return;
    if (state == Sleeping || urgent || position + 1 - m_readPos.load(std::memory_order_relaxed) >= m_fillMark)
        wakeWriter(state);
}

bool LogRing::waitForFreeSlot(Slot& slot, uint64_t position)
{
    for (int i = 0; i < kSpins; ++i) {
        relax();
        if (slotFree(slot, position))
            return true;
    }
    // Pairs with the writer's store of m_readPos before it looks at m_spaceWaiters: either it sees this waiter or
    // this waiter sees the slot freed.
    m_spaceWaiters.fetch_add(1, std::memory_order_seq_cst);
    bool free = false;
    while (!(free = slotFree(slot, position)) && !m_closed.load()) {
        const int state = m_writerState.load(std::memory_order_seq_cst);
        if (state == Napping || state == Sleeping)
            wakeWriter(state);
        std::unique_lock<std::mutex> lock(m_waitMutex);
        if (!slotFree(slot, position))
            m_spaceCv.wait_for(lock, kRoomWait);
    }
    m_spaceWaiters.fetch_sub(1, std::memory_order_seq_cst);
    return free;
}

void LogRing::wakeWriter(int seenState)
{
    // One waker per wait of the writer.
    if (!m_writerState.compare_exchange_strong(seenState, Waking, std::memory_order_seq_cst))
        return;
    {
        // The writer holds the mutex from its last look at the ring until it waits: the notification cannot
        // fall in between.
        std::lock_guard<std::mutex> lock(m_waitMutex);
    }
    m_workCv.notify_one();
}

bool LogRing::waitForEntries()
{
    int spins = 0;
    int closedNaps = 0;
    for (;;) {
        const uint64_t pos = m_readPos.load(std::memory_order_relaxed);
        if (ready(pos))
            return true;
        const uint64_t claimed = m_writePos.load(std::memory_order_seq_cst);
        const bool closed = m_closed.load(std::memory_order_seq_cst);
        if (claimed == pos && closed)
            return false;
        if (claimed != pos) {
            // A push is copying its line into the slot: it is there in a moment.
            if (spins < kSpins) {
                ++spins;
                relax();
                continue;
            }
            if (closed && ++closedNaps > kMaxClosedNaps)
                return false;
        }
        // Right after a batch more lines are likely: nap without asking to be woken for each of them.
        const bool sleep = claimed == pos && !m_recentWork;
        std::unique_lock<std::mutex> lock(m_waitMutex);
        m_writerState.store(sleep ? Sleeping : Napping, std::memory_order_seq_cst);
        if (ready(pos) || m_writePos.load(std::memory_order_seq_cst) != claimed ||
            m_closed.load(std::memory_order_seq_cst) != closed) {
            m_writerState.store(Busy, std::memory_order_seq_cst);
            continue;
        }
        m_workCv.wait_for(lock, sleep ? kIdleWait : kNap);
        m_writerState.store(Busy, std::memory_order_seq_cst);
        if (!ready(pos) && m_writePos.load(std::memory_order_seq_cst) == claimed)
            m_recentWork = false;
    }
}

void LogRing::releaseUpTo(uint64_t position)
{
    m_readPos.store(position, std::memory_order_seq_cst);
    if (m_spaceWaiters.load(std::memory_order_seq_cst) == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
    }
    m_spaceCv.notify_all();
}
