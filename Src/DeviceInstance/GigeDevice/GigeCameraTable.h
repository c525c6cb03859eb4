#pragma once
// The process-wide table of host-library camera numbers: the pool of free numbers, the device that owns each number
// in use, and the two liveness marks that the host library's callbacks leave for the lost-camera check (the time of
// the last image packet and the count of finished memory transfers). One mutex guards all of it, because the
// callbacks run on the host library's threads while connect and disconnect change the table on the application's.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GEVLib.h"

class GigeDevice;

class GigeCameraTable {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    static constexpr uint8_t kMaxCameras = GEV_MAX_CAMERAS;

    static GigeCameraTable& instance();

    // Takes the first free number; false when all are in use.
    bool take(uint8_t& id);
    // Returns a number at the back of the pool. A number that is out of range or already free is ignored, so that
    // no number is ever handed out twice.
    void giveBack(uint8_t id);
    size_t freeCount();

    // Makes dev the owner of id for the callbacks.
    void attach(uint8_t id, GigeDevice* dev);
    // Removes the owner of id: no callback reaches it from now on. Callbacks already working on it may still run
    // (one of them may be the caller, or wait for a lock the caller holds); waitIdle waits for them.
    void detach(uint8_t id);
    // Waits until no callback works on dev, except one on the calling thread. Called without any lock held that a
    // callback could need.
    void waitIdle(const GigeDevice* dev);
    // Runs fn(device) for the owner of id while keeping detach() from completing; false when id has no owner.
    template <typename Fn> bool withDevice(uint8_t id, Fn&& fn);

    void markPacket(uint8_t id);
    TimePoint lastPacket(uint8_t id);
    void markTransfer(uint8_t id);
    uint64_t transfers(uint8_t id);
    // Both marks back to their start values (epoch, 0).
    void resetMarks(uint8_t id);

private:
    GigeCameraTable();
    static bool valid(uint8_t id) { return id >= 1 && id <= kMaxCameras; }
    GigeDevice* enter(uint8_t id);
    void leave(GigeDevice* dev);

    struct Slot {
        GigeDevice* device = nullptr;
        TimePoint lastPacket{};
        uint64_t transfers = 0;
    };

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::map<const GigeDevice*, int> m_busy; // callbacks working on each device right now
    std::deque<uint8_t> m_free;
    std::array<bool, kMaxCameras + 1> m_isFree{};
    std::array<Slot, kMaxCameras + 1> m_slots{};
};

template <typename Fn> bool GigeCameraTable::withDevice(uint8_t id, Fn&& fn)
{
    GigeDevice* dev = enter(id);
    if (dev == nullptr)
        return false;
    struct Leave {
        GigeCameraTable* table;
        GigeDevice* dev;
        ~Leave() { table->leave(dev); }
    } leaveOnExit{this, dev};
    fn(*dev);
    return true;
}
