// Discovery of GigE cameras on every adapter, as device information records.
#include "DeviceInstance/GigeDevice/GigeDevice.h"

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <mutex>

#include <spdlog/spdlog.h>

namespace {

std::mutex g_disMutex; // one discovery at a time

// Copies a NUL-terminated field of at most n bytes into a destination of m bytes.
template <size_t N, size_t M> void copyText(char (&dst)[M], const char (&src)[N])
{
    static_assert(M > 1);
    const size_t len = strnlen(src, N < M - 1 ? N : M - 1);
    std::memcpy(dst, src, len);
    dst[len] = '\0';
}

} // namespace

uint32_t GigeDevice::accessStatusOf(uint8_t deviceStatus)
{
    switch (deviceStatus) {
    case GEV_DEVICE_AVAILABLE:
        return ZV_ACCESS_STATUS_AVAILABLE;
    case GEV_DEVICE_CONTROLLED:
        return ZV_ACCESS_STATUS_READONLY;
    case GEV_DEVICE_EXCLUSIVE:
        return ZV_ACCESS_STATUS_NOACCESS;
    default:
        return ZV_ACCESS_STATUS_UNKNOWN;
    }
}

ZV_DEVICE_INFO GigeDevice::toDeviceInfo(const DISCOVERY_DEVICE& found)
{
    ZV_DEVICE_INFO info{};
    info.nTLayerType = ZV_TLAYER_GIGE;
    copyText(info.chModelName, found.model);
    copyText(info.chDeviceVersion, found.version);
    copyText(info.chManufacturerName, found.manufacturer);
    copyText(info.chSerialNumber, found.serial_number);
    copyText(info.chUserDefinedName, found.user_name);
    ZV_GIGE_DEVICE_INFO& gige = info.SpecialInfo.stGigEInfo;
    gige.nCurrentIp = ntohl(found.ip);
    gige.nCurrentSubNetMask = ntohl(found.mask);
    gige.nDefaultGateWay = ntohl(found.gateway);
    gige.nAdapterIp = ntohl(found.adapter_ip);
    gige.nAdapterSubNetMask = ntohl(found.adapter_mask);
    std::memcpy(gige.chMacAddress, found.mac_high, 2);
    std::memcpy(gige.chMacAddress + 2, found.mac_low, 4);
    copyText(gige.chAdapterName, found.adapter_name);
    std::memcpy(gige.chAdapterMacAddress, found.adapter_mac, 6);
    info.nAccessStatus = accessStatusOf(found.status);
    return info;
}

void GigeDevice::enumDevice(std::deque<ZV_DEVICE_INFO>& list, uint16_t timeoutMs)
{
    std::lock_guard<std::mutex> lock(g_disMutex);
    auto found = std::make_unique<DISCOVERY_LIST>();
    const uint32_t status = GEVDiscovery(found.get(), nullptr, timeoutMs, 1, 0);
    // An adapter that could not send, or a camera that answered with an error, hides none of the others.
    if ((status & 0xFFFFu) != 0)
        spdlog::warn("func:{} GEVDiscovery error: 0x{:04x}; keeping the {} camera(s) that answered.", __func__,
                     status & 0xFFFFu, found->count);
    for (unsigned i = 0; i < found->count && i < GEV_MAX_DEVICES; ++i)
        list.push_back(toDeviceInfo(found->device[i]));
}
