#pragma once
// One simulated GigE Vision camera: answers GVCP on its own address (port 3956) and on the limited broadcast
// address, backs the bootstrap registers and the registers of its description, streams GVSP and sends events.
// All protocol work runs on the camera's own thread; other threads talk to it only through post().
#include "CameraConfig.h"
#include "ControlAccess.h"
#include "Description.h"
#include "DeviceMemory.h"
#include "FaultPlan.h"
#include "StreamChannel.h"
#include "UdpSocket.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"
#include "DeviceInstance/GigeDevice/Wire/Gvcp.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace zvsim {

class SimCamera {
public:
    using Clock = std::chrono::steady_clock;

    explicit SimCamera(const CameraConfig& config);
    ~SimCamera();
    SimCamera(const SimCamera&) = delete;
    SimCamera& operator=(const SimCamera&) = delete;

    void start();
    void stop();
    FaultPlan& faults() { return m_faultPlan; }
    // Runs a task on the camera thread (control channel requests).
    void post(std::function<void(SimCamera&)> task);
    // One line of counters; safe from any thread.
    std::string status() const;

    // Camera-thread operations used by posted tasks.
    void softwareTrigger();
    void stealControl(uint32_t privilege);
    void sendEvent(uint16_t eventId, const std::vector<uint8_t>& data);
    // Several events (without data) in one EVENT command.
    void sendEvents(const std::vector<uint16_t>& eventIds);

private:
    enum class Via { Unicast, Broadcast };
    struct Timer {
        std::function<void()> action;
    };
    struct UnacknowledgedEvent {
        uint16_t requestId;
        std::vector<uint8_t> datagram;
        Endpoint to;
        uint32_t retriesLeft;
        Clock::time_point resendAt;
    };
    struct LastAnswer {
        Endpoint from;
        std::vector<uint8_t> request;
        std::vector<uint8_t> answer;
    };

    // Set-up.
    void defineBootstrap();
    void defineDescriptionRegisters();
    void defineDescriptionFile();
    uint32_t reg(const char* nodeName) const;
    void openSockets(uint32_t ip);

    // Loop.
    void run();
    void pollOnce();
    void receiveAll(const UdpSocket& socket, Via via);
    void runTasks();
    void runTimers(Clock::time_point now);
    void checkHeartbeat(Clock::time_point now);
    void produceFrames(Clock::time_point now);
    void refreshFaults();
    void resendEvents(Clock::time_point now);
    // Sends one message channel command and keeps it until it is acknowledged.
    void postEvent(std::span<const uint8_t> message, const Endpoint& to);
    void eventAcknowledged(std::span<const uint8_t> datagram);

    // GVCP.
    void handleDatagram(std::span<const uint8_t> datagram, const Endpoint& from, Via via);
    void handleDiscovery(const zv::gige::GvcpCommandView& cmd, const Endpoint& from);
    void handleForceIp(const zv::gige::GvcpCommandView& cmd, const Endpoint& from);
    void handleReadReg(const zv::gige::GvcpCommandView& cmd, const Endpoint& from);
    void handleWriteReg(const zv::gige::GvcpCommandView& cmd, const Endpoint& from);
    void handleReadMem(const zv::gige::GvcpCommandView& cmd, const Endpoint& from);
    void handleWriteMem(const zv::gige::GvcpCommandView& cmd, const Endpoint& from);
    void handleAction(const zv::gige::GvcpCommandView& cmd, const Endpoint& from);
    void answer(const zv::gige::GvcpCommandView& cmd, std::span<const uint8_t> request, std::span<uint8_t> ack,
                const Endpoint& to, uint32_t address);
    void answerStatus(const zv::gige::GvcpCommandView& cmd, std::span<const uint8_t> request, uint16_t status,
                      const Endpoint& to);
    void sendLater(std::vector<uint8_t> bytes, const Endpoint& to, uint32_t delayMs);
    void schedule(Clock::time_point when, std::function<void()> action);

    // Registers.
    uint16_t readRegister(uint32_t address, uint32_t& value);
    uint16_t writeRegister(uint32_t address, uint32_t value, const Endpoint& from);
    uint16_t writeImageRegister(uint32_t address, uint32_t value);
    void updatePayloadSize();
    void releaseChannels();
    void changeAddress(uint32_t ip, uint32_t mask, uint32_t gateway, const Endpoint& ackTo, uint16_t ackId,
                       bool ack);
    uint32_t gvcpCapability() const { return m_memory.get(zv::gige::bootstrap::GvcpCapability); }
    bool extendedIds() const;
    uint64_t ticks() const;
    StreamConfig streamConfig() const;
    zv::gige::DiscoveryInfo discoveryInfo() const;

    // Addresses of the description's registers whose writes the simulator acts on.
    struct ImageRegisters {
        uint32_t width, height, offsetX, offsetY, pixelFormat, payloadSize, sensorWidth, sensorHeight;
        uint32_t triggerMode, triggerSource, triggerSoftware, acquisitionStart, acquisitionStop;
        uint32_t acquisitionMode, frameRate, exposureTime, gain, tlParamsLocked, temperature;
    };

    CameraConfig m_config;
    std::vector<RegisterNode> m_nodes;
    ImageRegisters m_regs{};
    DeviceMemory m_memory;
    ControlAccess m_access;
    FaultPlan m_faultPlan;
    FaultSettings m_faults;
    uint64_t m_faultVersion = 0;

    UdpSocket m_gvcp;       // camera address, port 3956
    UdpSocket m_broadcast;  // 255.255.255.255, port 3956
    UdpSocket m_message;    // message channel source
    std::unique_ptr<StreamChannel> m_stream;

    Clock::time_point m_startTime;
    Clock::time_point m_tickBase;
    std::multimap<Clock::time_point, Timer> m_timers;
    std::vector<LastAnswer> m_lastAnswers;   // a repeated request is answered again without executing it twice
    uint16_t m_eventRequestId = 0;
    std::vector<UnacknowledgedEvent> m_unacknowledgedEvents;
    std::minstd_rand m_random{0x5A56};

    bool m_acquiring = false;
    Clock::time_point m_nextFrame{};
    uint32_t m_pendingTriggers = 0;
    uint64_t m_nextBlockId = 1;
    bool m_droppedSinceLast = false;

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_taskMutex;
    std::vector<std::function<void(SimCamera&)>> m_tasks;

    // Counters for status().
    std::atomic<uint64_t> m_commands{0};
    std::atomic<uint64_t> m_framesSent{0};
    std::atomic<uint64_t> m_framesSkipped{0};
    std::atomic<uint64_t> m_packetsSent{0};
    std::atomic<uint64_t> m_bytesSent{0};
    std::atomic<uint64_t> m_packetsResent{0};
    std::atomic<uint64_t> m_packetsDropped{0};
    std::atomic<uint64_t> m_testPackets{0};
    std::atomic<uint64_t> m_sendBlocked{0};
    std::atomic<uint32_t> m_currentIp{0};
    std::atomic<uint32_t> m_ccpValue{0};
};

} // namespace zvsim
