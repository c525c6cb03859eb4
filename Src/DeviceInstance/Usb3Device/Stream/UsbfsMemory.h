#pragma once
// The kernel's usbfs memory limit: every URB buffer submitted through usbfs counts against one limit shared by all
// processes and devices (16 MiB by default; 0 means none). Beyond it a submission fails with ENOMEM, so transfers
// are sized to fit it.
#include <cstddef>
#include <string>

namespace zv::usb3 {

constexpr const char* kUsbfsMemoryPath = "/sys/module/usbcore/parameters/usbfs_memory_mb";
// Names another file to read the limit from (tests).
constexpr const char* kUsbfsMemoryPathEnv = "ZV_USBFS_MEMORY_MB_PATH";
constexpr unsigned kUsbfsDefaultMemoryMb = 16;
// One camera plans with this share of the limit: other cameras and programs draw on the same memory.
constexpr unsigned kUsbfsShareDivisor = 4;

struct UsbfsLimit {
    unsigned megabytes = kUsbfsDefaultMemoryMb; // 0: no limit
    std::string path;                           // where it was read (or looked for)
    bool read = false;                          // false: the file was missing, the kernel default is assumed
};

// Reads the limit from the environment's file or the kernel's parameter.
UsbfsLimit readUsbfsLimit();

// Transfer units (4096 bytes each) per transfer so that `transfers` transfers fit in this camera's share of the
// limit; at most `wanted`, at least 1.
int fitTransferUnits(int wanted, int transfers, unsigned limitMb);

} // namespace zv::usb3
