// Discovery per adapter and over all adapters, and the device check by a CCP read.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevAck.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevCamera.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevDiscoveryRecord.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"
#include "DeviceInstance/GigeDevice/Wire/Discovery.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace zv::gige;

extern "C" {
// Whole progress time base while GEVDiscovery spans several adapters. It is 0 otherwise, and then
// GEVDiscoveryAdapter uses its own timeout.
uint32_t discovery_timeout = 0;
// Tick at which the current discovery began; the elapsed time and progress given to the callback
// count from it.
uint32_t tick_start = 0;
}

namespace {

constexpr uint32_t kDefaultTimeout = 2000;
constexpr uint32_t kStepMs = 100;
constexpr uint32_t kCheckTimeout = 200;
constexpr uint32_t kBroadcast = 0xFFFFFFFF;

uint32_t elapsedSince(uint32_t start)
{
    // The unsigned difference is read as signed and its absolute value taken, so a tick wrap still
    // gives the small true gap; e.g. start 0xFFFFFFF0 and now 0x10 gives 32.
    const int32_t d = static_cast<int32_t>(GetTickCount() - start);
    return static_cast<uint32_t>(d < 0 ? -d : d);
}

double progressOf(uint32_t elapsed, uint32_t timeBase)
{
    // Percentage of timeBase, clamped at 100; e.g. 1500 ms of 2000 gives 75, and 2500 ms gives
    // 100.
    const double p = static_cast<double>(elapsed) / (static_cast<double>(timeBase) / 100.0);
    return p > 100.0 ? 100.0 : p;
}

// Duplicates are matched on both device and adapter address, so the same device heard through
// another adapter is a separate entry.
bool alreadyListed(const DISCOVERY_LIST& list, uint32_t ip, uint32_t adapterIp)
{
    for (int i = 0; i < list.count; ++i)
        if (list.device[i].ip == ip && list.device[i].adapter_ip == adapterIp)
            return true;
    return false;
}

// With broadcast acknowledges allowed the answers may come to the broadcast address, which a socket bound to the
// adapter's address never sees: a second socket on any address and the same port receives them. It is bound
// before the command goes out, so that no early answer is lost.
int broadcastListener(int sock)
{
    // Same port as the main socket, with reuse and broadcast set; the main socket is also created
    // with reuse in this mode, which lets both bind.
    return CreateSocket(INADDR_ANY, gev::boundPort(sock), 1, 1, 0);
}

struct Run {
    DISCOVERY_LIST* list;
    const ADAPTER_INFO* adapter;
    GEV_DISCOVERY_CALLBACK callback;
    uint32_t timeBase;
    bool allowBroadcastAck;
    // Set to the last nonzero acknowledge status or receive error; 0 when the run was clean.
    uint32_t result = 0;
};

// Handles one received datagram; false when the list is full.
bool takeAnswer(Run& run, const uint8_t* data, size_t size, uint32_t sender)
{
    DISCOVERY_DEVICE record;
    uint16_t ackStatus = 0;
    const auto kind = gev::discoveryRecord(data, size, sender, record, ackStatus);
    // Datagrams that are not discovery acknowledges are skipped without touching the list.
    if (kind == gev::DiscoveryAckKind::Other)
        return true;
    const ADAPTER_INFO& a = *run.adapter;
    if (kind == gev::DiscoveryAckKind::Complete) {
        // Returning false stops collection once GEV_MAX_DEVICES records are held.
        if (run.list != nullptr && run.list->count >= GEV_MAX_DEVICES)
            return false;
        if (!run.allowBroadcastAck && (record.ip & record.mask) != (a.ip & a.mask))
            return true;
        if (run.list != nullptr && alreadyListed(*run.list, record.ip, a.ip))
            return true;
    } else if (run.list != nullptr && run.list->count >= GEV_MAX_DEVICES) {
        return false;
    }
    record.adapter_ip = a.ip;
    record.adapter_mask = a.mask;
    memcpy(record.adapter_name, a.name, sizeof record.adapter_name);
    // Terminated explicitly in case the adapter name fills the whole buffer.
    record.adapter_name[sizeof record.adapter_name - 1] = '\0';
    memcpy(record.adapter_mac, a.mac, sizeof record.adapter_mac);
    // A nonzero acknowledge status becomes the run's result, but the device record is still kept.
    if (ackStatus != 0) {
        printf("[W] Discovery acknowledge with status 0x%04X from %08X. Adapter: %s\n", ackStatus, sender, a.name);
        run.result = ackStatus;
    }
    // With a list, records go only into it; the callback receives devices only when list is null,
    // though it always gets progress calls.
    if (run.list != nullptr)
        run.list->device[run.list->count++] = record;
    else if (run.callback != nullptr) {
        const uint32_t elapsed = elapsedSince(tick_start);
        run.callback(progressOf(elapsed, run.timeBase), &record, elapsed, run.timeBase);
    }
    return true;
}

// Waits up to ms for input on one of the sockets (listener may be -1): the readable one, 0 on time-out, -1 on error.
int waitEither(int sock, int listener, uint32_t ms)
{
    pollfd fds[2] = {{sock, POLLIN, 0}, {listener, POLLIN, 0}};
    // With listener -1 only the first entry is polled.
    const int r = poll(fds, listener >= 0 ? 2 : 1, static_cast<int>(ms));
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (r == 0)
        return 0;
    // When both sockets are readable the main one is read first; the listener is served on the
    // next step.
    return (fds[0].revents & POLLIN) ? sock : ((listener >= 0 && (fds[1].revents & POLLIN)) ? listener : -1);
}

void collectAnswers(Run& run, int sock, int listener, uint32_t timeout)
{
    const uint32_t start = GetTickCount();
    uint8_t buffer[kDiscoveryAckSize];
    const ADAPTER_INFO& a = *run.adapter;
    for (;;) {
        // Waiting in 100 ms steps lets the callback report progress about ten times a second even
        // when nothing arrives.
        const int ready = waitEither(sock, listener, kStepMs);
        if (ready < 0) {
            printf("[E] Socket error receive discovery acknowledge. Adapter: %s, Ip: %08X\n", a.name, a.ip);
            run.result = gev::lib(GEV_STATUS_SOCKET_ERROR);
            return;
        }
        if (ready > 0) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const long n = recvfrom(ready, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) {
                printf("[E] Receive discovery acknowledge failed. Adapter: %s, Ip: %08X\n", a.name, a.ip);
                run.result = gev::lib(GEV_STATUS_RECEIVE_ERROR);
                return;
            }
            if (!takeAnswer(run, buffer, static_cast<size_t>(n), from.sin_addr.s_addr))
                return;
        }
        const uint32_t elapsed = elapsedSince(tick_start);
        if (run.callback != nullptr)
            run.callback(progressOf(elapsed, run.timeBase), nullptr, elapsed, run.timeBase);
        // The per-adapter timeout counts from this function's start, while the progress reported
        // to the callback counts from tick_start.
        if (elapsedSince(start) >= timeout)
            return;
    }
}

} // namespace

extern "C" {

uint32_t check_device(uint32_t adapter_ip, uint32_t device_ip, uint16_t port, uint32_t* ccp, uint32_t timeout_ms)
{
    // port 0 binds any free port.
    const int sock = CreateSocket(adapter_ip, port, 0, 0, 0);
    if (sock < 0)
        return gev::lib(GEV_STATUS_CANNOT_CREATE_SOCKET);
    uint32_t status = gev::lib(GEV_STATUS_TIMEOUT);
    uint32_t wait = timeout_ms;
    // Up to three tries with a doubling wait, each with its own request id; e.g. 200 ms gives
    // waits of 200, 400 and 800 ms, 1400 ms at most.
    for (uint16_t id = 1; id <= 3; ++id, wait *= 2) {
        uint8_t cmd[kGvcpHeaderSize + 4];
        const uint32_t address = bootstrap::Ccp;
        const size_t size = packReadRegCmd(cmd, id, std::span<const uint32_t>(&address, 1));
        if (gev::sendTo(sock, cmd, size, device_ip, kGvcpPort) != static_cast<long>(size)) {
            status = gev::lib(GEV_STATUS_SEND_ERROR);
            break;
        }
        const int ready = gev::waitReadable(sock, wait);
        if (ready < 0) {
            status = gev::lib(GEV_STATUS_SOCKET_ERROR);
            break;
        }
        // Only a time-out leads to another try; any received datagram ends the loop with a status.
        if (ready == 0)
            continue;
        uint8_t ack[kGvcpHeaderSize + 4];
        const long n = recv(sock, ack, sizeof ack, 0);
        if (n < 0) {
            status = gev::lib(GEV_STATUS_RECEIVE_ERROR);
            break;
        }
        const gev::AckMatch m = gev::matchAck(ack, static_cast<size_t>(n), id, gvcp::ReadRegAck);
        if (m.kind == gev::AckKind::Failed)
            status = m.status;
        else if (m.kind == gev::AckKind::Complete && m.payloadSize >= 4) {
            *ccp = getU32(m.payload);
            status = 0;
        } else
            status = gev::lib(GEV_STATUS_INVALID_ACK);
        break;
    }
    CloseSocket(sock);
    return status;
}

GEV_API uint32_t GEVCheckDeviceStatus(uint32_t adapter_ip, uint32_t adapter_mask, uint32_t device_ip,
                                      uint8_t* status, uint32_t timeout_ms, uint16_t port)
{
    // Always returns 0; the outcome goes to *status, and with no status pointer nothing is done.
    if (status == nullptr)
        return 0;
    // A device outside the adapter's subnet is not queried at all.
    if (((adapter_ip ^ device_ip) & adapter_mask) != 0) {
        *status = GEV_DEVICE_OTHER_SUBNET;
        return 0;
    }
    uint32_t ccp = 0;
    const uint32_t result = check_device(adapter_ip, device_ip, port, &ccp, timeout_ms);
    // An access-denied answer means another host holds exclusive access.
    if (gev::low(result) == GEV_STATUS_ACCESS_DENIED)
        *status = GEV_DEVICE_EXCLUSIVE;
    else if (result != 0)
        *status = GEV_DEVICE_UNKNOWN;
    else if (ccp & bootstrap::CcpExclusive)
        *status = GEV_DEVICE_EXCLUSIVE;
    else if (ccp & bootstrap::CcpControl)
        *status = GEV_DEVICE_CONTROLLED;
    else
        *status = GEV_DEVICE_AVAILABLE;
    return 0;
}

GEV_API uint32_t GEVDiscoveryAdapter(DISCOVERY_LIST* list, const ADAPTER_INFO* adapter,
                                     GEV_DISCOVERY_CALLBACK callback, uint32_t timeout_ms,
                                     uint8_t allow_broadcast_ack, uint16_t port)
{
    if (adapter == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    if (list != nullptr)
        list->count = 0;
    const uint32_t timeout = timeout_ms == 0 ? kDefaultTimeout : timeout_ms;
    // When GEVDiscovery has set discovery_timeout, its start tick and whole time base are kept;
    // only a standalone call starts its own.
    uint32_t timeBase = discovery_timeout;
    if (timeBase == 0) {
        tick_start = GetTickCount();
        timeBase = timeout;
    }
    const int sock = CreateSocket(adapter->ip, port, 1, allow_broadcast_ack ? 1 : 0, 0);
    const int listener = sock >= 0 && allow_broadcast_ack ? broadcastListener(sock) : -1;
    if (sock < 0 || (allow_broadcast_ack && listener < 0)) {
        printf("[E] Create socket failed. Adapter: %s, Ip: %08X\n", adapter->name, adapter->ip);
        CloseSocket(sock);
        return gev::lib(GEV_STATUS_CANNOT_CREATE_SOCKET);
    }
    uint8_t cmd[kGvcpHeaderSize];
    // The request id is always 1.
    const size_t size = packDiscoveryCmd(cmd, 1, allow_broadcast_ack != 0);
    if (gev::sendTo(sock, cmd, size, kBroadcast, kGvcpPort) != static_cast<long>(size)) {
        printf("[E] Send discovery command failed. Adapter: %s, Ip: %08X\n", adapter->name, adapter->ip);
        CloseSocket(sock);
        CloseSocket(listener);
        return gev::lib(GEV_STATUS_SEND_ERROR);
    }
    Run run{list, adapter, callback, timeBase, allow_broadcast_ack != 0};
    collectAnswers(run, sock, listener, timeout);
    CloseSocket(sock);
    CloseSocket(listener);
    // Each found device then gets a CCP status check with up to three tries starting at 200 ms, so
    // this phase can take up to 1400 ms per device.
    if (list != nullptr) {
        for (int i = 0; i < list->count; ++i)
            GEVCheckDeviceStatus(adapter->ip, adapter->mask, list->device[i].ip, &list->device[i].status,
                                 kCheckTimeout, port);
        gev::sortDiscoveryList(list->device, list->count);
    }
    return run.result;
}

GEV_API uint32_t GEVDiscovery(DISCOVERY_LIST* list, GEV_DISCOVERY_CALLBACK callback, uint32_t timeout_ms,
                              uint8_t allow_broadcast_ack, uint16_t port)
{
    ADAPTER_LIST adapters;
    // The caller's list is cleared even if enumeration failed. With no adapters the enumeration
    // status is returned, which is 0 when enumeration worked but found none.
    const uint32_t enumStatus = GEVEnumerateAdapters(&adapters);
    if (list != nullptr)
        list->count = 0;
    if (adapters.count == 0)
        return enumStatus;
    const uint32_t timeout = timeout_ms == 0 ? kDefaultTimeout : timeout_ms;
    // Progress spans all adapters; e.g. 3 adapters and 2000 ms give a 6000 ms time base.
    discovery_timeout = timeout * adapters.count;
    tick_start = GetTickCount();
    uint32_t result = 0;
    // Scratch list that each adapter run fills; its entries are then appended to the caller's
    // list.
    auto found = std::make_unique<DISCOVERY_LIST>();
    for (int i = 0; i < adapters.count; ++i) {
        const uint32_t status = GEVDiscoveryAdapter(list != nullptr ? found.get() : nullptr, &adapters.adapter[i],
                                                    callback, timeout_ms, allow_broadcast_ack, port);
        // Reported, but the cameras of every other adapter (and those this one heard) are kept.
        if (status != 0)
            result = status;
        if (list == nullptr)
            continue;
        // The merged list holds at most 255 records; later ones are dropped.
        const int room = GEV_MAX_DEVICES - list->count;
        // take is never negative because list->count never exceeds GEV_MAX_DEVICES.
        const int take = std::min<int>(room, found->count);
        memcpy(&list->device[list->count], found->device, sizeof(DISCOVERY_DEVICE) * static_cast<size_t>(take));
        list->count = static_cast<uint8_t>(list->count + take);
    }
    // Reset so that a later standalone GEVDiscoveryAdapter call uses its own time base.
    discovery_timeout = 0;
    // The merged list is sorted again, since each adapter's part was sorted only within itself.
    if (list != nullptr)
        gev::sortDiscoveryList(list->device, list->count);
    return result;
}

} // extern "C"
