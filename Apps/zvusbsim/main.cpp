// zvusbsim: emulated USB3 cameras below libusb. Puts the cameras on an umockdev testbed and runs a command beside
// them; the command's libusb sees them as real devices. Exits with the command's status.
#include "ControlServer.h"
#include "SimControl.h"
#include "UsbTestbed.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Printed to stdout for -h or --help with exit status 0, and to stderr after the parse error
// message with exit status 2.
const char* const Usage =
    "usage: zvusbsim [options] -- COMMAND [ARGS...]\n"
    "  --cameras N          cameras on bus 1, ports 4, 5, ... [1]\n"
    "  --camera BUS:PORT    a camera at this bus and port (repeatable; replaces the default placement);\n"
    "                       BUS:PORT.PORT... puts it behind hubs (a hub on each port but the last)\n"
    "  --model HEX          value of the model register 0x603C [a]\n"
    "  --size WxH           raw frame size [1280x1024]\n"
    "  --bpp N              bytes per pixel [1]\n"
    "  --fps F              frame rate, 0 for as fast as the host reads [30]\n"
    "  --line-mode          line-packet frames (1000x1000) instead of raw blocks\n"
    "  --leader-blocks N    block count announced in the leader [the frame's real count]\n"
    "  --fault KEY=VALUE    silent, stalled, crc (0|1), short (bytes), usbfs_mb (MiB), late (ms, next user\n"
    "                       reply), partial (bytes before the leader at each start), highspeed (0|1);\n"
    "                       for every camera\n"
    "  --unplugged          start with the cameras unplugged\n"
    "The command gets ZVUSBSIM_CONTROL (control socket, see SimControl.h), ZVUSBSIM_CAMERAS (device paths) and\n"
    "ZVUSBSIM_PID (the emulator's process).\n";

// Set by onSignal and read by the wait loop in main, which forwards the signal to the command and
// clears it; volatile sig_atomic_t keeps the handler's write visible there.
volatile sig_atomic_t g_signal = 0;
void onSignal(int s) { g_signal = s; }

// readlink does not add a terminating NUL, so the string is built from the returned length; a
// failed read gives an empty string.
std::string selfPath()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Processes built with AddressSanitizer refuse to start when another library is preloaded before its runtime.
void allowPreloadUnderSanitizer()
{
    // Any existing options are kept and the new one is appended after a colon, e.g.
    // "detect_leaks=0" becomes "detect_leaks=0:verify_asan_link_order=0"; if the key is already
    // present in any form, the user's own setting is left alone.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    if (asan.find("verify_asan_link_order") == std::string::npos) {
        asan += asan.empty() ? "" : ":";
        asan += "verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
    }
}

// Faults are name and value pairs applied to every camera; command is argv-style and ends with a
// nullptr once parse succeeds.
struct Options {
    std::vector<zvusbsim::CameraSettings> cameras;
    bool unplugged = false;
    std::vector<std::pair<std::string, unsigned long>> faults;
    std::vector<char*> command;
};

// Returns false for help and throws on bad input, including the std::sto* conversions. Camera
// settings are collected into base and only copied out after the loop, so --size and similar apply
// to every camera wherever they appear. The command is taken only after "--", because any other
// word is an unknown option.
bool parse(int argc, char** argv, Options& o)
{
    zvusbsim::CameraSettings base;
    int count = 1;
    struct Placement {
        unsigned bus = 1;
        std::vector<uint16_t> ports; // root port first
    };
    std::vector<Placement> placements;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        // Takes the following argument as the value and advances i past it, so the loop does not
        // read it again as an option.
        auto needs = [&] {
            if (!v)
                throw std::invalid_argument(a + " needs a value");
            ++i;
            return std::string(v);
        };
        // i now indexes the first word of the command, which the loop at the end collects.
        if (a == "--") {
            ++i;
            break;
        } else if (a == "--cameras") {
            // Used only when no --camera was given; 0 or less places no camera.
            count = std::stoi(needs());
        } else if (a == "--camera") {
            // BUS:PORT, or BUS:PORT.PORT... for a camera behind hubs (one hub per further port).
            const std::string v = needs();
            unsigned bus = 0;
            int used = 0;
            Placement p;
            // %n records how many characters were read through the colon, and sscanf's return
            // value does not count it, so used == 0 means there was no colon. For example, "2:3.1"
            // gives bus 2, used 2 and rest "3.1".
            if (std::sscanf(v.c_str(), "%u:%n", &bus, &used) != 1 || !bus || bus > 255 || used == 0)
                throw std::invalid_argument("--camera BUS:PORT[.PORT...]");
            p.bus = bus;
            std::string rest = v.substr(static_cast<size_t>(used));
            // Splits rest on dots. The <= lets an empty trailing part reach the check and be
            // rejected, e.g. "1:4." fails as port 0; "1:4.2.3" gives ports {4, 2, 3}, and a
            // seventh port is refused.
            for (size_t start = 0; start <= rest.size();) {
                const size_t dot = rest.find('.', start);
                const std::string part = rest.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
                const unsigned long port = part.empty() ? 0 : std::stoul(part);
                if (!port || port > 255 || p.ports.size() >= 6)
                    throw std::invalid_argument("--camera BUS:PORT[.PORT...]");
                p.ports.push_back(static_cast<uint16_t>(port));
                if (dot == std::string::npos)
                    break;
                start = dot + 1;
            }
            placements.push_back(p);
        } else if (a == "--model") {
            // Parsed as hexadecimal, so "a" is 10.
            base.model = static_cast<uint32_t>(std::stoul(needs(), nullptr, 16));
        } else if (a == "--size") {
            unsigned w = 0, h = 0;
            if (std::sscanf(needs().c_str(), "%ux%u", &w, &h) != 2 || !w || !h || w > 65535 || h > 65535)
                throw std::invalid_argument("--size WxH");
            base.stream.width = static_cast<uint16_t>(w), base.stream.height = static_cast<uint16_t>(h);
        } else if (a == "--bpp") {
            base.stream.bytesPerPixel = static_cast<uint8_t>(std::stoi(needs()));
        } else if (a == "--fps") {
            base.stream.framesPerSecond = std::stod(needs());
        } else if (a == "--line-mode") {
            base.stream.lineMode = true;
        } else if (a == "--leader-blocks") {
            base.stream.leaderBlockCount = static_cast<uint32_t>(std::stoul(needs()));
        } else if (a == "--fault") {
            const std::string f = needs();
            const size_t eq = f.find('=');
            if (eq == std::string::npos)
                throw std::invalid_argument("--fault KEY=VALUE");
            o.faults.emplace_back(f.substr(0, eq), std::stoul(f.substr(eq + 1)));
        } else if (a == "--unplugged") {
            o.unplugged = true;
        } else if (a == "-h" || a == "--help") {
            return false;
        } else {
            throw std::invalid_argument("unknown option " + a);
        }
    }
    // Checked after the loop, so the last --bpp given is the one that counts.
    if (base.stream.bytesPerPixel < 1 || base.stream.bytesPerPixel > 4)
        throw std::invalid_argument("--bpp 1..4");
    // Default placement is bus 1, root ports 4, 5, and so on, e.g. --cameras 3 gives 1:4, 1:5 and
    // 1:6.
    if (placements.empty())
        for (int k = 0; k < count; ++k)
            placements.push_back({1, {static_cast<uint16_t>(4 + k)}});
    // The first port is the root port and the rest become hub ports, one hub for each port but the
    // last.
    for (const Placement& p : placements) {
        zvusbsim::CameraSettings s = base;
        s.bus = static_cast<uint16_t>(p.bus), s.port = p.ports[0];
        s.hubPorts.assign(p.ports.begin() + 1, p.ports.end());
        o.cameras.push_back(s);
    }
    for (; i < argc; ++i)
        o.command.push_back(argv[i]);
    if (o.command.empty())
        throw std::invalid_argument("no command given");
    // execvp needs the argument vector to end with a null pointer.
    o.command.push_back(nullptr);
    return true;
}

// Follows the shell convention: a command killed by SIGTERM (15) gives 143, and any other end
// gives 1.
int exitStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace zvusbsim;
    Options options;
    try {
        if (!parse(argc, argv, options)) {
            std::fputs(Usage, stdout);
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zvusbsim: %s\n%s", e.what(), Usage);
        return 2;
    }

    // The testbed is only visible to processes under umockdev's preload library: start again under it.
    if (!UsbTestbed::preloaded()) {
        allowPreloadUnderSanitizer();
        const std::string self = selfPath();
        // Runs "umockdev-wrapper SELF ARGS..." with the original arguments, so the new process
        // parses the same options; execvp returns only on failure.
        std::vector<char*> args{const_cast<char*>("umockdev-wrapper"), const_cast<char*>(self.c_str())};
        for (int k = 1; k < argc; ++k)
            args.push_back(argv[k]);
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::fprintf(stderr, "zvusbsim: cannot run umockdev-wrapper (Debian package umockdev): %s\n",
                     std::strerror(errno));
        return 2;
    }
    // Covers a process that was already started under the preload, so the command forked below
    // still inherits the setting.
    allowPreloadUnderSanitizer();

    try {
        UsbTestbed testbed;
        std::string paths;
        for (const CameraSettings& s : options.cameras) {
            const size_t index = testbed.addCamera(s);
            for (const auto& [key, value] : options.faults) {
                // Faults are set after the camera is added and before it is plugged in. usbfs_mb
                // also sets the testbed-wide parameter, once per camera with the same value.
                if (!testbed.camera(index).faults().set(key, value))
                    throw std::invalid_argument("unknown fault " + key);
                if (key == "usbfs_mb")
                    testbed.setUsbfsMemoryParameter(static_cast<unsigned>(value));
            }
            if (!options.unplugged && !testbed.plug(index))
                throw std::runtime_error("cannot plug in camera " + std::to_string(index));
            // Each camera is written as bus << 16 | port followed by ".hubport" for each hub port,
            // e.g. bus 1, port 4 behind hub port 2 gives "65540.2"; entries are separated by
            // commas.
            paths += (paths.empty() ? "" : ",") + std::to_string(s.bus << 16 | s.port);
            for (const uint16_t hubPort : s.hubPorts)
                paths += "." + std::to_string(hubPort);
        }
        // The environment is set before fork so that the command inherits the socket path, the
        // camera list and this process's id.
        ControlServer control(testbed.rootDir() + "/zvusbsim.sock", testbed);
        setenv(ControlEnv, control.path().c_str(), 1);
        setenv(CamerasEnv, paths.c_str(), 1);
        setenv(PidEnv, std::to_string(getpid()).c_str(), 1);

        // SIGINT and SIGTERM are only recorded here and then forwarded to the command. SIGPIPE is
        // ignored so that a write to a closed control peer does not kill the emulator.
        signal(SIGINT, onSignal);
        signal(SIGTERM, onSignal);
        signal(SIGPIPE, SIG_IGN);
        // Flushes stdio so that buffered output is not written a second time by the child.
        std::fflush(nullptr);
        // The command must not outlive the emulator: its usbfs requests would go nowhere.
        const pid_t parent = getpid();
        const pid_t child = fork();
        if (child < 0) {
            std::fprintf(stderr, "zvusbsim: fork: %s\n", std::strerror(errno));
            return 127;
        }
        if (child == 0) {
            // The command gets SIGTERM when this process dies. The getppid check catches a parent
            // that died between fork and prctl, where the signal would never come.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            // An ignored disposition survives exec, so the command gets the default SIGPIPE back.
            signal(SIGPIPE, SIG_DFL);
            execvp(options.command[0], options.command.data());
            std::fprintf(stderr, "zvusbsim: cannot start %s: %s\n", options.command[0], std::strerror(errno));
            // _exit skips the parent's atexit handlers and stdio flushing, which the child
            // inherited.
            _exit(127);
        }
        int status = 0;
        // Polls the child without blocking and serves the control socket between checks, so
        // requests from the command are answered while it runs.
        for (;;) {
            const pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child)
                break;
            if (done < 0 && errno != EINTR) {
                // Encodes "exited with 1" in wait status form, so exitStatus returns 1.
                status = 1 << 8;
                break;
            }
            if (g_signal) {
                // Sends the recorded signal once and clears it until the next one arrives.
                kill(child, g_signal);
                g_signal = 0;
            }
            control.poll(50);
        }
        return exitStatus(status);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zvusbsim: %s\n", e.what());
        return 1;
    }
}
