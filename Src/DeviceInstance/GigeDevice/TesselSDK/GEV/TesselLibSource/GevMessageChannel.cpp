// The message channel: set-up per camera and the one thread that receives the events of all cameras.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevMessage.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevSessionInternal.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"
#include "DeviceInstance/GigeDevice/Wire/Gvcp.h"

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace zv::gige;

extern "C" {
// Zero means no shared message socket; the code tests it with <= 0, so a negative value also
// counts as none.
int sock_msg = 0;
std::thread hThreadMessageChannel;
// Nonzero asks the message thread to leave its loop; it is polled at least once per kSelectMs.
uint32_t KillMessageChannel = 0;
}

namespace {

// Each wait for a datagram lasts at most 100 ms, so both the kill flag and the keep-alive schedule
// are checked at least that often.
constexpr uint32_t kSelectMs = 100;
constexpr uint8_t kDummy[4] = {'d', 'm', 'm', 'y'};

// Guards starting and stopping the thread and the shared socket.
std::mutex g_threadMutex;

// A program may end with cameras still open: the shared thread ends with it instead of aborting it.
struct MessageThreadAtExit {
    // hThreadMessageChannel is defined earlier in this file, so it is destroyed after this object;
    // the join therefore runs while the thread object still exists, and a joinable std::thread is
    // never destroyed (which would call std::terminate).
    ~MessageThreadAtExit()
    {
        gev::store(KillMessageChannel, 1u);
        if (hThreadMessageChannel.joinable())
            hThreadMessageChannel.join();
    }
} g_messageThreadAtExit;

// The open camera with a message channel that has this address, 0 when none.
uint8_t cameraFrom(uint32_t ip)
{
    // Camera numbers run from 1 to GEV_MAX_CAMERAS and the first matching camera wins. The caller
    // must hold rowsMutex.
    for (uint8_t n = 1; n <= GEV_MAX_CAMERAS; ++n)
        if (gev::isOpen(n) && gev::load(pshared_area->msg_available[n - 1]) &&
            gev::load(pshared_area->camera_ip[n - 1]) == ip)
            return n;
    return 0;
}

void keepMessagePortsOpen(int sock)
{
    // rowsMutex is held for the whole pass, so no camera row can be reset while its source port
    // and tick are read and written.
    std::lock_guard rows(gev::rowsMutex());
    const uint32_t now = GetTickCount();
    for (uint8_t n = 1; n <= GEV_MAX_CAMERAS; ++n) {
        if (!gev::isOpen(n) || !gev::load(pshared_area->msg_available[n - 1]))
            continue;
        CAMERA_PARAM& cam = gev::row(n);
        const uint16_t port = gev::load(cam.msg_source_port);
        // Unsigned arithmetic keeps the test correct across a tick wrap. With traversal_interval_s
        // 30, a dummy goes out once now - last reaches 30000 ms. A camera without a source port
        // (0) is never pinged.
        if (port == 0 || now - gev::load(cam.last_msg_traversal_tick) < gev::load(cam.traversal_interval_s) * 1000)
            continue;
        gev::sendTo(sock, kDummy, sizeof kDummy, gev::load(pshared_area->camera_ip[n - 1]), port);
        gev::store(cam.last_msg_traversal_tick, now);
    }
}

void printEvent(uint8_t camNr, const gev::ParsedMessage& m)
{
    const char* acked = m.ackRequired ? " (ack)" : "";
    const uint16_t id = m.param.event_id;
    // Trigger and device-specific events get their own formats; the device-specific line also
    // prints the raw id and request id. Every other id goes through eventText.
    if (id == 0x0002)
        printf("[I] Message Channel Device %d ->%s trigger event\n", camNr, acked);
    else if (id >= 0x9000)
        printf("[I] Message Channel Device %d -> %s device-specific event: 0x%04X, req_Id: %d\n", camNr, acked, id,
               m.requestId);
    else
        printf("[I] Message Channel Device %d -> %s %s\n", camNr, acked, gev::eventText(id));
}

// Handles one datagram; false ends the thread.
bool handleDatagram(int sock, const uint8_t* data, size_t size, const sockaddr_in& from)
{
    uint8_t camNr = 0;
    {
        // The lock covers only the camera lookup and is released before parsing and before any
        // callback runs.
        std::lock_guard rows(gev::rowsMutex());
        camNr = cameraFrom(from.sin_addr.s_addr);
    }
    // Datagrams from unknown senders, or shorter than a header, are dropped silently.
    if (camNr == 0 || size < kGvcpHeaderSize)
        return true;
    const gev::ParsedMessage m = gev::parseMessage(data, size);
    if (m.kind == gev::MessageKind::NotEvent) {
        // A stray datagram (a firewall probe, another protocol) says nothing about the other cameras' events.
        set_error_string(camNr, GEV_LOG_DEBUG, "[D] GEV_STATUS_NO_MSG\n");
        return true;
    }
    if (m.kind != gev::MessageKind::Event)
        return true;
    // A camera whose acknowledge got lost sends the same message again: acknowledged again, delivered once.
    static uint16_t lastRequestId[GEV_MAX_CAMERAS + 1] = {}; // the message thread's own
    // Request id 0 never counts as a repeat. Example: acked id 5, then id 5 again: the second copy
    // is acknowledged but not delivered. Id 6 would be delivered.
    const bool repeated = m.ackRequired && m.requestId != 0 && lastRequestId[camNr] == m.requestId;
    if (m.ackRequired)
        lastRequestId[camNr] = m.requestId;
    // The acknowledge goes out before any callback runs, so a slow callback cannot delay it.
    if (m.ackRequired) {
        uint8_t ack[kGvcpHeaderSize];
        const size_t n = gev::packMessageAck(ack, sizeof ack, m);
        if (sendto(sock, ack, n, 0, reinterpret_cast<const sockaddr*>(&from), sizeof from) != static_cast<long>(n)) {
            // The camera sends the event again; the channel stays for the other cameras.
            set_error_string(camNr, GEV_LOG_WARNING, "[W] Message channel: acknowledge not sent, error %d\n",
                             getErrorCode());
        }
    }
    if (repeated)
        return true;
    // The callback is loaded once per datagram, so every event in the datagram goes to the same
    // handler. A null callback falls back to printing.
    const GEV_MESSAGE_CALLBACK cb = gev::load(pshared_area->msg_cb[camNr]);
    for (size_t i = 0; i < m.eventCount; ++i) {
        // Each event is delivered on its own: a copy with param replaced lets printEvent read the
        // current event through m.param.
        gev::ParsedMessage one = m;
        one.param = m.events[i];
        if (cb != nullptr)
            cb(camNr, one.param);
        else
            printEvent(camNr, one);
    }
    return true;
}

} // namespace

extern "C" {

void* ThreadMessageChannel(void*)
{
    // The socket is read once at thread start; startMessageThread and stopMessageThreadIfUnused
    // keep it open for the thread's lifetime.
    const int sock = gev::load(sock_msg);
    uint8_t buffer[kGvcpMaxDatagram];
    while (!gev::load(KillMessageChannel)) {
        keepMessagePortsOpen(sock);
        const int ready = gev::waitReadable(sock, kSelectMs);
        // A wait error ends the thread; a timeout (0) just loops back to check the kill flag and
        // the keep-alives.
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // A datagram larger than the buffer is truncated by recvfrom; a receive error is skipped
        // without ending the thread.
        const long n = recvfrom(sock, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            continue;
        if (!handleDatagram(sock, buffer, static_cast<size_t>(n), from)) {
            gev::store(KillMessageChannel, 1u);
            break;
        }
    }
    return nullptr;
}

GEV_API uint32_t GEVSetMessageChannelCallback(uint8_t cam_nr, GEV_MESSAGE_CALLBACK callback)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (!gev::load(pshared_area->msg_available[cam_nr - 1]))
        return gev::lib(GEV_STATUS_NOT_SUPPORTED);
    // A null callback switches this camera back to printEvent output.
    gev::store(pshared_area->msg_cb[cam_nr], callback);
    return 0;
}

uint32_t ReconnectMessageChannel(CAMERA_PARAM* record)
{
    // A monitoring (open) session never sets up a message channel, so there is nothing to
    // reconnect.
    if (record->control_mode == GEV_CONTROL_OPEN)
        return 0;
    // reconnect=true makes setupMessageChannel log register failures that it keeps quiet during
    // GEVInit.
    return gev::setupMessageChannel(static_cast<uint8_t>(record->cam_nr), true);
}

} // extern "C"

namespace gev {

bool startMessageThread(uint16_t port)
{
    std::lock_guard lock(g_threadMutex);
    // One socket serves every camera. It is created by the first caller, so later cameras'
    // requested ports are ignored. msg_port records the port actually bound.
    if (load(sock_msg) <= 0) {
        const int sock = CreateSocket(INADDR_ANY, port, 0, 0, 0);
        if (sock < 0)
            return false;
        store(sock_msg, sock);
        store(pshared_area->msg_port, boundPort(sock));
    }
    if (hThreadMessageChannel.joinable() && load(KillMessageChannel)) {
        // The thread ended itself after a bad message: start it again.
        hThreadMessageChannel.join();
    }
    if (!hThreadMessageChannel.joinable()) {
        // The flag must be cleared before the new thread starts, or the thread would exit on its
        // first check.
        store(KillMessageChannel, 0u);
        try {
            // std::thread's constructor throws std::system_error when a thread cannot be created;
            // that is reported as false.
            hThreadMessageChannel = std::thread(ThreadMessageChannel, nullptr);
        } catch (const std::system_error&) {
            return false;
        }
    }
    return true;
}

void stopMessageThreadIfUnused()
{
    std::lock_guard lock(g_threadMutex);
    // Any open camera with control (not GEV_CONTROL_OPEN) keeps the thread and socket alive.
    for (uint8_t n = 1; n <= GEV_MAX_CAMERAS; ++n)
        if (isOpen(n) && row(n).control_mode != GEV_CONTROL_OPEN)
            return;
    store(KillMessageChannel, 1u);
    // The thread is joined before the socket is closed, so it never waits on a closed descriptor.
    if (hThreadMessageChannel.joinable())
        hThreadMessageChannel.join();
    if (load(sock_msg) > 0)
        CloseSocket(sock_msg);
    store(sock_msg, 0);
    store(pshared_area->msg_port, uint16_t{0});
}

uint32_t setupMessageChannel(uint8_t camNr, bool reconnect)
{
    CAMERA_PARAM& cam = row(camNr);
    uint32_t channels = 0;
    uint32_t status = GEVReadRegister(camNr, bootstrap::NumberOfMessageChannels, 1, &channels);
    if (status != 0) {
        // During GEVInit the failure is returned silently and rollBack prints the failure line.
        if (reconnect)
            set_error_string(camNr, GEV_LOG_ERROR, "[E] Can't read register number of message channel.\n");
        return status;
    }
    uint32_t cap = 0;
    // If the capability register cannot be read, the channel is still accepted; it is refused only
    // when the read succeeds and both EVENT bits are clear.
    if (channels != 0 && GEVReadRegister(camNr, bootstrap::GvcpCapability, 1, &cap) == 0 &&
        (cap & (bootstrap::CapEvent | bootstrap::CapEventData)) == 0) {
        set_error_string(camNr, GEV_LOG_WARNING,
                         "[W]  Message channel is available, but EVENT or EVENTDATA commands not enabled in the GVCP "
                         "Capability register.\n");
        channels = 0;
    }
    if (channels == 0) {
        set_error_string(camNr, GEV_LOG_INFO, "[I] Message channel is not available.\n");
        store(pshared_area->msg_available[camNr - 1], uint8_t{0});
        return 0;
    }
    set_error_string(camNr, GEV_LOG_INFO, "[I] Message channel is available.\n");
    // The adapter address is written into MCDA after ntohl.
    const uint32_t adapter = ntohl(cam.adapter_ip);
    if (GEVWriteRegister(camNr, bootstrap::Mcda, 1, &adapter) != 0)
        set_error_string(camNr, GEV_LOG_WARNING, "[W] Can't write to GevMCDA register to set message channel ip address.\n");
    if (load(sock_msg) <= 0)
        set_error_string(camNr, GEV_LOG_INFO, "[I] Open message channel port.\n");
    // Failing to open the port is not an error for the caller: the camera stays open without
    // events, because msg_available is not set to 1.
    if (!startMessageThread(cam.msg_port_wanted)) {
        set_error_string(camNr, GEV_LOG_WARNING, "[W] Can't open message channel port.\n");
        return 0;
    }
    const uint32_t port = load(pshared_area->msg_port);
    if (port == 0)
        set_error_string(camNr, GEV_LOG_WARNING, "[W] Can't get message channel port\n");
    // The port is written even when it reads back as 0; only a failed write stops the setup.
    status = GEVWriteRegister(camNr, bootstrap::Mcp, 1, &port);
    if (status != 0) {
        if (reconnect)
            set_error_string(camNr, GEV_LOG_ERROR, "[E] Can't set message channel port.\n");
        return status;
    }
    set_error_string(camNr, GEV_LOG_INFO, "[I] Message channel port: %d\n", static_cast<int>(port));
    uint32_t mcCap = 0, sourcePort = 0;
    // The source port is learned only if the device advertises it; otherwise msg_source_port stays
    // 0 and keepMessagePortsOpen skips this camera.
    if (GEVReadRegister(camNr, bootstrap::MessageChannelCapability, 1, &mcCap) == 0 &&
        (mcCap & bootstrap::McCapSourcePort) && GEVReadRegister(camNr, bootstrap::Mcsp, 1, &sourcePort) == 0) {
        store(cam.msg_source_port, static_cast<uint16_t>(sourcePort));
        set_error_string(camNr, GEV_LOG_INFO, "[I] Message channel source port: %d\n", static_cast<int>(sourcePort & 0xFFFF));
        if (sendTo(load(sock_msg), kDummy, sizeof kDummy, cam.camera_ip, static_cast<uint16_t>(sourcePort)) < 0)
            set_error_string(camNr, GEV_LOG_ERROR, "[E] Send to message channel source port. (%d)\n", getErrorCode());
        // Backdating the tick by one interval makes the next keepMessagePortsOpen pass due
        // immediately.
        store(cam.last_msg_traversal_tick, GetTickCount() - load(cam.traversal_interval_s) * 1000);
    }
    // Set last, so cameraFrom and keepMessagePortsOpen see the camera only after its channel is
    // fully configured.
    store(pshared_area->msg_available[camNr - 1], uint8_t{1});
    return 0;
}

} // namespace gev
