// A program that returns from main with both bench cameras connected and grabbing, one of them polling and one
// recording: the library has to end all of it on its own at exit. Prints "left main" just before it returns.
// Usage: threads_exit_app AVI_PATH
#include <cstdio>
#include <cstring>
#include <string>

#include "zvcam/ZvCamApi.h"

namespace {
int fail(const char* what, uint32_t ret)
{
    std::fprintf(stderr, "%s: 0x%x\n", what, ret);
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    ZV_DEVICE_INFO_LIST list{};
    if (const uint32_t ret = ZV_EnumDevices(&list, 3, 300); ret != ZV_OK)
        return fail("enumerate", ret);
    void* handles[2] = {};
    int opened = 0;
    for (uint32_t i = 0; i < list.nDeviceNum && opened < 2; ++i) {
        const ZV_DEVICE_INFO* info = list.pDeviceInfo[i];
        if (info->nTLayerType != ZV_TLAYER_GIGE || std::strncmp(info->chSerialNumber, "SIM000", 6) != 0)
            continue;
        void* h = nullptr;
        if (const uint32_t ret = ZV_CreateDevice(&h, info); ret != ZV_OK)
            return fail("create", ret);
        if (const uint32_t ret = ZV_ConnectDevice(h, ZV_ACCESS_CONTROL); ret != ZV_OK)
            return fail("connect", ret);
        // A long heartbeat time-out: a camera released within it was released by this program's exit, not by the
        // camera giving up on a silent host.
        ZV_XML_SetIntValue(h, "GevHeartbeatTimeout", 20000);
        ZV_XML_SetIntValue(h, "Width", 320);
        ZV_XML_SetIntValue(h, "Height", 240);
        ZV_XML_SetEnumValueStr(h, "PixelFormat", "Mono8");
        ZV_XML_SetFloatValue(h, "AcquisitionFrameRate", 25.0f);
        if (const uint32_t ret = ZV_StartGrabbing(h); ret != ZV_OK)
            return fail("start", ret);
        handles[opened++] = h;
    }
    if (opened != 2)
        return fail("two bench cameras", static_cast<uint32_t>(opened));
    if (const uint32_t ret = ZV_XML_SetNodeMapPoll(handles[1], true, 20); ret != ZV_OK)
        return fail("poll", ret);

    ZV_RECORD_PARAM record{};
    record.enPixelType = ZV_PIXEL_MONO8;
    record.nWidth = 320;
    record.nHeight = 240;
    record.nBpp = 8;
    record.fFrameRate = 25.0f;
    record.enRecordFmtType = ZV_RECORD_FMT_AVI;
    record.strFilePath = argv[1];
    if (const uint32_t ret = ZV_StartRecord(handles[0], &record); ret != ZV_OK)
        return fail("record", ret);
    for (int i = 0; i < 10; ++i) {
        ZV_FRAME_OUT_INFO frame{};
        if (const uint32_t ret = ZV_GetFrame(handles[0], &frame, 3000); ret != ZV_OK)
            return fail("frame", ret);
        ZV_RECORD_FRAME_INFO data{frame.pBufAddr, frame.nFrameLen};
        const uint32_t ret = ZV_RecordFrame(handles[0], &data);
        ZV_FreeFrame(handles[0], &frame);
        if (ret != ZV_OK)
            return fail("record frame", ret);
    }
    std::printf("left main\n");
    std::fflush(stdout);
    return 0; // with both handles connected, grabbing, polling and recording
}
