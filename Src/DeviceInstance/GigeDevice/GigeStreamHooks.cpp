#include "DeviceInstance/GigeDevice/GigeStreamHooks.h"

#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GEVLib.h"

// Weak: resolved by the host library's stream receiver when it is linked in.
extern "C" {
__attribute__((weak)) uint32_t GEVGetPacketResend(uint8_t cam_nr, uint8_t* on);
__attribute__((weak)) uint32_t GEVSetPacketResend(uint8_t cam_nr, uint8_t on);
__attribute__((weak)) uint32_t GEVInitFilterDriver(uint8_t cam_nr);
__attribute__((weak)) uint32_t GEVCloseFilterDriver(uint8_t cam_nr);
}

namespace gigehooks {

uint32_t getPacketResend(uint8_t camNr, uint8_t* on)
{
    if (GEVGetPacketResend != nullptr)
        return GEVGetPacketResend(camNr, on);
    *on = 0;
    return GEV_LIB_STATUS(GEV_STATUS_NOT_SUPPORTED);
}

uint32_t setPacketResend(uint8_t camNr, uint8_t on)
{
    if (GEVSetPacketResend != nullptr)
        return GEVSetPacketResend(camNr, on);
    return GEV_LIB_STATUS(GEV_STATUS_NOT_SUPPORTED);
}

uint32_t initFilterDriver(uint8_t camNr)
{
    if (GEVInitFilterDriver != nullptr)
        return GEVInitFilterDriver(camNr);
    return GEV_LIB_STATUS(GEV_STATUS_CANNOT_OPEN_DRIVER);
}

uint32_t closeFilterDriver(uint8_t camNr)
{
    if (GEVCloseFilterDriver != nullptr)
        return GEVCloseFilterDriver(camNr);
    return 0;
}

} // namespace gigehooks
