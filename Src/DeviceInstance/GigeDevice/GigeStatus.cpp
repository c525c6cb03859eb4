/*
 * Converts host-library statuses into the library's ZV status codes and into printable names, and
 * turns message-channel event identifiers into text. Every status function looks only at the low
 * 16 bits, because library failures carry 0xFFFF in the upper half while camera statuses arrive
 * zero-extended. gigeStatusName goes through loc_get_error_str with a fixed 64-byte buffer.
 */
#include "DeviceInstance/GigeDevice/GigeStatus.h"

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "zvcam/ZvCamApi.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GEVLib.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStatusNames.h"

uint32_t loc_transformToZvError(uint32_t gevStatus)
{
    // With the mask, GEV_LIB_STATUS(GEV_STATUS_TIMEOUT) = 0xFFFFC008 becomes 0xC008 and maps to
    // ZV_E_GIGE_TIMEOUT, the same as a zero-extended 0x0000C008.
    switch (gevStatus & 0xFFFFu) {
    case GEV_STATUS_SUCCESS:
        return ZV_OK;
    case GEV_STATUS_NOT_IMPLEMENTED:
        return ZV_E_GIGE_NOT_IMPLEMENTED;
    case GEV_STATUS_INVALID_ADDRESS:
        return ZV_E_GIGE_INVALID_ADDRESS;
    case GEV_STATUS_WRITE_PROTECT:
        return ZV_E_GIGE_WRITE_PROTECT;
    case GEV_STATUS_ACCESS_DENIED:
        return ZV_E_GIGE_ACCESS_DENIED;
    case GEV_STATUS_BUSY:
    case GEV_STATUS_CAMERA_ALWAYS_INIT:
    case GEV_STATUS_ALREADY_OPEN:
        return ZV_E_GIGE_BUSY;
    case GEV_STATUS_PACKET_UNAVAILABLE:
    case GEV_STATUS_PACKET_NOT_YET_AVAILABLE:
    case GEV_STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY:
    case GEV_STATUS_PACKET_REMOVED_FROM_MEMORY:
        return ZV_E_GIGE_PACKET;
    case GEV_STATUS_CAMERA_NOT_INIT:
        return ZV_E_CALLORDER;
    case GEV_STATUS_CANNOT_CREATE_SOCKET:
    case GEV_STATUS_SOCKET_ERROR:
    case GEV_STATUS_CANNOT_SET_SOCKET_OPT:
        return ZV_E_GIGE_SOCKET;
    case GEV_STATUS_TIMEOUT:
        return ZV_E_GIGE_TIMEOUT;
    case GEV_STATUS_SUBNET_MISMATCH:
        return ZV_E_GIGE_SUBNET;
    // Statuses without a case of their own land here, for example GEV_STATUS_INVALID_PARAMETER or
    // GEV_STATUS_GRAB_ERROR.
    default:
        return ZV_E_GIGE_UNKNOWN;
    }
}

void loc_get_error_str(uint32_t gevStatus, char* buffer, size_t size)
{
    // With a null buffer or a zero size nothing is written, so the caller's buffer keeps its old
    // contents.
    if (buffer == nullptr || size == 0)
        return;
    const char* name = gev::statusName(gevStatus & 0xFFFFu);
    // A status without a name, such as GEV_STATUS_SUBNET_MISMATCH, is also printed in hex, yet the
    // buffer still receives "UNKNOWN".
    if (std::strcmp(name, "UNKNOWN") == 0)
        std::printf("error: %X\n", gevStatus & 0xFFFFu);
    // snprintf cuts a name that is longer than size - 1 and always ends the buffer with a NUL.
    std::snprintf(buffer, size, "%s", name);
}

std::string gigeStatusName(uint32_t gevStatus)
{
    // 64 bytes holds every name, which needs at most 48.
    char name[64] = {};
    loc_get_error_str(gevStatus, name, sizeof name);
    return name;
}

std::string gigeEventText(uint16_t eventId)
{
    switch (eventId) {
    case 0x0002:
        return "trigger event";
    case 0x0003:
        return "start of exposure";
    case 0x0004:
        return "end of exposure";
    case 0x0005:
        return "stream channel start of transfer";
    case 0x0006:
        return "stream channel end of transfer";
    case 0x0007:
        return "primary application switchover has been granted.";
    case 0x0008:
        return "indicates that the link speed has changed.";
    case 0x0009:
        return "execution of a Scheduled Action Command was late";
    default:
        break;
    }
    // Identifiers 0x0000 and 0x0001 fall through to "unknown event". The value 0x8000 still counts
    // as reserved. Anything from 0x9000 up is formatted: 0x9001 gives "device-specific event:
    // 0x9001".
    if (eventId >= 0x000A && eventId <= 0x8000)
        return "reserved event";
    if (eventId >= 0x8001 && eventId <= 0x8FFF)
        return "error event";
    if (eventId >= 0x9000)
        return fmt::format("device-specific event: 0x{:04X}", eventId);
    return "unknown event";
}
