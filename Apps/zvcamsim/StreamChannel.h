#pragma once
// GVSP sender of one camera: frames go out as leader, payload packets and trailer, paced to a configured line
// rate and batched with sendmmsg. The last frames stay in a ring so that PACKETRESEND can be answered, and the
// channel fires the LFSR test packets of SCPS0.
#include "FaultPlan.h"
#include "UdpSocket.h"

#include "DeviceInstance/GigeDevice/Wire/Gvcp.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <vector>

namespace zvsim {

struct StreamConfig {
    Endpoint destination;        // SCDA0 / SCP0; port 0 means the channel is closed
    uint32_t packetSize = 1500;  // SCPS0 size, IP and UDP headers included
    bool doNotFragment = false;
    bool extendedIds = false;
    uint32_t packetDelayTicks = 0;  // SCPD0: extra pause between packets, in timestamp ticks (ns)
};

struct FrameInfo {
    uint64_t blockId = 0;
    uint64_t timestamp = 0;
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t offsetX = 0;
    uint32_t offsetY = 0;
    bool previousDropped = false;  // leader flag: frames were discarded on the device before this one
};

struct StreamStats {
    uint64_t framesSent = 0;
    uint64_t packetsSent = 0;
    uint64_t bytesSent = 0;        // UDP payload bytes
    uint64_t packetsDropped = 0;   // by fault injection
    uint64_t packetsResent = 0;
    uint64_t resendRequests = 0;
    uint64_t testPackets = 0;
    uint64_t sendBlocked = 0;      // the kernel took less than a batch (socket buffer full)
};

class StreamChannel {
public:
    using Clock = std::chrono::steady_clock;

    StreamChannel(uint32_t sourceIp, uint32_t resendFrames, double rateMbps);

    uint16_t sourcePort() const { return m_socket.localPort(); }
    int fd() const { return m_socket.fd(); }
    void setConfig(const StreamConfig& config) { m_config = config; }
    const StreamConfig& config() const { return m_config; }

    // True while a frame still has packets to send.
    bool busy() const { return m_current.has_value(); }
    // Starts sending a frame with the test pattern; the caller checks busy() first.
    void startFrame(const FrameInfo& info);
    // Drops what is left of the current frame and of pending resends (acquisition stopped, control lost).
    void abort();
    // Sends what the pacing allows now; returns when it wants to be called again (nullopt: idle).
    std::optional<Clock::time_point> service(Clock::time_point now, const FaultSettings& faults);
    void requestResend(const zv::gige::PacketResendRequest& request);
    // One test packet of `size` bytes (IP and UDP headers included); false when it could not be sent.
    bool fireTestPacket(uint32_t size, bool doNotFragment);
    // Reads and discards datagrams sent to the stream source port (firewall traversal packets).
    void drainIncoming();
    const StreamStats& stats() const { return m_stats; }

private:
    struct FrameSlot {
        FrameInfo info;
        std::vector<uint8_t> data;
        uint32_t payloadPerPacket = 0;
        uint32_t payloadPackets = 0;
        bool extendedIds = false;
        bool valid = false;
    };
    struct Current {
        size_t slot;
        uint32_t nextPacketId;   // 0 leader, 1..n payload, n + 1 trailer
    };
    struct ResendItem {
        uint64_t blockId;
        uint32_t packetId;
        uint16_t status;         // not 0: answer with an empty packet carrying this status
        bool extendedIds;
    };
    struct Outgoing {
        uint8_t header[64];
        size_t headerSize;
        const uint8_t* data;
        size_t dataSize;
    };

    FrameSlot* findSlot(uint64_t blockId);
    void buildPacket(const FrameSlot& slot, uint32_t packetId, uint16_t status, Outgoing& out) const;
    bool dropOnFirstSend(uint32_t packetId, const FaultSettings& faults);
    void setDoNotFragment(bool on);
    // Sends the batch; returns the number of packets the kernel took.
    size_t flush(std::vector<Outgoing>& batch);

    UdpSocket m_socket;
    StreamConfig m_config;
    std::vector<FrameSlot> m_ring;
    size_t m_nextSlot = 0;
    std::optional<Current> m_current;
    std::deque<ResendItem> m_resends;
    double m_bytesPerSecond;
    double m_budget = 0;
    Clock::time_point m_lastRefill{};
    uint64_t m_packetCounter = 0;
    std::minstd_rand m_random{12345};
    bool m_dfState = false;
    StreamStats m_stats;
};

} // namespace zvsim
