#pragma once
// Client of the emulator's control channel, for tests and benches that run under zvusbsim: one text command per
// line on the Unix socket named by ZVUSBSIM_CONTROL, answered by one line ("ok ..." or "error: ...").
// Commands (CAM is the camera index, 0 first):
//   plug CAM | unplug CAM | reenumerate CAM  (reenumerate: unplugged and plugged in at once, new address)
//   fault CAM silent|stalled|crc 0|1        register replies withheld / stream stopped / reply CRCs corrupted
//   fault CAM short BYTES                   bulk transfers complete with at most BYTES (0: off)
//   fault CAM usbfs_mb MIB                  URBs beyond MIB in flight fail with ENOMEM (0: off); also written to
//                                           the testbed's /sys/module/usbcore/parameters/usbfs_memory_mb
//   fault CAM late MS                       the next user-protocol reply comes MS late, later replies behind it
//   fault CAM partial BYTES                 each start sends BYTES of a cut block before the leader
//   fault CAM highspeed 0|1                 from the next plug-in on: a HighSpeed link (480 Mbit/s, 512-byte packets)
//   stream CAM fps F | mode raw|line | size W H BPP | blocks N    (from the next frame on)
//   user CAM ADDR [VALUE]                   read or set a user-protocol register (hex address)
//   stats CAM                               counters as key=value pairs
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace zvusbsim {

constexpr const char* ControlEnv = "ZVUSBSIM_CONTROL";
constexpr const char* CamerasEnv = "ZVUSBSIM_CAMERAS"; // comma-separated device paths, in camera order
constexpr const char* PidEnv = "ZVUSBSIM_PID";         // the emulator's process (for its CPU use)

// Sends one command and returns the answer line (without its newline), or "error: ..." when the channel cannot be
// reached.
inline std::string simControl(const std::string& command)
{
    const char* path = std::getenv(ControlEnv);
    if (!path)
        return "error: ZVUSBSIM_CONTROL is not set (run under zvusbsim)";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "error: socket";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string line = command + "\n";
        if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            char c;
            while (::read(fd, &c, 1) == 1 && c != '\n')
                answer += c;
        }
    }
    ::close(fd);
    return answer.empty() ? "error: no answer from the emulator" : answer;
}

// The value of KEY in a "key=value ..." answer, or -1.
inline long long simStat(const std::string& answer, const std::string& key)
{
    const std::string k = " " + key + "=";
    const size_t at = (" " + answer).find(k);
    return at == std::string::npos ? -1 : std::atoll(answer.c_str() + at + key.size() + 1);
}

} // namespace zvusbsim
