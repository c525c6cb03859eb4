/*
 * Reads the network bench's layout from environment variables and gives tests small helpers. These
 * convert addresses, send a UDP request to a simulator's control port and wait for its reply,
 * record log lines per camera across threads, and fill a CONNECTION for one camera and adapter.
 * Addresses stay in network byte order throughout, as inet_pton and inet_ntop give and take them.
 * LogLines is static, so the lines it holds last for the whole process until clear() is called.
 */
#include "GevBench.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace gevtest {

namespace {
// Splits the variable's value on white space; an unset variable gives an empty list.
std::vector<std::string> words(const char* env)
{
    std::vector<std::string> out;
    const char* v = std::getenv(env);
    std::istringstream in(v ? v : "");
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}
} // namespace

uint32_t ip(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

std::string dotted(uint32_t value)
{
    in_addr a{value};
    char buf[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, buf, sizeof buf);
}

Bench bench()
{
    Bench b;
    for (const auto& w : words("ZV_NETBENCH_ADAPTERS"))
        b.adapters.push_back(ip(w.c_str()));
    for (const auto& w : words("ZV_NETBENCH_CAMERAS"))
        b.cameras.push_back(ip(w.c_str()));
    b.control = words("ZV_NETBENCH_CONTROL");
    const auto aravis = words("ZV_NETBENCH_ARAVIS");
    // Only the first word counts, and a missing variable gives 0.
    b.aravis = aravis.empty() ? 0 : ip(aravis[0].c_str());
    // The mask is fixed at /16 rather than read from the environment.
    b.mask = ip("255.255.0.0");
    return b;
}

std::string simCommand(const std::string& control, const std::string& command)
{
    const size_t colon = control.rfind(':');
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip(control.substr(0, colon).c_str());
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(control.substr(colon + 1))));
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    std::string reply;
    if (sendto(sock, command.data(), command.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) {
        pollfd p{sock, POLLIN, 0};
        // Waits at most 2000 ms for one datagram. A failed send, a timeout or an empty datagram
        // all leave the reply as "".
        if (poll(&p, 1, 2000) == 1) {
            char buf[4096];
            const long n = recv(sock, buf, sizeof buf, 0);
            if (n > 0)
                reply.assign(buf, static_cast<size_t>(n));
        }
    }
    close(sock);
    return reply;
}

std::string simStatus(const std::string& control, const std::string& key)
{
    // The status reply is split into words, and the first word starting with "key=" wins. For
    // example, the word "state=run" gives "run" for the key "state".
    std::istringstream in(simCommand(control, "0 status"));
    for (std::string w; in >> w;)
        if (w.rfind(key + "=", 0) == 0)
            return w.substr(key.size() + 1);
    return "";
}

std::mutex LogLines::s_mutex;
std::vector<std::pair<uint8_t, std::string>> LogLines::s_lines;

void LogLines::logCallback(uint8_t camNr, const char* text, uint32_t)
{
    std::lock_guard lock(s_mutex);
    s_lines.emplace_back(camNr, text);
}

void LogLines::clear()
{
    std::lock_guard lock(s_mutex);
    s_lines.clear();
}

int LogLines::count(uint8_t camNr, const std::string& text)
{
    std::lock_guard lock(s_mutex);
    int n = 0;
    for (const auto& [cam, line] : s_lines)
        n += cam == camNr && line.find(text) != std::string::npos;
    return n;
}

bool LogLines::waitFor(uint8_t camNr, const std::string& text, int times, uint32_t timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 10 ms, taking the lock only inside count, so logCallback on other threads can
    // add lines in between. Returns false once the deadline passes before times matches are seen.
    while (count(camNr, text) < times) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<std::string> LogLines::lines(uint8_t camNr)
{
    std::lock_guard lock(s_mutex);
    std::vector<std::string> out;
    for (const auto& [cam, line] : s_lines)
        if (cam == camNr)
            out.push_back(line);
    return out;
}

CONNECTION connection(uint32_t cameraIp, uint32_t adapterIp, uint32_t mask)
{
    CONNECTION c{};
    c.IP_VADUze = cameraIp;
    c.AdapterIP = adapterIp;
    c.AdapterMask = mask;
    // The adapter name is always "zv0", whichever adapter address is passed.
    std::strcpy(c.AdapterName, "zv0");
    return c;
}

} // namespace gevtest
