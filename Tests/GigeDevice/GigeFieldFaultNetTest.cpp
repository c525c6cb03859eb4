// Field faults through the C interface: an enumeration that meets a camera answering with an error, and a
// connection without control whose writes are refused rather than reported as done; and the camera's events.
#include "GigeNetSupport.h"

#include <mutex>

using namespace gigetest;

namespace {

TEST(GigeEnumFaults, CameraAnsweringWithAnErrorHidesNoOther)
{
    const gevtest::Bench bench = gevtest::bench();
    ASSERT_EQ(bench.cameras.size(), 3u) << "runs inside scripts/netbench.sh --cameras 3 --adapters 2";
    sim(bench, 1, "fault discovery-status 0x8001");
    const auto list = enumerate();
    sim(bench, 1, "fault discovery-status 0");
    for (int k : {1, 3})
        for (uint32_t adapter : {kAdapter0, kAdapter1})
            EXPECT_NE(findCamera(list, serial(k), adapter), nullptr) << serial(k) << " via " << std::hex << adapter;
}

TEST(GigeConnectFaults, WritesWithoutControlAreRefused)
{
    const gevtest::Bench bench = gevtest::bench();
    ASSERT_EQ(bench.cameras.size(), 1u) << "runs inside scripts/netbench.sh";
    Camera cam(serial(1), ZV_ACCESS_MONITOR);
    ASSERT_NE(cam.handle(), nullptr);
    const int64_t width = cam.intValue("Width");
    EXPECT_EQ(ZV_XML_SetIntValue(cam.handle(), "Width", width - 16), ZV_E_GIGE_ACCESS_DENIED);
    EXPECT_EQ(cam.intValue("Width"), width) << "the refused value is not kept either";
    EXPECT_EQ(ZV_XML_ExecuteCommand(cam.handle(), "GevTimestampControlLatch"), ZV_E_GIGE_ACCESS_DENIED);
    const unsigned char name[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(ZV_WriteMemory(cam.handle(), name, 0x00E8, 4, ZV_PORT_DEVICE), ZV_E_GIGE_ACCESS_DENIED);
    // The library's own stop-time writes stay silent: a monitor that grabbed stops cleanly.
    EXPECT_EQ(ZV_DisconnectDevice(cam.handle()), ZV_OK);
}

struct Event {
    uint16_t id;
    uint64_t timestamp;
    std::vector<unsigned char> data;
};
std::mutex g_eventMutex;
std::vector<Event> g_events;

void onEvent(uint16_t id, uint64_t timestamp, const unsigned char* data, uint32_t length, void* user)
{
    EXPECT_EQ(user, &g_events);
    std::lock_guard<std::mutex> lock(g_eventMutex);
    g_events.push_back({id, timestamp, std::vector<unsigned char>(data, data + length)});
}

size_t eventCount()
{
    std::lock_guard<std::mutex> lock(g_eventMutex);
    return g_events.size();
}

TEST(GigeConnectEvents, EveryEventReachesTheApplicationOnce)
{
    const gevtest::Bench bench = gevtest::bench();
    ASSERT_EQ(bench.cameras.size(), 1u) << "runs inside scripts/netbench.sh";
    g_events.clear();
    Camera cam(serial(1), ZV_ACCESS_CONTROL);
    ASSERT_NE(cam.handle(), nullptr);
    ASSERT_EQ(ZV_RegisterEventCallBack(cam.handle(), onEvent, &g_events), ZV_OK);
    sim(bench, 0, "events 9001,9002,9003"); // one message, three events
    sim(bench, 0, "event 9004 A1B2C3");
    ASSERT_TRUE(waitUntil([] { return eventCount() >= 4; }, std::chrono::seconds(5)));
    // The camera resends an event whose acknowledge it misses; one more event shows nothing came twice before it.
    sim(bench, 0, "event 9005");
    ASSERT_TRUE(waitUntil([] { return eventCount() >= 5; }, std::chrono::seconds(5)));
    ASSERT_EQ(ZV_RegisterEventCallBack(cam.handle(), nullptr, nullptr), ZV_OK);
    std::lock_guard<std::mutex> lock(g_eventMutex);
    ASSERT_EQ(g_events.size(), 5u);
    for (size_t i = 0; i < g_events.size(); ++i) {
        EXPECT_EQ(g_events[i].id, 0x9001 + i);
        EXPECT_GT(g_events[i].timestamp, 0u);
        if (i > 0)
            EXPECT_GE(g_events[i].timestamp, g_events[i - 1].timestamp);
    }
    EXPECT_EQ(g_events[3].data, (std::vector<unsigned char>{0xA1, 0xB2, 0xC3}));
    EXPECT_TRUE(g_events[0].data.empty());
}

} // namespace
