// The call frame of the exported functions: argument checks before the lookup, unknown handles, the order of the
// state checks, and the start and end lines.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ApiTestSupport.h"

using namespace apitest;

namespace {

// Fixture that installs the fake transports before each test. Afterwards it tears down every
// handle made through create and calls resetTransports, so no test sees another's transports.
class CallFrameTest : public ::testing::Test {
protected:
    void SetUp() override { m_transports.install(); }
    void TearDown() override
    {
        // Each handle is stopped, disconnected and then deleted, because deletion is refused while
        // connected. Return codes are ignored, so a handle a test has already torn down only
        // yields error codes here.
        for (void* h : m_handles) {
            ZV_StopGrabbing(h);
            ZV_DisconnectDevice(h);
            ZV_DeleteDevice(h);
        }
        DeviceProxyManager::instance().resetTransports();
    }
    // A failed creation is reported as a non-fatal expectation, and the handle, then null, is
    // still recorded for TearDown.
    void* create(const ZV_DEVICE_INFO& info)
    {
        void* handle = nullptr;
        EXPECT_EQ(ZV_CreateDevice(&handle, &info), ZV_OK);
        m_handles.push_back(handle);
        return handle;
    }
    // The handle value is the DeviceProxy pointer itself, so this cast only works for handles that
    // came from create.
    FakeDevice* fake(void* handle) { return static_cast<FakeDevice*>(static_cast<DeviceProxy*>(handle)->device()); }

    FakeTransports m_transports;
    std::vector<void*> m_handles;
};

// Handle values that were never created: looked up, never dereferenced.
void* const kUnknownHandles[] = {nullptr, reinterpret_cast<void*>(1), reinterpret_cast<void*>(~uintptr_t(0)),
                                 reinterpret_cast<void*>(0xdeadbeef)};

TEST_F(CallFrameTest, NullArgumentsAreRefusedBeforeTheLookupAndUnknownHandlesAfterIt)
{
    // Output targets for the rows that pass valid pointers; their contents are never checked.
    ZV_FRAME_OUT_INFO frame{};
    ZV_XML_INTVALUE intValue{};
    bool flag = false;
    unsigned int size = 0;
    unsigned char byte = 0;
    unsigned short word = 0;
    // With true, a row replaces one pointer argument with null; with false, every pointer is
    // valid, so only the handle can be refused.
    struct Row {
        const char* name;
        std::function<uint32_t(void*, bool)> call; // bool: pass null pointers
    };
    const Row rows[] = {
        {"GetFrame", [&](void* h, bool n) { return ZV_GetFrame(h, n ? nullptr : &frame, 0); }},
        {"FreeFrame", [&](void* h, bool n) { return ZV_FreeFrame(h, n ? nullptr : &frame); }},
        {"GetConnectionStatus", [&](void* h, bool n) { return ZV_GetConnectionStatus(h, n ? nullptr : &flag); }},
        {"ReadMemory", [&](void* h, bool n) { return ZV_ReadMemory(h, n ? nullptr : &byte, 0, 1, ZV_PORT_DEVICE); }},
        {"XmlSize", [&](void* h, bool n) { return ZV_XML_GetGenICamXMLSize(h, n ? nullptr : &size); }},
        {"GetIntValue", [&](void* h, bool n) { return ZV_XML_GetIntValue(h, n ? nullptr : "Width", &intValue); }},
        {"SetEnumValueStr",
         [&](void* h, bool n) { return ZV_XML_SetEnumValueStr(h, "PixelFormat", n ? nullptr : "Mono8"); }},
        {"ConvertPixelFormat", [&](void* h, bool) { return ZV_ConvertPixelFormat(h, nullptr); }},
        {"GetPacketResend",
         [&](void* h, bool n) { return ZV_GIGE_GetPacketResend(h, &flag, n ? nullptr : &byte, &word); }},
    };
    // For every unknown handle, the null-pointer call must give ZV_E_PARAMETER, which shows
    // argument checks run before the handle lookup. The same call with valid pointers must then
    // give ZV_E_HANDLE.
    for (void* handle : kUnknownHandles) {
        for (const Row& row : rows) {
            EXPECT_EQ(row.call(handle, true), ZV_E_PARAMETER) << row.name;
            // ConvertPixelFormat gets a null argument whatever the flag says, so it has no
            // valid-pointer variant to test.
            if (std::string(row.name) != "ConvertPixelFormat") {
                EXPECT_EQ(row.call(handle, false), ZV_E_HANDLE) << row.name;
            }
        }
        EXPECT_EQ(ZV_DeleteDevice(handle), ZV_E_HANDLE);
        EXPECT_EQ(ZV_StartGrabbing(handle), ZV_E_HANDLE);
        // IsGrabbingStarted answers with a flag rather than a status, so an unknown handle reads
        // as 0 instead of an error code.
        EXPECT_EQ(ZV_IsGrabbingStarted(handle), 0u);
        ZV_DEVICE_INFO info{};
        EXPECT_EQ(ZV_GetDeviceInfo(handle, &info), ZV_E_HANDLE);
    }
}

TEST_F(CallFrameTest, ConnectChecksModeThenHandleThenStateThenAccess)
{
    EXPECT_EQ(ZV_ConnectDevice(nullptr, 3), ZV_E_PARAMETER); // mode first, even for an unknown handle
    // A valid mode lets the call reach the lookup, where the null handle fails.
    EXPECT_EQ(ZV_ConnectDevice(nullptr, 1), ZV_E_HANDLE);

    struct Case {
        ZV_DEVICE_INFO info;
        uint32_t mode;
        uint32_t expected;
    };
    // Each case pairs the access status the record reports with the requested mode. For example,
    // READONLY refuses CONTROL but accepts MONITOR, while NOACCESS and UNKNOWN refuse even
    // MONITOR. The two USB3 records differ in serial text and in usb3Info's second argument: 0 is
    // refused and 1 accepted.
    const Case cases[] = {
        {gigeInfo("A", 1, ZV_ACCESS_STATUS_UNKNOWN), ZV_ACCESS_CONTROL, ZV_E_PARAMETER},
        {gigeInfo("B", 2, ZV_ACCESS_STATUS_NOACCESS), ZV_ACCESS_MONITOR, ZV_E_PARAMETER},
        {gigeInfo("C", 3, ZV_ACCESS_STATUS_READONLY), ZV_ACCESS_CONTROL, ZV_E_PARAMETER},
        {gigeInfo("D", 4, ZV_ACCESS_STATUS_READONLY), ZV_ACCESS_MONITOR, ZV_OK},
        {gigeInfo("E", 5), ZV_ACCESS_EXCLUSIVE, ZV_OK},
        {usb3Info("196611", 0), ZV_ACCESS_MONITOR, ZV_E_PARAMETER},
        {usb3Info("196612", 1), ZV_ACCESS_EXCLUSIVE, ZV_OK},
    };
    for (const Case& c : cases) {
        void* handle = create(c.info);
        EXPECT_EQ(ZV_ConnectDevice(handle, c.mode), c.expected) << c.info.chSerialNumber;
        // A repeated connect on a connected handle answers ZV_E_GIGE_BUSY, and this holds for the
        // USB3 case too.
        if (c.expected == ZV_OK) {
            EXPECT_EQ(ZV_ConnectDevice(handle, c.mode), ZV_E_GIGE_BUSY) << "second connect";
        }
    }
}

TEST_F(CallFrameTest, CreateRefusesUnknownTransportAndCopiesTheRecord)
{
    ZV_DEVICE_INFO info = gigeInfo("COPY", 0x0A000001);
    void* handle = nullptr;
    // Transport type 3 is refused, and the output handle is left at null.
    info.nTLayerType = 3;
    EXPECT_EQ(ZV_CreateDevice(&handle, &info), ZV_E_PARAMETER);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(ZV_CreateDevice(nullptr, &info), ZV_E_PARAMETER);
    EXPECT_EQ(ZV_CreateDevice(&handle, nullptr), ZV_E_PARAMETER);

    info.nTLayerType = ZV_TLAYER_GIGE;
    void* first = create(info);
    // Two creations from one record give distinct handles.
    void* second = create(info);
    EXPECT_NE(first, second);
    // Changing the caller's record after creation must not reach the stored one, which shows
    // creation copied the record.
    strcpy(info.chSerialNumber, "CHANGED");
    ZV_DEVICE_INFO stored{};
    ASSERT_EQ(ZV_GetDeviceInfo(first, &stored), ZV_OK);
    EXPECT_STREQ(stored.chSerialNumber, "COPY");
}

TEST_F(CallFrameTest, DeleteRefusesAConnectedDeviceAndKeepsTheHandle)
{
    void* handle = create(gigeInfo("DEL", 7));
    ASSERT_EQ(ZV_ConnectDevice(handle, ZV_ACCESS_CONTROL), ZV_OK);
    // Deleting a connected handle is refused with ZV_E_CALLORDER, and the handle stays usable, as
    // the status query below shows.
    EXPECT_EQ(ZV_DeleteDevice(handle), ZV_E_CALLORDER);
    bool connected = false;
    EXPECT_EQ(ZV_GetConnectionStatus(handle, &connected), ZV_OK);
    EXPECT_TRUE(connected);
    ASSERT_EQ(ZV_DisconnectDevice(handle), ZV_OK);
    EXPECT_EQ(ZV_DeleteDevice(handle), ZV_OK);
    EXPECT_EQ(ZV_DeleteDevice(handle), ZV_E_HANDLE);
    // The handle is already deleted, so the list is emptied to keep TearDown from calling on it
    // again.
    m_handles.clear();
}

TEST_F(CallFrameTest, FramesFlowThroughGetFrameAndFreeFrame)
{
    void* handle = create(gigeInfo("FRM", 8));
    ZV_FRAME_OUT_INFO frame{};
    ASSERT_EQ(ZV_ConnectDevice(handle, ZV_ACCESS_CONTROL), ZV_OK);
    EXPECT_EQ(ZV_GetFrame(handle, &frame, 0), ZV_E_CALLORDER); // not grabbing

    ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
    // The second start still returns ZV_OK, but the starts counter stays at 1, so the device is
    // not started twice.
    ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
    EXPECT_EQ(fake(handle)->starts.load(), 1);
    EXPECT_EQ(ZV_IsGrabbingStarted(handle), 1u);
    // Registering a callback is refused once grabbing runs.
    EXPECT_EQ(ZV_RegisterImageCallBack(handle, [](ZV_FRAME_OUT_INFO*, void*) {}, nullptr), ZV_E_CALLORDER);

    // The queue is empty, so a zero timeout ends in ZV_E_TIMEOUT.
    EXPECT_EQ(ZV_GetFrame(handle, &frame, 0), ZV_E_TIMEOUT);
    // pushFrame fills the frame with the low byte of its index, so frame 41 has index 41 and first
    // byte 41.
    ASSERT_TRUE(fake(handle)->pushFrame(41));
    ASSERT_EQ(ZV_GetFrame(handle, &frame, 100), ZV_OK);
    EXPECT_EQ(frame.nFrameIndex, 41u);
    EXPECT_EQ(frame.pBufAddr[0], 41);
    EXPECT_EQ(ZV_FreeFrame(handle, &frame), ZV_OK);
    // The copy differs from the freed frame only in pBufAddr, a buffer that was never handed out,
    // and FreeFrame refuses it with ZV_E_UNKNOWN.
    ZV_FRAME_OUT_INFO foreign = frame;
    unsigned char other[4];
    foreign.pBufAddr = other;
    EXPECT_EQ(ZV_FreeFrame(handle, &foreign), ZV_E_UNKNOWN);

    ASSERT_TRUE(fake(handle)->pushFrame(42));
    // Clearing drops the queued frame 42, so the next GetFrame times out.
    EXPECT_EQ(ZV_ClearFrameBuffer(handle), ZV_OK);
    EXPECT_EQ(ZV_GetFrame(handle, &frame, 0), ZV_E_TIMEOUT);

    EXPECT_EQ(ZV_GIGE_SetPacketResend(handle, true, 10, 100), ZV_E_CALLORDER); // before the device type check
    ASSERT_EQ(ZV_StopGrabbing(handle), ZV_OK);
    EXPECT_EQ(ZV_IsGrabbingStarted(handle), 0u);
    // Stopping an already stopped device still returns ZV_OK.
    EXPECT_EQ(ZV_StopGrabbing(handle), ZV_OK);
}

TEST_F(CallFrameTest, ImageCallbackExcludesGetFrame)
{
    void* handle = create(gigeInfo("CB", 9));
    ASSERT_EQ(ZV_ConnectDevice(handle, ZV_ACCESS_CONTROL), ZV_OK);
    // These are static because the callback is a captureless lambda converted to a function
    // pointer, so it can reach only statics and the user pointer.
    static std::atomic<int> delivered{0};
    // Passed as user data, so the callback counts a frame only when its first byte equals 5.
    static int kFive = 5;
    delivered = 0;
    ASSERT_EQ(ZV_RegisterImageCallBack(
                  handle, [](ZV_FRAME_OUT_INFO* f, void* user) { delivered += f->pBufAddr[0] == *(int*)user; },
                  &kFive),
              ZV_OK);
    ASSERT_EQ(ZV_StartGrabbing(handle), ZV_OK);
    ZV_FRAME_OUT_INFO frame{};
    // While a callback is registered, GetFrame is refused with ZV_E_STATE.
    EXPECT_EQ(ZV_GetFrame(handle, &frame, 0), ZV_E_STATE);
    ASSERT_TRUE(fake(handle)->pushFrame(5));
    // Polls up to 200 times at 10 ms each, about two seconds, for the callback to count the frame.
    for (int i = 0; i < 200 && delivered == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(delivered.load(), 1);
    ASSERT_EQ(ZV_StopGrabbing(handle), ZV_OK);
}

TEST_F(CallFrameTest, GigeOnlyFunctionsRefuseUsb3Devices)
{
    void* handle = create(usb3Info("196611", 0));
    bool flag = false;
    unsigned char percent = 0;
    unsigned short timeout = 0;
    EXPECT_EQ(ZV_GIGE_ForceIp(handle, 0xA9FE0102, 0xFFFF0000, 0), ZV_E_SUPPORT);
    EXPECT_EQ(ZV_GIGE_SetIpConfig(handle, ZV_IP_CFG_LLA, 0, 0, 0), ZV_E_SUPPORT);
    EXPECT_EQ(ZV_GIGE_SetFilterDriver(handle, true), ZV_E_SUPPORT);
    EXPECT_EQ(ZV_GIGE_GetFilterDriver(handle, &flag), ZV_E_SUPPORT);
    EXPECT_EQ(ZV_GIGE_SetPacketResend(handle, true, 10, 100), ZV_E_SUPPORT);
    EXPECT_EQ(ZV_GIGE_GetPacketResend(handle, &flag, &percent, &timeout), ZV_E_SUPPORT);
}

TEST_F(CallFrameTest, RegistersAndDescriptionNeedAConnection)
{
    void* handle = create(gigeInfo("REG", 10));
    unsigned char data[4] = {1, 2, 3, 4};
    unsigned int size = 0;
    // Before connecting, register reads fail with ZV_E_UNKNOWN and the description size with
    // ZV_E_STATE.
    EXPECT_EQ(ZV_ReadMemory(handle, data, 0, 4, ZV_PORT_DEVICE), ZV_E_UNKNOWN);
    EXPECT_EQ(ZV_XML_GetGenICamXMLSize(handle, &size), ZV_E_STATE);
    ASSERT_EQ(ZV_ConnectDevice(handle, ZV_ACCESS_CONTROL), ZV_OK);
    ASSERT_EQ(ZV_WriteMemory(handle, data, 16, 4, ZV_PORT_DEVICE), ZV_OK);
    unsigned char back[4] = {};
    // The bytes are written through the device port and read back through the connector port, and
    // they match because the fake ignores the port.
    ASSERT_EQ(ZV_ReadMemory(handle, back, 16, 4, ZV_PORT_CONNECTOR), ZV_OK);
    EXPECT_EQ(0, memcmp(data, back, 4));
    bool enabled = false;
    unsigned int interval = 0;
    EXPECT_EQ(ZV_XML_GetNodeMapPoll(handle, nullptr, &interval), ZV_E_PARAMETER); // checked after the lookup
    ASSERT_EQ(ZV_DisconnectDevice(handle), ZV_OK);
    // After disconnecting, setting the poll is a call-order error, while reading it gives
    // ZV_E_UNKNOWN.
    EXPECT_EQ(ZV_XML_SetNodeMapPoll(handle, true, 100), ZV_E_CALLORDER);
    EXPECT_EQ(ZV_XML_GetNodeMapPoll(handle, &enabled, &interval), ZV_E_UNKNOWN);
}

TEST_F(CallFrameTest, EndLinesCarryTheFormLevelAndExtraText)
{
    ZV_DEVICE_INFO info = gigeInfo("LOG1", 11);
    memset(info.chModelName, 'M', sizeof info.chModelName); // no terminating NUL: copied with bounds
    void* handle = create(info);
    LogCapture capture;

    ZV_XML_INTVALUE value{};
    // The handle was never connected, so these calls fail, and the test checks only the log lines
    // they leave.
    ZV_XML_GetIntValue(handle, "Width", &value);
    ZV_XML_SetStringValue(nullptr, nullptr, "x");
    ZV_FRAME_OUT_INFO frame{};
    ZV_GetFrame(handle, &frame, 0);
    ZV_EnumDevices(nullptr, 0, 0);

    // The model field is 64 'M's without a NUL, so the expected prefix holds exactly 64 of them
    // before the serial in parentheses.
    const std::string model(64, 'M');
    const auto lines = capture.sink().lines();
    // A line matches when its level is equal, it begins with prefix (rfind at position 0), and it
    // contains the given text anywhere.
    auto has = [&](spdlog::level::level_enum level, const std::string& prefix, const std::string& contains) {
        for (const auto& l : lines)
            if (l.level == level && l.text.rfind(prefix, 0) == 0 && l.text.find(contains) != std::string::npos)
                return true;
        return false;
    };
    // Start lines are logged at info for GetIntValue and at debug for GetFrame. Failing end lines
    // go to err with model and serial, or handle:0x0 for a null handle, plus key and value text,
    // time spent and the return code. The EnumDevices end line stays at info with ret= even on
    // failure.
    EXPECT_TRUE(has(spdlog::level::info, "func:ZV_XML_GetIntValue start", ""));
    EXPECT_TRUE(has(spdlog::level::err, "dev:" + model + "(LOG1), func:ZV_XML_GetIntValue end, Key=Width, spent:",
                    "ms, ret:0x800001ff"));
    EXPECT_TRUE(has(spdlog::level::err, "handle:0x0, func:ZV_XML_SetStringValue end, Key=(nullptr), Value=x, spent:",
                    "ret:0x80000001"));
    EXPECT_TRUE(has(spdlog::level::debug, "func:ZV_GetFrame start", ""));
    EXPECT_TRUE(has(spdlog::level::err, "dev:" + model + "(LOG1), func:ZV_GetFrame end, spent:", "ret:0x80000002"));
    EXPECT_TRUE(has(spdlog::level::info, "func:ZV_EnumDevices end, tryTimes=0, timeout=0, spent:",
                    "ret=0x80000001"));
}

} // namespace
