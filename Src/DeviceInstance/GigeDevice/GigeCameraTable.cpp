/*
 * Hands out host-library camera numbers from a first-in, first-out pool and maps each number in
 * use to its owning device, all under one mutex that also guards the liveness marks. Callbacks
 * reach a device only between enter and leave, which count the callbacks busy per device and track
 * the calling thread's own nesting in thread-locals. waitIdle uses that nesting so that a callback
 * which disconnects its own device waits for the other callbacks, not for itself.
 */
#include "DeviceInstance/GigeDevice/GigeCameraTable.h"

#include <spdlog/spdlog.h>

namespace {
// Callbacks working on a device on this thread (a callback may nest another one of the same device).
thread_local const GigeDevice* t_callbackDevice = nullptr;
// Counts nested enters on this thread; the device pointer is cleared only when the depth returns
// to zero.
thread_local int t_callbackDepth = 0;
} // namespace

GigeCameraTable& GigeCameraTable::instance()
{
    static GigeCameraTable table;
    return table;
}

// Filled once: numbers only come back through giveBack, so none is ever in use twice.
GigeCameraTable::GigeCameraTable()
{
    // Numbers run from 1 to kMaxCameras; index 0 of both arrays stays unused, and valid() rejects
    // it.
    for (uint8_t id = 1; id <= kMaxCameras; ++id) {
        m_free.push_back(id);
        m_isFree[id] = true;
    }
}

bool GigeCameraTable::take(uint8_t& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_free.empty())
        return false;
    id = m_free.front();
    m_free.pop_front();
    m_isFree[id] = false;
    return true;
}

void GigeCameraTable::giveBack(uint8_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!valid(id) || m_isFree[id])
        return;
    m_isFree[id] = true;
    // Pushed to the back, so a number just returned is handed out again only after all the other
    // free ones.
    m_free.push_back(id);
}

size_t GigeCameraTable::freeCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_free.size();
}

void GigeCameraTable::attach(uint8_t id, GigeDevice* dev)
{
    if (!valid(id))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots[id].device = dev;
}

void GigeCameraTable::detach(uint8_t id)
{
    if (!valid(id))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots[id].device = nullptr;
}

void GigeCameraTable::waitIdle(const GigeDevice* dev)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A caller already inside this device's callbacks is tolerated at its own depth: with depth 1
    // here, the wait ends once m_busy[dev] drops to 1.
    const int own = t_callbackDevice == dev ? t_callbackDepth : 0;
    m_idle.wait(lock, [&] {
        auto it = m_busy.find(dev);
        return it == m_busy.end() || it->second <= own;
    });
}

GigeDevice* GigeCameraTable::enter(uint8_t id)
{
    if (!valid(id))
        return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    GigeDevice* dev = m_slots[id].device;
    if (dev != nullptr) {
        ++m_busy[dev];
        t_callbackDevice = dev;
        ++t_callbackDepth;
    }
    return dev;
}

void GigeCameraTable::leave(GigeDevice* dev)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The entry is erased at zero, so a device missing from m_busy means idle to waitIdle.
        if (--m_busy[dev] <= 0)
            m_busy.erase(dev);
        if (--t_callbackDepth == 0)
            t_callbackDevice = nullptr;
    }
    // Notified after unlocking, so woken waiters can take the mutex at once.
    m_idle.notify_all();
}

void GigeCameraTable::markPacket(uint8_t id)
{
    if (!valid(id))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots[id].lastPacket = std::chrono::system_clock::now();
}

GigeCameraTable::TimePoint GigeCameraTable::lastPacket(uint8_t id)
{
    if (!valid(id))
        return {};
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots[id].lastPacket;
}

void GigeCameraTable::markTransfer(uint8_t id)
{
    if (!valid(id))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_slots[id].transfers;
}

uint64_t GigeCameraTable::transfers(uint8_t id)
{
    if (!valid(id))
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots[id].transfers;
}

void GigeCameraTable::resetMarks(uint8_t id)
{
    if (!valid(id))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots[id].lastPacket = TimePoint{};
    m_slots[id].transfers = 0;
}
