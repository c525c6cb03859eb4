/*
 * Reads the usbfs memory limit, from a file named in the environment or else the kernel parameter,
 * and sizes transfers so that all of them fit this camera's share.
 */
#include "DeviceInstance/Usb3Device/Stream/UsbfsMemory.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "DeviceInstance/Usb3Device/Wire/UsbStream.h"

namespace zv::usb3 {

UsbfsLimit readUsbfsLimit()
{
    UsbfsLimit limit;
    const char* over = std::getenv(kUsbfsMemoryPathEnv);
    limit.path = over && *over ? over : kUsbfsMemoryPath;
    std::ifstream in(limit.path);
    long long mb = -1;
    // A missing file, unparsable text or a negative value keeps the 16 MB default with read false.
    if (in >> mb && mb >= 0) {
        limit.megabytes = static_cast<unsigned>(std::min<long long>(mb, 1 << 20));
        limit.read = true;
    }
    return limit;
}

int fitTransferUnits(int wanted, int transfers, unsigned limitMb)
{
    wanted = std::max(wanted, 1);
    if (limitMb == 0 || transfers < 1)
        return wanted;
    const size_t share = static_cast<size_t>(limitMb) * 1048576 / kUsbfsShareDivisor;
    // Example: 16 MB gives a 4 MiB share, so 4 transfers get 4194304 / (4 * 4096) = 256 units,
    // then capped at wanted.
    const size_t units = share / (static_cast<size_t>(transfers) * stream::BlockSize);
    return static_cast<int>(std::clamp<size_t>(units, 1, static_cast<size_t>(wanted)));
}

} // namespace zv::usb3
