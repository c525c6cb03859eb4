// End to end stream rate in the network bench: the simulator streams 1280x1024 Mono8 near its 1 Gb/s line rate and
// this program receives through the host library for a fixed time, then reports frames, lost frames, incomplete
// frames, the data and packet rates, its own CPU use (user + system, as a share of one core and per gigabit) and
// the simulator's.
//   scripts/netbench.sh --sim-args "--fps 90" -- build/Bench/GevLib/gev_stream_e2e [SECONDS] [--method ring|batched|plain]
//     [--packet-size N]
// --method caps the receive method (default: the best available); --packet-size sets the camera's packet size.
// Frames the simulator itself could not send in time (its "skipped" count, e.g. on a loaded machine) are reported
// apart from frames lost on the way. Exit status 0 when no frame was lost on the way or incomplete.
#include "GevBench.h"
#include "../Common/ProcessCpu.h"

#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GEVLib.h"

#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamReceive.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bench::cpuSeconds;
using bench::processCpuSeconds;

constexpr uint8_t kCam = 1;
constexpr uint32_t kWidth = 1280, kHeight = 1024, kMono8 = 0x01080001;
constexpr uint32_t kAcquisitionStartReg = 0x1002C, kAcquisitionStopReg = 0x10030;
constexpr uint32_t kScps0 = 0x0D04;

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10.0;
    uint32_t packetSize = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--method" && i + 1 < argc) {
            const std::string m = argv[++i];
            gev::setReceiveMethodLimit(m == "plain" ? gev::ReceiveMethod::Plain
                                       : m == "batched" ? gev::ReceiveMethod::Batched
                                                        : gev::ReceiveMethod::Ring);
        } else if (a == "--packet-size" && i + 1 < argc) {
            packetSize = static_cast<uint32_t>(std::atoi(argv[++i]));
        } else {
            seconds = std::atof(argv[i]);
        }
    }
    const gevtest::Bench bench = gevtest::bench();
    if (bench.cameras.empty() || bench.adapters.empty()) {
        std::fprintf(stderr, "run inside scripts/netbench.sh\n");
        return 2;
    }
    const CONNECTION con = gevtest::connection(bench.cameras[0], bench.adapters[0], bench.mask);
    uint32_t status = GEVInit(kCam, &con, nullptr, 0, GEV_CONTROL_CONTROL);
    if (status == 0 && packetSize != 0)
        status = GEVWriteRegister(kCam, kScps0, 1, &packetSize);
    if (status == 0)
        status = GEVOpenStreamChannel(kCam, 0, 0, 0);
    const uint32_t payload = kWidth * kHeight;
    if (status == 0)
        status = GEVAcquisitionStartEx(kCam, 0, payload, kWidth, kHeight, kMono8);
    const uint32_t one = 1;
    if (status == 0)
        status = GEVWriteRegister(kCam, kAcquisitionStartReg, 1, &one);
    if (status != 0) {
        std::fprintf(stderr, "start failed: 0x%08X\n", status);
        return 1;
    }
    const std::vector<std::string>& control = bench.control;
    auto skipped = [&] {
        return control.empty() ? 0ull : std::strtoull(gevtest::simStatus(control[0], "skipped").c_str(), nullptr, 10);
    };
    const unsigned long long skippedBefore = skipped();
    auto simPackets = [&] {
        return control.empty() ? 0ull : std::strtoull(gevtest::simStatus(control[0], "packets").c_str(), nullptr, 10);
    };
    const char* simPidsText = std::getenv("ZV_NETBENCH_SIM_PIDS");
    const std::string simPid = simPidsText != nullptr ? std::string(simPidsText).substr(0, std::string(simPidsText).find(' ')) : "";
    const unsigned long long packetsBefore = simPackets();
    const double simCpuBefore = processCpuSeconds(simPid);
    std::vector<uint8_t> image(payload);
    uint64_t frames = 0, incomplete = 0, missingFrames = 0, bytes = 0;
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        IMAGE_INFO info{};
        const uint32_t s = GEVGetImageBuffer(kCam, &info, image.data());
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if ((s & 0xFFFF) == GEV_STATUS_TIMEOUT)
            continue;
        ++frames;
        bytes += payload;
        incomplete += info.missing_packets != 0 ? 1 : 0;
        missingFrames += frames > 1 ? info.missing_frames : 0;  // the first frame's predecessors are not ours
    }
    const double cpu = cpuSeconds() - cpuStart;
    const double simCpu = processCpuSeconds(simPid) - simCpuBefore;
    const unsigned long long packets = simPackets() - packetsBefore;
    GEVWriteRegister(kCam, kAcquisitionStopReg, 1, &one);
    GEVAcquisitionStop(kCam);
    const unsigned long long simSkipped = skipped() - skippedBefore;
    const unsigned long long lostOnTheWay = missingFrames > simSkipped ? missingFrames - simSkipped : 0;
    GEVCloseStreamChannel(kCam);
    GEVClose(kCam);
    const double gigabits = bytes * 8 / 1e9;
    std::printf("frames %llu in %.1f s (%.1f fps), %.0f Mb/s of pixels, %.0f packets/s, missing frames %llu (the "
                "simulator skipped %llu, lost on the way %llu), incomplete frames %llu, receiver CPU %.1f %% of one "
                "core, %.3f s per Gb (%s), simulator CPU %.1f %% of one core\n",
                static_cast<unsigned long long>(frames), elapsed, frames / elapsed, bytes * 8 / elapsed / 1e6,
                packets / elapsed, static_cast<unsigned long long>(missingFrames), simSkipped, lostOnTheWay,
                static_cast<unsigned long long>(incomplete), 100.0 * cpu / elapsed, gigabits > 0 ? cpu / gigabits : 0.0,
                gev::receiveMethodName(gev::receiveMethodLimit()), 100.0 * simCpu / elapsed);
    return lostOnTheWay == 0 && incomplete == 0 && frames > 0 ? 0 : 1;
}
