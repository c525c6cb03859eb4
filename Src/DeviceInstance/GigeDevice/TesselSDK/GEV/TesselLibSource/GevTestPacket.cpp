// Test packets: one probe of a packet size, the search for the largest size the path passes, and the switch that
// makes the receiver treat a range of packets as lost once.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevTestPacket.h"

#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevCamera.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamState.h"
#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"
#include "DeviceInstance/GigeDevice/Wire/Gvsp.h"
#include "DeviceInstance/GigeDevice/Wire/TestPacket.h"

#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zv::gige;

namespace {

// Written to SCPS0 together with a size, these bits make the camera send one test packet of that
// size with fragmentation forbidden, so the packet cannot reach the host split into pieces.
constexpr uint32_t kFireTestPacket = bootstrap::ScpsFireTestPacket | bootstrap::ScpsDoNotFragment;
// Subtracted from the requested size to get the bytes of test data. For a size of 1500 that is
// 1452, and the receive buffer, with kReceiveSlack added, holds 1516 bytes.
constexpr uint32_t kTestHeaderOverhead = 48;  // IP, UDP and the largest GVSP header
constexpr uint32_t kReceiveSlack = 64;
// Reported as the arrived size when the datagram carried no bytes at all.
constexpr uint32_t kEmptyDatagramSize = 36;   // IP, UDP and an 8-byte GVSP header
// Each drain step waits up to this long for another datagram, so a flush ends after 10 ms of
// silence.
constexpr uint32_t kFlushWaitMs = 10;
constexpr int kFlushMaxDatagrams = 4096;      // bounds the flush of a socket that never falls silent
// Every differing byte is counted, but only the first nine are logged.
constexpr int kMaxLoggedDataErrors = 9;
// A maximum of 0 means this value, and a step below kMinimumStep is raised to it.
constexpr uint16_t kDefaultMaximum = 20000;
constexpr uint16_t kMinimumStep = 4;
// First size the older search tries; if it fails, that search reports 0.
constexpr uint16_t kOldSearchMinimum = 576;
// Sent from a temporary probe socket to the camera's stream source port, when the camera reports
// one, before any test packet is fired.
const uint8_t kTraversalPacket[4] = {0, 0, 0, 0};

// The socket a test packet arrives on: the open stream socket, or a temporary one pointed at by SCP0.
class ProbeSocket {
public:
    explicit ProbeSocket(uint8_t camNr) : m_camNr(camNr) {}
    // Only a socket this object created is torn down; a borrowed stream socket stays open for the
    // stream that owns it.
    ~ProbeSocket()
    {
        if (!m_temporary)
            return;
        // The camera must not keep streaming to a port that is about to close.
        const uint32_t zero = 0;
        GEVWriteRegister(m_camNr, bootstrap::Scp0, 1, &zero);
        CloseSocket(m_sock);
    }
    // Copies are deleted so that SCP0 is cleared and the socket closed exactly once.
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;

    // 0 when a socket is ready.
    uint32_t open();
    int fd() const { return m_sock; }

private:
    uint32_t openTemporary();
    void flush();

    uint8_t m_camNr;
    // Either the camera's stream socket or the temporary one; -1 before open.
    int m_sock = -1;
    // Set as soon as a socket is created, so any later failure in openTemporary still lets the
    // destructor clear SCP0 and close it.
    bool m_temporary = false;
};

// Prefers the stream socket already open for this camera, and drains leftover stream datagrams
// first so the next receive sees the test packet rather than old data.
uint32_t ProbeSocket::open()
{
    const int stream = gev::load(gev::row(m_camNr).sock_stream);
    if (stream <= 0)
        return openTemporary();
    m_sock = stream;
    flush();
    return 0;
}

// Points stream channel 0 at a fresh socket. Its port goes to 0 first, and the destination address
// is filled in only when the camera has none. The socket's own port is then written, so the test
// packet is sent here.
uint32_t ProbeSocket::openTemporary()
{
    CAMERA_PARAM& cam = gev::row(m_camNr);
    m_sock = CreateSocket(cam.adapter_ip, 0, 0, 0, 1);
    if (m_sock < 0)
        return gev::lib(GEV_STATUS_CANNOT_CREATE_SOCKET);
    m_temporary = true;
    uint32_t value = 0;
    uint32_t status = GEVWriteRegister(m_camNr, bootstrap::Scp0, 1, &value);
    if (status != 0)
        return status;
    status = GEVReadRegister(m_camNr, bootstrap::Scda0, 1, &value);
    if (status != 0)
        return status;
    if (value == 0) {
        // adapter_ip is held in network byte order; ntohl turns it into the plain number the
        // register write takes.
        const uint32_t host = ntohl(cam.adapter_ip);
        if ((status = GEVWriteRegister(m_camNr, bootstrap::Scda0, 1, &host)) != 0)
            return status;
    }
    // The socket was bound to port 0, so the system chose the port. A result of 0 means it could
    // not be read, and the log line comes first so the failed value is still logged.
    const uint32_t port = gev::boundPort(m_sock);
    set_error_string(m_camNr, GEV_LOG_VERBOSE, "[V] Set new stream channel port %d for GEVTestPacket\n", port);
    if (port == 0)
        return gev::lib(GEV_STATUS_CANNOT_SET_SOCKET_OPT);
    if ((status = GEVWriteRegister(m_camNr, bootstrap::Scp0, 1, &port)) != 0)
        return status;
    uint32_t cap = 0;
    uint32_t sourcePort = 0;
    // The source port is read only when the GVSP capability register announces it, and only its
    // low 16 bits count; without it no packet is sent.
    if (GEVReadRegister(m_camNr, bootstrap::GvspCapability, 1, &cap) == 0 && (cap & bootstrap::GvspCapSourcePort) &&
        GEVReadRegister(m_camNr, bootstrap::Scsp0, 1, &sourcePort) == 0 && (sourcePort & 0xFFFF) != 0) {
        // A failed send is only logged; the test still goes ahead.
        if (gev::sendTo(m_sock, kTraversalPacket, sizeof kTraversalPacket, cam.camera_ip,
                        static_cast<uint16_t>(sourcePort)) < 0)
            set_error_string(m_camNr, GEV_LOG_ERROR, "[E] Send to stream channel source port. (%d)\n", getErrorCode());
    }
    return 0;
}

// Reads and drops datagrams until the socket is silent for kFlushWaitMs, a receive fails or
// kFlushMaxDatagrams have been taken; only the byte total is logged.
void ProbeSocket::flush()
{
    uint8_t scratch[65536];
    long total = 0;
    for (int i = 0; i < kFlushMaxDatagrams && gev::waitReadable(m_sock, kFlushWaitMs) == 1; ++i) {
        const long n = recv(m_sock, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n < 0)
            break;
        total += n;
    }
    if (total > 0)
        set_error_string(m_camNr, GEV_LOG_INFO, "[I] Flush stream channel socket [%d].\n", static_cast<int>(total));
}

// Compares the data after the GVSP header with the LFSR sequence; the number of bytes that differ.
size_t checkTestData(uint8_t camNr, const uint8_t* data, size_t length)
{
    // A fresh generator per packet, so the expected sequence starts at the first data byte;
    // positions in the log count from 1.
    TestPacketLfsr lfsr;
    size_t errors = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t expected = lfsr.next();
        if (data[i] == expected)
            continue;
        if (++errors <= kMaxLoggedDataErrors)
            set_error_string(camNr, GEV_LOG_ERROR, "[E] GEVTestPacket: pos->%d expected->%02X current->%02X\n",
                             static_cast<int>(i + 1), expected, data[i]);
    }
    return errors;
}

// Checks a received test packet; 0, or the data error status with size set to 0.
uint32_t checkTestPacket(uint8_t camNr, const uint8_t* packet, size_t length, uint32_t& size)
{
    uint32_t cap = 0;
    // The capability is read on every check. A camera without the test data bit passes with its
    // size untouched, since there is no pattern to compare with.
    const uint32_t status = GEVReadRegister(camNr, bootstrap::GvcpCapability, 1, &cap);
    if (status != 0)
        return status;
    if ((cap & bootstrap::CapTestData) == 0) {
        set_error_string(camNr, GEV_LOG_INFO, "[I] GEVTestPacket: LFSR generator not supported.\n");
        return 0;
    }
    set_error_string(camNr, GEV_LOG_INFO, "[I] GEVTestPacket: LFSR generator supported.\n");
    const size_t header = kGvspHeaderSize;
    // A packet no longer than the GVSP header has no data and so no errors.
    const size_t errors = length > header ? checkTestData(camNr, packet + header, length - header) : 0;
    if (errors != 0) {
        set_error_string(camNr, GEV_LOG_ERROR, "[E] GEVTestPacket: %d data errors.\n", static_cast<int>(errors));
        size = 0;
        return gev::lib(GEV_STATUS_TEST_PACKET_DATA_ERROR);
    }
    set_error_string(camNr, GEV_LOG_INFO, "[I] GEVTestPacket: data ok.\n");
    return 0;
}

uint32_t fireAndReceive(uint8_t camNr, int sock, uint32_t& size)
{
    CAMERA_PARAM& cam = gev::row(camNr);
    // An incoming size of 0 means firing at the size SCPS0 already holds.
    if (size == 0) {
        uint32_t current = 0;
        const uint32_t status = GEVReadRegister(camNr, bootstrap::Scps0, 1, &current);
        if (status != 0)
            return status;
        size = current & bootstrap::ScpsSizeMask;
    }
    // Only the size bits of the request are kept before the fire and do-not-fragment bits are
    // added.
    const uint32_t command = (size & bootstrap::ScpsSizeMask) | kFireTestPacket;
    uint32_t status = GEVWriteRegister(camNr, bootstrap::Scps0, 1, &command);
    if (status != 0)
        return status;
    const int ready = gev::waitReadable(sock, gev::ackWaitMs(cam));
    // Silence or a failed wait is not an error: the call returns 0 with size 0, which both
    // searches read as a size that did not pass.
    if (ready != 1) {
        set_error_string(camNr, GEV_LOG_INFO, "[I] GEVTestPacket: select error:%d\n", ready);
        size = 0;
        return 0;
    }
    const uint32_t data = size > kTestHeaderOverhead ? size - kTestHeaderOverhead : 0;
    std::vector<uint8_t> packet(data + kReceiveSlack);
    const long n = recv(sock, packet.data(), packet.size(), 0);
    if (n < 0) {
        set_error_string(camNr, GEV_LOG_ERROR, "[E] GEVTestPacket: No data received.\n");
        size = 0;
        // A failed receive is an error only when data was expected; for a size of 48 or less it
        // counts as silence.
        return data == 0 ? 0 : gev::lib(GEV_STATUS_TEST_PACKET_DATA_ERROR);
    }
    // Bytes 2 and 3 are checked as the block id, which must be 0 here; a mismatch is only logged.
    if (n >= 4 && (packet[2] != 0 || packet[3] != 0))
        set_error_string(camNr, GEV_LOG_ERROR, "[E] GEVTestPacket: BlockID != 0.\n");
    // The reported size adds the IP and UDP headers back to the datagram payload, so it compares
    // with the requested size; checkTestPacket may still zero it.
    size = n == 0 ? kEmptyDatagramSize : static_cast<uint32_t>(n) + static_cast<uint32_t>(kIpUdpOverhead);
    return checkTestPacket(camNr, packet.data(), static_cast<size_t>(n), size);
}

// The MTU of the adapter the camera is reached through; 1 when no socket for the query, 3 when unknown.
uint32_t adapterMtu(uint8_t camNr, int32_t& mtu)
{
    // A throwaway datagram socket exists only to ask the kernel for the interface MTU by adapter
    // name.
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return 1;
    ifreq req{};
    // The zeroed request and the copy limit of IFNAMSIZ - 1 keep the name terminated even when
    // adapter_name is longer.
    strncpy(req.ifr_name, gev::row(camNr).adapter_name, IFNAMSIZ - 1);
    const bool ok = ioctl(sock, SIOCGIFMTU, &req) == 0;
    close(sock);
    if (!ok)
        return 3;
    mtu = req.ifr_mtu;
    return 0;
}

// Logs one trial of the search in the camera's log.
void traceStep(uint8_t camNr, const gev::PacketSearchStep& s)
{
    // An unset previous is logged as 0.
    set_error_string(camNr, GEV_LOG_DEBUG,
                     "[D] GEVTestFindMaxPacketSize: ps=%d, center=%d, left=%d, right=%d, candidate=%d, "
                     "previous_center=%d\n",
                     s.packetSize, s.center, s.left, s.right, s.candidate, s.previous.value_or(0));
}

} // namespace

namespace gev {

// Searches offsets from minimum between left and right, halving the range each trial and keeping
// offsets on multiples of step. Example with minimum 576, maximum 0, step 4 and an MTU of 1500:
// top is 1500 and right is 924. Center is (924 - 576) / 2 = 174, rounded down to 172, so the first
// candidate is 748.
uint32_t findMaxPacketSize(const PacketSearchLimits& limits, const PacketSearchOps& ops, uint32_t& result)
{
    const int32_t minimum = limits.minimum;
    const int32_t step = limits.step < kMinimumStep ? kMinimumStep : limits.step;
    int32_t top = limits.maximum == 0 ? kDefaultMaximum : limits.maximum;
    if (limits.mtu < top)
        top = limits.mtu;
    int32_t right = top - minimum;
    int32_t center = (right - minimum) / 2;
    center -= center % step;
    int32_t left = minimum;
    std::optional<int32_t> previous;
    int32_t best = 0;
    int failures = 0;
    bool beyondMtu = false;
    bool lastSucceeded = false;
    int32_t candidate = 0;
    result = 0;
    const uint32_t start = ops.nowMs();
    for (;;) {
        candidate = minimum + center;
        uint32_t size = 0;
        // Once a candidate exceeds the MTU the flag stays set, and every later trial counts as
        // failed without firing a packet.
        beyondMtu = beyondMtu || candidate > limits.mtu;
        if (!beyondMtu) {
            size = static_cast<uint32_t>(candidate);
            // The same variable is the requested and the returned size; 0 back means nothing
            // arrived or the data was bad.
            if (const uint32_t status = ops.test(size, size); status != 0)
                return status;
        } else {
            size = 0;
        }
        lastSucceeded = size != 0;
        if (ops.trace)
            ops.trace(PacketSearchStep{static_cast<int32_t>(size), center, left, right, candidate, previous});
        if (lastSucceeded) {
            best = static_cast<int32_t>(size);
            failures = 0;
            // After a pass the lower bound moves one step beyond the passing center, and failures
            // start counting again.
            left = center + step;
            // The same candidate twice in a row means the range has collapsed, which ends the
            // search.
            if (previous == candidate)
                break;
        } else {
            center -= step;
            if (right == left)
                left = center;
            // Two failures in a row after at least one pass end the search early by writing the
            // best passing size with do-not-fragment to SCPS0. If the camera rejects that write as
            // an invalid parameter, the search goes on.
            if (++failures >= 2 && best != 0) {
                const uint32_t status = ops.writeScps(static_cast<uint32_t>(best) | bootstrap::ScpsDoNotFragment);
                if (status == 0) {
                    result = static_cast<uint32_t>(best);
                    return 0;
                }
                if (low(status) != GEV_STATUS_INVALID_PARAMETER)
                    return status;
            }
            right = center;
            if (previous == candidate)
                break;
        }
        center = left + (right - left) / 2;
        // Realigns the center to step: down after a pass, up after a failure. With step 4, a
        // center of 550 becomes 548 after a pass or 552 after a failure.
        if (const int32_t rest = center % step; rest != 0)
            center = lastSucceeded ? center - rest : center + step - rest;
        // Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps.
        if (ops.nowMs() - start > kPacketSearchTimeLimitMs)
            return lib(GEV_STATUS_TIMEOUT);
        std::this_thread::yield();
        previous = candidate;
    }
    // result stays 0 when the last trial failed.
    if (lastSucceeded)
        result = static_cast<uint32_t>(candidate);
    return 0;
}

} // namespace gev

extern "C" {

// The probe socket lives until the result is computed, so a temporary socket is closed and SCP0
// cleared only after the packet has been received.
GEV_API uint32_t GEVTestPacket(uint8_t cam_nr, uint32_t* size)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (size == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    ProbeSocket probe(cam_nr);
    if (const uint32_t status = probe.open(); status != 0)
        return status;
    return fireAndReceive(cam_nr, probe.fd(), *size);
}

GEV_API uint32_t GEVTestFindMaxPacketSize(uint8_t cam_nr, uint32_t* result, uint16_t minimum, uint16_t maximum,
                                          uint16_t step)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (result == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    *result = 0;
    // result is already 0, so any early return, including a failed MTU lookup, leaves it at 0.
    int32_t mtu = 0;
    if (const uint32_t status = adapterMtu(cam_nr, mtu); status != 0)
        return status;
    gev::PacketSearchOps ops;
    // Each trial is a full GEVTestPacket call, so the probe socket is set up or flushed anew every
    // time.
    ops.test = [cam_nr](uint32_t candidate, uint32_t& size) {
        size = candidate;
        return GEVTestPacket(cam_nr, &size);
    };
    ops.writeScps = [cam_nr](uint32_t value) { return GEVWriteRegister(cam_nr, bootstrap::Scps0, 1, &value); };
    ops.nowMs = [] { return GetTickCount(); };
    ops.trace = [cam_nr](const gev::PacketSearchStep& s) { traceStep(cam_nr, s); };
    return gev::findMaxPacketSize({minimum, maximum, step, mtu}, ops, *result);
}

// A plain bisection between the largest passing size and the MTU plus one, starting at 576.
// Example with an MTU of 1500: if 576 passes, the next candidate is 576 + (1501 - 576) / 2 = 1038,
// rounded down to a multiple of 4, giving 1036.
GEV_API uint32_t GEVTestFindMaxPacketSize_old(uint8_t cam_nr, uint32_t* result)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (result == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    *result = 0;
    int32_t mtu = 0;
    if (const uint32_t status = adapterMtu(cam_nr, mtu); status != 0)
        return status;
    // low is the largest size known to pass, high the smallest known (or assumed) to fail.
    uint32_t low = 0;
    uint32_t high = static_cast<uint32_t>(mtu) + 1;
    uint32_t next = kOldSearchMinimum;
    const uint32_t start = GetTickCount();
    // The loop ends when the rounded midpoint falls back onto low, which is then the answer.
    while (next > low && next < high) {
        set_error_string(cam_nr, GEV_LOG_INFO, "[INFO] - candidate: %d.\n", static_cast<int>(next));
        const uint32_t scps = next;
        // SCPS0 is set to the candidate before the test fires at the same size.
        uint32_t status = GEVWriteRegister(cam_nr, bootstrap::Scps0, 1, &scps);
        uint32_t size = next;
        if (status == 0)
            status = GEVTestPacket(cam_nr, &size);
        if (status != 0)
            return status;
        if (size != 0)
            low = next;
        else
            high = next;
        if (low == 0)
            break; // not even the smallest size passes
        if (GetTickCount() - start > gev::kPacketSearchTimeLimitMs)
            return gev::lib(GEV_STATUS_TIMEOUT);
        next = (low + (high - low) / 2) & ~3u;
    }
    *result = low;
    set_error_string(cam_nr, GEV_LOG_INFO, "[INFO] - Find maximum packet size: %d.\n", static_cast<int>(low));
    return 0;
}

GEV_API uint32_t GEVTestPacketResend(uint8_t cam_nr, uint8_t on, uint32_t first_packet, uint32_t count)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    // No filter driver exists here, so the receiver is always the one to simulate the losses.
    GRAB_STATE& grab = vaduze_grab[cam_nr - 1];
    // Turning the switch off clears both values, so first_packet and count are ignored then.
    gev::store(grab.test_resend_count, on ? count : 0u);
    gev::store(grab.test_resend_first, on ? first_packet : 0u);
    return 0;
}

} // extern "C"
