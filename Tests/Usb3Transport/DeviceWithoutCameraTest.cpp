// ZvUsbDevice with no camera and no libusb context: what it refuses, what it keeps, and that an idle device holds
// no stream memory.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "DeviceInstance/Usb3Device/ZvUsbDevice.h"

namespace {

// Virtual memory of the process in KiB.
long vmSizeKiB()
{
    // Reads "key value" tokens and returns the number after "VmSize:", or -1 when the file cannot
    // be read or has no such key.
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value = 0;
        if (key == "VmSize:" && status >> value)
            return value;
    }
    return -1;
}

} // namespace

TEST(UsbDeviceWithoutCamera, IdleDeviceTakesNoStreamMemoryAndRefusesEverything)
{
    const long before = vmSizeKiB();
    ZvUsbDevice device("65540", nullptr);
    const long after = vmSizeKiB();
    ASSERT_GT(before, 0);
    // 16 * 1024 KiB: construction may add at most 16 MiB of virtual memory.
    EXPECT_LT(after - before, 16 * 1024) << "the receive ring and the frame pool wait for acquisition";

    EXPECT_EQ(device.DevPath(), "65540");
    // With a null context Open fails. Every I/O call then fails, while StopAcq and Close still
    // succeed on the idle device.
    EXPECT_FALSE(device.Open()) << "no libusb context";
    EXPECT_FALSE(device.isOpen());
    uint8_t data[8] = {};
    int length = sizeof data;
    CAMERA_INFO* frame = nullptr;
    EXPECT_FALSE(device.SetupCommand(0x10, data, 4, 0));
    EXPECT_FALSE(device.ReadCommand(0x10, data, 4, 0));
    EXPECT_FALSE(device.CameraSendBuffer(data, 4, 0));
    EXPECT_FALSE(device.CameraReadBuffer(data, &length, 0));
    EXPECT_FALSE(device.StartAcq());
    EXPECT_TRUE(device.StopAcq());
    EXPECT_FALSE(device.CameraGetImage(&frame, 0));
    EXPECT_TRUE(device.Close());

    device.SetBufferCount(5, 1);
    // The count is kept without a camera; the first argument is what GetBufferCount reports.
    EXPECT_EQ(device.GetBufferCount(), 5);

    int calls = 0;
    device.registerOfflineCallBack([](void* user) { ++*static_cast<int*>(user); }, &calls);
    EXPECT_FALSE(device.IsOffline());
    // processOffline marks the device offline and calls the registered callback once; with a null
    // callback registered, a later call makes no call.
    device.processOffline();
    EXPECT_TRUE(device.IsOffline());
    EXPECT_EQ(calls, 1);
    device.registerOfflineCallBack(nullptr, nullptr);
    device.processOffline();
    EXPECT_EQ(calls, 1);
}
