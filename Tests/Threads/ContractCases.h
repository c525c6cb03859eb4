#pragma once
// The thread contract of the C interface, checked the same way on every transport: a rig opens one camera, makes
// frames flow, makes the device lost and provokes node changes; the cases below call the C interface from inside
// each kind of callback and from other threads while a callback runs or a thread waits for a frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "zvcam/ZvCamApi.h"

namespace threadtest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline long long msSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Waits (bounded) until pred holds.
template <typename Pred> bool waitUntil(Pred pred, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// One camera of one transport.
class Rig {
public:
    virtual ~Rig() = default;
    // A new handle on the camera, not connected.
    virtual void* create() = 0;
    // Connects and sets the camera up for the cases (free-running, small frames).
    virtual uint32_t connect(void* h) = 0;
    // Makes the device lost while it is connected (and grabbing): the transport reports it on its own thread.
    virtual void loseDevice(void* h) = 0;
    // Undoes loseDevice, so that the camera can be connected again.
    virtual void recoverDevice() = 0;
    // Changes a feature so that another feature of the tree is reported changed.
    virtual void provokeNodeChange(void* h) = 0;
    // While grabbing: no frame comes until this is undone (a triggered camera without triggers).
    virtual void holdFrames(void* h, bool hold) = 0;
    // A feature every camera reads.
    virtual const char* feature() const { return "Width"; }
    // How long a device loss may take to be reported.
    virtual std::chrono::milliseconds lossLimit() const { return 5000ms; }
};

enum class Kind { Image, Offline, Node };
enum class Call { StopGrabbing, Disconnect, DisconnectDelete, PollOff, RegisterNull, ReadFeature };

struct Case {
    Kind kind;
    Call call;
};

inline std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    static const char* kinds[] = {"Image", "Offline", "Node"};
    static const char* calls[] = {"StopGrabbing", "Disconnect", "DisconnectDelete", "PollOff", "RegisterNull", "ReadFeature"};
    return std::string(kinds[static_cast<int>(info.param.kind)]) + "_" + calls[static_cast<int>(info.param.call)];
}

inline std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (Kind k : {Kind::Image, Kind::Offline, Kind::Node})
        for (Call c : {Call::StopGrabbing, Call::Disconnect, Call::DisconnectDelete, Call::PollOff, Call::RegisterNull,
                       Call::ReadFeature})
            cases.push_back({k, c});
    return cases;
}

// What a callback did with the call it was asked to make.
struct Probe {
    void* handle = nullptr;
    Kind kind = Kind::Image;
    Call call = Call::ReadFeature;
    const char* feature = "Width";
    std::atomic<int> invocations{0};
    std::atomic<bool> done{false};
    std::atomic<uint32_t> ret{0xFFFFFFFFu};
    std::atomic<int> running{0}; // callbacks inside right now
};

inline uint32_t makeCall(Probe& p)
{
    void* h = p.handle;
    switch (p.call) {
    case Call::StopGrabbing:
        return ZV_StopGrabbing(h);
    case Call::Disconnect:
        return ZV_DisconnectDevice(h);
    case Call::DisconnectDelete: {
        const uint32_t r = ZV_DisconnectDevice(h);
        return r != ZV_OK ? r : ZV_DeleteDevice(h);
    }
    case Call::PollOff:
        return ZV_XML_SetNodeMapPoll(h, false, 0);
    case Call::RegisterNull:
        if (p.kind == Kind::Offline)
            return ZV_RegisterOfflineCallBack(h, nullptr, nullptr);
        if (p.kind == Kind::Node)
            return ZV_XML_RegisterNodeCallback(h, nullptr, nullptr);
        { // the image callback can only be replaced while grabbing is stopped
            const uint32_t r = ZV_StopGrabbing(h);
            return r != ZV_OK ? r : ZV_RegisterImageCallBack(h, nullptr, nullptr);
        }
    case Call::ReadFeature: {
        ZV_XML_INTVALUE v{};
        return ZV_XML_GetIntValue(h, p.feature, &v);
    }
    }
    return 0xFFFFFFFFu;
}

inline void onCallback(Probe& p)
{
    ++p.running;
    if (p.invocations.fetch_add(1) == 0) {
        p.ret = makeCall(p);
        p.done = true;
    }
    --p.running;
}

inline void onImage(ZV_FRAME_OUT_INFO*, void* user) { onCallback(*static_cast<Probe*>(user)); }
inline void onOffline(void* user) { onCallback(*static_cast<Probe*>(user)); }
inline void onNode(ZV_XML_NODE_BASE*, void* user) { onCallback(*static_cast<Probe*>(user)); }

// After the case: the camera works again through the old handle, or through a new one when it was deleted.
inline void expectReusable(Rig& rig, void* h, bool deleted)
{
    if (deleted) {
        bool connected = false;
        EXPECT_EQ(ZV_GetConnectionStatus(h, &connected), ZV_E_HANDLE);
        h = rig.create();
        ASSERT_NE(h, nullptr);
    } else {
        EXPECT_EQ(ZV_StopGrabbing(h), ZV_OK);
        EXPECT_EQ(ZV_DisconnectDevice(h), ZV_OK);
        EXPECT_EQ(ZV_RegisterImageCallBack(h, nullptr, nullptr), ZV_OK);
        EXPECT_EQ(ZV_RegisterOfflineCallBack(h, nullptr, nullptr), ZV_OK);
        EXPECT_EQ(ZV_XML_RegisterNodeCallback(h, nullptr, nullptr), ZV_OK);
    }
    ASSERT_EQ(rig.connect(h), ZV_OK);
    ZV_XML_INTVALUE v{};
    EXPECT_EQ(ZV_XML_GetIntValue(h, rig.feature(), &v), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(h), ZV_OK);
    ZV_FRAME_OUT_INFO frame{};
    EXPECT_EQ(ZV_GetFrame(h, &frame, 5000), ZV_OK);
    if (frame.pBufAddr) {
        EXPECT_EQ(ZV_FreeFrame(h, &frame), ZV_OK);
    }
    EXPECT_EQ(ZV_StopGrabbing(h), ZV_OK);
    EXPECT_EQ(ZV_DisconnectDevice(h), ZV_OK);
    EXPECT_EQ(ZV_DeleteDevice(h), ZV_OK);
}

// One case: the callback of the kind makes the call once; the call returns 0, takes effect, and the handle (or a
// new one for a deleted handle) works afterwards.
inline void runCase(Rig& rig, const Case& c)
{
    void* h = rig.create();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(rig.connect(h), ZV_OK);
    Probe probe;
    probe.handle = h;
    probe.kind = c.kind;
    probe.call = c.call;
    probe.feature = rig.feature();

    switch (c.kind) {
    case Kind::Image:
        ASSERT_EQ(ZV_RegisterImageCallBack(h, onImage, &probe), ZV_OK);
        ASSERT_EQ(ZV_StartGrabbing(h), ZV_OK);
        break;
    case Kind::Offline:
        ASSERT_EQ(ZV_RegisterOfflineCallBack(h, onOffline, &probe), ZV_OK);
        ASSERT_EQ(ZV_StartGrabbing(h), ZV_OK); // the loss while grabbing is the hard one
        rig.loseDevice(h);
        break;
    case Kind::Node: {
        ZV_XML_NODE_TREE tree{};
        ASSERT_EQ(ZV_XML_GetNodeTree(h, &tree), ZV_OK); // registers the change callbacks of the leaves
        ASSERT_EQ(ZV_XML_RegisterNodeCallback(h, onNode, &probe), ZV_OK);
        ASSERT_EQ(ZV_XML_SetNodeMapPoll(h, true, 20), ZV_OK);
        break;
    }
    }
    const auto limit = c.kind == Kind::Offline ? rig.lossLimit() + 5000ms : 10000ms;
    const bool done = waitUntil(
        [&] {
            if (c.kind == Kind::Node && !probe.done)
                rig.provokeNodeChange(h);
            return probe.done.load();
        },
        limit);
    ASSERT_TRUE(done) << "no callback made the call";
    EXPECT_EQ(probe.ret.load(), ZV_OK);

    bool connected = true;
    bool deleted = false;
    switch (c.call) {
    case Call::StopGrabbing:
        EXPECT_EQ(ZV_IsGrabbingStarted(h), 0u);
        break;
    case Call::Disconnect:
        EXPECT_EQ(ZV_GetConnectionStatus(h, &connected), ZV_OK);
        EXPECT_FALSE(connected);
        break;
    case Call::DisconnectDelete:
        deleted = true;
        EXPECT_EQ(ZV_GetConnectionStatus(h, &connected), ZV_E_HANDLE);
        break;
    case Call::PollOff: {
        bool enabled = true;
        unsigned interval = 0;
        EXPECT_EQ(ZV_XML_GetNodeMapPoll(h, &enabled, &interval), ZV_OK);
        EXPECT_FALSE(enabled);
        break;
    }
    case Call::RegisterNull: {
        // No callback of that kind runs after the registration returned, none is inside now, and none comes later.
        EXPECT_EQ(probe.running.load(), 0);
        const int seen = probe.invocations;
        if (c.kind == Kind::Node)
            for (int i = 0; i < 5; ++i) {
                rig.provokeNodeChange(h);
                std::this_thread::sleep_for(40ms);
            }
        else
            std::this_thread::sleep_for(200ms);
        EXPECT_EQ(probe.invocations.load(), seen);
        break;
    }
    case Call::ReadFeature:
        break;
    }
    if (!deleted) {
        // Ends whatever still runs; then no callback may run any more (the probe goes out of scope). A lost device
        // stops all the same.
        EXPECT_EQ(ZV_StopGrabbing(h), ZV_OK);
        ZV_XML_SetNodeMapPoll(h, false, 0); // refused when no longer connected, which is fine here
        EXPECT_EQ(ZV_DisconnectDevice(h), ZV_OK);
        EXPECT_EQ(probe.running.load(), 0);
    } else {
        // The deleted handle's objects go on the library's own thread once the callback returned.
        EXPECT_TRUE(waitUntil([&] { return probe.running.load() == 0; }, 5000ms));
    }
    if (c.kind == Kind::Offline)
        rig.recoverDevice();
    expectReusable(rig, h, deleted);
}

// Rule 3: a thread waits in ZV_GetFrame for a frame that never comes; ending the wait from another thread.
enum class Ender { Stop, Disconnect, Loss };

inline void runParkedGetFrame(Rig& rig, Ender ender)
{
    void* h = rig.create();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(rig.connect(h), ZV_OK);
    rig.holdFrames(h, true);
    ASSERT_EQ(ZV_StartGrabbing(h), ZV_OK);
    // Frames that came before the trigger mode took effect are taken first.
    ZV_FRAME_OUT_INFO frame{};
    while (ZV_GetFrame(h, &frame, 300) == ZV_OK)
        ZV_FreeFrame(h, &frame);

    std::atomic<bool> waiting{false};
    std::atomic<uint32_t> ret{0};
    Clock::time_point returned{};
    std::thread parked([&] {
        ZV_FRAME_OUT_INFO f{};
        waiting = true;
        ret = ZV_GetFrame(h, &f, 20000);
        returned = Clock::now();
    });
    while (!waiting)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms); // well inside the wait
    const auto t0 = Clock::now();
    uint32_t endRet = ZV_OK;
    if (ender == Ender::Stop)
        endRet = ZV_StopGrabbing(h);
    else if (ender == Ender::Disconnect)
        endRet = ZV_DisconnectDevice(h);
    else
        rig.loseDevice(h);
    const long long callMs = msSince(t0);
    parked.join();
    EXPECT_EQ(endRet, ZV_OK);
    const long long waitEndMs = std::chrono::duration_cast<std::chrono::milliseconds>(returned - t0).count();
    if (ender == Ender::Loss) {
        EXPECT_EQ(ret.load(), ZV_E_STATE);
        EXPECT_LT(waitEndMs, rig.lossLimit().count() + 2000);
    } else {
        EXPECT_EQ(ret.load(), ZV_E_CALLORDER);
        // Generous bounds for a loaded 2-core machine under a sanitizer; the benchmark measures the real figure.
        EXPECT_LT(callMs, 3000) << "the stop or disconnect waited for the parked ZV_GetFrame";
        EXPECT_LT(waitEndMs, 3000);
    }
    ZV_StopGrabbing(h);
    ZV_DisconnectDevice(h);
    if (ender == Ender::Loss)
        rig.recoverDevice();
    rig.holdFrames(nullptr, false);
    EXPECT_EQ(ZV_DeleteDevice(h), ZV_OK);
}

// Rule 2: an image callback that takes 200 ms while another thread stops grabbing: the stop returns only after the
// callback has returned, and no callback starts after it.
inline void runStopWhileCallbackSleeps(Rig& rig)
{
    void* h = rig.create();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(rig.connect(h), ZV_OK);
    struct Sleepy {
        std::atomic<int> inside{0};
        std::atomic<int> calls{0};
        std::atomic<bool> leftLast{false};
    } sleepy;
    auto cb = [](ZV_FRAME_OUT_INFO*, void* user) {
        auto& s = *static_cast<Sleepy*>(user);
        ++s.inside;
        ++s.calls;
        s.leftLast = false;
        std::this_thread::sleep_for(200ms);
        s.leftLast = true;
        --s.inside;
    };
    ASSERT_EQ(ZV_RegisterImageCallBack(h, cb, &sleepy), ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(h), ZV_OK);
    ASSERT_TRUE(waitUntil([&] { return sleepy.inside.load() > 0; }, 10000ms));
    EXPECT_EQ(ZV_StopGrabbing(h), ZV_OK);
    EXPECT_EQ(sleepy.inside.load(), 0) << "the stop returned while the image callback still ran";
    EXPECT_TRUE(sleepy.leftLast.load());
    const int calls = sleepy.calls;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sleepy.calls.load(), calls);
    EXPECT_EQ(ZV_DisconnectDevice(h), ZV_OK);
    EXPECT_EQ(ZV_DeleteDevice(h), ZV_OK);
}

// Rule 2 for the offline callback: a null registration (or a disconnect) on another thread returns only after a
// running offline callback has returned, also when that callback calls its own handle meanwhile.
inline void runNullRegistrationWaitsForOffline(Rig& rig, bool disconnectInstead = false)
{
    void* h = rig.create();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(rig.connect(h), ZV_OK);
    struct Slow {
        std::atomic<int> inside{0};
        void* handle;
    } slow{0, h};
    auto cb = [](void* user) {
        auto& s = *static_cast<Slow*>(user);
        ++s.inside;
        std::this_thread::sleep_for(300ms);
        // Calls its own handle while the other thread unregisters: must not deadlock.
        bool connected = false;
        ZV_GetConnectionStatus(s.handle, &connected);
        --s.inside;
    };
    ASSERT_EQ(ZV_RegisterOfflineCallBack(h, cb, &slow), ZV_OK);
    rig.loseDevice(h);
    ASSERT_TRUE(waitUntil([&] { return slow.inside.load() > 0; }, rig.lossLimit() + 5000ms));
    if (disconnectInstead)
        EXPECT_EQ(ZV_DisconnectDevice(h), ZV_OK);
    else
        EXPECT_EQ(ZV_RegisterOfflineCallBack(h, nullptr, nullptr), ZV_OK);
    EXPECT_EQ(slow.inside.load(), 0) << "the call returned while the offline callback ran";
    EXPECT_EQ(ZV_DisconnectDevice(h), ZV_OK);
    rig.recoverDevice();
    EXPECT_EQ(ZV_DeleteDevice(h), ZV_OK);
}

} // namespace threadtest
