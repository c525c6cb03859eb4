// The feature tree, polling and change notification.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "Feature/FeatureBase.h"
#include "Feature/XmlViewerFeature.h"
#include "FeatureFixtures.h"
#include "FeatureTestDevice.h"

using featuretest::camera;

namespace {

// Linear search by `pName`. With duplicate names it returns the first match, and it returns
// nullptr when nothing matches.
ZV_XML_NODE_BASE* child(ZV_XML_NODE_BASE** list, int count, const char* name)
{
    for (int i = 0; i < count; ++i)
        if (std::string(list[i]->pName) == name)
            return list[i];
    return nullptr;
}

// Only meaningful for records whose `bIsCategory` is set; the tests call it on names the camera
// declares as categories.
ZV_XML_CATEGORY_NODE* category(ZV_XML_NODE_BASE* node) { return reinterpret_cast<ZV_XML_CATEGORY_NODE*>(node); }

// Records every delivered node name.
struct Received {
    std::mutex mutex;
    std::vector<std::string> names;
    // A static function with a user pointer, to fit the C-style callback signature. It locks
    // because delivery happens on the library's notifying thread while the test thread calls
    // `count`.
    static void callback(ZV_XML_NODE_BASE* node, void* user)
    {
        auto* self = static_cast<Received*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->names.emplace_back(node->pName);
    }
    size_t count(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(names.begin(), names.end(), name));
    }
    // Checks every 5 ms for at most `ms/5` rounds: 400 rounds, about 2 s, with the default. It
    // returns false on timeout instead of failing the test itself.
    bool waitFor(const std::string& name, int ms = 2000)
    {
        for (int i = 0; i < ms / 5; ++i) {
            if (count(name) > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

class NodeTree : public ::testing::Test {
protected:
    // The device must be connected first, because `connectDevice` is what supplies the XML that
    // `initNodeMap` loads.
    void SetUp() override
    {
        m_device.connectDevice(ZV_ACCESS_CONTROL);
        ASSERT_EQ(m_feature.initNodeMap(), ZV_OK);
    }
    // Declared before `m_feature`, so the device is built first and destroyed last; the feature
    // keeps a pointer to it.
    FeatureTestDevice m_device{camera()};
    FeatureBase m_feature{&m_device};
};

TEST_F(NodeTree, MirrorsTheCategoriesWithAddressTexts)
{
    ZV_XML_NODE_TREE tree{};
    ASSERT_EQ(m_feature.getNodeTree(&tree), ZV_OK);
    // The top level mirrors Root's three features: ImageFormat, Acquisition and Width.
    ASSERT_EQ(tree.nNodeNum, 3);
    ZV_XML_NODE_BASE* format = child(tree.pNodeList, tree.nNodeNum, "ImageFormat");
    ASSERT_NE(format, nullptr);
    ASSERT_TRUE(format->bIsCategory);
    EXPECT_EQ(format->enInterfaceType, IFT_ICategory);
    ZV_XML_CATEGORY_NODE* group = category(format);
    // Eight features, in the order ImageFormat lists them.
    ASSERT_EQ(group->nChildNum, 8);

    ZV_XML_NODE_BASE* width = child(group->pChildren, group->nChildNum, "Width");
    ASSERT_NE(width, nullptr);
    EXPECT_STREQ(width->pToolTip, "(addr:0x00000100) Image width"); // through its register child
    EXPECT_STREQ(width->pDescription, "(addr:0x00000100) Width of the image");
    EXPECT_EQ(width->enAccessMode, AM_RW);
    EXPECT_EQ(width->enInterfaceType, IFT_IInteger);
    // Three prefix kinds are expected. DeviceUserID is itself a register at 0x200 and has no
    // tooltip, so nothing follows its prefix. Constant only has a `Value`, so it gets the
    // no-address prefix. PayloadSize comes from a formula over two features, so it gets the
    // unknown-address prefix.
    EXPECT_STREQ(child(group->pChildren, group->nChildNum, "DeviceUserID")->pToolTip, "(addr:0x00000200) ");
    EXPECT_STREQ(child(group->pChildren, group->nChildNum, "Constant")->pToolTip, "(no-addr) ");
    EXPECT_STREQ(child(group->pChildren, group->nChildNum, "PayloadSize")->pToolTip, "(unknow-addr) ");
    EXPECT_STREQ(format->pToolTip, ""); // categories have no address

    // Width is listed twice: two records.
    ZV_XML_NODE_BASE* rootWidth = child(tree.pNodeList, tree.nNodeNum, "Width");
    ASSERT_NE(rootWidth, nullptr);
    // The same feature listed under two categories yields two separate records.
    EXPECT_NE(rootWidth, width);

    // A category without features has no child array.
    ZV_XML_CATEGORY_NODE* acquisition = category(child(tree.pNodeList, tree.nNodeNum, "Acquisition"));
    ZV_XML_CATEGORY_NODE* empty = category(child(acquisition->pChildren, acquisition->nChildNum, "Empty"));
    ASSERT_NE(empty, nullptr);
    // Empty is reached through Acquisition, which lists it as a feature.
    EXPECT_EQ(empty->nChildNum, 0);
    EXPECT_EQ(empty->pChildren, nullptr);

    // A second tree replaces the first one (the old records are freed: ASan would see a use).
    ZV_XML_NODE_TREE again{};
    ASSERT_EQ(m_feature.getNodeTree(&again), ZV_OK);
    EXPECT_EQ(again.nNodeNum, 3);
}

TEST_F(NodeTree, PollingDeliversChangesOnceAndSuppressesTheFeatureBeingSet)
{
    Received received;
    ZV_XML_NODE_TREE tree{};
    ASSERT_EQ(m_feature.getNodeTree(&tree), ZV_OK);
    m_feature.registerNodeCallback(&Received::callback, &received);

    // An interval of 0 is asked for here, and `getNodeMapPoll` must then report 1.
    ASSERT_EQ(m_feature.setNodeMapPoll(true, 0), ZV_OK);
    bool enabled = false;
    uint32_t interval = 0;
    m_feature.getNodeMapPoll(&enabled, &interval);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(interval, 1u);

    // A value the camera changes on its own is seen by polling.
    m_device.poke32(0, 0x120, 42);
    EXPECT_TRUE(received.waitFor("Temperature"));

    // Setting Width notifies what depends on it, not Width itself.
    ASSERT_EQ(m_feature.setIntValue("Width", 1024), ZV_OK);
    EXPECT_TRUE(received.waitFor("PayloadSize"));
    EXPECT_EQ(received.count("Width"), 0u);

    // Disabling polling still stores the new interval, 500 here.
    ASSERT_EQ(m_feature.setNodeMapPoll(false, 500), ZV_OK);
    m_feature.getNodeMapPoll(&enabled, &interval);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(interval, 500u);
}

TEST_F(NodeTree, TenChangesBeforeDeliveryGiveOneCallback)
{
    Received received;
    ZV_XML_NODE_TREE tree{};
    ASSERT_EQ(m_feature.getNodeTree(&tree), ZV_OK);
    m_feature.registerNodeCallback(&Received::callback, &received);
    // The ten changes to Height pile up while polling is off. Enabling polling must then deliver
    // PayloadSize exactly once.
    for (int i = 1; i <= 10; ++i)
        ASSERT_EQ(m_feature.setIntValue("Height", i), ZV_OK); // queued while polling is off
    ASSERT_EQ(m_feature.setNodeMapPoll(true, 1000), ZV_OK);
    EXPECT_TRUE(received.waitFor("PayloadSize"));
    // Stopping before counting makes sure no later delivery can change the count.
    m_feature.stopPollingAndNotifying();
    EXPECT_EQ(received.count("PayloadSize"), 1u);
}

TEST_F(NodeTree, StoppingWhileACallbackRunsWaitsForItAndANewTreeIsSafe)
{
    // The callback is a captureless lambda, passed as a plain function pointer, so it shares state
    // through statics. They are reset here because statics keep their values across runs.
    static std::atomic<bool> inside{false};
    static std::atomic<bool> release{false};
    inside = false;
    release = false;
    ZV_XML_NODE_TREE tree{};
    ASSERT_EQ(m_feature.getNodeTree(&tree), ZV_OK);
    m_feature.registerNodeCallback(
        [](ZV_XML_NODE_BASE* node, void*) {
            inside = true;
            // Blocks for up to 400 × 5 ms, about 2 s, until the test thread sets `release`.
            for (int i = 0; i < 400 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            volatile char c = node->pName[0]; // the record must still be alive here
            (void)c;
        },
        nullptr);
    ASSERT_EQ(m_feature.setNodeMapPoll(true, 5), ZV_OK);
    // Changing Width triggers a notification, which enters the blocking callback.
    ASSERT_EQ(m_feature.setIntValue("Width", 16), ZV_OK);
    for (int i = 0; i < 400 && !inside; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(inside.load());
    // A new tree while the callback holds a record of the old one: the old record stays valid.
    ZV_XML_NODE_TREE again{};
    ASSERT_EQ(m_feature.getNodeTree(&again), ZV_OK);
    // Stopping runs on its own thread because it is expected to wait for the blocked callback. The
    // 20 ms sleep gives it time to start waiting before the callback is released.
    std::thread stopper([&] { m_feature.stopPollingAndNotifying(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    stopper.join();
    bool enabled = true;
    uint32_t interval = 0;
    m_feature.getNodeMapPoll(&enabled, &interval);
    // After the stop, polling reports itself disabled.
    EXPECT_FALSE(enabled);
}

TEST(FeatureLifetime, DestroyingWhilePollingEndsBothThreadsFirst)
{
    FeatureTestDevice device(camera());
    device.connectDevice(ZV_ACCESS_CONTROL);
    Received received;
    {
        FeatureBase feature(&device);
        ASSERT_EQ(feature.initNodeMap(), ZV_OK);
        ZV_XML_NODE_TREE tree{};
        ASSERT_EQ(feature.getNodeTree(&tree), ZV_OK);
        feature.registerNodeCallback(&Received::callback, &received);
        ASSERT_EQ(feature.setNodeMapPoll(true, 1), ZV_OK);
        device.poke32(0, 0x120, 7);
        received.waitFor("Temperature");
    }
    SUCCEED(); // ASan/TSan report any use of the node map after it went
}

TEST(ViewerFeature, ReadsBypassTheCacheAndUnreadableLimitsAreMarked)
{
    FeatureTestDevice device(camera());
    // These adapt the device to the viewer's callback signature; the read and write statuses are
    // dropped.
    auto read = [&](void* b, int64_t a, int64_t l, _ZV_PORT_DEVICE_TYPE_ t) { device.readMemory(b, a, l, t); };
    auto write = [&](const void* b, int64_t a, int64_t l, _ZV_PORT_DEVICE_TYPE_ t) { device.writeMemory(b, a, l, t); };
    XmlViewerFeature viewer(read, write);

    const std::string path = testing::TempDir() + "/viewer_camera.xml";
    {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Free takes its limits from FreeLo and FreeHi, which read 0 from the zeroed space, so its
        // range is 0..0. Ratio has a negative minimum. Counter is read-only with `WriteThrough`
        // caching.
        const std::string text = featuretest::describe(
            "<Integer Name=\"Free\"><pValue>FreeReg</pValue><pMin>FreeLo</pMin><pMax>FreeHi</pMax></Integer>" +
            featuretest::intReg("FreeReg", "0x50") + featuretest::intReg("FreeLo", "0x54") +
            featuretest::intReg("FreeHi", "0x58") +
            "<Float Name=\"Ratio\"><Value>0.5</Value><Min>-1</Min><Max>1</Max></Float>" +
            featuretest::intReg("Counter", "0x60", "RO", "Device", "<Cachable>WriteThrough</Cachable>"));
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    // A path that does not exist fails with `ZV_E_GENICAM`.
    EXPECT_EQ(viewer.initNodeMap(path + ".missing"), ZV_E_GENICAM);
    ASSERT_EQ(viewer.initNodeMap(path), ZV_OK);

    ZV_XML_INTVALUE i{};
    device.poke32(0, 0x50, 5);
    ASSERT_EQ(viewer.getIntValue("Free", &i), ZV_OK);
    EXPECT_EQ(i.nCurValue, 0); // limits 0..0 are not trusted
    // Both limits are replaced by the full 32-bit signed range with increment 1, and
    // `nReserved[0]` carries the marker.
    EXPECT_EQ(i.nMax, 2147483647);
    EXPECT_EQ(i.nMin, -2147483648LL);
    EXPECT_EQ(i.nInc, 1);
    EXPECT_EQ(i.nReserved[0], XmlViewerFeature::kUnreadableLimits);

    ZV_XML_FLOATVALUE f{};
    ASSERT_EQ(viewer.getFloatValue("Ratio", &f), ZV_OK); // a negative limit is not trusted
    EXPECT_EQ(f.nReserved[0], XmlViewerFeature::kUnreadableLimits);
    // The float maximum is replaced by the largest finite float.
    EXPECT_FLOAT_EQ(f.fMax, 3.4028235e38f);

    // The first read may fill a cache. The poke then changes the register without going through
    // the node map, so reading 9 shows that the second call went to the device again.
    ASSERT_EQ(viewer.getIntValue("Counter", &i), ZV_OK);
    device.poke32(0, 0x60, 9);
    ASSERT_EQ(viewer.getIntValue("Counter", &i), ZV_OK);
    EXPECT_EQ(i.nCurValue, 9); // read again, not from the cache
    // No key or value is left set once the calls have returned.
    EXPECT_EQ(viewer.getCurrentKey(), "");
    EXPECT_EQ(viewer.getCurrentValue(), "");
}


// The viewer learns a feature's register from the reads made under its name: only the value's own register may
// carry the name, not the registers behind its limits or behind the entries of an enumeration.
TEST(ViewerFeature, OnlyTheValueReadCarriesTheFeaturesName)
{
    std::mutex mutex;
    std::vector<std::pair<std::string, int64_t>> reads; // (current key, address)
    // The read callback dereferences `self`, so it is set right after construction, before any
    // call that could read.
    XmlViewerFeature* self = nullptr;
    auto read = [&](void*, int64_t a, int64_t, _ZV_PORT_DEVICE_TYPE_) {
        std::lock_guard<std::mutex> lock(mutex);
        reads.emplace_back(self->getCurrentKey(), a);
    };
    XmlViewerFeature viewer(read, [](const void*, int64_t, int64_t, _ZV_PORT_DEVICE_TYPE_) {});
    self = &viewer;

    const std::string path = testing::TempDir() + "/viewer_keys.xml";
    {
        // Every register is `NoCache`, so each getter reaches the device and the log shows every
        // register it touched.
        const char* noCache = "<Cachable>NoCache</Cachable>";
        const std::string text = featuretest::describe(
            "<Integer Name=\"Width\"><pValue>WidthReg</pValue><pMin>WidthMinReg</pMin><pMax>WidthMaxReg</pMax>"
            "<pInc>WidthIncReg</pInc></Integer>" +
            featuretest::intReg("WidthReg", "0x100", "RW", "Device", noCache) +
            featuretest::intReg("WidthMinReg", "0x104", "RO", "Device", noCache) +
            featuretest::intReg("WidthMaxReg", "0x108", "RO", "Device", noCache) +
            featuretest::intReg("WidthIncReg", "0x10C", "RO", "Device", noCache) +
            "<Float Name=\"Gain\"><pValue>GainReg</pValue><pMin>GainMinReg</pMin><pMax>GainMaxReg</pMax></Float>"
            "<FloatReg Name=\"GainReg\"><Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode>"
            "<pPort>Device</pPort><Cachable>NoCache</Cachable><Endianess>LittleEndian</Endianess></FloatReg>"
            "<FloatReg Name=\"GainMinReg\"><Address>0x204</Address><Length>4</Length><AccessMode>RO</AccessMode>"
            "<pPort>Device</pPort><Cachable>NoCache</Cachable><Endianess>LittleEndian</Endianess></FloatReg>"
            "<FloatReg Name=\"GainMaxReg\"><Address>0x208</Address><Length>4</Length><AccessMode>RO</AccessMode>"
            "<pPort>Device</pPort><Cachable>NoCache</Cachable><Endianess>LittleEndian</Endianess></FloatReg>"
            "<Enumeration Name=\"PixelFormat\"><pValue>PixelFormatReg</pValue>"
            "<EnumEntry Name=\"Mono8\"><pIsImplemented>Mono8Inq</pIsImplemented><Value>0</Value></EnumEntry>"
            "<EnumEntry Name=\"Mono16\"><pIsImplemented>Mono16Inq</pIsImplemented><Value>1</Value></EnumEntry>"
            "</Enumeration>" +
            featuretest::intReg("PixelFormatReg", "0x300", "RW", "Device", noCache) +
            featuretest::intReg("Mono8Inq", "0x304", "RO", "Device", noCache) +
            featuretest::intReg("Mono16Inq", "0x308", "RO", "Device", noCache));
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    ASSERT_EQ(viewer.initNodeMap(path), ZV_OK);

    ZV_XML_INTVALUE i{};
    ZV_XML_FLOATVALUE f{};
    ZV_XML_ENUMVALUE_STR e{};
    struct Case {
        const char* name;
        std::function<uint32_t()> get;
        int64_t valueAddress;
        std::vector<int64_t> otherAddresses; // registers of the limits or the entries
    };
    const Case cases[] = {
        {"Width", [&] { return viewer.getIntValue("Width", &i); }, 0x100, {0x104, 0x108, 0x10C}},
        {"Gain", [&] { return viewer.getFloatValue("Gain", &f); }, 0x200, {0x204, 0x208}},
        {"PixelFormat", [&] { return viewer.getEnumValueStr("PixelFormat", &e); }, 0x300, {0x304, 0x308}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The log is cleared under the lock for each case, since reads come in through the
            // callback.
            reads.clear();
        }
        EXPECT_EQ(c.get(), ZV_OK);
        std::lock_guard<std::mutex> lock(mutex);
        // A read of the value's register must carry the feature name; a read of any other register
        // must carry an empty key.
        for (const auto& [key, address] : reads)
            EXPECT_EQ(key, address == c.valueAddress ? c.name : "") << "register 0x" << std::hex << address;
        // The last read made under a name is the address the viewer keeps for the feature.
        const auto named = std::find_if(reads.rbegin(), reads.rend(), [](const auto& r) { return !r.first.empty(); });
        ASSERT_NE(named, reads.rend());
        EXPECT_EQ(named->second, c.valueAddress); // the address the window learns
        // Each limit or entry register must have been read, and with an empty key.
        for (int64_t other : c.otherAddresses)
            EXPECT_NE(std::find(reads.begin(), reads.end(), std::make_pair(std::string(), other)), reads.end())
                << "register 0x" << std::hex << other << " not read";
    }
    // After all three cases, no key is left set.
    EXPECT_EQ(viewer.getCurrentKey(), "");
}

} // namespace
