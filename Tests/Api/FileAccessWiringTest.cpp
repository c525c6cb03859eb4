// Camera file access through the C interface on handles without a camera behind them: a GigE device reads the host
// file and answers ZV_E_UNKNOWN, reads are refused without touching a file, and the argument checks of the frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ApiTestSupport.h"

using namespace apitest;

namespace {

void noteProgress(ZV_FILE_ACCESS_PROGRESS*, void* user)
{
    ++*static_cast<int*>(user);
}

TEST(FileAccessWiring, GigeHandleHasNoFileTransfer)
{
    DeviceProxyManager::instance().resetTransports();
    ZV_DEVICE_INFO info = gigeInfo("FILES", 0xA9FE0002);
    void* h = nullptr;
    ASSERT_EQ(ZV_CreateDevice(&h, &info), ZV_OK);

    const std::string local = "wiring_" + std::to_string(::getpid()) + ".bin";
    std::ofstream(local) << "payload";
    int reports = 0;
    EXPECT_EQ(ZV_RegisterFileAccessProgress(h, &noteProgress, &reports), ZV_OK);
    ZV_FILE_ACCESS file{local.c_str(), "cam.bin"};
    EXPECT_EQ(ZV_FileAccessWrite(h, &file), ZV_E_UNKNOWN);
    EXPECT_EQ(reports, 0);

    const std::string target = local + ".read";
    ZV_FILE_ACCESS readFile{target.c_str(), "cam.bin"};
    EXPECT_EQ(ZV_FileAccessRead(h, &readFile), ZV_E_UNKNOWN);
    EXPECT_FALSE(std::ifstream(target).good());
    std::remove(local.c_str());

    EXPECT_EQ(ZV_FileAccessWrite(h, nullptr), ZV_E_PARAMETER);
    EXPECT_EQ(ZV_FileAccessRead(h, nullptr), ZV_E_PARAMETER);
    EXPECT_EQ(ZV_DeleteDevice(h), ZV_OK);
    EXPECT_EQ(ZV_FileAccessWrite(h, &file), ZV_E_HANDLE);
}

} // namespace
