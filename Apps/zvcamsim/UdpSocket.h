#pragma once
// RAII UDP socket with IPv4 endpoints in host byte order.
#include <cstdint>
#include <span>
#include <string>

namespace zvsim {

struct Endpoint {
    uint32_t ip = 0;      // host order
    uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

std::string ipToString(uint32_t ip);
// Parses dotted IPv4 text; false when it is not an address.
bool parseIp(const std::string& text, uint32_t& ip);

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Non-blocking socket bound to ip:port; throws std::system_error on failure.
    static UdpSocket bind(uint32_t ip, uint16_t port, bool reuseAddress, bool broadcast);

    int fd() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    uint16_t localPort() const;
    // Returns bytes sent or -1 (errno set).
    long sendTo(std::span<const uint8_t> data, const Endpoint& to) const;
    // Returns bytes received, -1 when nothing is pending or on error.
    long receiveFrom(std::span<uint8_t> buffer, Endpoint& from) const;
    void close();

private:
    explicit UdpSocket(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

} // namespace zvsim
