// READREG and WRITEREG.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevTransaction.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"
#include "DeviceInstance/GigeDevice/Wire/Gvcp.h"

#include <algorithm>

using namespace zv::gige;

namespace {

// The most registers one datagram of 576 bytes carries: 142 addresses or values, 71 address/value pairs.
constexpr uint32_t kReadChunk = kGvcpMaxReadRegCount;
// Each address/value pair of WRITEREG takes 8 bytes after the header.
constexpr uint32_t kWriteChunk = (kGvcpMaxDatagram - kGvcpHeaderSize) / 8;

void traceRegisters(uint8_t camNr, const char* format, uint32_t address, uint32_t count, const uint32_t* values)
{
    // Trace lines are emitted only when GEV_LOG_REGISTER_TRACE is set in the camera's log mask.
    if ((gev::load(gev::row(camNr).log_mask) & GEV_LOG_REGISTER_TRACE) == 0)
        return;
    // The trace lines are level 1 lines that the trace bit switches on.
    for (uint32_t i = 0; i < count; ++i)
        set_error_string(camNr, GEV_LOG_INFO, format, address + 4 * i, values[i]);
}

uint32_t readChunk(uint8_t camNr, uint32_t address, uint32_t count, uint32_t* values)
{
    CAMERA_PARAM& cam = gev::row(camNr);
    uint32_t addresses[kReadChunk];
    // count never exceeds kReadChunk: GEVReadRegister splits longer reads, so the local array is
    // large enough.
    for (uint32_t i = 0; i < count; ++i)
        addresses[i] = address + 4 * i;
    gev::TransactionRules rules;
    rules.expectedAck = gvcp::ReadRegAck;
    // The acknowledge holds one 4-byte value per register: 3 registers expect header + 12 bytes.
    rules.receiveSize = kGvcpHeaderSize + 4 * count;
    rules.markPending = true;
    rules.receiveError = gev::lib(GEV_STATUS_RECEIVE_ERROR);
    rules.pendingFormat = "[I] ReadRegister[0x%08X]: Pending acknowledge. Wait %d msec\n";
    rules.sentFormat = "[V] ReadRegister[0x%08X] command sent, wait for ACK (%d.%06ds, %d/%d)\n";
    rules.sendFailFormat = "[W] Failed to send %d bytes read request (%d only), error %d\n";
    gev::TransactionResult result;
    uint32_t got = 0;
    {
        std::lock_guard lock(gev::transactionMutex(camNr));
        uint8_t cmd[kGvcpMaxDatagram];
        // The request id is taken under the same lock that covers the send, so concurrent callers
        // never share an id or interleave acknowledges.
        const uint16_t id = gev::nextRequestId(cam);
        const size_t size = packReadRegCmd(cmd, id, std::span<const uint32_t>(addresses, count));
        gev::runTransaction(cam, cmd, size, id, address, rules, result);
        if (result.status == 0)
            got = static_cast<uint32_t>(gev::readRegAckValues(result.match, values, count));
    }
    // A timeout or socket error with no answer at all gets an extra info line, besides the error
    // line below.
    if (!result.answered && (gev::low(result.status) == GEV_STATUS_TIMEOUT || gev::low(result.status) == GEV_STATUS_SOCKET_ERROR))
        set_error_string(camNr, GEV_LOG_INFO, "[I] Read Register: No acknowledge header available\n");
    traceRegisters(camNr, "[I] Read Register: Address 0x%08X, Data: 0x%08X\n", address, got, values);
    if (result.status != 0)
        set_error_string(camNr, GEV_LOG_ERROR, "[E] ReadRegister[0x%08X] Status: %04X\n", address,
                         gev::low(result.status));
    return result.status;
}

uint32_t writeChunk(uint8_t camNr, uint32_t address, uint32_t count, const uint32_t* values)
{
    CAMERA_PARAM& cam = gev::row(camNr);
    RegisterWrite writes[kWriteChunk];
    for (uint32_t i = 0; i < count; ++i)
        writes[i] = {address + 4 * i, values[i]};
    gev::TransactionRules rules;
    rules.expectedAck = gvcp::WriteRegAck;
    rules.receiveSize = kGvcpHeaderSize + 4;
    rules.receiveError = gev::lib(GEV_STATUS_SEND_ERROR);
    rules.pendingFormat = "[I] WriteRegister[0x%08X]: Pending acknowledge. Wait %d msec\n";
    rules.sentFormat = "[V] WriteRegister[0x%08X] command sent, wait for ACK(%d.%06ds, %d/%d)\n";
    rules.sendFailFormat = "[W] Failed to send %d bytes write request (%d only), error %d\n";
    gev::TransactionResult result;
    {
        std::lock_guard lock(gev::transactionMutex(camNr));
        uint8_t cmd[kGvcpMaxDatagram];
        const uint16_t id = gev::nextRequestId(cam);
        const size_t size = packWriteRegCmd(cmd, id, std::span<const RegisterWrite>(writes, count));
        gev::runTransaction(cam, cmd, size, id, address, rules, result);
    }
    if (!result.answered && (gev::low(result.status) == GEV_STATUS_TIMEOUT || gev::low(result.status) == GEV_STATUS_SOCKET_ERROR))
        set_error_string(camNr, GEV_LOG_INFO, "[I] Write Register: No acknowledge header available\n");
    // Written values are traced only after the device accepted them.
    if (result.status == 0)
        traceRegisters(camNr, "[I] Write Register: Address 0x%08X, Data: 0x%08X\n", address, count, values);
    else
        set_error_string(camNr, GEV_LOG_ERROR, "[E] WriteRegister[0x%08X] Status: %04X\n", address,
                         gev::low(result.status));
    return result.status;
}

} // namespace

extern "C" {

GEV_API uint32_t GEVReadRegister(uint8_t cam_nr, uint32_t address, uint32_t count, uint32_t* values)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    CAMERA_PARAM& cam = gev::row(cam_nr);
    // A session whose connection was lost for good refuses every read until GEVInit reopens it.
    if (gev::load(cam.connection_status) == GEV_CONNECTION_ACCESS_DENIED)
        return gev::lib(GEV_STATUS_ACCESS_DENIED);
    // Multi-register reads need the concatenation capability that learnCapabilities records; until
    // then, and on devices without it, only single reads pass.
    if (count == 0 || values == nullptr || (count > 1 && !gev::load(cam.concatenation)))
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    // While a resend is in progress only CCP may be read; every other read returns BUSY.
    if (gev::load(cam.resend_in_progress) && address != bootstrap::Ccp)
        return gev::lib(GEV_STATUS_BUSY);
    // More registers than one acknowledge can carry are read in several transactions.
    for (uint32_t done = 0; done < count;) {
        // Each chunk starts 4 * done bytes after address: a read longer than kReadChunk goes out
        // as a full chunk, then the rest from address + 4 * kReadChunk. The first failing chunk
        // ends the read, leaving later values unwritten.
        const uint32_t n = std::min(count - done, kReadChunk);
        const uint32_t status = readChunk(cam_nr, address + 4 * done, n, values + done);
        if (status != 0)
            return status;
        done += n;
    }
    return 0;
}

GEV_API uint32_t GEVWriteRegister(uint8_t cam_nr, uint32_t address, uint32_t count, const uint32_t* values)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    CAMERA_PARAM& cam = gev::row(cam_nr);
    if (gev::load(cam.connection_status) == GEV_CONNECTION_ACCESS_DENIED)
        return gev::lib(GEV_STATUS_ACCESS_DENIED);
    // Open (monitor) mode never writes, not even with a valid value list.
    if (cam.control_mode == GEV_CONTROL_OPEN) {
        // Nothing is written without control: the caller learns it rather than believing the value was set.
        set_error_string(cam_nr, GEV_LOG_VERBOSE, "[V] Skipping WriteRegister[0x%x] : open access enabled\n", address);
        return gev::lib(GEV_STATUS_ACCESS_DENIED);
    }
    if (count == 0 || values == nullptr || (count > 1 && !gev::load(cam.concatenation)))
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    // Every register is written: a long list goes out in datagrams that a device must accept.
    for (uint32_t done = 0; done < count;) {
        // Same chunking as reads, with kWriteChunk pairs per datagram; chunks already written stay
        // written if a later one fails.
        const uint32_t n = std::min(count - done, kWriteChunk);
        const uint32_t status = writeChunk(cam_nr, address + 4 * done, n, values + done);
        if (status != 0)
            return status;
        done += n;
    }
    return 0;
}

} // extern "C"
