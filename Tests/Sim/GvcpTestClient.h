/*
 * Provides the pieces the bench tests share: dotted IPv4 text is turned into host-order integers,
 * words are read from space-separated bench environment variables, and a UDP socket wrapper is
 * bound to one adapter address. GvcpTestClient builds on that socket. It numbers requests with
 * nextId, sends them to the camera's GVCP port, and matches acknowledges by request id while it
 * skips pending acknowledges. Register reads, register writes and memory reads are packed with the
 * wire helpers and retried up to three times. parseLocalUrl splits the first URL register into a
 * file name, an address and a length, which readMemory then uses to fetch the description file.
 */
#pragma once
// A deliberately small GVCP client for tests and benches: one UDP socket on a bench adapter address, blocking
// transactions with a bounded wait, no retries (so a test sees exactly what the device answered).
#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"
#include "DeviceInstance/GigeDevice/Wire/Gvcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvtest {

using Bytes = std::vector<uint8_t>;

inline uint32_t ipFromText(const std::string& text)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        throw std::invalid_argument("bad address " + text);
    return ntohl(a.s_addr);
}

// The n-th word of a space separated bench variable (ZV_NETBENCH_CAMERAS, ...); empty when absent.
inline std::string benchWord(const char* variable, size_t n)
{
    const char* v = std::getenv(variable);
    std::istringstream in(v ? v : "");
    std::string word;
    // The loop extracts n+1 words and keeps the last one, so n=1 on "a b c" returns "b". An unset
    // variable, or one with n words or fewer, returns "".
    for (size_t i = 0; i <= n; ++i)
        if (!(in >> word))
            return "";
    return word;
}

// Owns one UDP descriptor and closes it in the destructor. Copying is deleted so that no two
// objects close the same descriptor.
class UdpEndpointSocket {
public:
    // Port 0 lets the kernel choose a free port. Binding to localIp ties the socket to one bench
    // adapter address, and SO_BROADCAST is needed before sending to 255.255.255.255.
    explicit UdpEndpointSocket(uint32_t localIp, uint16_t port = 0, bool broadcast = false)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            throw std::runtime_error("socket");
        const int one = 1;
        if (broadcast)
            setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        // A 4 MiB receive buffer is requested. The setsockopt results are not checked, so the
        // kernel may grant less.
        const int rcv = 4 * 1024 * 1024;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(localIp);
        sa.sin_port = htons(port);
        // The destructor does not run when the constructor throws, so the descriptor is closed
        // here before the exception.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(m_fd);
            throw std::runtime_error("bind");
        }
    }
    ~UdpEndpointSocket() { ::close(m_fd); }
    UdpEndpointSocket(const UdpEndpointSocket&) = delete;
    UdpEndpointSocket& operator=(const UdpEndpointSocket&) = delete;

    int fd() const { return m_fd; }
    // Reads the bound port back from the kernel. This is how a socket bound to port 0 learns which
    // port it got, for example the message channel port that gets written to Mcp.
    uint16_t port() const
    {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        return ntohs(sa.sin_port);
    }
    // The sendto result is ignored, so a failed send shows up only as a missing answer.
    void sendTo(const Bytes& data, uint32_t ip, uint16_t port) const
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(ip);
        sa.sin_port = htons(port);
        ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    // One datagram within timeoutMs, or nullopt; `from` gets the sender's address.
    std::optional<Bytes> receive(int timeoutMs, uint32_t* from = nullptr) const
    {
        pollfd p{m_fd, POLLIN, 0};
        // A timeout (0) or a poll error (negative) both give nullopt. The 64 KiB buffer fits any
        // UDP datagram and is cut down to the received size.
        if (::poll(&p, 1, timeoutMs) <= 0)
            return std::nullopt;
        Bytes buf(65536);
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        const long n = ::recvfrom(m_fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&sa), &len);
        if (n < 0)
            return std::nullopt;
        if (from)
            *from = ntohl(sa.sin_addr.s_addr);
        buf.resize(static_cast<size_t>(n));
        return buf;
    }

private:
    int m_fd = -1;
};

struct RegisterReply {
    // Callers can only tell "no answer" from a device status through this sentinel, since values
    // stays empty in both cases.
    uint16_t status = 0xFFFF;   // 0xFFFF: no acknowledge arrived
    std::vector<uint32_t> values;
};

class GvcpTestClient {
public:
    GvcpTestClient(uint32_t localIp, uint32_t cameraIp) : m_socket(localIp), m_camera(cameraIp) {}

    UdpEndpointSocket& socket() { return m_socket; }
    uint16_t nextId()
    {
        // Ids run 1, 2, … 0xFFFF and then wrap to 1, so 0 is never used. The first call returns 1.
        m_id = static_cast<uint16_t>(m_id == 0xFFFF ? 1 : m_id + 1);
        return m_id;
    }
    void send(const Bytes& datagram) { m_socket.sendTo(datagram, m_camera, zv::gige::kGvcpPort); }
    std::optional<Bytes> receive(int timeoutMs = 500) { return m_socket.receive(timeoutMs); }

    // Sends and waits for the acknowledge with the request's id (other datagrams are skipped).
    std::optional<Bytes> transact(const Bytes& request, int timeoutMs = 1000)
    {
        send(request);
        // Rebuilds the request id from bytes 6 and 7, big-endian, where the packers place it. The
        // request must therefore be at least 8 bytes long.
        const uint16_t id = static_cast<uint16_t>((request[6] << 8) | request[7]);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The remaining time is recomputed on every pass so that skipped datagrams do not extend
        // the deadline. It is clamped to at least 1 ms so that poll is never called with 0, which
        // would not wait at all. A pending acknowledge with the right id does not end the wait,
        // and the first silent interval does.
        while (std::chrono::steady_clock::now() < end) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            auto reply = receive(std::max(left, 1));
            if (!reply)
                break;
            auto ack = zv::gige::parseAck(*reply);
            if (ack && ack->header.ackId == id && ack->header.acknowledge != zv::gige::gvcp::PendingAck)
                return reply;
        }
        return std::nullopt;
    }

    // As a host does: the same request up to three times (a simulator starved of CPU may answer late). Register
    // reads and writes are idempotent, so a repeat is harmless.
    std::optional<Bytes> transactWithRetries(const Bytes& request)
    {
        // Each attempt waits the full 1000 ms of transact, so a silent device costs about 3 s.
        for (int attempt = 0; attempt < 3; ++attempt)
            if (auto reply = transact(request))
                return reply;
        return std::nullopt;
    }

    RegisterReply readRegisters(const std::vector<uint32_t>& addresses)
    {
        // The buffer is sized for the header plus 4 bytes per address and then trimmed to the
        // length packReadRegCmd reports.
        Bytes req(zv::gige::kGvcpHeaderSize + 4 * addresses.size());
        req.resize(zv::gige::packReadRegCmd(req, nextId(), addresses));
        RegisterReply r;
        if (auto reply = transactWithRetries(req)) {
            // transact returns a reply only after parseAck has accepted it, so ack is not empty
            // here.
            auto ack = zv::gige::parseAck(*reply);
            r.status = ack->header.status;
            r.values.resize(addresses.size());
            // values is first sized to the request and then shrunk to the count readRegAckValues
            // reports. A read that fails part way therefore keeps the values before the failing
            // address together with the error status.
            r.values.resize(zv::gige::readRegAckValues(*ack, r.values));
        }
        return r;
    }

    std::optional<uint32_t> readRegister(uint32_t address)
    {
        auto r = readRegisters({address});
        // nullopt covers three cases: no acknowledge, a non-zero status, and an acknowledge that
        // carried no value.
        if (r.status != 0 || r.values.size() != 1)
            return std::nullopt;
        return r.values[0];
    }

    // Status of the WRITEREG acknowledge (0xFFFF when none came).
    uint16_t writeRegisters(const std::vector<zv::gige::RegisterWrite>& writes)
    {
        Bytes req(zv::gige::kGvcpHeaderSize + 8 * writes.size());
        req.resize(zv::gige::packWriteRegCmd(req, nextId(), writes));
        auto reply = transactWithRetries(req);
        // The dereference relies on the same guarantee as in readRegisters: transact returns only
        // replies that parseAck accepted.
        return reply ? zv::gige::parseAck(*reply)->header.status : 0xFFFF;
    }
    uint16_t writeRegister(uint32_t address, uint32_t value) { return writeRegisters({{address, value}}); }

    // Reads any number of bytes in chunks of at most 536; nullopt on any failing chunk.
    std::optional<Bytes> readMemory(uint32_t address, size_t size)
    {
        Bytes out;
        while (out.size() < size) {
            // The remaining byte count is rounded up to a multiple of 4 and capped at
            // kGvcpMaxMemChunk. For example, size 10 asks for 12 bytes once. Each request starts
            // at address plus the bytes already received.
            const size_t chunk = std::min<size_t>(zv::gige::kGvcpMaxMemChunk, (size - out.size() + 3) & ~size_t{3});
            Bytes req(16);
            zv::gige::packReadMemCmd(req, nextId(), address + static_cast<uint32_t>(out.size()),
                                     static_cast<uint16_t>(chunk));
            auto reply = transactWithRetries(req);
            if (!reply)
                return std::nullopt;
            auto ack = zv::gige::parseAck(*reply);
            auto mem = ack ? zv::gige::parseReadMemAck(*ack) : std::nullopt;
            // A chunk must come back with status 0 and exactly the requested number of bytes,
            // otherwise the whole read fails.
            if (!ack || ack->header.status != 0 || !mem || mem->data.size() != chunk)
                return std::nullopt;
            out.insert(out.end(), mem->data.begin(), mem->data.end());
        }
        // Removes the padding added by the rounding, so that 12 bytes read for size 10 become 10.
        out.resize(size);
        return out;
    }

private:
    UdpEndpointSocket m_socket;
    uint32_t m_camera;
    uint16_t m_id = 0;
};

// A URL of the form Local:name;address;length (hexadecimal), as the first URL register holds it.
struct LocalUrl {
    std::string fileName;
    uint32_t address = 0;
    uint32_t length = 0;
};

inline std::optional<LocalUrl> parseLocalUrl(const std::string& url)
{
    // A URL shorter than six characters yields a shorter prefix, which fails every comparison.
    // Only these three spellings of the scheme are accepted.
    const std::string scheme = url.substr(0, 6);
    if (scheme != "Local:" && scheme != "local:" && scheme != "LOCAL:")
        return std::nullopt;
    const auto first = url.find(';');
    // Both semicolons must be present. For example, "Local:x.zip;10000;1a2b" gives fileName
    // "x.zip", address 0x10000 and length 0x1A2B.
    const auto second = first == std::string::npos ? first : url.find(';', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    LocalUrl u;
    u.fileName = url.substr(6, first - 6);
    // strtoul stops at the first character that is not a hex digit and returns 0 when there are no
    // digits, so a malformed field becomes 0 rather than an error.
    u.address = static_cast<uint32_t>(std::strtoul(url.substr(first + 1, second - first - 1).c_str(), nullptr, 16));
    u.length = static_cast<uint32_t>(std::strtoul(url.substr(second + 1).c_str(), nullptr, 16));
    return u;
}

} // namespace zvtest
