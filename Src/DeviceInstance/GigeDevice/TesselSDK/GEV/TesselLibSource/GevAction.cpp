// ACTION commands to an open camera or, without one, from an adapter.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevAck.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevCamera.h"

#include "DeviceInstance/GigeDevice/Wire/Gvcp.h"

#include <sys/socket.h>
#include <sys/time.h>

using namespace zv::gige;

extern "C" {
// Shared counter for action request ids used when no camera record is involved. nextActionId reads
// and advances it under its own mutex, so concurrent adapter-level calls get distinct ids.
uint32_t req_id_action = 1;
}

namespace {

constexpr uint32_t kBroadcast = 0xFFFFFFFF;
// Ack wait used on the adapter path, where no camera record supplies one; the scheduling delay in
// ms is added on top.
constexpr uint32_t kNoCameraWaitMs = 200;
// Caps how many acknowledges that do not match the request exchange will skip. A steady stream of
// stray acks therefore ends in a time-out instead of an endless wait.
constexpr unsigned kMaxForeignAcks = 64;

// Wall-clock nanoseconds since the epoch from gettimeofday, so only microsecond resolution; e.g. 5
// s and 250 us gives 5000250000.
uint64_t nowNs()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000000000ull + static_cast<uint64_t>(tv.tv_usec) * 1000ull;
}

uint16_t nextActionId()
{
    static std::mutex m;
    std::lock_guard lock(m);
    // Counter values outside 1..65535 restart at 1, and 65535 wraps to 1, so 0 is never handed
    // out; e.g. a counter of 65535 yields 65535 and leaves 1 behind.
    const uint32_t id = req_id_action == 0 || req_id_action > 0xFFFF ? 1 : req_id_action;
    req_id_action = id == 0xFFFF ? 1 : id + 1;
    return static_cast<uint16_t>(id);
}

// Sends the command and waits for its acknowledge.
uint32_t exchange(uint8_t camNr, int sock, const uint8_t* cmd, size_t size, uint16_t id, uint32_t dest,
                  bool broadcast, uint32_t waitMs)
{
    // SO_BROADCAST is switched on only around the single send and off again right after, so the
    // socket is left in unicast mode whatever the outcome.
    const int on = 1, off = 0;
    if (broadcast)
        setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const long sent = gev::sendTo(sock, cmd, size, broadcast ? kBroadcast : dest, kGvcpPort);
    if (broadcast)
        setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &off, sizeof off);
    if (sent != static_cast<long>(size)) {
        set_error_string(camNr, GEV_LOG_WARNING, "[W] Failed to send %d bytes action request (%d only), error %d\n",
                         static_cast<int>(size), static_cast<int>(sent), getErrorCode());
        return gev::lib(GEV_STATUS_SEND_ERROR);
    }
    // Each pass waits the full waitMs again, so when ignored acks keep arriving the worst case is
    // kMaxForeignAcks times waitMs before the final time-out.
    for (unsigned foreign = 0; foreign < kMaxForeignAcks; ++foreign) {
        const int ready = gev::waitReadable(sock, waitMs);
        if (ready < 0)
            return gev::lib(GEV_STATUS_SOCKET_ERROR);
        if (ready == 0)
            return gev::lib(GEV_STATUS_TIMEOUT);
        uint8_t ack[kGvcpMaxDatagram];
        const long n = recv(sock, ack, sizeof ack, 0);
        if (n < 0)
            return gev::lib(GEV_STATUS_RECEIVE_ERROR);
        // Ignored acks are skipped and the loop waits again. A Failed ack returns the device's
        // status code unchanged, not wrapped by gev::lib. Complete returns 0, and any other kind
        // becomes an invalid-ack status.
        const gev::AckMatch m = gev::matchAck(ack, static_cast<size_t>(n), id, gvcp::ActionAck);
        switch (m.kind) {
        case gev::AckKind::Ignored:
            set_error_string(camNr, GEV_LOG_DEBUG, "[D] Ignoring ack for unexpected id %x\n",
                             n >= 8 ? getU16(ack + 6) : 0);
            continue;
        case gev::AckKind::Failed:
            set_error_string(camNr, GEV_LOG_DEBUG, "[D] Received reply to Action command with code %x\n", m.status);
            return m.status;
        case gev::AckKind::Complete:
            return 0;
        default:
            return gev::lib(GEV_STATUS_INVALID_ACK);
        }
    }
    // Reached only after kMaxForeignAcks acknowledges in a row were ignored.
    return gev::lib(GEV_STATUS_TIMEOUT);
}

size_t buildAction(uint8_t* cmd, uint16_t id, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                   std::optional<uint64_t> time, bool broadcast)
{
    ActionRequest a{deviceKey, groupKey, groupMask, time};
    // The caller's buffer is always header plus 20 bytes; packActionCmd gets a span of exactly
    // that size and returns the length actually used, which is what exchange sends.
    return packActionCmd(std::span<uint8_t>(cmd, kGvcpHeaderSize + 20), id, a, true, broadcast);
}

uint32_t actionToCamera(uint8_t camNr, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                        std::optional<uint64_t> time, uint32_t delayMs, bool broadcast)
{
    if (!gev::isOpen(camNr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    CAMERA_PARAM& cam = gev::row(camNr);
    // connection_status is read atomically because other threads update it while the camera is
    // open.
    if (gev::load(cam.connection_status) == GEV_CONNECTION_ACCESS_DENIED)
        return gev::lib(GEV_STATUS_ACCESS_DENIED);
    // Bit 0x1 of action_flags is required for any action, and bit 0x2 as well when a scheduled
    // time is given; otherwise nothing is sent.
    if ((cam.action_flags & 0x1) == 0 || (time && (cam.action_flags & 0x2) == 0))
        return gev::lib(GEV_STATUS_NOT_SUPPORTED);
    uint32_t status;
    {
        // Holding the camera's transaction mutex keeps this exchange from interleaving with other
        // control transactions on sock_ctrl, and nextRequestId requires it.
        std::lock_guard lock(gev::transactionMutex(camNr));
        uint8_t cmd[kGvcpHeaderSize + 20];
        const uint16_t id = gev::nextRequestId(cam);
        const size_t size = buildAction(cmd, id, deviceKey, groupKey, groupMask, time, broadcast);
        // The ack wait is the camera's own plus the scheduling delay; e.g. a 500 ms ack wait and a
        // 2000 ms schedule give 2500 ms.
        status = exchange(camNr, cam.sock_ctrl, cmd, size, id, cam.camera_ip, broadcast, gev::ackWaitMs(cam) + delayMs);
    }
    set_error_string(camNr, GEV_LOG_VERBOSE, "[V] GEVSetActionCommand over\n");
    return status;
}

} // namespace

extern "C" {

GEV_API uint32_t GEVSetActionCommand(uint8_t cam_nr, uint32_t device_key, uint32_t group_key, uint32_t group_mask,
                                     uint32_t time_s)
{
    // time_s 0 means no time field, so the action is executed at once.
    std::optional<uint64_t> time;
    if (time_s != 0) {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        // The scheduled time is whole seconds in ns with the current microseconds dropped; e.g.
        // now 100.7 s and time_s 3 gives 103000000000.
        time = (static_cast<uint64_t>(tv.tv_sec) + time_s) * 1000000000ull;
    }
    // This entry point never broadcasts.
    return actionToCamera(cam_nr, device_key, group_key, group_mask, time, time_s * 1000, false);
}

GEV_API uint32_t GEVSetActionCommandEx(uint8_t cam_nr, uint32_t device_key, uint32_t group_key, uint32_t group_mask,
                                       uint64_t time_ns, uint8_t broadcast)
{
    std::optional<uint64_t> time;
    // time_ns is relative: the absolute time sent is now plus time_ns, and 0 means immediate.
    if (time_ns != 0)
        time = nowNs() + time_ns;
    // The wait extension is time_ns in whole milliseconds; e.g. 1500000 ns adds 1 ms.
    return actionToCamera(cam_nr, device_key, group_key, group_mask, time, static_cast<uint32_t>(time_ns / 1000000),
                          broadcast != 0);
}

GEV_API uint32_t GEVSetActionCommandIp(uint32_t adapter_ip, uint32_t destination_ip, uint32_t device_key,
                                       uint32_t group_key, uint32_t group_mask, uint64_t time_ns, uint8_t broadcast)
{
    // A fresh socket is bound to the adapter address on any port, so the acknowledge returns to
    // it; it is closed after the exchange whatever its result.
    const int sock = CreateSocket(adapter_ip, 0, 0, 0, 0);
    if (sock < 0)
        return gev::lib(GEV_STATUS_CANNOT_CREATE_SOCKET);
    std::optional<uint64_t> time;
    if (time_ns != 0)
        time = nowNs() + time_ns;
    uint8_t cmd[kGvcpHeaderSize + 20];
    const uint16_t id = nextActionId();
    const size_t size = buildAction(cmd, id, device_key, group_key, group_mask, time, broadcast != 0);
    // Camera number 0 lies outside 1..GEV_MAX_CAMERAS, so set_error_string drops every log message
    // from this path.
    const uint32_t status = exchange(0, sock, cmd, size, id, destination_ip, broadcast != 0,
                                     kNoCameraWaitMs + static_cast<uint32_t>(time_ns / 1000000));
    CloseSocket(sock);
    return status;
}

} // extern "C"
