/*
 * Wraps one IPv4 UDP descriptor. bind creates it nonblocking and close-on-exec. The move
 * operations hand the descriptor over and leave -1 behind, so only one object closes it. Free
 * helpers convert host-order addresses to text and to sockaddr_in.
 */
#include "UdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zvsim {

namespace {
sockaddr_in toSockaddr(const Endpoint& e)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(e.ip);
    sa.sin_port = htons(e.port);
    return sa;
}
} // namespace

// Example: 0x7F000001 prints as 127.0.0.1.
std::string ipToString(uint32_t ip)
{
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
           std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

bool parseIp(const std::string& text, uint32_t& ip)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    // ip is written only on success; inet_pton yields network order, converted here to host order.
    ip = ntohl(a.s_addr);
    return true;
}

UdpSocket::~UdpSocket() { close(); }

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept
{
    // Without this guard a self-move would close the descriptor it keeps.
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void UdpSocket::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

UdpSocket UdpSocket::bind(uint32_t ip, uint16_t port, bool reuseAddress, bool broadcast)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    // Owning the descriptor before the options are set lets any later throw close it through the
    // destructor.
    UdpSocket s(fd);
    const int one = 1;
    if (reuseAddress && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        throw std::system_error(errno, std::generic_category(), "SO_REUSEADDR");
    if (broadcast && setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
        throw std::system_error(errno, std::generic_category(), "SO_BROADCAST");
    sockaddr_in sa = toSockaddr({ip, port});
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        throw std::system_error(errno, std::generic_category(), "bind " + ipToString(ip) + ":" + std::to_string(port));
    return s;
}

uint16_t UdpSocket::localPort() const
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // After a bind to port 0 this reports the port the kernel chose; it returns 0 on failure.
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

long UdpSocket::sendTo(std::span<const uint8_t> data, const Endpoint& to) const
{
    sockaddr_in sa = toSockaddr(to);
    return ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

long UdpSocket::receiveFrom(std::span<uint8_t> buffer, Endpoint& from) const
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    long n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sa), &len);
    // from is left unchanged when nothing was received.
    if (n >= 0)
        from = {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
    return n;
}

} // namespace zvsim
