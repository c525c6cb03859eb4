// Control channel speed against the simulator inside the network bench:
//   scripts/netbench.sh --sim-args "--xml local" -- build/Bench/GevLib/gev_control_bench
// One READREG through the host library next to a bare UDP request/answer over the same veth path (target: at most
// 1.5 times the bare round trip), and the description fetch rate from device memory.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GEVLib.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevXmlUrl.h"
#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"
#include "DeviceInstance/GigeDevice/Wire/Gvcp.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

namespace bs = zv::gige::bootstrap;
// Camera index passed to every GEV call; Setup opens it once and its destructor closes it.
constexpr uint8_t kCam = 1;

uint32_t envIp(const char* name)
{
    const char* v = std::getenv(name);
    char first[32] = {};
    if (v != nullptr)
        std::sscanf(v, "%31s", first);
    in_addr a{};
    inet_pton(AF_INET, first, &a);
    return a.s_addr;
}

struct Setup {
    uint32_t camera = envIp("ZV_NETBENCH_CAMERAS");
    uint32_t adapter = envIp("ZV_NETBENCH_ADAPTERS");
    bool open = false;

    Setup()
    {
        // A zero address means the bench environment is missing; open stays false and every
        // benchmark skips with an error.
        if (camera == 0 || adapter == 0)
            return;
        CONNECTION con{};
        con.IP_VADUze = camera;
        con.AdapterIP = adapter;
        inet_pton(AF_INET, "255.255.0.0", &con.AdapterMask);
        // open is set only when GEVInit returns 0, so the destructor closes only a connection that
        // was made.
        open = GEVInit(kCam, &con, nullptr, 0, GEV_CONTROL_CONTROL) == 0;
    }
    ~Setup()
    {
        if (open)
            GEVClose(kCam);
    }
};

// The function-local static is built on the first call and destroyed at exit, so all three
// benchmarks share one control connection.
Setup& setup()
{
    static Setup s;
    return s;
}

void BM_BareUdpReadReg(benchmark::State& state)
{
    Setup& s = setup();
    if (!s.open) {
        state.SkipWithError("run inside scripts/netbench.sh");
        return;
    }
    // Binding to the adapter address sends the bare request out over the same interface the
    // library uses, which keeps the two round trips comparable.
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = s.adapter;
    bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = s.camera;
    to.sin_port = htons(zv::gige::kGvcpPort);
    uint16_t id = 1;
    uint8_t cmd[12], ack[64];
    // Reads the same bootstrap register as BM_GevReadRegister.
    const uint32_t address = bs::Version;
    for (auto _ : state) {
        zv::gige::packReadRegCmd(cmd, id, std::span<const uint32_t>(&address, 1));
        // The request id wraps from 65535 to 1, skipping 0.
        id = id == 0xFFFF ? 1 : id + 1;
        sendto(sock, cmd, sizeof cmd, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{sock, POLLIN, 0};
        // Only a 12-byte answer within one second counts; a lost or odd-sized answer ends the run
        // instead of retrying, so no retransmit time enters the timings.
        if (poll(&p, 1, 1000) != 1 || recv(sock, ack, sizeof ack, 0) != 12) {
            state.SkipWithError("no answer");
            break;
        }
    }
    close(sock);
}
BENCHMARK(BM_BareUdpReadReg)->UseRealTime();

void BM_GevReadRegister(benchmark::State& state)
{
    if (!setup().open) {
        state.SkipWithError("run inside scripts/netbench.sh");
        return;
    }
    uint32_t value = 0;
    for (auto _ : state)
        if (GEVReadRegister(kCam, bs::Version, 1, &value) != 0) {
            state.SkipWithError("READREG failed");
            break;
        }
}
BENCHMARK(BM_GevReadRegister)->UseRealTime();

// Reads the description from device memory until 1 MiB went over the wire per iteration.
void BM_DescriptionFetch1MiB(benchmark::State& state)
{
    if (!setup().open) {
        state.SkipWithError("run inside scripts/netbench.sh");
        return;
    }
    char url[512] = {};
    // Fetches 512 bytes of the first URL text from device memory; parseXmlUrl turns that text into
    // the description's address and length.
    GEVReadMemory(kCam, bs::FirstUrl, sizeof url, url);
    const gev::XmlUrl u = gev::parseXmlUrl(url, sizeof url);
    if (!u.fieldsValid || u.length == 0) {
        state.SkipWithError("no description in device memory");
        return;
    }
    constexpr uint32_t kTotal = 1u << 20;
    std::vector<uint8_t> buffer(kTotal + 4);
    for (auto _ : state) {
        for (uint32_t done = 0; done < kTotal;) {
            // Each read is the whole description or the remainder of 1 MiB: with a length of
            // 300000 the reads are 300000, 300000, 300000 and 148576.
            const uint32_t n = std::min(u.length, kTotal - done);
            if (GEVReadMemory(kCam, u.address, n, buffer.data() + done) != 0) {
                state.SkipWithError("READMEM failed");
                return;
            }
            done += n;
        }
    }
    // Reported throughput is iterations times 1048576 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
    state.counters["description_bytes"] = u.length;
}
BENCHMARK(BM_DescriptionFetch1MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
