#pragma once
// A GigE Vision camera behind the device base. Enumeration, connection and register access over the GigE Vision
// host library are not built yet: until they are, enumeration finds nothing and every transport operation answers
// ZV_E_SUPPORT.

#include <cstdint>
#include <deque>

#include "Api/ZvCamApi.h"
#include "DeviceInstance/DeviceBase.h"

class GigeDevice : public DeviceBase {
public:
    GigeDevice() = default;
    ~GigeDevice() override;

    // Appends one record per camera discovered on all adapters within timeoutMs.
    static void enumDevice(std::deque<ZV_DEVICE_INFO>& list, uint16_t timeoutMs);

    uint32_t connectDevice(_ZV_ACCESS_MODE_ mode) override;
    uint32_t disconnectDevice() override;
    uint32_t startGrabbing(FeatureBase* feature) override;
    uint32_t stopGrabbing() override;
    uint32_t readMemory(void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_ port) override;
    uint32_t writeMemory(const void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_ port) override;

    uint32_t gigeForceIp(uint32_t ip, uint32_t mask, uint32_t gateway);
    uint32_t setIpConfig(_ZV_IP_CFG_TYPE_ type, uint32_t ip, uint32_t mask, uint32_t gateway);
    uint32_t setHeartbeatTimeout(uint32_t ms);
    uint32_t setFilterDriver(bool enable);
    uint32_t getFilterDriver(bool* enabled);
    uint32_t setPacketResend(bool enable, uint8_t percent, uint16_t timeoutMs);
    uint32_t getPacketResend(bool* enable, uint8_t* percent, uint16_t* timeoutMs);
};
