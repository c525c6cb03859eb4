// Thirty seconds of threads that start, stop, take frames, read features, poll, disconnect, reconnect, delete and
// create again, at random, on two cameras that get lost now and then, while their callbacks call back in. Nothing
// may hang, no call that ends a callback may fail for any reason but an unknown handle or the state, and at the end
// every handle is gone and a new one works.
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <random>
#include <set>

#include "FakeRig.h"

using namespace threadtest;

namespace {

constexpr auto kDuration = 30s;
constexpr int kThreads = 6;

// What one camera's callbacks see; lives for the whole test, so no callback can outlive it.
struct SlotState {
    std::atomic<void*> handle{nullptr};
    std::atomic<int> images{0};
    std::atomic<int> offlines{0};
    std::atomic<int> nodes{0};
};

std::array<SlotState, 2> g_slots;

// Now and then a callback calls its own handle: a feature read, or a stop from the image callback.
void onImage(ZV_FRAME_OUT_INFO*, void* user)
{
    auto& s = *static_cast<SlotState*>(user);
    if (++s.images % 25 == 0)
        ZV_StopGrabbing(s.handle.load());
}
void onOffline(void* user)
{
    auto& s = *static_cast<SlotState*>(user);
    ++s.offlines;
    ZV_DisconnectDevice(s.handle.load());
}
void onNode(ZV_XML_NODE_BASE*, void* user)
{
    auto& s = *static_cast<SlotState*>(user);
    ZV_XML_INTVALUE v{};
    if (++s.nodes % 10 == 0)
        ZV_XML_GetIntValue(s.handle.load(), "Width", &v);
}

bool endingOk(uint32_t ret) { return ret == ZV_OK || ret == ZV_E_HANDLE || ret == ZV_E_CALLORDER; }

TEST(StressFake, ThirtySecondsOfEverythingOnTwoCameras)
{
    FakeRig rig;
    std::mutex createdMutex;
    std::set<void*> created;
    std::mutex replaceMutex; // one replacement of a slot's handle at a time
    auto fresh = [&](SlotState& s) {
        void* h = rig.create();
        if (!h)
            return;
        {
            std::lock_guard<std::mutex> lock(createdMutex);
            created.insert(h);
        }
        ZV_RegisterImageCallBack(h, onImage, &s);
        ZV_RegisterOfflineCallBack(h, onOffline, &s);
        ZV_XML_RegisterNodeCallback(h, onNode, &s);
        s.handle = h;
    };
    for (auto& s : g_slots)
        fresh(s);

    std::atomic<int> badEnding{0};
    std::atomic<int> operations{0};
    const auto deadline = Clock::now() + kDuration;
    auto worker = [&](unsigned seed) {
        std::mt19937 rng(seed);
        while (Clock::now() < deadline) {
            SlotState& s = g_slots[rng() % g_slots.size()];
            void* h = s.handle.load();
            ++operations;
            switch (rng() % 12) {
            case 0:
                rig.connect(h);
                break;
            case 1:
                ZV_StartGrabbing(h);
                break;
            case 2:
                if (!endingOk(ZV_StopGrabbing(h)))
                    ++badEnding;
                break;
            case 3: {
                ZV_FRAME_OUT_INFO f{};
                if (ZV_GetFrame(h, &f, 50) == ZV_OK)
                    ZV_FreeFrame(h, &f);
                break;
            }
            case 4: {
                ZV_XML_INTVALUE v{};
                ZV_XML_GetIntValue(h, "Width", &v);
                rig.provokeNodeChange(h);
                break;
            }
            case 5: {
                ZV_XML_NODE_TREE tree{};
                ZV_XML_GetNodeTree(h, &tree);
                ZV_XML_SetNodeMapPoll(h, true, 5);
                break;
            }
            case 6:
                if (!endingOk(ZV_XML_SetNodeMapPoll(h, false, 0)))
                    ++badEnding;
                break;
            case 7:
                if (!endingOk(ZV_DisconnectDevice(h)))
                    ++badEnding;
                break;
            case 8: { // delete and create again
                std::lock_guard<std::mutex> lock(replaceMutex);
                if (s.handle.load() != h)
                    break;
                ZV_StopGrabbing(h);
                ZV_DisconnectDevice(h);
                if (ZV_DeleteDevice(h) == ZV_OK)
                    fresh(s);
                break;
            }
            case 9:
                if (rng() % 8 == 0) {
                    std::lock_guard<std::mutex> lock(replaceMutex); // the handle stays valid while it is lost
                    if (s.handle.load() == h) {
                        bool connected = false;
                        if (ZV_GetConnectionStatus(h, &connected) == ZV_OK && connected)
                            rig.loseDevice(h);
                    }
                }
                break;
            case 10:
                if (!endingOk(ZV_RegisterOfflineCallBack(h, nullptr, nullptr)))
                    ++badEnding;
                ZV_RegisterOfflineCallBack(h, onOffline, &s);
                break;
            default:
                if (!endingOk(ZV_XML_RegisterNodeCallback(h, nullptr, nullptr)))
                    ++badEnding;
                ZV_XML_RegisterNodeCallback(h, onNode, &s);
                break;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(worker, 1234u + static_cast<unsigned>(i));
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(badEnding.load(), 0);
    EXPECT_GT(operations.load(), 1000);
    int images = 0;
    for (auto& s : g_slots) {
        images += s.images;
        void* h = s.handle.load();
        EXPECT_TRUE(endingOk(ZV_StopGrabbing(h)));
        EXPECT_TRUE(endingOk(ZV_DisconnectDevice(h)));
        EXPECT_EQ(ZV_DeleteDevice(h), ZV_OK);
    }
    EXPECT_GT(images, 0);
    // Every handle made during the run is gone (handles deleted from callbacks too, once those returned).
    EXPECT_TRUE(waitUntil(
        [&] {
            for (void* h : created) {
                ZV_DEVICE_INFO info{};
                if (ZV_GetDeviceInfo(h, &info) != ZV_E_HANDLE)
                    return false;
            }
            return true;
        },
        10s));
    // And the camera still works.
    void* h = rig.create();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(rig.connect(h), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(h), ZV_OK);
    ZV_FRAME_OUT_INFO f{};
    EXPECT_EQ(ZV_GetFrame(h, &f, 5000), ZV_OK);
    EXPECT_EQ(ZV_FreeFrame(h, &f), ZV_OK);
    EXPECT_EQ(ZV_StopGrabbing(h), ZV_OK);
    EXPECT_EQ(ZV_DisconnectDevice(h), ZV_OK);
    EXPECT_EQ(ZV_DeleteDevice(h), ZV_OK);
}

} // namespace
