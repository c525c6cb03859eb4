// End to end through the real libusb and the emulated camera: the USB transport grabs 1280x1024 Mono8 frames for a
// fixed time and reports frames per second, frames lost (ids missing beyond those the camera itself skipped), the
// CPU use of this process and of the emulator (user + system, as a share of one core), and the resident memory of
// the process before opening, with an idle open device, and while grabbing.
//   zvusbsim [--fps F] -- build/Bench/Usb3Emulated/usb_stream_e2e [SECONDS] [--units N] [--buffers N]
// --fps 0 (the emulator's default is 30) streams as fast as the host takes the transfers; frames are then lost
// when the frame pool has no free buffer. --units sets the transfer size in 4096-byte units and --buffers the frame
// buffers (16 and 3 by default, as the device class uses).
// Under umockdev the event thread reaps without pause while a device is open (the usbfs node is a plain file, so
// poll never waits), and every transfer costs socket round trips to the emulator: the CPU figures are those of the
// emulation, an upper bound for the library's own. Exit status 0 when no frame was lost on the way.
#include "FrameStream.h"
#include "SimControl.h"
#include "../Common/ProcessCpu.h"

#include "DeviceInstance/Usb3Device/CameraInfo.h"
#include "DeviceInstance/Usb3Device/ZvUsbDevice.h"
#include "DeviceInstance/Usb3Device/ZvUsbManager.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using bench::cpuSeconds;
using bench::processCpuSeconds;
constexpr int kWidth = 1280, kHeight = 1024;

// Resident memory of this process in MiB.
double residentMiB()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Every 61st pixel and the whole first row: enough to see a misplaced block without costing much CPU.
bool spotCheck(const CAMERA_INFO* frame)
{
    const size_t bytes = static_cast<size_t>(kWidth) * kHeight;
    for (size_t p = 0; p < bytes; p += (p < kWidth ? 1 : 61))
        if (frame->pData[p] != zvusbsim::patternByte(frame->nFrameId, p))
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 5;
    int units = 16, buffers = 3;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--units") && i + 1 < argc)
            units = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--buffers") && i + 1 < argc)
            buffers = std::atoi(argv[++i]);
        else
            seconds = std::atof(argv[i]);
    }
    const char* simPid = std::getenv("ZVUSBSIM_PID");
    if (!std::getenv(zvusbsim::ControlEnv) || !simPid) {
        std::fprintf(stderr, "usb_stream_e2e: run under zvusbsim\n");
        return 2;
    }
    const std::string emulator = simPid;
    zvusbsim::simControl("stream 0 size 1280 1024 1");

    ZvUsbManager& manager = *ZvUsbManager::instance();
    const double rssStart = residentMiB();
    void* device = manager.OpenDevice(manager.GetDeviceIDForIndex(0));
    if (!device) {
        std::fprintf(stderr, "usb_stream_e2e: no camera to open\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double rssIdleOpen = residentMiB();

    manager.SetWH(device, kWidth, kHeight, 8);
    manager.SetPixelSize(device, 1);
    manager.SetBufferCount(device, buffers, units);
    if (!manager.StartAcq(device)) {
        std::fprintf(stderr, "usb_stream_e2e: StartAcq failed\n");
        return 1;
    }
    // The first frame starts the clock, so start-up is not counted.
    CAMERA_INFO* frame = nullptr;
    if (!manager.CameraGetImage(device, &frame, 5000)) {
        std::fprintf(stderr, "usb_stream_e2e: no first frame\n");
        return 1;
    }
    const long long skippedBefore = zvusbsim::simStat(zvusbsim::simControl("stats 0"), "skipped");
    uint32_t first = frame->nFrameId, last = first;
    long frames = 0, gaps = 0, bad = 0;
    double rssGrabbing = residentMiB();
    const double cpu0 = cpuSeconds(), emu0 = processCpuSeconds(emulator);
    const Clock::time_point t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
        if (!manager.CameraGetImage(device, &frame, 2000))
            break;
        ++frames;
        gaps += frame->nFrameId - last - 1;
        last = frame->nFrameId;
        bad += !spotCheck(frame);
        if (frames % 16 == 0)
            rssGrabbing = std::max(rssGrabbing, residentMiB());
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0, emu = processCpuSeconds(emulator) - emu0;
    const long long skipped = zvusbsim::simStat(zvusbsim::simControl("stats 0"), "skipped") - skippedBefore;
    const UsbStreamStats s = static_cast<ZvUsbDevice*>(device)->streamStats();
    manager.StopAcq(device);
    manager.CloseDevice(device);

    const long lost = gaps - static_cast<long>(skipped);
    const double mb = static_cast<double>(frames) * kWidth * kHeight / 1e6;
    std::printf("frames %ld (ids %u..%u) in %.2f s: %.1f frames/s, %.1f MB/s, transfer %d KiB, %d frame buffers\n",
                frames, first, last, elapsed, frames / elapsed, mb / elapsed, units * 4, buffers);
    std::printf("lost on the way %ld, skipped by the camera %lld, pattern errors %ld; host counters: frames dropped %llu, "
                "ring overruns %llu, short transfers %llu\n",
                lost, skipped, bad, static_cast<unsigned long long>(s.framesDropped),
                static_cast<unsigned long long>(s.ringOverruns), static_cast<unsigned long long>(s.shortTransfers));
    std::printf("cpu: this process %.0f %% of a core, emulator %.0f %% of a core\n", 100 * cpu / elapsed,
                100 * emu / elapsed);
    std::printf("resident memory: before open %.1f MiB, idle open device %.1f MiB, grabbing %.1f MiB\n", rssStart,
                rssIdleOpen, rssGrabbing);
    return lost == 0 && bad == 0 ? 0 : 1;
}
