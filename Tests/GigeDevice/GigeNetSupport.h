#pragma once
// Finding and opening the bench's cameras through the C interface.
#include "../GevLib/GevBench.h"
#include "zvcam/ZvCamApi.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace gigetest {

constexpr uint32_t kMask = 0xFFFF0000u;     // the bench's /16, host order
constexpr uint32_t kAdapter0 = 0xA9FE0101u; // 169.254.1.1
constexpr uint32_t kAdapter1 = 0xA9FE0102u; // 169.254.1.2
inline uint32_t cameraIp(int k)
{
    return 0xA9FE0A00u + static_cast<uint32_t>(k);
} // 169.254.10.k
inline std::string serial(int k)
{
    return "SIM000" + std::to_string(k);
}

// The current device list.
inline std::vector<ZV_DEVICE_INFO*> enumerate(uint16_t timeoutMs = 300)
{
    ZV_DEVICE_INFO_LIST list{};
    EXPECT_EQ(ZV_EnumDevices(&list, 1, timeoutMs), ZV_OK);
    return {list.pDeviceInfo, list.pDeviceInfo + list.nDeviceNum};
}

// The record of a camera seen through an adapter (any adapter when 0); null when absent.
inline ZV_DEVICE_INFO* findCamera(const std::vector<ZV_DEVICE_INFO*>& list, const std::string& serialNumber,
                                  uint32_t adapterIp = 0)
{
    for (ZV_DEVICE_INFO* info : list)
        if (serialNumber == info->chSerialNumber &&
            (adapterIp == 0 || info->SpecialInfo.stGigEInfo.nAdapterIp == adapterIp))
            return info;
    return nullptr;
}

// A handle for a camera (an enumeration first), connected with the mode unless mode is negative.
class Camera {
public:
    Camera(const std::string& serialNumber, int mode, uint32_t adapterIp = kAdapter0)
    {
        const ZV_DEVICE_INFO* info = findCamera(enumerate(), serialNumber, adapterIp);
        if (info == nullptr) {
            ADD_FAILURE() << serialNumber << " not found";
            return;
        }
        m_info = *info;
        EXPECT_EQ(ZV_CreateDevice(&m_handle, &m_info), ZV_OK);
        if (mode >= 0) {
            EXPECT_EQ(connect(static_cast<uint32_t>(mode)), ZV_OK) << serialNumber;
        }
    }
    ~Camera()
    {
        if (m_handle != nullptr) {
            ZV_DisconnectDevice(m_handle);
            EXPECT_EQ(ZV_DeleteDevice(m_handle), ZV_OK);
        }
    }
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    uint32_t connect(uint32_t mode) { return ZV_ConnectDevice(m_handle, mode); }
    void* handle() const { return m_handle; }
    const ZV_DEVICE_INFO& info() const { return m_info; }

    // A 32-bit register through ZV_ReadMemory (big-endian in the buffer), 0xDEADBEEF on failure.
    uint32_t reg(uint32_t address)
    {
        unsigned char bytes[4] = {};
        if (ZV_ReadMemory(m_handle, bytes, address, 4, ZV_PORT_DEVICE) != ZV_OK)
            return 0xDEADBEEF;
        return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    }
    int64_t intValue(const char* name)
    {
        ZV_XML_INTVALUE v{};
        EXPECT_EQ(ZV_XML_GetIntValue(m_handle, name, &v), ZV_OK) << name;
        return v.nCurValue;
    }

private:
    ZV_DEVICE_INFO m_info{};
    void* m_handle = nullptr;
};

// Waits (bounded) until pred holds.
template <typename Pred> bool waitUntil(Pred pred, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline void sim(const gevtest::Bench& bench, int camera, const std::string& command)
{
    EXPECT_EQ(gevtest::simCommand(bench.control[static_cast<size_t>(camera)], "0 " + command), "ok") << command;
}

} // namespace gigetest
