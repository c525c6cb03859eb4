// FORCEIP and the persistent IP configuration of an open camera.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevCamera.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"
#include "DeviceInstance/GigeDevice/Wire/Discovery.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>

using namespace zv::gige;

namespace {
// Each attempt resends the command and waits up to kForceIpWaitMs, so an unanswered FORCEIP gives
// up after about three seconds.
constexpr int kForceIpAttempts = 3;
constexpr uint32_t kForceIpWaitMs = 1000;
constexpr uint32_t kBroadcast = 0xFFFFFFFF;

// Returns 0 only for a header-sized FORCEIP_ACK whose source is ip; otherwise it returns the
// status of the last attempt. A send failure, or a poll error other than EINTR, ends the loop at
// once.
uint32_t awaitForceIpAck(int sock, int listener, const uint8_t* cmd, size_t size, uint32_t ip)
{
    uint32_t result = gev::lib(GEV_STATUS_TIMEOUT);
    for (int attempt = 0; attempt < kForceIpAttempts; ++attempt) {
        if (gev::sendTo(sock, cmd, size, kBroadcast, kGvcpPort) != static_cast<long>(size))
            return gev::lib(GEV_STATUS_SEND_ERROR);
        pollfd fds[2] = {{sock, POLLIN, 0}, {listener, POLLIN, 0}};
        // A negative listener (CreateSocket failed) is left out of the poll, so only sock is
        // watched.
        const int ready = poll(fds, listener >= 0 ? 2 : 1, static_cast<int>(kForceIpWaitMs));
        if (ready < 0 && errno != EINTR) {
            printf("[E] FORCEIP select produced an error %d\n", getErrorCode());
            return gev::lib(GEV_STATUS_SOCKET_ERROR);
        }
        // A timeout and an EINTR both count as a failed attempt and lead to a resend.
        if (ready <= 0) {
            printf("[W] FORCEIP select timed out\n");
            result = gev::lib(GEV_STATUS_TIMEOUT);
            continue;
        }
        // When both sockets are readable, sock is read first; the listener's datagram stays queued
        // for a later attempt.
        const int from_sock = (fds[0].revents & POLLIN) ? sock : listener;
        uint8_t ack[kGvcpHeaderSize];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const long n = recvfrom(from_sock, ack, sizeof ack, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            result = gev::lib(GEV_STATUS_RECEIVE_ERROR);
            continue;
        }
        // A reply with another code or from another address marks the attempt invalid, and the
        // loop resends.
        if (n == static_cast<long>(kGvcpHeaderSize) && getU16(ack + 2) == gvcp::ForceIpAck &&
            from.sin_addr.s_addr == ip)
            return 0;
        result = gev::lib(GEV_STATUS_INVALID_ACK);
    }
    return result;
}

} // namespace


extern "C" {

uint32_t ForceIp(int sock, uint32_t ip, uint32_t mask, uint32_t gateway, const uint8_t mac[6])
{
    ForceIpRequest r;
    for (int i = 0; i < 6; ++i)
        r.mac[i] = mac[i];
    // The caller's addresses are in network order and go out unchanged.
    r.ip = ntohl(ip);
    r.subnetMask = ntohl(mask);
    r.gateway = ntohl(gateway);
    uint8_t cmd[kForceIpCmdSize];
    const size_t size = packForceIpCmd(cmd, 1, r);
    // With ip 0 the command is broadcast once, and success only means that all bytes were sent; no
    // acknowledge is awaited.
    if (ip == 0)
        return gev::sendTo(sock, cmd, size, kBroadcast, kGvcpPort) == static_cast<long>(size)
                   ? 0
                   : gev::lib(GEV_STATUS_SEND_ERROR);
    // A camera moved to another subnet may answer by broadcast, which a socket bound to the adapter's address
    // never sees: as discovery does, a second socket on any address and the same port listens for it.
    const int listener = CreateSocket(INADDR_ANY, gev::boundPort(sock), 1, 1, 0);
    const uint32_t result = awaitForceIpAck(sock, listener, cmd, size, ip);
    // The listener is closed whatever the result, so repeated calls do not keep its port bound.
    CloseSocket(listener);
    return result;
}

GEV_API uint32_t GEVForceIp(uint32_t ip, uint32_t mask, uint32_t gateway, const uint8_t mac[6], uint32_t adapter_ip)
{
    if (mac == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    const int sock = CreateSocket(adapter_ip, 0, 1, 1, 0); // shares its port with the broadcast listener
    if (sock < 0)
        return gev::lib(GEV_STATUS_CANNOT_CREATE_SOCKET);
    const uint32_t status = ForceIp(sock, ip, mask, gateway, mac);
    CloseSocket(sock);
    return status;
}

GEV_API uint32_t GEVSetNetConfig(uint8_t cam_nr, uint8_t dhcp, uint32_t ip, uint32_t mask, uint32_t gateway)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    uint32_t config = 0;
    const uint32_t status = GEVReadRegister(cam_nr, bootstrap::CurrentIpConfig, 1, &config);
    if (status != 0)
        return status;
    // Both mode bits are cleared first, so dhcp 0 with ip 0 writes nothing and leaves the register
    // as it was.
    config &= ~(bootstrap::IpConfigPersistent | bootstrap::IpConfigDhcp);
    uint32_t result = 0;
    if (dhcp) {
        config |= bootstrap::IpConfigDhcp;
        result = GEVWriteRegister(cam_nr, bootstrap::CurrentIpConfig, 1, &config);
    }
    // The persistent bit is added to a config that may already hold the DHCP bit, so dhcp and ip
    // together end with both bits set; the chain stops at the first failed write.
    if (result == 0 && ip != 0) {
        config |= bootstrap::IpConfigPersistent;
        if ((result = GEVWriteRegister(cam_nr, bootstrap::CurrentIpConfig, 1, &config)) == 0 &&
            (result = GEVWriteRegister(cam_nr, bootstrap::PersistentIp, 1, &ip)) == 0 &&
            (result = GEVWriteRegister(cam_nr, bootstrap::PersistentSubnetMask, 1, &mask)) == 0)
            result = GEVWriteRegister(cam_nr, bootstrap::PersistentGateway, 1, &gateway);
    }
    // The flag is set whenever a change was attempted, even when one of the writes failed.
    if (dhcp || ip != 0)
        gev::row(cam_nr).net_config_changed = 1;
    return result;
}

GEV_API uint32_t GEVGetNetConfig(uint8_t cam_nr, uint8_t* dhcp, uint32_t* ip, uint32_t* mask, uint32_t* gateway)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (dhcp == nullptr || ip == nullptr || mask == nullptr || gateway == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    uint32_t config = 0;
    uint32_t status = GEVReadRegister(cam_nr, bootstrap::CurrentIpConfig, 1, &config);
    if (status != 0)
        return status;
    *dhcp = (config & bootstrap::IpConfigDhcp) ? 1 : 0;
    *ip = *mask = *gateway = 0;
    // Without the persistent bit, the persistent registers are not read and ip, mask and gateway
    // stay 0.
    if ((config & bootstrap::IpConfigPersistent) == 0)
        return 0;
    if ((status = GEVReadRegister(cam_nr, bootstrap::PersistentIp, 1, ip)) == 0 &&
        (status = GEVReadRegister(cam_nr, bootstrap::PersistentSubnetMask, 1, mask)) == 0)
        status = GEVReadRegister(cam_nr, bootstrap::PersistentGateway, 1, gateway);
    return status;
}

} // extern "C"
