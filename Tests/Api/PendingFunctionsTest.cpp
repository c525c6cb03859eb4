// The exported functions whose target is not built yet answer ZV_E_SUPPORT on a real GigE handle. The work that
// builds a missing piece removes its functions from this list (and the test then covers them elsewhere).

#include <gtest/gtest.h>

#include <functional>

#include "ApiTestSupport.h"

using namespace apitest;

TEST(PendingFunctions, AnswerNotSupportedUntilTheirPieceIsBuilt)
{
    DeviceProxyManager::instance().resetTransports();
    ZV_DEVICE_INFO info = gigeInfo("PENDING", 0xA9FE0002);
    void* h = nullptr;
    ASSERT_EQ(ZV_CreateDevice(&h, &info), ZV_OK);

    ZV_XML_NODE_TREE tree{};
    _ZV_XML_INTERFACE_TYPE_ type{};
    _ZV_XML_ACCESS_MODE_ mode{};
    ZV_XML_INTVALUE intValue{};
    ZV_XML_FLOATVALUE floatValue{};
    ZV_XML_ENUMVALUE enumValue{};
    ZV_XML_ENUMVALUE_STR enumStr{};
    ZV_XML_STRINGVALUE str{};
    bool flag = false;
    unsigned char byte = 0;
    unsigned short word = 0;
    ZV_FILE_ACCESS file{"local.bin", "cam.bin"};

    const std::pair<const char*, std::function<uint32_t()>> pending[] = {
        // TODO(GigE device)
        {"ZV_ConnectDevice", [&] { return ZV_ConnectDevice(h, ZV_ACCESS_CONTROL); }},
        {"ZV_GIGE_ForceIp", [&] { return ZV_GIGE_ForceIp(h, 0xA9FE0003, 0xFFFF0000, 0); }},
        {"ZV_GIGE_SetIpConfig", [&] { return ZV_GIGE_SetIpConfig(h, ZV_IP_CFG_LLA, 0, 0, 0); }},
        {"ZV_GIGE_SetFilterDriver", [&] { return ZV_GIGE_SetFilterDriver(h, true); }},
        {"ZV_GIGE_GetFilterDriver", [&] { return ZV_GIGE_GetFilterDriver(h, &flag); }},
        {"ZV_GIGE_SetPacketResend", [&] { return ZV_GIGE_SetPacketResend(h, true, 10, 100); }},
        {"ZV_GIGE_GetPacketResend", [&] { return ZV_GIGE_GetPacketResend(h, &flag, &byte, &word); }},
        // TODO(feature layer)
        {"ZV_XML_GetNodeTree", [&] { return ZV_XML_GetNodeTree(h, &tree); }},
        {"ZV_XML_GetNodeInterfaceType", [&] { return ZV_XML_GetNodeInterfaceType(h, "Width", &type); }},
        {"ZV_XML_GetNodeAccessMode", [&] { return ZV_XML_GetNodeAccessMode(h, "Width", &mode); }},
        {"ZV_XML_GetIntValue", [&] { return ZV_XML_GetIntValue(h, "Width", &intValue); }},
        {"ZV_XML_SetIntValue", [&] { return ZV_XML_SetIntValue(h, "Width", 64); }},
        {"ZV_XML_GetFloatValue", [&] { return ZV_XML_GetFloatValue(h, "Gain", &floatValue); }},
        {"ZV_XML_SetFloatValue", [&] { return ZV_XML_SetFloatValue(h, "Gain", 1.0f); }},
        {"ZV_XML_GetEnumValue", [&] { return ZV_XML_GetEnumValue(h, "PixelFormat", &enumValue); }},
        {"ZV_XML_SetEnumValue", [&] { return ZV_XML_SetEnumValue(h, "PixelFormat", 1); }},
        {"ZV_XML_GetEnumValueStr", [&] { return ZV_XML_GetEnumValueStr(h, "PixelFormat", &enumStr); }},
        {"ZV_XML_SetEnumValueStr", [&] { return ZV_XML_SetEnumValueStr(h, "PixelFormat", "Mono8"); }},
        {"ZV_XML_GetBoolValue", [&] { return ZV_XML_GetBoolValue(h, "ReverseX", &flag); }},
        {"ZV_XML_SetBoolValue", [&] { return ZV_XML_SetBoolValue(h, "ReverseX", true); }},
        {"ZV_XML_GetStringValue", [&] { return ZV_XML_GetStringValue(h, "DeviceUserID", &str); }},
        {"ZV_XML_SetStringValue", [&] { return ZV_XML_SetStringValue(h, "DeviceUserID", "x"); }},
        {"ZV_XML_ExecuteCommand", [&] { return ZV_XML_ExecuteCommand(h, "TriggerSoftware"); }},
        {"ZV_XML_RegisterNodeCallback", [&] { return ZV_XML_RegisterNodeCallback(h, nullptr, nullptr); }},
        // TODO(camera file access)
        {"ZV_FileAccessWrite", [&] { return ZV_FileAccessWrite(h, &file); }},
        {"ZV_FileAccessRead", [&] { return ZV_FileAccessRead(h, &file); }},
        {"ZV_RegisterFileAccessProgress", [&] { return ZV_RegisterFileAccessProgress(h, nullptr, nullptr); }},
    };
    for (const auto& [name, call] : pending)
        EXPECT_EQ(call(), ZV_E_SUPPORT) << name;

    EXPECT_EQ(ZV_DeleteDevice(h), ZV_OK);
}

TEST(PendingFunctions, NodeMapPollingAnswersNotSupportedOnAConnectedDevice)
{
    FakeTransports transports;
    transports.install();
    ZV_DEVICE_INFO info = gigeInfo("PENDING2", 0xA9FE0004);
    void* h = nullptr;
    ASSERT_EQ(ZV_CreateDevice(&h, &info), ZV_OK);
    ASSERT_EQ(ZV_ConnectDevice(h, ZV_ACCESS_CONTROL), ZV_OK);
    bool enabled = false;
    unsigned int interval = 0;
    // TODO(feature layer)
    EXPECT_EQ(ZV_XML_SetNodeMapPoll(h, true, 100), ZV_E_SUPPORT);
    EXPECT_EQ(ZV_XML_GetNodeMapPoll(h, &enabled, &interval), ZV_E_SUPPORT);
    ZV_DisconnectDevice(h);
    EXPECT_EQ(ZV_DeleteDevice(h), ZV_OK);
    DeviceProxyManager::instance().resetTransports();
}
