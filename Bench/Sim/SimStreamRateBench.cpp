// Sustained streaming rate of the simulator: 1280x1024 Mono8 with 1500-byte packets at several frame rates,
// received in the bench's host namespace. Reports the line rate reached, the share of complete frames and the
// simulator's CPU use (fraction of one core) and the rate per core it implies (the line rate one busy core of the
// simulator sustains; on a loaded machine the simulator may get less than a core and skip frames). Run it with
// scripts/netbench/simrate.sh.
#include "GvcpTestClient.h"

#include "DeviceInstance/GigeDevice/Wire/Gvsp.h"

#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

using namespace zv::gige;
using namespace zvtest;
namespace bs = zv::gige::bootstrap;

namespace {

constexpr uint32_t kWidthReg = 0x10000, kHeightReg = 0x10004, kPixelFormatReg = 0x10010;
constexpr uint32_t kTriggerModeReg = 0x10020, kAcquisitionStartReg = 0x1002C, kAcquisitionStopReg = 0x10030;
constexpr uint32_t kFrameRateReg = 0x10040;

// CPU seconds (user + system) used so far by a process.
double cpuSeconds(const std::string& pid)
{
    std::ifstream in("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14)
            utime = std::stoull(f);
        if (i == 15)
            stime = std::stoull(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Seconds the process's threads were ready to run but waited for a CPU (scheduler statistics).
double waitSeconds(const std::string& pid)
{
    double total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long run = 0, wait = 0;
        if (in >> run >> wait)
            total += static_cast<double>(wait) * 1e-9;
    }
    return total;
}

struct Counts {
    uint64_t packets = 0, bytes = 0, complete = 0, frames = 0;
};

// Receives for `seconds`, counting frames whose leader, every payload packet and trailer arrived.
Counts receiveFor(int fd, double seconds, uint32_t packetsPerFrame)
{
    Counts c;
    constexpr int kBatch = 64;
    static uint8_t bufs[kBatch][1600];
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    std::map<uint64_t, uint32_t> seen;  // block id -> packets of it
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < kBatch; ++i) {
            iov[i] = {bufs[i], sizeof bufs[i]};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        timespec timeout{0, 100'000'000};
        const int n = recvmmsg(fd, msgs, kBatch, MSG_WAITFORONE, &timeout);
        for (int i = 0; i < n; ++i) {
            ++c.packets;
            c.bytes += msgs[i].msg_len;
            auto p = parseGvspPacket(std::span<const uint8_t>(bufs[i], msgs[i].msg_len));
            if (!p)
                continue;
            // Only frames whose leader arrived inside the window count.
            if (p->header.format == gvsp_format::Leader)
                seen[p->header.blockId] = 0;
            auto it = seen.find(p->header.blockId);
            if (it == seen.end())
                continue;
            const uint32_t count = ++it->second;
            if (p->header.format == gvsp_format::Trailer) {
                ++c.frames;
                if (count == packetsPerFrame + 2)
                    ++c.complete;
                seen.erase(p->header.blockId);
            }
        }
        while (seen.size() > 16)
            seen.erase(seen.begin());
    }
    return c;
}

void simStreamRate(benchmark::State& state)
{
    if (benchWord("ZV_NETBENCH_CAMERAS", 0).empty()) {
        state.SkipWithError("run inside scripts/netbench.sh (scripts/netbench/simrate.sh)");
        return;
    }
    const uint32_t adapter = ipFromText(benchWord("ZV_NETBENCH_ADAPTERS", 0));
    GvcpTestClient client(adapter, ipFromText(benchWord("ZV_NETBENCH_CAMERAS", 0)));
    UdpEndpointSocket stream(adapter);
    const int rcvbuf = 16 * 1024 * 1024;
    setsockopt(stream.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf);
    const float fps = static_cast<float>(state.range(0));
    if (client.writeRegisters({{bs::Ccp, bs::CcpExclusive},
                               {bs::HeartbeatTimeout, 60000},
                               {bs::Scda0, adapter},
                               {bs::Scp0, stream.port()},
                               {bs::Scps0, 1500},
                               {kWidthReg, 1280},
                               {kHeightReg, 1024},
                               {kPixelFormatReg, 0x01080001},
                               {kTriggerModeReg, 0},
                               {kFrameRateReg, std::bit_cast<uint32_t>(fps)},
                               {kAcquisitionStartReg, 1}}) != 0) {
        state.SkipWithError("camera set-up failed");
        return;
    }
    const uint32_t perPacket = static_cast<uint32_t>(gvspPayloadPerPacket(1500, true));
    const uint32_t packetsPerFrame = (1280 * 1024 + perPacket - 1) / perPacket;
    const std::string simPid = benchWord("ZV_NETBENCH_SIM_PIDS", 0);
    receiveFor(stream.fd(), 0.3, packetsPerFrame);  // settle
    Counts total;
    double seconds = 0, cpu = 0, waited = 0;
    for (auto _ : state) {
        const double cpu0 = cpuSeconds(simPid);
        const double wait0 = waitSeconds(simPid);
        const auto t0 = std::chrono::steady_clock::now();
        Counts c = receiveFor(stream.fd(), 1.0, packetsPerFrame);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += cpuSeconds(simPid) - cpu0;
        waited += waitSeconds(simPid) - wait0;
        total.packets += c.packets;
        total.bytes += c.bytes;
        total.frames += c.frames;
        total.complete += c.complete;
    }
    client.writeRegisters({{kAcquisitionStopReg, 1}, {bs::Ccp, 0}});
    state.counters["Gbps"] = static_cast<double>(total.bytes + total.packets * kIpUdpOverhead) * 8 / seconds / 1e9;
    state.counters["fps"] = static_cast<double>(total.frames) / seconds;
    state.counters["complete"] = total.frames ? static_cast<double>(total.complete) / total.frames : 0.0;
    state.counters["sim_cpu"] = cpu / seconds;
    // Share of the time the simulator was ready to send but got no CPU: high on a loaded machine.
    state.counters["sim_cpu_wait"] = waited / seconds;
    // The machine is shared: what one fully used core of the simulator would carry.
    state.counters["Gbps_per_core"] = cpu > 0 ? state.counters["Gbps"].value * seconds / cpu : 0.0;
    state.counters["target_fps"] = fps;
}

} // namespace

BENCHMARK(simStreamRate)->Arg(30)->Arg(90)->Arg(120)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
