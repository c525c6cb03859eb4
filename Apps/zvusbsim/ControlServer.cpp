/*
 * Serves text commands over a Unix stream socket to any number of clients, answering each line
 * with one line. poll waits on the listening socket and every connection, reads what arrived, cuts
 * complete lines and answers each through execute. Connections closed during a pass are dropped at
 * its end, and new ones are accepted last, so they are first read on the next call. execute parses
 * a command word and a camera index, then drives that camera or the testbed.
 */
#include "ControlServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace zvusbsim {

// The path must fit sun_path with its terminating NUL. Any existing file at the path is unlinked
// first, so a leftover socket file does not make bind fail. Up to 8 pending connections are
// queued.
ControlServer::ControlServer(const std::string& path, UsbTestbed& testbed) : m_path(path), m_testbed(testbed)
{
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (m_listen < 0 || path.size() >= sizeof addr.sun_path)
        throw std::runtime_error("control socket: " + path);
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ::unlink(path.c_str());
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 8) != 0)
        throw std::runtime_error("control socket: cannot listen on " + path + ": " + std::strerror(errno));
}

// Also removes the socket file, so the next server can bind the same path.
ControlServer::~ControlServer()
{
    for (Connection& c : m_connections)
        ::close(c.fd);
    if (m_listen >= 0)
        ::close(m_listen);
    ::unlink(m_path.c_str());
}

// fds[0] is the listener and fds[i] is m_connections[i - 1]. That mapping holds only while
// m_connections is unchanged, which is why closed connections are marked with fd -1 and erased
// after the loop, and accept comes last.
void ControlServer::poll(int timeoutMs)
{
    std::vector<pollfd> fds;
    fds.push_back({m_listen, POLLIN, 0});
    for (const Connection& c : m_connections)
        fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), timeoutMs) <= 0)
        return;
    for (size_t i = 1; i < fds.size(); ++i) {
        // POLLHUP and POLLERR also lead to a read, whose 0 or negative result closes the
        // connection.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        Connection& c = m_connections[i - 1];
        char buffer[512];
        const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(c.fd);
            c.fd = -1;
            continue;
        }
        c.input.append(buffer, static_cast<size_t>(n));
        // Several commands in one read are answered in order. Text without a newline stays in
        // input until more arrives. A failed write stops the loop, and the remaining lines wait
        // for the next read.
        for (size_t eol; (eol = c.input.find('\n')) != std::string::npos;) {
            const std::string answer = execute(c.input.substr(0, eol)) + "\n";
            c.input.erase(0, eol + 1);
            if (::write(c.fd, answer.data(), answer.size()) < 0)
                break;
        }
    }
    std::erase_if(m_connections, [](const Connection& c) { return c.fd < 0; });
    if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            m_connections.push_back({fd, {}});
    }
}

// Every command, even an unknown one, must name a valid camera index, or the answer is "error: no
// such camera". For example, "fault 0 crc 1" sets corruptCrc on camera 0.
std::string ControlServer::execute(const std::string& line)
{
    std::istringstream in(line);
    std::string command;
    size_t index = 0;
    in >> command >> index;
    if (command.empty())
        return "error: empty command";
    if (in.fail() || index >= m_testbed.cameraCount())
        return "error: no such camera";
    CameraModel& camera = m_testbed.camera(index);
    if (command == "plug")
        return m_testbed.plug(index) ? "ok" : "error: already plugged in";
    if (command == "unplug")
        return m_testbed.unplug(index) ? "ok" : "error: not plugged in";
    if (command == "reenumerate") // gone and back at once, as after a bus reset: same path, a new address
        return m_testbed.unplug(index) && m_testbed.plug(index) ? "ok" : "error: not plugged in";
    if (command == "fault") {
        std::string key;
        unsigned long value = 0;
        in >> key >> value;
        if (in.fail())
            return "error: fault KEY VALUE";
        if (!camera.faults().set(key, value))
            return "error: unknown fault " + key;
        // The usbfs limit is also passed to the testbed, besides being stored on the camera.
        if (key == "usbfs_mb")
            m_testbed.setUsbfsMemoryParameter(static_cast<unsigned>(value));
        return "ok";
    }
    if (command == "stream") {
        // Starts from the pending settings, so every field but the one named keeps its value. One
        // key is changed per command.
        StreamSettings s = camera.streamSettings();
        std::string key;
        in >> key;
        if (key == "fps") {
            in >> s.framesPerSecond;
        } else if (key == "mode") {
            std::string mode;
            in >> mode;
            if (mode != "raw" && mode != "line")
                return "error: mode raw|line";
            s.lineMode = mode == "line";
        } else if (key == "size") {
            unsigned w = 0, h = 0, bpp = 0;
            in >> w >> h >> bpp;
            // Width and height must fit uint16_t, and 1 to 4 bytes per pixel are accepted.
            if (in.fail() || !w || !h || w > 65535 || h > 65535 || bpp < 1 || bpp > 4)
                return "error: size W H BPP";
            s.width = static_cast<uint16_t>(w), s.height = static_cast<uint16_t>(h), s.bytesPerPixel = static_cast<uint8_t>(bpp);
        } else if (key == "blocks") {
            in >> s.leaderBlockCount;
        } else {
            return "error: stream fps|mode|size|blocks";
        }
        if (in.fail())
            return "error: bad value";
        camera.setStream(s);
        return "ok";
    }
    if (command == "user") {
        unsigned address = 0, value = 0;
        in >> std::hex >> address;
        if (in.fail() || address > 0xFFFF)
            return "error: user ADDR [VALUE]";
        if (in >> value) {
            camera.setUserRegister(static_cast<uint16_t>(address), value);
            return "ok";
        }
        return "ok value=" + std::to_string(camera.userRegister(static_cast<uint16_t>(address)));
    }
    if (command == "stats") {
        const CameraStats s = camera.stats();
        const UsbfsStats u = m_testbed.usbfsStats(index);
        std::ostringstream out;
        out << "ok plugged=" << m_testbed.plugged(index) << " frames=" << s.stream.framesStarted
            << " skipped=" << s.stream.framesSkipped << " bytes=" << s.stream.bytesSent
            << " starts=" << s.startRequests << " register_frames=" << s.registerFrames << " crc_errors=" << s.crcErrors
            << " passthrough_bytes=" << s.passThroughBytes << " control_urbs=" << u.controlUrbs
            << " bulk_urbs=" << u.bulkUrbs << " discarded=" << u.discarded << " reap_polls=" << u.reapPolls
            << " urb_bytes=" << u.urbBytes << " enomem=" << u.refusedNoMemory;
        return out.str();
    }
    return "error: unknown command " + command;
}

} // namespace zvusbsim
