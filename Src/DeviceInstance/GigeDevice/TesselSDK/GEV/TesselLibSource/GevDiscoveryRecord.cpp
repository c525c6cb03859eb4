/*
 * Turns one received GVCP datagram into a DISCOVERY_DEVICE record, and orders a list of such
 * records. discoveryRecord checks the acknowledge code in bytes 2 and 3. For a wrong length it
 * fills a placeholder. Otherwise it copies address fields and bounded text fields from fixed
 * offsets after the GVCP header, using copyText for the text. sortDiscoveryList stands apart and
 * orders records by their raw ip value.
 */
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevDiscoveryRecord.h"

#include "DeviceInstance/GigeDevice/Wire/Discovery.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

using namespace zv::gige;

namespace gev {

namespace {
// Copies a text field that may fill its whole size without a NUL; the record field always ends with one.
void copyText(char* out, size_t outSize, const uint8_t* field, size_t fieldSize)
{
    // strnlen stops at fieldSize when the field has no NUL, and outSize - 1 leaves room for the
    // terminator; e.g. a 32-byte field with no NUL copied into a 16-byte record field gives 15
    // bytes plus NUL.
    const size_t n = std::min(strnlen(reinterpret_cast<const char*>(field), fieldSize), outSize - 1);
    memcpy(out, field, n);
    out[n] = '\0';
}
} // namespace

DiscoveryAckKind discoveryRecord(const uint8_t* data, size_t size, uint32_t senderIp, DISCOVERY_DEVICE& record,
                                 uint16_t& ackStatus)
{
    namespace o = discovery_offset;
    // A datagram shorter than four bytes cannot hold the acknowledge code, so it is Other, and
    // record and ackStatus are left untouched.
    if (data == nullptr || size < 4 || getU16(data + 2) != gvcp::DiscoveryAck)
        return DiscoveryAckKind::Other;
    // Zeroing first means fields not copied below, on either path, read as zero or empty text.
    record = DISCOVERY_DEVICE{};
    ackStatus = getU16(data);
    if (size != kDiscoveryAckSize) {
        record.ip = senderIp;
        strcpy(record.manufacturer, "---");
        strcpy(record.model, "Discovery Acknowledge Incorrect");
        return DiscoveryAckKind::Truncated;
    }
    const uint8_t* p = data + kGvcpHeaderSize;
    // Addresses are copied as raw bytes, so record.ip keeps the wire's network order, the same
    // order as senderIp.
    memcpy(&record.ip, p + o::CurrentIp, 4);
    memcpy(record.mac_high, p + o::MacHigh, 2);
    memcpy(record.mac_low, p + o::MacLow, 4);
    memcpy(&record.mask, p + o::SubnetMask, 4);
    memcpy(&record.gateway, p + o::Gateway, 4);
    copyText(record.manufacturer, sizeof record.manufacturer, p + o::Manufacturer, 32);
    copyText(record.model, sizeof record.model, p + o::Model, 32);
    copyText(record.version, sizeof record.version, p + o::DeviceVersion, 32);
    copyText(record.serial_number, sizeof record.serial_number, p + o::SerialNumber, 16);
    copyText(record.user_name, sizeof record.user_name, p + o::UserDefinedName, 16);
    return DiscoveryAckKind::Complete;
}

void sortDiscoveryList(DISCOVERY_DEVICE* devices, size_t count)
{
    // stable_sort keeps records with equal ip in the order they were received.
    std::stable_sort(devices, devices + count,
                     [](const DISCOVERY_DEVICE& a, const DISCOVERY_DEVICE& b) { return a.ip < b.ip; });
}

} // namespace gev
