// DISCOVERY_ACK datagrams turned into device records: every text field ends inside its record field.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevDiscoveryRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DISCOVERY_DEVICE record;
    uint16_t status = 0;
    // Only datagrams classed as something other than Other have their record checked; for the rest
    // the input ends here.
    if (gev::discoveryRecord(data, size, 0x0100A8C0, record, status) == gev::DiscoveryAckKind::Other)
        return 0;
    const char* fields[] = {record.manufacturer, record.model, record.version, record.serial_number, record.user_name};
    const size_t sizes[] = {sizeof record.manufacturer, sizeof record.model, sizeof record.version,
                            sizeof record.serial_number, sizeof record.user_name};
    // strnlen returning the full field size means no NUL lies inside the field, so a text field
    // that runs past its record field traps.
    for (size_t i = 0; i < 5; ++i)
        if (strnlen(fields[i], sizes[i]) == sizes[i])
            __builtin_trap();
    // Two identical copies make the sort compare equal records.
    DISCOVERY_DEVICE list[2] = {record, record};
    gev::sortDiscoveryList(list, 2);
    return 0;
}
