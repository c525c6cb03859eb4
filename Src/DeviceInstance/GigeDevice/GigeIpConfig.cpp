// Moving a camera to another address (FORCEIP) and storing its IP configuration.
#include "DeviceInstance/GigeDevice/GigeDevice.h"

#include <arpa/inet.h>

#include <thread>

#include <spdlog/spdlog.h>

#include "DeviceInstance/GigeDevice/GigeCameraTable.h"
#include "DeviceInstance/GigeDevice/GigeStatus.h"

namespace {
// With kReconnectPause, connectDeviceForIpConfig waits at most 10 × 300 ms = 3 s for the camera to
// answer at its new address before giving up.
constexpr int kReconnectAttempts = 10;
constexpr auto kReconnectPause = std::chrono::milliseconds(300);
// setIpConfig's LLA branch writes the four bytes of kLinkLocalOnly, as they stand, to this
// register through writeMemory.
constexpr uint32_t kIpConfigRegister = 0x0014;
constexpr unsigned char kLinkLocalOnly[4] = {0x00, 0x00, 0x00, 0x04};

// Only the low 16 bits of a host-library status carry the result, so 0x12340000 counts as success.
bool failed(uint32_t gevStatus)
{
    return (gevStatus & 0xFFFFu) != 0;
}
} // namespace

// Takes the addresses in host order, so the first octet is the top byte. For example, 0x7F000001
// (first octet 127) and 0xE0000001 (first octet 224) are both rejected. A gateway of 0 passes.
bool GigeDevice::isNetConfigValid(uint32_t ip, uint32_t mask, uint32_t gateway)
{
    const uint32_t firstOctet = ip >> 24;
    if (ip == 0 || ip == 0xFFFFFFFFu || firstOctet < 1 || firstOctet > 223 || firstOctet == 127) {
        spdlog::error("func:{}, nIp:0x{:x}", __func__, ip);
        return false;
    }
    if (gateway == 0xFFFFFFFFu) {
        spdlog::error("func:{}, nGateWay:0x{:x}", __func__, gateway);
        return false;
    }
    const uint32_t hostBits = ~mask;
    // A mask passes only if its host bits form one run of low ones. For 0xFFFFFF00, hostBits is
    // 0xFF and 0xFF & 0x100 is 0, so it passes. For 0xFF00FF00, 0x00FF00FF & 0x00FF0100 is not 0,
    // so it is rejected.
    if (mask == 0 || mask == 0xFFFFFFFFu || (hostBits & (hostBits + 1)) != 0) {
        spdlog::error("func:{}, nSubNetMask:0x{:x}", __func__, mask);
        return false;
    }
    return true;
}

uint32_t GigeDevice::gigeForceIp(uint32_t ip, uint32_t mask, uint32_t gateway)
{
    if (!isNetConfigValid(ip, mask, gateway)) {
        spdlog::error("func:{}, isNetConfigValid()=false", __func__);
        return ZV_E_PARAMETER;
    }
    // Sent from the adapter the camera was found on: a broadcast from "any" adapter leaves by the default route
    // only, if there is one, and never reaches a camera on another adapter.
    const ZV_GIGE_DEVICE_INFO& gige = getDevInfo()->SpecialInfo.stGigEInfo;
    // The arguments arrive in host order and are sent in network order. The stored adapter IP was
    // turned to host order by toDeviceInfo, so it is converted back here.
    const uint32_t status =
        GEVForceIp(htonl(ip), htonl(mask), htonl(gateway), gige.chMacAddress, htonl(gige.nAdapterIp));
    if (failed(status))
        spdlog::error("func:{}, GEVForceIp error:0x{:04x}!", __func__, status & 0xFFFFu);
    return loc_transformToZvError(status);
}

uint32_t GigeDevice::connectDeviceForIpConfig(uint32_t ip, uint32_t mask, uint32_t gateway)
{
    const ZV_GIGE_DEVICE_INFO& gige = getDevInfo()->SpecialInfo.stGigEInfo;
    // Unlike gigeForceIp, the addresses are passed unconverted, because setIpConfig hands them
    // over already in network order.
    uint32_t status = GEVForceIp(ip, mask, gateway, gige.chMacAddress, htonl(gige.nAdapterIp));
    if (failed(status)) {
        spdlog::error("func:{}, GEVForceIp error:0x{:04x}!", __func__, status & 0xFFFFu);
        return loc_transformToZvError(status);
    }
    CONNECTION connection{};
    if (!createConnectionInfo(connection))
        return ZV_E_UNKNOWN;
    // The connection is pointed at the address just forced, kept in network order as received.
    connection.IP_VADUze = ip;
    uint8_t id = 0;
    // The id reserved here becomes m_cameraId on success. If every attempt fails, it is returned
    // to GigeCameraTable.
    if (const uint32_t ret = assignCameraId(id); ret != ZV_OK)
        return ret;
    // The pause comes before each GEVInit, to give the camera time to take the new address. status
    // keeps the last failure for the log and the return value.
    for (int i = 0; i < kReconnectAttempts; ++i) {
        std::this_thread::sleep_for(kReconnectPause);
        status = GEVInit(id, &connection, loc_ctrl_channel_cb, 0, GEV_CONTROL_EXCLUSIVE);
        if (!failed(status)) {
            m_connection = connection;
            m_cameraId = id;
            m_isConnected = true;
            return ZV_OK;
        }
    }
    spdlog::error("func:{}, GEVInit error:0x{:04x}", __func__, status & 0xFFFFu);
    GigeCameraTable::instance().giveBack(id);
    return loc_transformToZvError(status);
}

uint32_t GigeDevice::setIpConfig(_ZV_IP_CFG_TYPE_ type, uint32_t ip, uint32_t mask, uint32_t gateway)
{
    if (!m_isAcquisitionStopped) {
        spdlog::error("func:{}, m_isAcquisitionStopped={}", __func__, m_isAcquisitionStopped.load());
        return ZV_E_STATE;
    }
    if (!isNetConfigValid(ip, mask, gateway)) {
        spdlog::error("func:{}, isNetConfigValid()=false", __func__);
        return ZV_E_PARAMETER;
    }
    const ZV_GIGE_DEVICE_INFO& gige = getDevInfo()->SpecialInfo.stGigEInfo;
    if ((gige.nAdapterIp & gige.nAdapterSubNetMask) != (ip & gige.nAdapterSubNetMask)) {
        spdlog::error("func:{}, localNet != devNet, not same subnet", __func__);
        return ZV_E_GIGE_SUBNET;
    }
    uint32_t ret = ZV_E_UNKNOWN;
    // Without an open connection, the camera is moved and connected here, then disconnected at the
    // end. An existing connection is used as it is and left open.
    const bool openedHere = !m_isConnected;
    if (openedHere) {
        ret = connectDeviceForIpConfig(htonl(ip), htonl(mask), htonl(gateway));
        if (ret != ZV_OK)
            return ret;
    }
    // Any other type writes nothing. The result is then ZV_OK from connecting here, or
    // ZV_E_UNKNOWN on an existing connection.
    if (type == ZV_IP_CFG_PERSISTENT || type == ZV_IP_CFG_DHCP) {
        // The host library takes these addresses in host order.
        const uint32_t status = GEVSetNetConfig(m_cameraId, type == ZV_IP_CFG_DHCP, ip, mask, gateway);
        ret = ZV_OK;
        if (failed(status)) {
            spdlog::error("func:{}, GEVSetNetConfig error:0x{:04x}", __func__, status & 0xFFFFu);
            ret = ZV_E_UNKNOWN;
        }
    } else if (type == ZV_IP_CFG_LLA) {
        ret = writeMemory(kLinkLocalOnly, kIpConfigRegister, sizeof kLinkLocalOnly, ZV_PORT_DEVICE);
    }
    if (openedHere)
        disconnectDevice();
    return ret;
}
