/*
 * Passes packet-resend and filter-driver calls for a camera number straight to the host library
 * and returns its status unchanged.
 */
#include "DeviceInstance/GigeDevice/GigeStreamHooks.h"

#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GEVLib.h"

namespace gigehooks {

uint32_t getPacketResend(uint8_t camNr, uint8_t* on)
{
    return GEVGetPacketResend(camNr, on);
}

uint32_t setPacketResend(uint8_t camNr, uint8_t on)
{
    return GEVSetPacketResend(camNr, on);
}

// The library has no filter driver on this platform, so this reports
// GEV_STATUS_CANNOT_OPEN_DRIVER.
uint32_t initFilterDriver(uint8_t camNr)
{
    return GEVInitFilterDriver(camNr);
}

uint32_t closeFilterDriver(uint8_t camNr)
{
    return GEVCloseFilterDriver(camNr);
}

} // namespace gigehooks
