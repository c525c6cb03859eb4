/*
 * Adds or removes an IPv4 address on a network interface by running the iproute2 `ip` tool
 * directly as a child process, with no shell in between, and waits for it to exit. The mask is
 * turned into a prefix length, and an empty device name fails without starting any process.
 */
#include "InterfaceAddress.h"

#include "UdpSocket.h"

#include <spawn.h>
#include <sys/wait.h>

#include <bit>
#include <vector>

extern char** environ;

namespace zvsim {

namespace {

// Runs `ip` with fixed arguments (no shell); true when it exits with 0.
bool runIp(std::vector<std::string> args)
{
    // The program name becomes argv[0]. The strings stay owned by args, whose non-const data()
    // pointers form the NULL-terminated argv.
    args.insert(args.begin(), "ip");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawnp searches PATH for `ip`, and the child inherits this process's environment.
    if (posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The prefix length is the count of set bits in the mask, so 0xFFFFFF00 gives "/24".
std::string withPrefix(uint32_t ip, uint32_t mask) { return ipToString(ip) + "/" + std::to_string(std::popcount(mask)); }

} // namespace

bool addInterfaceAddress(const std::string& device, uint32_t ip, uint32_t mask)
{
    return !device.empty() && runIp({"addr", "add", withPrefix(ip, mask), "dev", device});
}

bool removeInterfaceAddress(const std::string& device, uint32_t ip, uint32_t mask)
{
    return !device.empty() && runIp({"addr", "del", withPrefix(ip, mask), "dev", device});
}

} // namespace zvsim
