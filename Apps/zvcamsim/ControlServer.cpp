/*
 * Receives one text command per UDP datagram and answers each with one datagram back to its
 * sender. execute turns the first word into a set of selected cameras and the second into an
 * action. fault and status call the cameras directly, while trigger, steal-control, event and
 * events are handed to SimCamera::post as closures that capture copies of their arguments.
 */
#include "ControlServer.h"

#include <poll.h>

#include <sstream>

namespace zvsim {

namespace {

bool parseHex(const std::string& text, std::vector<uint8_t>& out)
{
    // Two hex digits make one byte, so an odd length fails. An empty string succeeds with no
    // bytes, which is how "event ID" without data ends up with empty data.
    if (text.size() % 2)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned v;
        if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &v) != 1)
            return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

} // namespace

ControlServer::ControlServer(uint32_t address, uint16_t port, std::vector<std::unique_ptr<SimCamera>>& cameras)
    : m_socket(UdpSocket::bind(address, port, true, false)), m_cameras(cameras)
{
}

void ControlServer::poll(int timeoutMs)
{
    pollfd pfd{m_socket.fd(), POLLIN, 0};
    // Waits once for the first datagram, then handles at most 16 per call. The loop stops at the
    // first negative receive result.
    if (::poll(&pfd, 1, timeoutMs) <= 0)
        return;
    char buf[1024];
    Endpoint from;
    for (int i = 0; i < 16; ++i) {
        const long n = m_socket.receiveFrom(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buf), sizeof buf), from);
        if (n < 0)
            break;
        std::string line(buf, static_cast<size_t>(n));
        // Trailing newline and carriage return are stripped, so commands sent with a line ending
        // still match.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        const std::string reply = execute(line);
        m_socket.sendTo(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()), from);
    }
}

std::string ControlServer::execute(const std::string& line)
{
    std::istringstream in(line);
    std::string target, command;
    in >> target >> command;
    // The target is "all" or a decimal index. A non-number makes stoul throw, which is swallowed;
    // that and an out-of-range index both leave cams empty and give the "no camera" error.
    std::vector<SimCamera*> cams;
    if (target == "all") {
        for (auto& c : m_cameras)
            cams.push_back(c.get());
    } else {
        try {
            const size_t i = std::stoul(target);
            if (i < m_cameras.size())
                cams.push_back(m_cameras[i].get());
        } catch (...) {
        }
    }
    if (cams.empty())
        return "error: no camera '" + target + "'";
    if (command == "fault") {
        std::string key, value;
        in >> key >> value;
        // Faults are applied camera by camera, and the first error returns at once, so cameras
        // handled before it keep the new fault.
        for (auto* c : cams)
            if (std::string e = c->faults().apply(key, value); !e.empty())
                return "error: " + e;
        return "ok";
    }
    if (command == "trigger") {
        for (auto* c : cams)
            c->post([](SimCamera& cam) { cam.softwareTrigger(); });
        return "ok";
    }
    if (command == "steal-control") {
        // When no number follows, extraction fails before changing the value, so privilege stays
        // 2.
        unsigned privilege = 2;
        in >> privilege;
        if (privilege != 1 && privilege != 2)
            return "error: privilege is 1 or 2";
        for (auto* c : cams)
            c->post([privilege](SimCamera& cam) { cam.stealControl(privilege); });
        return "ok";
    }
    if (command == "event") {
        unsigned id = 0;
        std::string hex;
        in >> std::hex >> id >> hex;
        std::vector<uint8_t> data;
        if (id == 0 || id > 0xFFFF || !parseHex(hex, data) || data.size() > 512)
            return "error: event ID [HEXDATA]";
        for (auto* c : cams)
            c->post([id, data](SimCamera& cam) { cam.sendEvent(static_cast<uint16_t>(id), data); });
        return "ok";
    }
    if (command == "events") {
        // Several events in one EVENT command: "events 9001,9002,9003" (hexadecimal ids).
        std::string list;
        in >> list;
        std::vector<uint16_t> ids;
        std::stringstream items(list);
        std::string item;
        // Each comma-separated item is hexadecimal. An empty or non-hex item, as in "9001,,9002",
        // makes stoul throw, becomes 0, and rejects the whole command.
        while (std::getline(items, item, ',')) {
            unsigned long id = 0;
            try {
                id = std::stoul(item, nullptr, 16);
            } catch (...) {
                id = 0;
            }
            if (id == 0 || id > 0xFFFF)
                return "error: events ID,ID,... (hexadecimal)";
            ids.push_back(static_cast<uint16_t>(id));
        }
        if (ids.empty() || ids.size() > 32)
            return "error: events ID,ID,... (1 to 32)";
        for (auto* c : cams)
            c->post([ids](SimCamera& cam) { cam.sendEvents(ids); });
        return "ok";
    }
    if (command == "status") {
        std::string all;
        // One status line per selected camera, each ending with a newline.
        for (auto* c : cams)
            all += c->status() + "\n";
        return all;
    }
    return "error: unknown command '" + command + "'";
}

} // namespace zvsim
