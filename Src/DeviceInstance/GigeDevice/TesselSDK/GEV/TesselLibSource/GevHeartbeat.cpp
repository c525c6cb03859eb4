// The heartbeat thread of a camera with control access: keeps CCP alive, notices a lost camera, rebuilds the
// control socket and the channels, and keeps the stream port open through firewalls.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevSessionInternal.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace zv::gige;

namespace {

constexpr uint32_t kMaxMissedHeartbeats = 5;
constexpr uint32_t kMinHeartbeatTimeout = 500;
constexpr uint32_t kStartSyncMs = 200;
constexpr uint32_t kPendingPollMs = 10;
constexpr uint8_t kTraversalPacket[4] = {0x78, 0x56, 0x34, 0x12};

// The state one heartbeat thread shares with whoever stops it. Each thread has its own: a thread that is stopped
// while it reports a lost camera (the application's offline callback may close the camera from inside the report,
// or wait for a lock its closer holds) is not waited for; it ends on its own when the report returns, without
// touching the camera's row again, while a new session of the same camera number may already run its own thread.
struct HeartbeatControl {
    std::mutex mutex;
    std::condition_variable wake;
    bool started = false;
    bool stop = false;
    bool reporting = false; // inside a report that can reach the application
    bool exited = false;
};

struct HeartbeatThread {
    std::thread thread;
    std::shared_ptr<HeartbeatControl> control;

    // Asks the thread to stop and wakes it.
    void requestStop() const
    {
        if (!control)
            return;
        std::lock_guard lock(control->mutex);
        control->stop = true;
        control->wake.notify_all();
    }
    void join()
    {
        if (thread.joinable())
            thread.join();
    }
};

// Threads that were stopped while reporting; joined once they have ended, at the latest when the program ends.
class Graveyard {
public:
    void add(HeartbeatThread t)
    {
        std::lock_guard lock(m_mutex);
        m_threads.push_back(std::move(t));
    }
    // Joins the threads that have ended; a caller that is one of them skips itself.
    void reap()
    {
        std::vector<HeartbeatThread> ended;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_threads.begin(); it != m_threads.end();) {
                bool exited = false;
                {
                    std::lock_guard c(it->control->mutex);
                    exited = it->control->exited;
                }
                if (exited && it->thread.get_id() != std::this_thread::get_id()) {
                    ended.push_back(std::move(*it));
                    it = m_threads.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (HeartbeatThread& t : ended)
            t.join();
    }
    ~Graveyard()
    {
        for (HeartbeatThread& t : m_threads)
            t.join();
    }

private:
    std::mutex m_mutex;
    std::vector<HeartbeatThread> m_threads;
};

// A program may end with cameras still open: their heartbeat threads end with it instead of aborting it.
struct HeartbeatSlots {
    std::mutex mutex; // the slots' thread and control (not held while joining)
    HeartbeatThread slot[GEV_MAX_CAMERAS];
    ~HeartbeatSlots()
    {
        for (HeartbeatThread& t : slot) {
            t.requestStop();
            if (t.thread.joinable() && t.thread.get_id() != std::this_thread::get_id())
                t.thread.join();
        }
    }
};

Graveyard g_graveyard; // declared first: destroyed after the slots, whose threads may still be reporting
HeartbeatSlots g_heartbeat;

thread_local std::shared_ptr<HeartbeatControl> t_control;

// Sleeps up to ms; true when the thread is asked to stop.
bool sleepOrStop(HeartbeatControl& hb, uint32_t ms)
{
    std::unique_lock lock(hb.mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    hb.wake.wait_until(lock, deadline, [&] { return hb.stop; });
    return hb.stop;
}

bool stopRequested(HeartbeatControl& hb)
{
    std::lock_guard lock(hb.mutex);
    return hb.stop;
}

// A log line that can end in the application's offline callback. True when the thread was stopped meanwhile: the
// camera may be closed and its row reset or reused, so the thread must leave without touching it.
template <typename... Args> bool reportLoss(HeartbeatControl& hb, uint8_t camNr, uint32_t level, const char* format,
                                            Args... args)
{
    {
        std::lock_guard lock(hb.mutex);
        if (hb.stop)
            return true; // whoever stopped it may be resetting the row right now
        hb.reporting = true;
        hb.wake.notify_all();
    }
    set_error_string(camNr, level, format, args...);
    std::lock_guard lock(hb.mutex);
    hb.reporting = false;
    hb.wake.notify_all();
    return hb.stop;
}

void keepStreamPortOpen(CAMERA_PARAM& cam)
{
    const uint8_t camNr = static_cast<uint8_t>(cam.cam_nr);
    const uint16_t sourcePort = gev::load(cam.stream_source_port);
    const int sock = gev::load(cam.sock_stream);
    if (sourcePort == 0 || sock <= 0)
        return;
    const uint32_t now = GetTickCount();
    if (now - gev::load(cam.last_stream_traversal_tick) < gev::load(cam.traversal_interval_s) * 1000)
        return;
    gev::store(cam.last_stream_traversal_tick, now);
    if (gev::sendTo(sock, kTraversalPacket, sizeof kTraversalPacket, cam.camera_ip, sourcePort) < 0)
        set_error_string(camNr, GEV_LOG_ERROR, "[E] Send to stream channel source port. (%d)\n", getErrorCode());
    else
        set_error_string(camNr, GEV_LOG_DEBUG, "[D] Maintaining port %d open ...\n", sourcePort);
}

void confirmAccess(CAMERA_PARAM& cam, uint32_t ccp)
{
    const uint8_t camNr = static_cast<uint8_t>(cam.cam_nr);
    if ((ccp & 3) == cam.control_mode) {
        gev::store(cam.connection_status, static_cast<uint8_t>(GEV_CONNECTION_OK));
        set_error_string(camNr, GEV_LOG_VERBOSE, "[V] Connection heartbeat confirmed\n");
        return;
    }
    set_error_string(camNr, GEV_LOG_WARNING, "[W] CCP access lost. Access mode reset.\n");
    const uint32_t mode = cam.control_mode;
    if (GEVWriteRegister(camNr, bootstrap::Ccp, 1, &mode) != 0) {
        set_error_string(camNr, GEV_LOG_ERROR, "[E] Can't set mode in ccp register.\n");
        return;
    }
    gev::store(cam.connection_status, static_cast<uint8_t>(GEV_CONNECTION_OK));
    ReconnectStreamChannel(&cam);
    ReconnectMessageChannel(&cam);
}

} // namespace

namespace gev {

bool heartbeatRunning(uint8_t camNr) { return load(row(camNr).heartbeat_running) != 0; }

void wakeHeartbeat(uint8_t camNr)
{
    std::shared_ptr<HeartbeatControl> control;
    {
        std::lock_guard slots(g_heartbeat.mutex);
        control = g_heartbeat.slot[camNr - 1].control;
    }
    if (!control)
        return;
    std::lock_guard lock(control->mutex);
    control->wake.notify_all();
}

} // namespace gev

extern "C" {

void* ThreadHeartbeatFunc(void* record)
{
    CAMERA_PARAM& cam = *static_cast<CAMERA_PARAM*>(record);
    const std::shared_ptr<HeartbeatControl> control = t_control;
    HeartbeatControl& hb = *control;
    const uint8_t camNr = static_cast<uint8_t>(cam.cam_nr);
    {
        std::lock_guard lock(hb.mutex);
        hb.started = true;
        hb.wake.notify_all();
    }
    uint32_t failures = 0;
    while (!stopRequested(hb)) {
        // A slow read that the camera announced keeps the control channel busy, but only for the time it announced:
        // a camera that goes silent after its pending acknowledge misses this heartbeat.
        bool pendingOverdue = false;
        while (gev::load(cam.pending_ack_in_progress)) {
            if (static_cast<int32_t>(GetTickCount() - gev::load(cam.pending_ack_deadline)) > 0) {
                pendingOverdue = true;
                break;
            }
            if (sleepOrStop(hb, kPendingPollMs))
                break;
        }
        if (stopRequested(hb))
            break;
        uint32_t ccp = 0;
        uint32_t status = gev::lib(GEV_STATUS_TIMEOUT);
        if (!pendingOverdue) {
            gev::store(cam.heartbeat_in_progress, 1u);
            status = GEVReadRegister(camNr, bootstrap::Ccp, 1, &ccp);
            gev::store(cam.heartbeat_in_progress, 0u);
        }
        if (status != 0) {
            if (failures == 0) {
                if (reportLoss(hb, camNr, GEV_LOG_WARNING, "[W] CCP lost.\n"))
                    return nullptr;
                gev::store(cam.connection_status, static_cast<uint8_t>(GEV_CONNECTION_TIMEOUT));
            }
            const uint16_t low = gev::low(status);
            if (low == GEV_STATUS_SOCKET_ERROR || low == GEV_STATUS_SEND_ERROR || low == GEV_STATUS_RECEIVE_ERROR)
                ReconnectSocket(&cam);
            if (++failures >= kMaxMissedHeartbeats) {
                gev::store(cam.connection_status, static_cast<uint8_t>(GEV_CONNECTION_ACCESS_DENIED));
                if (reportLoss(hb, camNr, GEV_LOG_ERROR, "[E] CCP connection failure\n"))
                    return nullptr;
                break;
            }
        } else {
            if (failures != 0) {
                set_error_string(camNr, GEV_LOG_INFO, "[I] CCP reconnection.\n");
                failures = 0;
            }
            confirmAccess(cam, ccp);
        }
        keepStreamPortOpen(cam);
        if (sleepOrStop(hb, gev::load(cam.heartbeat_interval)))
            break;
    }
    set_error_string(camNr, GEV_LOG_DEBUG, "[D] Left the hearthbeat loop\n");
    return nullptr;
}

uint32_t LaunchHeartbeat(CAMERA_PARAM* record, void* (*thread_function)(void*))
{
    StopHeartbeat(record, 0); // a thread of an earlier session of this number
    g_graveyard.reap();
    auto control = std::make_shared<HeartbeatControl>();
    void* (*body)(void*) = thread_function ? thread_function : ThreadHeartbeatFunc;
    HeartbeatThread started;
    started.control = control;
    try {
        started.thread = std::thread([control, body, record] {
            t_control = control;
            body(record);
            std::lock_guard lock(control->mutex);
            control->exited = true;
            control->wake.notify_all();
        });
    } catch (const std::system_error&) {
        return gev::lib(GEV_STATUS_CANNOT_START_THREAD);
    }
    {
        std::lock_guard slots(g_heartbeat.mutex);
        g_heartbeat.slot[record->cam_nr - 1] = std::move(started);
    }
    gev::store(record->heartbeat_running, 1u);
    std::unique_lock lock(control->mutex);
    if (!control->wake.wait_for(lock, std::chrono::milliseconds(kStartSyncMs), [&] { return control->started; }))
        set_error_string(static_cast<uint8_t>(record->cam_nr), GEV_LOG_ERROR,
                         "[E] Synchronization with heartbeat thread failed with error %x\n", ETIMEDOUT);
    return 0;
}

uint32_t StopHeartbeat(CAMERA_PARAM* record, uint32_t)
{
    const uint8_t camNr = static_cast<uint8_t>(record->cam_nr);
    HeartbeatThread hb;
    {
        std::lock_guard slots(g_heartbeat.mutex);
        hb = std::move(g_heartbeat.slot[camNr - 1]);
    }
    gev::store(record->heartbeat_running, 0u);
    if (!hb.control)
        return 0;
    set_error_string(camNr, GEV_LOG_DEBUG, "[D] Requesting the heartbeat thread to stop\n");
    hb.requestStop();
    if (!hb.thread.joinable())
        return 0;
    // The heartbeat thread itself (its report reached an offline callback that closes the camera) cannot wait for
    // itself; nor may anyone wait for a report in progress, whose callback may wait for the caller.
    bool ended = false;
    if (hb.thread.get_id() != std::this_thread::get_id()) {
        set_error_string(camNr, GEV_LOG_DEBUG, "[D] Waiting heartbeat thread to terminate\n");
        std::unique_lock lock(hb.control->mutex);
        hb.control->wake.wait(lock, [&] { return hb.control->exited || hb.control->reporting; });
        ended = hb.control->exited;
    }
    if (ended)
        hb.join();
    else
        g_graveyard.add(std::move(hb));
    return 0;
}

uint32_t ReconnectSocket(CAMERA_PARAM* record)
{
    CAMERA_PARAM& cam = *record;
    const uint8_t camNr = static_cast<uint8_t>(cam.cam_nr);
    {
        std::lock_guard lock(gev::transactionMutex(camNr));
        CloseSocket(cam.sock_ctrl);
        cam.sock_ctrl = 0;
        const int sock = CreateSocket(cam.adapter_ip, 0, 0, 0, 0);
        if (sock < 0) {
            set_error_string(camNr, GEV_LOG_ERROR, "[E] Create control port.\n");
            return gev::lib(GEV_STATUS_CANNOT_CREATE_SOCKET);
        }
        cam.sock_ctrl = sock;
        cam.ctrl_port = gev::boundPort(sock);
    }
    set_error_string(camNr, GEV_LOG_INFO, "[I] Control channel port: %d\n", cam.ctrl_port);
    const uint32_t mode = cam.control_mode;
    const uint32_t status = GEVWriteRegister(camNr, bootstrap::Ccp, 1, &mode);
    if (status != 0)
        set_error_string(camNr, GEV_LOG_ERROR, "[E] Can't set mode in ccp register. Error code: %08X\n", status);
    return status;
}

uint32_t ReconnectStreamChannel(CAMERA_PARAM* record)
{
    CAMERA_PARAM& cam = *record;
    const uint8_t camNr = static_cast<uint8_t>(cam.cam_nr);
    const int sock = gev::load(cam.sock_stream);
    if (sock <= 0 || cam.control_mode == GEV_CONTROL_OPEN)
        return 0;
    uint32_t value = 0;
    if (GEVReadRegister(camNr, bootstrap::Scda0, 1, &value) == 0 && value == 0) {
        const uint32_t dest = cam.stream_dest_ip != 0 ? cam.stream_dest_ip : cam.adapter_ip;
        const uint32_t host = ntohl(dest);
        if (GEVWriteRegister(camNr, bootstrap::Scda0, 1, &host) == 0) {
            in_addr a{dest};
            char text[INET_ADDRSTRLEN];
            set_error_string(camNr, GEV_LOG_INFO, "[I] Set stream channel address: %s\n",
                             inet_ntop(AF_INET, &a, text, sizeof text));
        }
    }
    if (GEVReadRegister(camNr, bootstrap::Scp0, 1, &value) == 0 && value == 0) {
        const uint32_t port = cam.stream_port;
        if (GEVWriteRegister(camNr, bootstrap::Scp0, 1, &port) == 0)
            set_error_string(camNr, GEV_LOG_INFO, "[I] Set stream channel port: %d\n", cam.stream_port);
    }
    uint32_t cap = 0;
    if (GEVReadRegister(camNr, bootstrap::GvspCapability, 1, &cap) != 0) {
        gev::store(cam.stream_source_port, uint16_t{0});
        return 0;
    }
    if ((cap & bootstrap::GvspCapSourcePort) == 0) {
        set_error_string(camNr, GEV_LOG_INFO, "[I] Firewall Traversal not supported (capabilities = %x)\n", cap);
        return 0;
    }
    uint32_t sourcePort = 0;
    if (GEVReadRegister(camNr, bootstrap::Scsp0, 1, &sourcePort) != 0)
        return 0;
    gev::store(cam.stream_source_port, static_cast<uint16_t>(sourcePort));
    set_error_string(camNr, GEV_LOG_INFO, "[I] Stream channel source port: %d\n", static_cast<int>(sourcePort & 0xFFFF));
    if ((sourcePort & 0xFFFF) != 0) {
        gev::sendTo(sock, kTraversalPacket, sizeof kTraversalPacket, cam.camera_ip, static_cast<uint16_t>(sourcePort));
        gev::store(cam.last_stream_traversal_tick, GetTickCount());
    }
    return 0;
}

GEV_API uint32_t GEVSetHeartbeatRate(uint8_t cam_nr, uint32_t ms)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    const uint32_t timeout = ms < kMinHeartbeatTimeout ? kMinHeartbeatTimeout : ms;
    const uint32_t status = GEVWriteRegister(cam_nr, bootstrap::HeartbeatTimeout, 1, &timeout);
    if (status == 0) {
        gev::store(gev::row(cam_nr).heartbeat_interval, timeout / 3);
        gev::wakeHeartbeat(cam_nr);
    }
    return status;
}

GEV_API uint32_t GEVGetHeartbeatRate(uint8_t cam_nr, uint32_t* ms)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (ms == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    return GEVReadRegister(cam_nr, bootstrap::HeartbeatTimeout, 1, ms);
}

GEV_API uint32_t GEVDisableHeartbeat(uint8_t cam_nr)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    CAMERA_PARAM& cam = gev::row(cam_nr);
    uint32_t config = 0;
    uint32_t status = GEVReadRegister(cam_nr, bootstrap::GvcpConfiguration, 1, &config);
    if (status == 0) {
        config |= bootstrap::GvcpConfigHeartbeatDisable;
        status = GEVWriteRegister(cam_nr, bootstrap::GvcpConfiguration, 1, &config);
    }
    if (status == 0 && cam.control_mode != GEV_CONTROL_OPEN && gev::heartbeatRunning(cam_nr))
        StopHeartbeat(&cam, 0);
    return status;
}

GEV_API uint32_t GEVSetTraversingFirewallsInterval(uint8_t cam_nr, uint32_t seconds)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    gev::store(gev::row(cam_nr).traversal_interval_s, seconds);
    return 0;
}

} // extern "C"
