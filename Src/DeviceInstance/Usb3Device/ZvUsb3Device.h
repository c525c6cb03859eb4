#pragma once
// A USB3 camera behind the device base. The USB transport, its register protocol and stream assembly are not built
// yet: until they are, enumeration finds nothing and every transport operation answers ZV_E_SUPPORT.

#include <cstdint>
#include <deque>

#include "Api/ZvCamApi.h"
#include "DeviceInstance/DeviceBase.h"

class ZvUsb3Device : public DeviceBase {
public:
    ZvUsb3Device() = default;
    ~ZvUsb3Device() override;

    // Appends one record per attached camera.
    static void enumDevice(std::deque<ZV_DEVICE_INFO>& list);

    uint32_t connectDevice(_ZV_ACCESS_MODE_ mode) override;
    uint32_t disconnectDevice() override;
    uint32_t startGrabbing(FeatureBase* feature) override;
    uint32_t stopGrabbing() override;
    uint32_t readMemory(void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_ port) override;
    uint32_t writeMemory(const void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_ port) override;
};
