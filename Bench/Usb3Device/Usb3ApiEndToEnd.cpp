// A USB3 camera through the whole C interface against the emulated camera: enumeration time with a new and with a
// known camera, a cached feature read and an uncached register read through the user protocol (with the user-protocol
// bytes each read costs, counted by the emulator), and frames per second grabbed at 1280x1024 Mono8 with the frames
// lost on the way (the camera's own skips reported apart).
//   cd <dir with ZvSdkConfig.json naming ZvUsb3Xml>; unshare -rn zvusbsim [--fps F] -- usb3_api_e2e [SECONDS]
// The empty network namespace keeps the GigE half of the enumeration off every real network.
#include "SimControl.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zvcam/ZvCamApi.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

bool firstUsbCamera(ZV_DEVICE_INFO* out, double* ms)
{
    ZV_DEVICE_INFO_LIST list{};
    const auto t = Clock::now();
    if (ZV_EnumDevices(&list, 1, 100) != ZV_OK)
        return false;
    *ms = msSince(t);
    for (uint32_t i = 0; i < list.nDeviceNum; ++i)
        if (list.pDeviceInfo[i] && list.pDeviceInfo[i]->nTLayerType == ZV_TLAYER_USB3) {
            *out = *list.pDeviceInfo[i];
            return true;
        }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    ZV_DEVICE_INFO info{};
    double newMs = 0, knownMs = 0;
    if (!firstUsbCamera(&info, &newMs) || !firstUsbCamera(&info, &knownMs)) {
        std::fprintf(stderr, "no USB3 camera\n");
        return 1;
    }
    std::printf("enumeration: new camera %.1f ms, known camera %.1f ms\n", newMs, knownMs);

    void* h = nullptr;
    if (ZV_CreateDevice(&h, &info) != ZV_OK || ZV_ConnectDevice(h, ZV_ACCESS_EXCLUSIVE) != ZV_OK) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    constexpr int kReads = 200;
    ZV_XML_INTVALUE v{};
    ZV_XML_GetIntValue(h, "Width", &v);
    long long before = zvusbsim::simStat(zvusbsim::simControl("stats 0"), "passthrough_bytes");
    auto t = Clock::now();
    for (int i = 0; i < kReads; ++i)
        ZV_XML_GetIntValue(h, "Width", &v);
    const double cachedUs = msSince(t) * 1000.0 / kReads;
    long long after = zvusbsim::simStat(zvusbsim::simControl("stats 0"), "passthrough_bytes");
    std::printf("cached feature read (Width): %.2f us, %.2f user-protocol bytes per read\n", cachedUs,
                static_cast<double>(after - before) / kReads);
    before = after;
    uint32_t reg = 0;
    t = Clock::now();
    for (int i = 0; i < kReads; ++i)
        ZV_ReadMemory(h, &reg, 0x6000, 4, ZV_PORT_DEVICE);
    const double uncachedUs = msSince(t) * 1000.0 / kReads;
    after = zvusbsim::simStat(zvusbsim::simControl("stats 0"), "passthrough_bytes");
    std::printf("uncached register read (user protocol): %.1f us, %.2f command bytes per read (3 per round trip)\n",
                uncachedUs, static_cast<double>(after - before) / kReads);

    const std::string statsBefore = zvusbsim::simControl("stats 0");
    if (ZV_StartGrabbing(h) != ZV_OK) {
        std::fprintf(stderr, "start failed\n");
        return 1;
    }
    uint64_t frames = 0, lost = 0, lastIndex = 0;
    t = Clock::now();
    while (msSince(t) < seconds * 1000.0) {
        ZV_FRAME_OUT_INFO frame{};
        if (ZV_GetFrame(h, &frame, 1000) != ZV_OK)
            continue;
        if (frames > 0 && frame.nFrameIndex > lastIndex + 1)
            lost += frame.nFrameIndex - lastIndex - 1;
        lastIndex = frame.nFrameIndex;
        ++frames;
        ZV_FreeFrame(h, &frame);
    }
    const double elapsed = msSince(t) / 1000.0;
    ZV_StopGrabbing(h);
    const std::string statsAfter = zvusbsim::simControl("stats 0");
    const long long skipped = zvusbsim::simStat(statsAfter, "skipped") - zvusbsim::simStat(statsBefore, "skipped");
    std::printf("grabbing 1280x1024 Mono8 through the C interface: %.1f frames/s, %llu frames, %llu lost between the "
                "library and the application, %lld skipped by the camera for a late host\n",
                static_cast<double>(frames) / elapsed, static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(lost), skipped);
    ZV_DisconnectDevice(h);
    ZV_DeleteDevice(h);
    return lost == 0 ? 0 : 2;
}
