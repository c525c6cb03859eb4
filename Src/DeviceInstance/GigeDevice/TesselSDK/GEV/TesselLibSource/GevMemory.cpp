// READMEM and WRITEMEM: transfers cut into chunks of 536 bytes, with a progress callback.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevTransaction.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"
#include "DeviceInstance/GigeDevice/Wire/Gvcp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace zv::gige;

namespace {

// chunk is the index of the chunk just finished, so with 4 chunks step is 25 and the callback
// receives 0, 25, 50 and 75.
void reportProgress(CAMERA_PARAM& cam, uint32_t chunk, float step)
{
    const GEV_MEMORY_CALLBACK cb = gev::load(cam.mem_cb);
    if (cb != nullptr)
        cb(static_cast<uint8_t>(cam.cam_nr), static_cast<uint32_t>(std::ceil(static_cast<float>(chunk) * step)));
}

// Reads the aligned range that covers [address, address + size) and copies exactly the requested bytes.
uint32_t readMemory(uint8_t camNr, uint32_t address, uint32_t size, uint8_t* out)
{
    CAMERA_PARAM& cam = gev::row(camNr);
    // The range is widened to whole words in 64-bit arithmetic so that address + size cannot wrap;
    // e.g. address 0x1002 and size 5 give first 0x1000, end 0x1008, total 8 and one chunk.
    const uint64_t first = address & ~3u;
    const uint64_t end = (static_cast<uint64_t>(address) + size + 3) & ~uint64_t{3};
    const uint32_t total = static_cast<uint32_t>(end - first);
    // Ceiling division: a total of 1000 bytes with 536-byte chunks gives 2 chunks, of 536 and 464
    // bytes.
    const uint32_t chunks = (total + kGvcpMaxMemChunk - 1) / kGvcpMaxMemChunk;
    const float step = 100.0f / static_cast<float>(chunks);
    gev::TransactionRules rules;
    rules.expectedAck = gvcp::ReadMemAck;
    rules.receiveSize = kGvcpMaxDatagram;
    rules.memory = true;
    rules.receiveError = gev::lib(GEV_STATUS_RECEIVE_ERROR);
    rules.pendingFormat = "[I] Read Memory [0x%08X]: Pending acknowledge. Wait %d msec\n";
    rules.sendFailFormat = "[W] Failed to send %d bytes read memory request (%d only), error %d\n";
    // The transaction mutex is held across all chunks, so no other command on this camera runs
    // between them.
    std::lock_guard lock(gev::transactionMutex(camNr));
    uint64_t at = first;
    for (uint32_t chunk = 0; chunk < chunks; ++chunk) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(end - at, kGvcpMaxMemChunk));
        uint8_t cmd[kGvcpHeaderSize + 8];
        // Each chunk gets its own request id, so a late acknowledge of an earlier chunk cannot
        // match.
        const uint16_t id = gev::nextRequestId(cam);
        const size_t cmdSize = packReadMemCmd(cmd, id, static_cast<uint32_t>(at), static_cast<uint16_t>(n));
        gev::TransactionResult result;
        gev::runTransaction(cam, cmd, cmdSize, id, static_cast<uint32_t>(at), rules, result);
        if (result.status != 0)
            return result.status;
        // An acknowledge that carries fewer bytes than asked for would leave stale bytes behind.
        if (result.match.payloadSize < 4 + n)
            return gev::lib(GEV_STATUS_INVALID_ACK);
        const uint8_t* data = result.match.payload + 4;
        // Only the overlap of this chunk with the requested range is copied. In the example above,
        // that is 0x1002 up to 0x1007: data bytes 2 to 6 go to out 0 to 4.
        const uint64_t from = std::max<uint64_t>(at, address);
        const uint64_t to = std::min<uint64_t>(at + n, static_cast<uint64_t>(address) + size);
        if (to > from)
            std::memcpy(out + (from - address), data + (from - at), static_cast<size_t>(to - from));
        reportProgress(cam, chunk, step);
        at += n;
    }
    return 0;
}

uint32_t writeMemory(uint8_t camNr, uint32_t address, uint32_t size, const uint8_t* data)
{
    CAMERA_PARAM& cam = gev::row(camNr);
    // GEVWriteMemory calls this only with a word-aligned address and a word-multiple size, so base
    // equals address and total equals size.
    const uint32_t base = address & ~3u;
    const uint32_t total = static_cast<uint32_t>((static_cast<uint64_t>(size) + 3) & ~uint64_t{3});
    const uint32_t chunks = (total + kGvcpMaxMemChunk - 1) / kGvcpMaxMemChunk;
    const float step = 100.0f / static_cast<float>(chunks);
    gev::TransactionRules rules;
    rules.expectedAck = gvcp::WriteMemAck;
    // A WRITEMEM acknowledge is expected to carry four bytes after the header.
    rules.receiveSize = kGvcpHeaderSize + 4;
    rules.memory = true;
    rules.receiveError = gev::lib(GEV_STATUS_RECEIVE_ERROR);
    rules.pendingFormat = "[I] Write Memory [0x%08X]: Pending acknowledge. Wait %d msec\n";
    rules.sendFailFormat = "[W] Failed to send %d bytes write memory request (%d only), error %d\n";
    std::lock_guard lock(gev::transactionMutex(camNr));
    for (uint32_t chunk = 0, offset = 0; chunk < chunks; ++chunk) {
        const uint32_t n = std::min<uint32_t>(total - offset, kGvcpMaxMemChunk);
        // The chunk buffer starts zeroed, and the copy is capped at the caller's remaining bytes,
        // so data is never read past size.
        uint8_t bytes[kGvcpMaxMemChunk] = {};
        std::memcpy(bytes, data + offset, std::min(n, size - offset));
        uint8_t cmd[kGvcpMaxDatagram];
        const uint16_t id = gev::nextRequestId(cam);
        const size_t cmdSize = packWriteMemCmd(cmd, id, base + offset, std::span<const uint8_t>(bytes, n));
        gev::TransactionResult result;
        gev::runTransaction(cam, cmd, cmdSize, id, base + offset, rules, result);
        if (result.status != 0)
            return result.status;
        reportProgress(cam, chunk, step);
        offset += n;
    }
    return 0;
}

} // namespace

extern "C" {

GEV_API uint32_t GEVReadMemory(uint8_t cam_nr, uint32_t address, uint32_t size, void* buffer)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    // A zero size returns before the buffer check, so a null buffer is accepted when nothing is
    // read.
    if (size == 0)
        return 0;
    if (buffer == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    const uint32_t status = readMemory(cam_nr, address, size, static_cast<uint8_t*>(buffer));
    if (status != 0)
        set_error_string(cam_nr, GEV_LOG_ERROR, "[E] ReadMemory[0x%08X]\n", address);
    return status;
}

GEV_API uint32_t GEVWriteMemory(uint8_t cam_nr, uint32_t address, uint32_t size, const void* data)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    CAMERA_PARAM& cam = gev::row(cam_nr);
    // Open access refuses every write before any register is read.
    if (cam.control_mode == GEV_CONTROL_OPEN) {
        set_error_string(cam_nr, GEV_LOG_VERBOSE, "[V] Skipping WriteMemory[0x%x] : open access enabled\n", address);
        return gev::lib(GEV_STATUS_ACCESS_DENIED);
    }
    uint32_t capability = 0;
    // The capability is checked before the size, so a zero-size write still costs a register read
    // and fails on cameras without WRITEMEM.
    const uint32_t capStatus = GEVReadRegister(cam_nr, bootstrap::GvcpCapability, 1, &capability);
    if (capStatus != 0)
        return capStatus;
    if ((capability & bootstrap::CapWriteMem) == 0)
        return gev::lib(GEV_STATUS_NOT_SUPPORTED);
    if (size == 0)
        return 0;
    if (data == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    uint32_t status = 0;
    // Taking the OR of the two values tests that both the address and the size are word-aligned in
    // one step.
    if (((address | size) & 3u) == 0) {
        status = writeMemory(cam_nr, address, size, static_cast<const uint8_t*>(data));
    } else {
        // WRITEMEM takes whole words only: the bytes beside the range are read first and written back unchanged.
        const uint32_t first = address & ~3u;
        // e.g. address 0x1002 and size 3 give first 0x1000 and span 8: the 8 bytes are read, bytes
        // 2 to 4 are replaced, and all 8 are written back.
        const uint64_t span = ((static_cast<uint64_t>(address) + size + 3) & ~uint64_t{3}) - first;
        std::vector<uint8_t> words(static_cast<size_t>(span));
        status = readMemory(cam_nr, first, static_cast<uint32_t>(span), words.data());
        if (status == 0) {
            std::memcpy(words.data() + (address - first), data, size);
            status = writeMemory(cam_nr, first, static_cast<uint32_t>(span), words.data());
        }
    }
    if (status != 0)
        set_error_string(cam_nr, GEV_LOG_ERROR, "[E] WriteMemory[0x%08X]\n", address);
    return status;
}

GEV_API uint32_t GEVSetReadWriteMemoryCallback(uint8_t cam_nr, GEV_MEMORY_CALLBACK callback)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    // reportProgress loads the callback for each chunk, so a change made during a transfer applies
    // from the next chunk on.
    gev::store(gev::row(cam_nr).mem_cb, callback);
    return 0;
}

} // extern "C"
