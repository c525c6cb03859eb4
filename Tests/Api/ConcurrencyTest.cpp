// Many threads on many handles at once: creation, calls, deletion, enumeration and interruption. Calls on one
// handle are serialised; deletion waits for a running call; nothing deadlocks and nothing is used after it is freed.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "ApiTestSupport.h"

using namespace apitest;

namespace {

// A device whose register read takes a while and checks that no other call on the same handle overlaps it.
class SerialCheckDevice : public FakeDevice {
public:
    uint32_t readMemory(void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_ port) override
    {
        if (m_inside.fetch_add(1) != 0)
            overlaps.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const uint32_t ret = FakeDevice::readMemory(buffer, address, length, port);
        m_inside.fetch_sub(1);
        return ret;
    }
    static inline std::atomic<int> overlaps{0};

private:
    std::atomic<int> m_inside{0};
};

TEST(Concurrency, ManyThreadsCreateCallDeleteAndEnumerate)
{
    FakeTransports transports;
    transports.gigeTries = {{gigeInfo("E1", 1), gigeInfo("E2", 2)}};
    transports.install();
    DeviceProxyManager::instance().setTransports(
        [&](std::deque<ZV_DEVICE_INFO>& out, uint16_t) { out.push_back(gigeInfo("E1", 1)); },
        [](std::deque<ZV_DEVICE_INFO>&) {},
        [](const ZV_DEVICE_INFO&) { return std::make_unique<SerialCheckDevice>(); });
    SerialCheckDevice::overlaps = 0;

    // A few long-lived handles that every thread hammers, plus handles that come and go.
    constexpr int kShared = 4;
    void* shared[kShared];
    for (int i = 0; i < kShared; ++i) {
        ZV_DEVICE_INFO info = gigeInfo(("S" + std::to_string(i)).c_str(), 100 + i);
        ASSERT_EQ(ZV_CreateDevice(&shared[i], &info), ZV_OK);
        ASSERT_EQ(ZV_ConnectDevice(shared[i], ZV_ACCESS_CONTROL), ZV_OK);
    }

    std::atomic<int> failures{0};
    auto worker = [&](int seed) {
        std::mt19937 rng(seed);
        for (int round = 0; round < 150; ++round) {
            switch (rng() % 5) {
            case 0: { // a handle's whole life
                void* h = nullptr;
                ZV_DEVICE_INFO info = gigeInfo("T", 1000 + seed);
                if (ZV_CreateDevice(&h, &info) != ZV_OK || ZV_ConnectDevice(h, ZV_ACCESS_CONTROL) != ZV_OK ||
                    ZV_DisconnectDevice(h) != ZV_OK || ZV_DeleteDevice(h) != ZV_OK)
                    failures++;
                if (ZV_DeleteDevice(h) != ZV_E_HANDLE)
                    failures++;
                break;
            }
            case 1:
            case 2: { // calls on shared handles
                unsigned char buf[4];
                if (ZV_ReadMemory(shared[rng() % kShared], buf, 0, 4, ZV_PORT_DEVICE) != ZV_OK)
                    failures++;
                break;
            }
            case 3: {
                static thread_local ZV_DEVICE_INFO_LIST list;
                if (ZV_EnumDevices(&list, 2, 10) != ZV_OK)
                    failures++;
                break;
            }
            default:
                ZV_InterruptDevEnumerating();
                break;
            }
        }
    };

    // A handle deleted while another thread is inside a call on it: the deletion waits for that call.
    void* doomed = nullptr;
    ZV_DEVICE_INFO doomedInfo = gigeInfo("DOOMED", 999);
    ASSERT_EQ(ZV_CreateDevice(&doomed, &doomedInfo), ZV_OK);
    std::atomic<bool> deleted{false};
    std::thread reader([&] {
        for (int i = 0; i < 200 && !deleted; ++i) {
            bool connected;
            const uint32_t ret = ZV_GetConnectionStatus(doomed, &connected);
            if (ret != ZV_OK && ret != ZV_E_HANDLE)
                failures++;
        }
    });

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(worker, t + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ZV_DeleteDevice(doomed), ZV_OK);
    deleted = true;
    for (auto& t : threads)
        t.join();
    reader.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(SerialCheckDevice::overlaps.load(), 0);
    for (void* h : shared) {
        EXPECT_EQ(ZV_DisconnectDevice(h), ZV_OK);
        EXPECT_EQ(ZV_DeleteDevice(h), ZV_OK);
    }
    DeviceProxyManager::instance().resetTransports();
}

} // namespace
