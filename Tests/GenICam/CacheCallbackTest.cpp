// Register caching by cache mode, invalidation of dependent nodes, polling and change callbacks.
#include "GenICam/GenICamException.h"
#include "GenICamTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace ZvGenICam;
using ZvGenICamTest::Loaded;

namespace {

// Four 4-byte registers sit at addresses 0, 4, 8 and 12. Through has no Cachable element, Around
// is WriteAround and Never is NoCache. Status names Through as its pInvalidator. Sum reads Through
// and Around. Polled reads Status and asks to be re-read once 100 units of time have been passed
// to poll. Other depends on nothing.
const char* kRegisters = R"(
    <IntReg Name="Through"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>
    <IntReg Name="Around"><Address>4</Address><Length>4</Length><AccessMode>RW</AccessMode>
      <Cachable>WriteAround</Cachable></IntReg>
    <IntReg Name="Never"><Address>8</Address><Length>4</Length><AccessMode>RW</AccessMode>
      <Cachable>NoCache</Cachable></IntReg>
    <IntReg Name="Status"><Address>12</Address><Length>4</Length><AccessMode>RO</AccessMode>
      <pInvalidator>Through</pInvalidator></IntReg>
    <IntSwissKnife Name="Sum"><pVariable Name="A">Through</pVariable><pVariable Name="B">Around</pVariable>
      <Formula>A + B</Formula></IntSwissKnife>
    <Integer Name="Polled"><pValue>Status</pValue><PollingTime>100</PollingTime></Integer>
    <Integer Name="Other"><Value>0</Value></Integer>)";

} // namespace

TEST(GenICamCache, CacheModesDecideWhenThePortIsRead)
{
    // Loaded connects a fresh zero-filled MemoryPort, so readCount starts at 0. Each expectation
    // below counts the reads that actually reached the port.
    Loaded d(kRegisters);
    MemoryPort& port = *d.port;

    d["Through"].getIntValue();
    d["Through"].getIntValue();
    EXPECT_EQ(port.readCount(), 1u) << "second read from the cache";
    // The second argument bypasses the cache, so this read reaches the port even though a cached
    // value exists.
    d["Through"].getIntValue(false, true);
    EXPECT_EQ(port.readCount(), 2u) << "ignore-cache reads the port";
    // Without a Cachable element the write also fills the cache, so reading 5 back costs no port
    // read and the count stays at 2.
    d["Through"].setIntValue(5);
    EXPECT_EQ(d["Through"].getIntValue(), 5);
    EXPECT_EQ(port.readCount(), 2u) << "write-through keeps the written value";

    // WriteAround does not cache the written value: the next read goes to the port (count 3), and
    // the read after that is served from the cache.
    d["Around"].setIntValue(6);
    EXPECT_EQ(d["Around"].getIntValue(), 6);
    EXPECT_EQ(port.readCount(), 3u) << "write-around reads back after a write";
    d["Around"].getIntValue();
    EXPECT_EQ(port.readCount(), 3u);

    // With NoCache both reads reach the port, so the count goes from 3 to 5.
    d["Never"].getIntValue();
    d["Never"].getIntValue();
    EXPECT_EQ(port.readCount(), 5u) << "no cache: every read reaches the port";
}

TEST(GenICamCache, WritesInvalidateDependentsAndInvalidatorTargets)
{
    Loaded d(kRegisters);
    MemoryPort& port = *d.port;
    // The read of zero-filled memory gets cached. Filling the bytes directly, behind the node map,
    // is not seen until something drops that cached value.
    EXPECT_EQ(d["Status"].getIntValue(), 0);
    port.fill(12, {9, 0, 0, 0});
    EXPECT_EQ(d["Status"].getIntValue(), 0) << "still cached";
    // The register bytes are little-endian here: {9, 0, 0, 0} reads as 9.
    d["Through"].setIntValue(1);
    EXPECT_EQ(d["Status"].getIntValue(), 9) << "pInvalidator dropped the cached value";

    // Sum = Through (1, written above) + Around (0) = 1. Invalidating Around makes Sum read 1 + 2
    // = 3. invalidateAll then picks up the 4 written later, giving 1 + 4 = 5.
    EXPECT_EQ(d["Sum"].getIntValue(), 1);
    port.fill(4, {2, 0, 0, 0});
    EXPECT_EQ(d["Sum"].getIntValue(), 1) << "cached";
    d["Around"].invalidate();
    EXPECT_EQ(d["Sum"].getIntValue(), 3);
    port.fill(4, {4, 0, 0, 0});
    d.map->invalidateAll();
    EXPECT_EQ(d["Sum"].getIntValue(), 5);
}

TEST(GenICamCallbacks, FiredForTheNodeAndEveryDependentOncePerChange)
{
    Loaded d(kRegisters);
    std::map<std::string, int> fired;
    // Every callback bumps a counter under the notified node's own name, so each count shows which
    // nodes one write reached.
    for (const char* name : {"Through", "Around", "Sum", "Status", "Polled", "Other"}) {
        d[name].registerCallback([&fired](Node& n) { ++fired[std::string(n.name())]; });
    }
    d["Through"].setIntValue(3);
    EXPECT_EQ(fired["Through"], 1);
    EXPECT_EQ(fired["Sum"], 1);
    EXPECT_EQ(fired["Status"], 1) << "pInvalidator target";
    EXPECT_EQ(fired["Polled"], 1) << "reads Status";
    EXPECT_EQ(fired["Around"], 0);
    EXPECT_EQ(fired["Other"], 0);

    d["Other"].fromString("4");
    EXPECT_EQ(fired["Other"], 1);
    EXPECT_EQ(fired["Sum"], 1);
}

TEST(GenICamCallbacks, DeregisteredCallbackIsNotCalled)
{
    Loaded d(kRegisters);
    int calls = 0;
    // registerCallback returns an id. Removing it once succeeds and a second removal reports
    // false, so only the first write is counted.
    uint64_t id = d["Through"].registerCallback([&calls](Node&) { ++calls; });
    d["Through"].setIntValue(1);
    EXPECT_TRUE(d["Through"].deregisterCallback(id));
    EXPECT_FALSE(d["Through"].deregisterCallback(id));
    d["Through"].setIntValue(2);
    EXPECT_EQ(calls, 1);
}

TEST(GenICamCallbacks, DeliveredAfterTheLockIsReleased)
{
    // The callback waits for another thread that reads the map: that read could not finish while the
    // setting thread still held the node-map lock.
    Loaded d(kRegisters);
    std::atomic<bool> otherThreadRead{false};
    // The callback starts a read of Around on another thread and waits for it for up to 5 seconds.
    // If the setting thread still held the node-map lock, that wait would time out and the flag
    // would stay false.
    d["Sum"].registerCallback([&](Node&) {
        auto reader = std::async(std::launch::async, [&] { return d["Around"].getIntValue(); });
        otherThreadRead = reader.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
    d["Through"].setIntValue(7);
    EXPECT_TRUE(otherThreadRead.load());
}

TEST(GenICamPolling, NodesAreReReadWhenTheirTimeElapsed)
{
    Loaded d(kRegisters);
    int calls = 0;
    d["Polled"].registerCallback([&calls](Node&) { ++calls; });
    EXPECT_EQ(d["Polled"].getIntValue(), 0);
    d.port->fill(12, {42, 0, 0, 0});
    size_t reads = d.port->readCount();
    // The first poll(60) brings the elapsed time to 60 of the 100 needed, so nothing is read. The
    // second brings it to 120: Status is read again, 42 is found and the callback fires once.
    d.map->poll(60);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(d.port->readCount(), reads);
    d.map->poll(60);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(d.port->readCount(), reads + 1) << "the poll read the register again";
    EXPECT_EQ(d["Polled"].getIntValue(), 42);
    EXPECT_EQ(d.port->readCount(), reads + 1) << "and left the value in the cache";
}

TEST(GenICamConcurrency, ThreadsShareOneNodeMap)
{
    Loaded d(kRegisters);
    std::atomic<int> callbacks{0};
    d["Sum"].registerCallback([&callbacks](Node&) { ++callbacks; });
    // There are two writers, each making 500 writes to Through and 500 to Around. Each of these 2
    // × 500 × 2 = 2000 writes is expected to fire Sum's callback once, even when both threads
    // write the same value to Around.
    auto writer = [&d](int base) {
        for (int i = 0; i < 500; ++i) {
            d["Through"].setIntValue(base + i);
            d["Around"].setIntValue(i);
        }
    };
    // The reader mixes cached reads of Sum with polls, so three threads contend for the one node
    // map.
    auto reader = [&d] {
        for (int i = 0; i < 500; ++i) {
            d["Sum"].getIntValue();
            d.map->poll(10);
        }
    };
    std::thread a(writer, 0);
    std::thread b(writer, 1000);
    std::thread c(reader);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(callbacks.load(), 2000);
    // After all threads end, the cached Sum must agree with its two inputs. A write whose
    // invalidation was lost would leave Sum stale.
    EXPECT_EQ(d["Sum"].getIntValue(), d["Through"].getIntValue() + d["Around"].getIntValue());
}
