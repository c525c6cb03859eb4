// zvcamsim: GigE Vision camera simulator. Answers GVCP and streams GVSP on the addresses it is given; meant to run
// inside the network test bench (scripts/netbench.sh), never on a machine's real network.
#include "ControlServer.h"
#include "Description.h"
#include "SimCamera.h"
#include "SimOptions.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <spdlog/spdlog.h>
#include <thread>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

// True when this process shares the network namespace of PID 1, i.e. the machine's own network.
bool inInitialNetworkNamespace()
{
    char self[64] = {}, init[64] = {};
    if (readlink("/proc/self/ns/net", self, sizeof self - 1) < 0 || readlink("/proc/1/ns/net", init, sizeof init - 1) < 0)
        return false;
    return std::string(self) == init;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace zvsim;
    SimOptions options;
    try {
        options = parseOptions(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zvcamsim: %s\n%s", e.what(), usage());
        return 2;
    }
    if (options.help) {
        std::fputs(usage(), stdout);
        return 0;
    }
    if (options.printXml) {
        std::fputs(builtinDescription().c_str(), stdout);
        return 0;
    }
    const bool loopback = (options.base.ip >> 24) == 127;
    if (!loopback && inInitialNetworkNamespace()) {
        std::fprintf(stderr, "zvcamsim: refusing to answer discovery on this machine's network; run it inside "
                             "scripts/netbench.sh or a network namespace (or use a 127.x address)\n");
        return 3;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (options.daemon) {
        // Its own session: the end of the starting shell or terminal (SIGHUP) does not reach it.
        setsid();
        std::signal(SIGHUP, SIG_IGN);
    } else {
        // When whoever started us dies (even by SIGKILL), stop too: no camera outlives its bench.
        const pid_t parent = getppid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            return 0;
    }
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::unique_ptr<SimCamera>> cameras;
    try {
        for (int i = 0; i < options.cameras; ++i) {
            cameras.push_back(std::make_unique<SimCamera>(cameraConfig(options, i)));
            for (const auto& [key, value] : options.faults)
                if (std::string e = cameras.back()->faults().apply(key, value); !e.empty())
                    throw std::invalid_argument(e);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zvcamsim: %s\n", e.what());
        return 1;
    }
    std::unique_ptr<ControlServer> control;
    if (options.controlPort) {
        try {
            control = std::make_unique<ControlServer>(options.controlAddress, options.controlPort, cameras);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zvcamsim: control channel: %s\n", e.what());
            return 1;
        }
    }
    for (auto& c : cameras)
        c->start();
    std::printf("zvcamsim: %d camera(s) ready\n", options.cameras);
    std::fflush(stdout);

    const auto start = std::chrono::steady_clock::now();
    while (!g_stop) {
        if (options.runSeconds > 0 &&
            std::chrono::steady_clock::now() - start > std::chrono::duration<double>(options.runSeconds))
            break;
        if (control)
            control->poll(100);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (auto& c : cameras)
        c->stop();
    for (auto& c : cameras)
        std::printf("zvcamsim: %s\n", c->status().c_str());
    return 0;
}
