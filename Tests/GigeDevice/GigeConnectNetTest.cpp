// One camera through the C interface in the bench: connection modes, registers and memory, features of every
// type, the node tree, the description, the channel settings and a pulled link.
#include "GigeNetSupport.h"

#include <atomic>
#include <cstdlib>

using namespace gigetest;

namespace {

// Device-memory addresses used below: the control channel privilege (CCP), the heartbeat time-out,
// and the 16-byte user-defined name.
constexpr uint32_t kCcp = 0x0A00;
constexpr uint32_t kHeartbeatTimeout = 0x0938;
constexpr uint32_t kUserName = 0x00E8;

// Every test needs exactly one simulated camera in the bench. SetUp fails otherwise, and the test
// body is then skipped.
class GigeConnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bench = gevtest::bench();
        ASSERT_EQ(m_bench.cameras.size(), 1u) << "runs inside scripts/netbench.sh";
    }
    gevtest::Bench m_bench;
};

// Each mode is expected to leave its privilege in the CCP register: monitor 0, exclusive 1,
// control 2. Passing -1 leaves the camera unconnected, so the loop does each connect itself.
TEST_F(GigeConnect, EachAccessModeTakesItsPrivilege)
{
    const std::pair<uint32_t, uint32_t> modes[] = {
        {ZV_ACCESS_MONITOR, 0}, {ZV_ACCESS_EXCLUSIVE, 1}, {ZV_ACCESS_CONTROL, 2}};
    Camera cam(serial(1), -1);
    for (const auto& [mode, ccp] : modes) {
        ASSERT_EQ(cam.connect(mode), ZV_OK) << mode;
        bool connected = false;
        EXPECT_EQ(ZV_GetConnectionStatus(cam.handle(), &connected), ZV_OK);
        EXPECT_TRUE(connected);
        EXPECT_EQ(cam.reg(kCcp), ccp) << mode;
        // Connecting an already connected handle again is refused as busy, whatever the mode.
        EXPECT_EQ(cam.connect(mode), ZV_E_GIGE_BUSY);
        EXPECT_EQ(ZV_DisconnectDevice(cam.handle()), ZV_OK);
        EXPECT_EQ(ZV_GetConnectionStatus(cam.handle(), &connected), ZV_OK);
        EXPECT_FALSE(connected);
    }
    // Mode 3 is not one of the three modes, so the C interface rejects it as a parameter error.
    EXPECT_EQ(cam.connect(3), ZV_E_PARAMETER);
    unsigned char byte = 0;
    // After the last disconnect, a memory read fails with ZV_E_UNKNOWN.
    EXPECT_EQ(ZV_ReadMemory(cam.handle(), &byte, 0, 1, ZV_PORT_DEVICE), ZV_E_UNKNOWN);
}

TEST_F(GigeConnect, RegistersComeBigEndianAndMemoryBlocksAsTheyAre)
{
    Camera cam(serial(1), ZV_ACCESS_CONTROL);
    // The MAC address is in the two bootstrap words at 0x0008 and 0x000C. The address is taken
    // from mac[2] to mac[7], after the first word's two leading bytes.
    unsigned char mac[8] = {};
    ASSERT_EQ(ZV_ReadMemory(cam.handle(), mac, 0x0008, 4, ZV_PORT_DEVICE), ZV_OK);
    ASSERT_EQ(ZV_ReadMemory(cam.handle(), mac + 4, 0x000C, 4, ZV_PORT_DEVICE), ZV_OK);
    EXPECT_EQ(std::memcmp(mac + 2, cam.info().SpecialInfo.stGigEInfo.chMacAddress, 6), 0);

    // A short read fills only the bytes asked for.
    unsigned char two[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Two bytes read from 0x000C must match the first two bytes of the full word. The third byte
    // keeps its 0xEE marker.
    ASSERT_EQ(ZV_ReadMemory(cam.handle(), two, 0x000C, 2, ZV_PORT_DEVICE), ZV_OK);
    EXPECT_EQ(two[0], mac[4]);
    EXPECT_EQ(two[1], mac[5]);
    EXPECT_EQ(two[2], 0xEE);

    // Model name at 0x0068, unaligned length: exact bytes, nothing written past them.
    char model[40];
    std::memset(model, 0x7F, sizeof model);
    ASSERT_EQ(ZV_ReadMemory(cam.handle(), model, 0x0068, 6, ZV_PORT_DEVICE), ZV_OK);
    EXPECT_EQ(std::string(model, 6), std::string(cam.info().chModelName).substr(0, 6));
    EXPECT_EQ(model[6], 0x7F);

    // All 16 bytes are written, including the zero padding after the text, so the read-back is
    // terminated.
    const char name[16] = "written-here";
    ASSERT_EQ(ZV_WriteMemory(cam.handle(), name, kUserName, sizeof name, ZV_PORT_DEVICE), ZV_OK);
    char back[16] = {};
    ASSERT_EQ(ZV_ReadMemory(cam.handle(), back, kUserName, sizeof back, ZV_PORT_DEVICE), ZV_OK);
    EXPECT_STREQ(back, name);

    const unsigned char timeout[4] = {0x00, 0x00, 0x0F, 0xA0}; // 4000, big-endian
    ASSERT_EQ(ZV_WriteMemory(cam.handle(), timeout, kHeartbeatTimeout, 4, ZV_PORT_DEVICE), ZV_OK);
    EXPECT_EQ(timeout[3], 0xA0); // the caller's bytes stay as they were
    // The register reads back as the host value 4000, and the GenICam feature agrees with it.
    EXPECT_EQ(cam.reg(kHeartbeatTimeout), 4000u);
    EXPECT_EQ(cam.intValue("GevHeartbeatTimeout"), 4000);

    const unsigned char any[4] = {1, 2, 3, 4};
    // Address 0 refuses writes with the write-protect error.
    EXPECT_EQ(ZV_WriteMemory(cam.handle(), any, 0x0000, 4, ZV_PORT_DEVICE), ZV_E_GIGE_WRITE_PROTECT);
    // A negative address is refused before anything is sent.
    EXPECT_EQ(ZV_ReadMemory(cam.handle(), back, -4, 4, ZV_PORT_DEVICE), ZV_E_PARAMETER);
}

TEST_F(GigeConnect, FeaturesOfEveryType)
{
    Camera cam(serial(1), ZV_ACCESS_CONTROL);
    void* h = cam.handle();

    ZV_XML_INTVALUE width{};
    ASSERT_EQ(ZV_XML_GetIntValue(h, "Width", &width), ZV_OK);
    // The camera starts at width 1280. With Mono8 at one byte per pixel, the payload check below
    // implies a height of 1024.
    EXPECT_EQ(width.nCurValue, 1280);
    EXPECT_GT(width.nMax, 0);
    ASSERT_EQ(ZV_XML_SetIntValue(h, "Width", 640), ZV_OK);
    EXPECT_EQ(cam.intValue("Width"), 640);
    EXPECT_EQ(cam.intValue("PayloadSize"), 640 * 1024);
    // One increment above the maximum must be refused.
    EXPECT_NE(ZV_XML_SetIntValue(h, "Width", width.nMax + width.nInc), ZV_OK);

    ZV_XML_FLOATVALUE exposure{};
    ASSERT_EQ(ZV_XML_GetFloatValue(h, "ExposureTime", &exposure), ZV_OK);
    // The target is a quarter of the way through the range. The tolerance of 1 % plus 1 allows for
    // the device rounding the exposure to its own steps.
    const float target = exposure.fMin + (exposure.fMax - exposure.fMin) / 4;
    ASSERT_EQ(ZV_XML_SetFloatValue(h, "ExposureTime", target), ZV_OK);
    ASSERT_EQ(ZV_XML_GetFloatValue(h, "ExposureTime", &exposure), ZV_OK);
    EXPECT_NEAR(exposure.fCurValue, target, target * 0.01f + 1.0f);
    ZV_XML_FLOATVALUE temperature{};
    ASSERT_EQ(ZV_XML_GetFloatValue(h, "DeviceTemperature", &temperature), ZV_OK);
    EXPECT_FLOAT_EQ(temperature.fCurValue, 45.0f); // register 4500 through the converter's FormulaFrom

    ZV_XML_ENUMVALUE_STR format{};
    ASSERT_EQ(ZV_XML_GetEnumValueStr(h, "PixelFormat", &format), ZV_OK);
    EXPECT_STREQ(format.chCurValue, "Mono8");
    EXPECT_EQ(format.nSupportedNum, 12u); // Mono8/10/12/12Packed/16/12p, the four Bayer8 orders, RGB8, YUV422_8
    ASSERT_EQ(ZV_XML_SetEnumValueStr(h, "PixelFormat", "Mono16"), ZV_OK);
    ZV_XML_ENUMVALUE formatValue{};
    ASSERT_EQ(ZV_XML_GetEnumValue(h, "PixelFormat", &formatValue), ZV_OK);
    // Changing to Mono16 doubles the payload: 640 × 1024 pixels at two bytes each.
    EXPECT_EQ(formatValue.nCurValue, 0x01100007u);
    EXPECT_EQ(cam.intValue("PayloadSize"), 640 * 1024 * 2);

    bool reverse = true;
    ASSERT_EQ(ZV_XML_GetBoolValue(h, "ReverseX", &reverse), ZV_OK);
    EXPECT_FALSE(reverse);
    ASSERT_EQ(ZV_XML_SetBoolValue(h, "ReverseX", true), ZV_OK);
    ASSERT_EQ(ZV_XML_GetBoolValue(h, "ReverseX", &reverse), ZV_OK);
    EXPECT_TRUE(reverse);

    ASSERT_EQ(ZV_XML_SetStringValue(h, "DeviceUserID", "bench"), ZV_OK);
    ZV_XML_STRINGVALUE user{};
    ASSERT_EQ(ZV_XML_GetStringValue(h, "DeviceUserID", &user), ZV_OK);
    EXPECT_STREQ(user.chCurValue, "bench");
    char raw[16] = {};
    ASSERT_EQ(ZV_ReadMemory(h, raw, kUserName, sizeof raw, ZV_PORT_DEVICE), ZV_OK);
    EXPECT_STREQ(raw, "bench"); // the feature went to the camera's register

    EXPECT_EQ(ZV_XML_ExecuteCommand(h, "TriggerSoftware"), ZV_E_GENICAM); // available with the trigger on only
    ASSERT_EQ(ZV_XML_SetEnumValueStr(h, "TriggerMode", "On"), ZV_OK);
    EXPECT_EQ(ZV_XML_ExecuteCommand(h, "TriggerSoftware"), ZV_OK);
    ASSERT_EQ(ZV_XML_SetEnumValueStr(h, "TriggerMode", "Off"), ZV_OK);
    _ZV_XML_INTERFACE_TYPE_ type{};
    ASSERT_EQ(ZV_XML_GetNodeInterfaceType(h, "TriggerSoftware", &type), ZV_OK);
    EXPECT_EQ(type, IFT_ICommand);
    _ZV_XML_ACCESS_MODE_ access{};
    ASSERT_EQ(ZV_XML_GetNodeAccessMode(h, "DeviceModelName", &access), ZV_OK);
    EXPECT_EQ(access, AM_RO);
    // A feature name that the description does not contain gives ZV_E_GENICAM.
    EXPECT_EQ(ZV_XML_GetIntValue(h, "NoSuchFeature", &width), ZV_E_GENICAM);
}

// Every top-level node is a category with children, and the categories come in exactly this order.
TEST_F(GigeConnect, NodeTreeAndDescription)
{
    Camera cam(serial(1), ZV_ACCESS_CONTROL);
    ZV_XML_NODE_TREE tree{};
    ASSERT_EQ(ZV_XML_GetNodeTree(cam.handle(), &tree), ZV_OK);
    std::vector<std::string> categories;
    for (int i = 0; i < tree.nNodeNum; ++i) {
        ASSERT_TRUE(tree.pNodeList[i]->bIsCategory);
        // The cast is valid only because bIsCategory was asserted on the line before.
        auto* category = reinterpret_cast<ZV_XML_CATEGORY_NODE*>(tree.pNodeList[i]);
        EXPECT_GT(category->nChildNum, 0) << category->stBase.pName;
        categories.emplace_back(category->stBase.pName);
    }
    EXPECT_EQ(categories, (std::vector<std::string>{"DeviceControl", "ImageFormatControl", "AcquisitionControl",
                                                    "AnalogControl", "TransportLayerControl"}));

    unsigned int size = 0;
    ASSERT_EQ(ZV_XML_GetGenICamXMLSize(cam.handle(), &size), ZV_OK);
    ASSERT_GT(size, 1000u);
    std::vector<unsigned char> xml(size);
    ASSERT_EQ(ZV_XML_GetGenICamXML(cam.handle(), xml.data(), size), ZV_OK);
    const std::string text(xml.begin(), xml.end());
    EXPECT_NE(text.find("<RegisterDescription"), std::string::npos);
    EXPECT_NE(text.find("ZvCamSim"), std::string::npos);
    // A buffer one byte shorter than the reported size is refused with ZV_E_BUFFER_SMALL.
    EXPECT_EQ(ZV_XML_GetGenICamXML(cam.handle(), xml.data(), size - 1), ZV_E_BUFFER_SMALL);
}

// Writing the time-out feature also sets the host library's heartbeat to a third of it: 3000 gives
// 1000, and 1500 gives 500.
TEST_F(GigeConnect, HeartbeatTimeoutFeatureAlsoSetsTheHeartbeat)
{
    Camera cam(serial(1), ZV_ACCESS_CONTROL);
    ASSERT_EQ(ZV_XML_SetIntValue(cam.handle(), "GevHeartbeatTimeout", 3000), ZV_OK);
    EXPECT_EQ(cam.reg(kHeartbeatTimeout), 3000u);
    // The host library's only open camera is this one; its heartbeat now runs at a third of the time-out.
    uint8_t camNr = 0;
    CHANNEL_PARAMETER param{};
    // Scans the library's camera numbers from 1 up, and stops at the first one whose channel
    // parameters can be read.
    for (uint8_t n = 1; n <= GEV_MAX_CAMERAS && camNr == 0; ++n)
        camNr = GEVGetChannelParameter(n, &param) == 0 ? n : 0;
    ASSERT_NE(camNr, 0);
    EXPECT_EQ(param.heartbeat_rate, 1000u);
    ASSERT_EQ(ZV_XML_SetIntValue(cam.handle(), "GevHeartbeatTimeout", 1500), ZV_OK);
    ASSERT_EQ(GEVGetChannelParameter(camNr, &param), 0u);
    EXPECT_EQ(param.heartbeat_rate, 500u);
}

// Before connecting, both channel calls fail with ZV_E_STATE.
TEST_F(GigeConnect, ChannelSettings)
{
    Camera cam(serial(1), -1);
    void* h = cam.handle();
    bool on = true;
    unsigned char percent = 0;
    unsigned short timeout = 0;
    EXPECT_EQ(ZV_GIGE_SetFilterDriver(h, true), ZV_E_STATE);
    EXPECT_EQ(ZV_GIGE_GetPacketResend(h, &on, &percent, &timeout), ZV_E_STATE);
    ASSERT_EQ(cam.connect(ZV_ACCESS_CONTROL), ZV_OK);

    EXPECT_EQ(ZV_GIGE_SetFilterDriver(h, false), ZV_OK);            // unchanged
    EXPECT_EQ(ZV_GIGE_SetFilterDriver(h, true), ZV_E_GIGE_UNKNOWN); // this platform has no filter driver
    EXPECT_EQ(ZV_GIGE_GetFilterDriver(h, &on), ZV_OK);
    EXPECT_FALSE(on);

    // Refused combinations: a percentage of 0 or above 100, a time-out of 0, and time-outs from
    // 1001 to 65534.
    const std::tuple<uint8_t, uint16_t> refused[] = {{0, 100}, {101, 100}, {50, 0}, {50, 1001}, {50, 65534}};
    for (const auto& [p, t] : refused)
        EXPECT_EQ(ZV_GIGE_SetPacketResend(h, true, p, t), ZV_E_PARAMETER) << int(p) << " " << t;
    // 65535 gets past the parameter check, and so does any value when resending is switched off.
    // EXPECT_NE still allows errors other than a parameter error here.
    EXPECT_NE(ZV_GIGE_SetPacketResend(h, true, 50, 65535), ZV_E_PARAMETER);
    EXPECT_NE(ZV_GIGE_SetPacketResend(h, false, 100, 1000), ZV_E_PARAMETER);
    ASSERT_EQ(ZV_GIGE_GetPacketResend(h, &on, &percent, &timeout), ZV_OK);
    // After the settings above, the reported time-out is positive.
    EXPECT_GT(timeout, 0);
}

// Counts offline callbacks. The callback also checks that the user pointer registered with it
// comes back unchanged.
std::atomic<int> g_offline{0};
void onOffline(void* user)
{
    EXPECT_EQ(user, &g_offline);
    ++g_offline;
}

// A 600 ms heartbeat time-out makes the loss quick to detect. The zv0 link is taken down with the
// ip command, and the test waits up to 8 s for the callback.
TEST_F(GigeConnect, PulledLinkEndsInExactlyOneOfflineCallback)
{
    Camera cam(serial(1), ZV_ACCESS_CONTROL);
    const int64_t width = cam.intValue("Width");
    ASSERT_EQ(ZV_XML_SetIntValue(cam.handle(), "GevHeartbeatTimeout", 600), ZV_OK);
    ASSERT_EQ(ZV_RegisterOfflineCallBack(cam.handle(), onOffline, &g_offline), ZV_OK);
    ASSERT_EQ(std::system("ip link set zv0 down"), 0);
    const bool offline = waitUntil([] { return g_offline.load() > 0; }, std::chrono::seconds(8));
    // The heartbeat goes on failing until it gives up: still one callback.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The link is brought back up before the outcome is checked, so a failed check does not leave
    // the bench without its network.
    ASSERT_EQ(std::system("ip link set zv0 up"), 0);
    EXPECT_TRUE(offline);
    EXPECT_EQ(g_offline.load(), 1);
    unsigned char byte = 0;
    // Once the device is offline, reads fail with ZV_E_UNKNOWN until a new connection is made.
    EXPECT_EQ(ZV_ReadMemory(cam.handle(), &byte, 0, 4, ZV_PORT_DEVICE), ZV_E_UNKNOWN);
    EXPECT_EQ(ZV_DisconnectDevice(cam.handle()), ZV_OK);
    // A new connection is online again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(cam.connect(ZV_ACCESS_CONTROL), ZV_OK);
    // The width read on the new connection equals the width from before the loss, and no further
    // callback has come.
    EXPECT_EQ(cam.intValue("Width"), width);
    EXPECT_EQ(g_offline.load(), 1);
}

} // namespace
