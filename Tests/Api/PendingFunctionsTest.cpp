// The exported functions whose target is not built yet answer ZV_E_SUPPORT on a real GigE handle. The work that
// builds a missing piece removes its functions from this list (and the test then covers them elsewhere).

#include <gtest/gtest.h>

#include <functional>

#include "ApiTestSupport.h"

using namespace apitest;

TEST(PendingFunctions, AnswerNotSupportedUntilTheirPieceIsBuilt)
{
    DeviceProxyManager::instance().resetTransports();
    ZV_DEVICE_INFO info = gigeInfo("PENDING", 0xA9FE0002);
    void* h = nullptr;
    ASSERT_EQ(ZV_CreateDevice(&h, &info), ZV_OK);

    ZV_FILE_ACCESS file{"local.bin", "cam.bin"};

    const std::pair<const char*, std::function<uint32_t()>> pending[] = {
        // TODO(camera file access)
        {"ZV_FileAccessWrite", [&] { return ZV_FileAccessWrite(h, &file); }},
        {"ZV_FileAccessRead", [&] { return ZV_FileAccessRead(h, &file); }},
        {"ZV_RegisterFileAccessProgress", [&] { return ZV_RegisterFileAccessProgress(h, nullptr, nullptr); }},
    };
    for (const auto& [name, call] : pending)
        EXPECT_EQ(call(), ZV_E_SUPPORT) << name;

    EXPECT_EQ(ZV_DeleteDevice(h), ZV_OK);
}

