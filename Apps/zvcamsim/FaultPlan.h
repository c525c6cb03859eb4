#pragma once
// Faults the simulator injects on request: stream loss and reordering, control channel silence, late, foreign and
// truncated acknowledges. Set at start from the command line and changed at run time through the control channel;
// the camera thread takes a snapshot whenever the plan changed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace zvsim {

struct FaultSettings {
    double lossRatio = 0.0;                 // each stream packet's first transmission is dropped with this chance
    uint32_t burstLength = 0;               // drop burstLength packets ...
    uint32_t burstEvery = 0;                // ... out of every burstEvery packets
    std::set<uint32_t> dropPacketIds;       // payload packet ids dropped on their first transmission in every frame
    bool reorder = false;                   // swap neighbouring payload packets now and then
    std::chrono::steady_clock::time_point muteUntil{};  // no GVCP answer at all before this time
    uint32_t ackDelayMs = 0;                // every acknowledge leaves this late
    bool foreignAck = false;                // an acknowledge with a foreign id goes first
    bool truncateDiscovery = false;         // discovery acknowledges lose their second half
    uint32_t pendingMs = 0;                 // PENDING_ACK delay for the targets below
    std::set<uint32_t> pendingAddresses;    // register / memory addresses that answer late
    std::set<uint16_t> pendingCommands;     // commands that always answer late
    bool pendingSilent = false;             // after the PENDING_ACK no answer follows (a camera lost mid-request)
    bool forceIpBroadcast = false;          // FORCEIP acknowledges go to the limited broadcast address only
    uint16_t discoveryStatus = 0;           // status of discovery acknowledges
    bool strayMessage = false;              // a datagram that is no event goes to the message channel before each event
    std::set<uint32_t> failWrites;          // register writes to these addresses answer WRITE_PROTECT
};

class FaultPlan {
public:
    FaultSettings snapshot() const;
    uint64_t version() const { return m_version.load(std::memory_order_acquire); }
    // Applies one "key value" setting (the control channel's words); returns an error text or "".
    std::string apply(const std::string& key, const std::string& value);
    // One of the CCP reads left unanswered ("ccp-miss N": a heartbeat read and its retries); true when one is used.
    bool takeCcpMiss();

private:
    mutable std::mutex m_mutex;
    FaultSettings m_settings;
    uint32_t m_ccpMisses = 0;
    std::atomic<uint64_t> m_version{1};
};

} // namespace zvsim
