// Enumeration of the attached USB3 cameras into device records. A camera keeps its serial index while its path is
// unchanged, and its model name is read once (again only while it is unknown).
#include <cstdio>
#include <cstring>

#include "DeviceInstance/Usb3Device/ZvU3vApi.h"
#include "DeviceInstance/Usb3Device/ZvUsb3Device.h"
#include "DeviceInstance/Usb3Device/ZvUsb3EnumHelper.h"
#include "DeviceInstance/Usb3Device/ZvUsbManager.h"

// Path to serial index; entries are never erased here, so a camera keeps its index across
// enumerations while its path stays the same, and each new path takes the next counter value.
std::map<std::string, uint32_t> ZvUsb3Device::g_serialNumberMap;
uint32_t ZvUsb3Device::g_serialNumberIndex = 0;
std::map<std::string, std::string> ZvUsb3Device::g_modelNameMap;

namespace {
template <size_t N> void copyText(char (&out)[N], const std::string& text)
{
    std::snprintf(out, N, "%s", text.c_str());
}
} // namespace

void ZvUsb3Device::enumDevice(std::deque<ZV_DEVICE_INFO>& list)
{
    // Held for the whole scan so concurrent enumerations do not interleave on the static maps and
    // the shared enum helper.
    std::lock_guard<std::mutex> lock(g_connectedGuidSetMtx);
    ZvUsbManager* manager = ZV_U3V_GetManager();
    if (!manager)
        return;
    const auto count = static_cast<uint16_t>(manager->DeviceCount());
    for (uint16_t index = 0; index < count; ++index) {
        const char* id = manager->GetDeviceIDForIndex(index);
        if (!id)
            continue;
        const std::string path = id;
        ZV_DEVICE_INFO info{};
        ZV_USB3_DEVICE_INFO& usb = info.SpecialInfo.stUsb3Info;
        copyText(usb.chVendorName, "ORVEX");
        usb.nDeviceIndex = index;
        std::snprintf(usb.chDeviceGUID, sizeof usb.chDeviceGUID, "%s", path.c_str());

        // operator[] creates an empty entry for a new path, and the reference lets getModelName
        // write the name straight into the map.
        std::string& model = g_modelNameMap[path];
        bool busy = false; // held by another program: listed as not accessible
        // On the first sighting of a path it assigns the index (the third new path gets serial 2)
        // and reads the name. A cached name with the unknown marker is read again. A known name
        // skips opening the camera, and busy is then asked of the manager unless this process
        // holds the camera itself.
        if (!g_serialNumberMap.count(path)) {
            g_serialNumberMap[path] = g_serialNumberIndex++;
            model.clear();
            ZvUsb3EnumHelper::instance().getModelName(path, model, &busy);
        } else if (model.empty() || model.find("UnknowName") != std::string::npos) {
            ZvUsb3EnumHelper::instance().getModelName(path, model, &busy);
        } else if (!g_connectedGuidSet.count(path)) {
            busy = manager->InUseElsewhere(path.c_str());
        }
        std::snprintf(info.chModelName, sizeof info.chModelName, "%s", model.c_str());
        copyText(info.chManufacturerName, "ORVEX");
        std::snprintf(info.chSerialNumber, sizeof info.chSerialNumber, "%u", g_serialNumberMap[path]);
        info.nTLayerType = ZV_TLAYER_USB3;
        // A camera this process has connected, or one another program holds, is listed as not
        // accessible.
        info.nAccessStatus = g_connectedGuidSet.count(path) || busy ? ZV_ACCESS_STATUS_NOACCESS
                                                                     : ZV_ACCESS_STATUS_AVAILABLE;
        list.push_back(info);
    }
}
