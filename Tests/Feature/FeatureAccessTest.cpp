// Typed feature access over a node map built on a device's register spaces.

#include <gtest/gtest.h>

#include <cstring>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "Feature/FeatureBase.h"
#include "FeatureFixtures.h"
#include "FeatureTestDevice.h"

using featuretest::camera;
using featuretest::describe;
using featuretest::intReg;

namespace {

// Collects warnings so that the texts can be checked.
class WarningSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // base_sink takes its mutex around each sink_it_ call. The test reads the lines afterwards, on
    // its own thread.
    std::vector<std::string> lines;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        // Only warnings are kept, with their exact payload text.
        if (msg.level == spdlog::level::warn)
            lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}
};

// Each test runs with a default logger that feeds WarningSink, and the earlier logger is restored
// in TearDown. load builds a fresh device from a description, connects it, then creates
// FeatureBase and its node map. A test can call load again to switch to another description.
class FeatureAccess : public ::testing::Test {
protected:
    void load(const std::string& description)
    {
        m_device = std::make_unique<FeatureTestDevice>(description);
        ASSERT_EQ(m_device->connectDevice(ZV_ACCESS_CONTROL), ZV_OK);
        m_feature = std::make_unique<FeatureBase>(m_device.get());
        // The node map is built only after the connect. Without a connection the accessors fail,
        // as the last test shows.
        ASSERT_EQ(m_feature->initNodeMap(), ZV_OK);
    }
    void SetUp() override
    {
        m_previous = spdlog::default_logger();
        m_sink = std::make_shared<WarningSink>();
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("feature-test", m_sink));
        load(camera());
    }
    void TearDown() override
    {
        // The feature object is destroyed while the test logger is still installed, and only then
        // is the earlier logger restored.
        m_feature.reset();
        spdlog::set_default_logger(m_previous);
    }
    // A warning counts only when its text matches exactly.
    bool warned(const std::string& text)
    {
        for (const auto& l : m_sink->lines)
            if (l == text)
                return true;
        return false;
    }

    std::unique_ptr<FeatureTestDevice> m_device;
    std::unique_ptr<FeatureBase> m_feature;
    std::shared_ptr<spdlog::logger> m_previous;
    std::shared_ptr<WarningSink> m_sink;
};

TEST_F(FeatureAccess, EveryFeatureTypeReadsAndWritesThroughTheDevice)
{
    ASSERT_EQ(m_feature->setIntValue("Width", 640), ZV_OK);
    // peek32 reads register space 0 directly, showing the write reached the device at the node's
    // address.
    EXPECT_EQ(m_device->peek32(0, 0x100), 640u);
    ZV_XML_INTVALUE i{};
    ASSERT_EQ(m_feature->getIntValue("Width", &i), ZV_OK);
    EXPECT_EQ(i.nCurValue, 640);
    EXPECT_EQ(i.nMin, 8);
    EXPECT_EQ(i.nMax, 4096);
    EXPECT_EQ(i.nInc, 8);
    // Only the range of the representation is checked, not a particular value.
    EXPECT_LE(i.enRepresentation, 7u);

    ASSERT_EQ(m_feature->setFloatValue("Gain", 12.5f), ZV_OK);
    ZV_XML_FLOATVALUE f{};
    ASSERT_EQ(m_feature->getFloatValue("Gain", &f), ZV_OK);
    EXPECT_FLOAT_EQ(f.fCurValue, 12.5f);
    EXPECT_FLOAT_EQ(f.fMax, 48.0f);

    ASSERT_EQ(m_feature->setBoolValue("ReverseX", true), ZV_OK);
    bool b = false;
    ASSERT_EQ(m_feature->getBoolValue("ReverseX", &b), ZV_OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(m_device->peek32(0, 0x110), 1u);

    ASSERT_EQ(m_feature->setEnumValueStr("PixelFormat", "Mono16"), ZV_OK);
    // Selecting an entry by name writes that entry's value into its register.
    EXPECT_EQ(m_device->peek32(0, 0x108), 17825799u);
    ZV_XML_ENUMVALUE e{};
    ASSERT_EQ(m_feature->getEnumValue("PixelFormat", &e), ZV_OK);
    EXPECT_EQ(e.nCurValue, 17825799u);
    ASSERT_EQ(e.nSupportedNum, 2u); // the entry that is not implemented is not listed
    EXPECT_EQ(e.nSupportValue[0], 17301505u);
    EXPECT_EQ(e.nSupportValue[1], 17825799u);
    ASSERT_EQ(m_feature->setEnumValue("PixelFormat", 17301505u), ZV_OK);
    ZV_XML_ENUMVALUE_STR es{};
    ASSERT_EQ(m_feature->getEnumValueStr("PixelFormat", &es), ZV_OK);
    EXPECT_STREQ(es.chCurValue, "Mono8");
    ASSERT_EQ(es.nSupportedNum, 2u);
    EXPECT_STREQ(es.chSupportValue[1], "Mono16");

    ASSERT_EQ(m_feature->executeCommand("AcquisitionStart"), ZV_OK);
    // Executing the command writes 1 to its register.
    EXPECT_EQ(m_device->peek32(0, 0x130), 1u);

    _ZV_XML_ACCESS_MODE_ mode{};
    ASSERT_EQ(m_feature->getNodeAccessMode("Temperature", &mode), ZV_OK);
    EXPECT_EQ(mode, AM_RO);
    _ZV_XML_INTERFACE_TYPE_ type{};
    ASSERT_EQ(m_feature->getNodeInterfaceType("PixelFormat", &type), ZV_OK);
    EXPECT_EQ(type, IFT_IEnumeration);
}

TEST_F(FeatureAccess, StringsAreCutAt255Characters)
{
    const std::string longText(300, 'x');
    // The register holds 300 characters. Filling the output with 0x55 ensures the terminator at
    // index 255 was written by the getter.
    m_device->pokeBytes(0, 0x200, longText);
    ZV_XML_STRINGVALUE s;
    memset(&s, 0x55, sizeof s);
    ASSERT_EQ(m_feature->getStringValue("DeviceUserID", &s), ZV_OK);
    EXPECT_EQ(s.nCurLen, 255);
    EXPECT_EQ(std::string(s.chCurValue), std::string(255, 'x'));
    EXPECT_EQ(s.chCurValue[255], '\0');

    ASSERT_EQ(m_feature->setStringValue("DeviceUserID", "cam-7"), ZV_OK);
    ASSERT_EQ(m_feature->getStringValue("DeviceUserID", &s), ZV_OK);
    EXPECT_STREQ(s.chCurValue, "cam-7");
    // A shorter value reports its own length and is read back terminated.
    EXPECT_EQ(s.nCurLen, 5);
}

TEST_F(FeatureAccess, MissingNodesAndWrongTypesAreRefusedWithTheirWarnings)
{
    ZV_XML_INTVALUE i{};
    i.nCurValue = 77;
    ZV_XML_FLOATVALUE f{};
    bool b;
    struct Row {
        uint32_t ret;
        const char* warning;
    };
    // All calls run here, in order, while the array is built; each result is paired with the exact
    // warning text it must log.
    const Row rows[] = {
        {m_feature->getIntValue("Nope", &i), "func:getIntValue, nullptr == nodePtr"},
        {m_feature->getIntValue("Gain", &i), "func:getIntValue, intfIInteger != nodePtr->GetPrincipalInterfaceType()"},
        {m_feature->getFloatValue("Width", &f), "func:getFloatValue intfIFloat != nodePtr->GetPrincipalInterfaceType()"},
        {m_feature->setBoolValue("Nope", true), "func:setBoolValue nullptr == nodePtr"},
        {m_feature->getBoolValue("Width", &b), "func:getBoolValue intfIBoolean != nodePtr->GetPrincipalInterfaceType()"},
        {m_feature->setEnumValueStr("Width", "x"),
         "func:setEnumValueStr intfIEnumeration != nodePtr->GetPrincipalInterfaceType()"},
        {m_feature->executeCommand("Width"), "func:executeCommand intfICommand != nodePtr->GetPrincipalInterfaceType()"},
        {m_feature->setStringValue("Width", "x"),
         "func:setStringValue intfIString != nodePtr->GetPrincipalInterfaceType()"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.ret, ZV_E_GENICAM) << row.warning;
        EXPECT_TRUE(warned(row.warning)) << row.warning;
    }
    // Two failed integer reads left the output unchanged at 77.
    EXPECT_EQ(i.nCurValue, 77); // untouched
}

TEST_F(FeatureAccess, NodeMapExceptionsBecomeGenicamErrorsWithoutARegisterWrite)
{
    // The access log is cleared first. No write appears afterwards, so the range, read-only and
    // unavailable-entry refusals all happen before any register access.
    m_device->clearAccesses();
    EXPECT_EQ(m_feature->setIntValue("Width", 5000), ZV_E_GENICAM); // above the maximum
    EXPECT_EQ(m_feature->setIntValue("Temperature", 1), ZV_E_GENICAM); // read-only
    EXPECT_EQ(m_feature->setEnumValueStr("PixelFormat", "Hidden"), ZV_E_GENICAM); // not implemented
    EXPECT_TRUE(warned("func:setIntValue failed"));
    EXPECT_TRUE(warned("func:setEnumValueStr failed"));
    for (const auto& a : m_device->accesses())
        EXPECT_FALSE(a.write) << "write at 0x" << std::hex << a.address;
}

TEST_F(FeatureAccess, AFailingRegisterReadReturnsTheDevicesStatus)
{
    m_device->failReads = true;
    ZV_XML_INTVALUE i{};
    // A failing register read returns the device's own status rather than ZV_E_GENICAM. Querying
    // the access mode still succeeds while reads fail.
    EXPECT_EQ(m_feature->getIntValue("Temperature", &i), ZV_E_GIGE_TIMEOUT);
    _ZV_XML_ACCESS_MODE_ mode{};
    EXPECT_EQ(m_feature->getNodeAccessMode("Temperature", &mode), ZV_OK);
    m_device->failReads = false;
    EXPECT_EQ(m_feature->getIntValue("Temperature", &i), ZV_OK);
}

TEST_F(FeatureAccess, PortsCarryTheirTypeAndADescriptionWithoutConnectorPortStillLoads)
{
    m_device->clearAccesses();
    ZV_XML_INTVALUE i{};
    // LinkSpeed is read through the connector port, so its last access carries that port type.
    ASSERT_EQ(m_feature->getIntValue("LinkSpeed", &i), ZV_OK);
    ASSERT_FALSE(m_device->accesses().empty());
    EXPECT_EQ(m_device->accesses().back().port, ZV_PORT_CONNECTOR);

    // The description built without a connector port still loads, and all of its accesses go to
    // the device port.
    load(describe(intReg("WidthReg", "0x100"), false));
    m_device->clearAccesses();
    ASSERT_EQ(m_feature->getIntValue("WidthReg", &i), ZV_OK);
    for (const auto& a : m_device->accesses())
        EXPECT_EQ(a.port, ZV_PORT_DEVICE);
}

TEST_F(FeatureAccess, EnumerationsListAtMost64ReadableEntries)
{
    std::string entries;
    // 70 available entries with values 0 to 69, plus one unavailable entry with value 99. The list
    // stops after 64 entries, so the last listed value is 63.
    for (int k = 0; k < 70; ++k)
        entries += "<EnumEntry Name=\"E" + std::to_string(k) + "\"><Value>" + std::to_string(k) + "</Value></EnumEntry>";
    entries += "<EnumEntry Name=\"Off\"><pIsAvailable>Zero</pIsAvailable><Value>99</Value></EnumEntry>";
    load(describe("<Integer Name=\"Zero\"><Value>0</Value></Integer><Enumeration Name=\"Many\"><pValue>ManyReg</pValue>" +
                  entries + "</Enumeration>" +
                  intReg("ManyReg", "0x40", "RW", "Device", "<Cachable>NoCache</Cachable>")));
    ZV_XML_ENUMVALUE e{};
    ASSERT_EQ(m_feature->getEnumValue("Many", &e), ZV_OK);
    EXPECT_EQ(e.nSupportedNum, 64u);
    EXPECT_EQ(e.nSupportValue[63], 63u);

    m_device->poke32(0, 0x40, 99); // the current entry is not available: no current name
    ZV_XML_ENUMVALUE_STR es{};
    ASSERT_EQ(m_feature->getEnumValueStr("Many", &es), ZV_OK);
    // The current name stays empty, while the list still holds its 64 readable entries.
    EXPECT_STREQ(es.chCurValue, "");
    EXPECT_EQ(es.nSupportedNum, 64u);
}

// This device was never connected, so no node map exists. Each accessor answers ZV_E_GENICAM and
// no register is touched.
TEST(FeatureWithoutNodeMap, EveryAccessorFailsBeforeTheFirstConnect)
{
    FeatureTestDevice device(camera());
    FeatureBase feature(&device);
    ZV_XML_INTVALUE i{};
    ZV_XML_NODE_TREE tree{};
    EXPECT_EQ(feature.getIntValue("Width", &i), ZV_E_GENICAM);
    EXPECT_EQ(feature.setIntValue("Width", 8), ZV_E_GENICAM);
    EXPECT_EQ(feature.getNodeTree(&tree), ZV_E_GENICAM);
    EXPECT_TRUE(device.accesses().empty());
    // A description that does not parse leaves no node map either.
    FeatureTestDevice broken("<RegisterDescription><Integer Name=");
    broken.connectDevice(ZV_ACCESS_CONTROL);
    FeatureBase brokenFeature(&broken);
    // The description is cut off mid-element and does not parse, so initNodeMap fails.
    EXPECT_EQ(brokenFeature.initNodeMap(), ZV_E_GENICAM);
}

} // namespace
