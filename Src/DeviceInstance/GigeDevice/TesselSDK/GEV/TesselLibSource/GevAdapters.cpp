// The host's running, broadcast-capable IPv4 adapters.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevCamera.h"

#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

uint32_t addressOf(const ifreq& req)
{
    return reinterpret_cast<const sockaddr_in*>(&req.ifr_addr)->sin_addr.s_addr;
}

// Fills one adapter record; false when the interface is not usable for discovery.
bool probeInterface(int sock, const char* name, ADAPTER_INFO& out)
{
    ifreq req{};
    strncpy(req.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(sock, SIOCGIFADDR, &req) != 0 || addressOf(req) == 0)
        return false;
    const uint32_t ip = addressOf(req);
    if (ioctl(sock, SIOCGIFFLAGS, &req) != 0)
        return false;
    const short wanted = IFF_UP | IFF_RUNNING | IFF_BROADCAST;
    if ((req.ifr_flags & wanted) != wanted)
        return false;
    out = ADAPTER_INFO{};
    out.ip = ip;
    strncpy(out.name, name, sizeof out.name - 1);
    if (ioctl(sock, SIOCGIFNETMASK, &req) == 0)
        out.mask = addressOf(req);
    if (ioctl(sock, SIOCGIFHWADDR, &req) == 0)
        memcpy(out.mac, req.ifr_hwaddr.sa_data, 6);
    return true;
}

} // namespace

extern "C" GEV_API uint32_t GEVEnumerateAdapters(ADAPTER_LIST* list)
{
    if (list == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    list->count = 0;
    uint32_t status = 0;
    struct if_nameindex* names = if_nameindex();
    if (names == nullptr)
        return 0;
    for (struct if_nameindex* it = names; it->if_index != 0 && it->if_name != nullptr; ++it) {
        if (list->count >= GEV_MAX_ADAPTERS)
            break;
        const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (sock < 0) {
            status = gev::lib(GEV_STATUS_CANNOT_CREATE_SOCKET);
            continue;
        }
        if (probeInterface(sock, it->if_name, list->adapter[list->count]))
            ++list->count;
        close(sock);
    }
    if_freenameindex(names);
    return status;
}
