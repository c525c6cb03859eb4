// The host's running, broadcast-capable IPv4 adapters: one record per address, so that a camera on the subnet of
// an adapter's secondary address is found and reached like one on its primary address.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevCamera.h"

#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

uint32_t addressOf(const sockaddr* a)
{
    return a != nullptr && a->sa_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr : 0;
}

void readMac(const char* name, uint8_t* mac)
{
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return;
    ifreq req{};
    strncpy(req.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(sock, SIOCGIFHWADDR, &req) == 0)
        memcpy(mac, req.ifr_hwaddr.sa_data, 6);
    close(sock);
}

} // namespace

extern "C" GEV_API uint32_t GEVEnumerateAdapters(ADAPTER_LIST* list)
{
    if (list == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    list->count = 0;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0)
        return gev::lib(0xC018u); // STATUS_CANNOT_GET_ADAPTER_INFO
    const unsigned wanted = IFF_UP | IFF_RUNNING | IFF_BROADCAST;
    for (const ifaddrs* it = all; it != nullptr && list->count < GEV_MAX_ADAPTERS; it = it->ifa_next) {
        const uint32_t ip = addressOf(it->ifa_addr);
        if (ip == 0 || it->ifa_name == nullptr || (it->ifa_flags & wanted) != wanted)
            continue;
        ADAPTER_INFO& out = list->adapter[list->count];
        out = ADAPTER_INFO{};
        out.ip = ip;
        out.mask = addressOf(it->ifa_netmask);
        strncpy(out.name, it->ifa_name, sizeof out.name - 1);
        readMac(it->ifa_name, out.mac);
        ++list->count;
    }
    freeifaddrs(all);
    return 0;
}
