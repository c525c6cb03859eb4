// A description from a host file (configuration key GigeXmlFilePath, see ZvSdkConfig.json in this test's working
// directory): the simulator's own description with its ports named "ConnectorDevice" and a polled register. The
// file is written before the first connection.
#include "GigeNetSupport.h"

#include <atomic>
#include <fstream>
#include <sstream>

using namespace gigetest;

namespace {

constexpr uint32_t kWidthRegister = 0x10000;

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The simulator's description, renamed and with Width's register polled every 20 ms.
void writeConnectorDescription()
{
    const char* root = std::getenv("ZV_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    std::ifstream in(std::string(root) + "/Apps/zvcamsim/ZvCamSim.xml");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    std::string xml = replaceAll(text.str(), "<pPort>Device</pPort>", "<pPort>ConnectorDevice</pPort>");
    xml = replaceAll(xml, R"(<Port Name="Device" NameSpace="Standard">)",
                     R"(<Port Name="ConnectorDevice" NameSpace="Standard">)");
    const std::string widthReg = R"(<IntReg Name="WidthReg">)";
    ASSERT_NE(xml.find(widthReg), std::string::npos);
    xml = replaceAll(xml, widthReg, widthReg + "<PollingTime>20</PollingTime>");
    ASSERT_NE(xml.find("ConnectorDevice"), std::string::npos);
    std::ofstream("connector-description.xml") << xml;
}

std::atomic<int> g_widthUpdates{0};
void onNode(ZV_XML_NODE_BASE* node, void*)
{
    if (node != nullptr && node->pName != nullptr && std::string(node->pName) == "Width")
        ++g_widthUpdates;
}

TEST(GigeXmlFile, ConnectorPortsReachTheNodeMapAsDeviceAndPollingSeesOutsideChanges)
{
    ASSERT_EQ(gevtest::bench().cameras.size(), 1u) << "runs inside scripts/netbench.sh";
    writeConnectorDescription();
    Camera cam(serial(1), ZV_ACCESS_CONTROL);
    void* h = cam.handle();

    unsigned int size = 0;
    ASSERT_EQ(ZV_XML_GetGenICamXMLSize(h, &size), ZV_OK);
    std::vector<unsigned char> xml(size);
    ASSERT_EQ(ZV_XML_GetGenICamXML(h, xml.data(), size), ZV_OK);
    const std::string text(xml.begin(), xml.end());
    EXPECT_EQ(text.find("ConnectorDevice"), std::string::npos);
    EXPECT_NE(text.find("<PollingTime>20</PollingTime>"), std::string::npos); // it is the host file

    EXPECT_EQ(cam.intValue("Width"), 1280);
    ZV_XML_NODE_TREE tree{};
    ASSERT_EQ(ZV_XML_GetNodeTree(h, &tree), ZV_OK);
    ASSERT_EQ(ZV_XML_RegisterNodeCallback(h, onNode, nullptr), ZV_OK);
    ASSERT_EQ(ZV_XML_SetNodeMapPoll(h, true, 10), ZV_OK);

    // Past the node map: the register changes in the camera; the poll notices it.
    const unsigned char width[4] = {0x00, 0x00, 0x01, 0x00}; // 256
    ASSERT_EQ(ZV_WriteMemory(h, width, kWidthRegister, 4, ZV_PORT_DEVICE), ZV_OK);
    EXPECT_TRUE(waitUntil([] { return g_widthUpdates.load() > 0; }, std::chrono::seconds(3)));
    EXPECT_EQ(cam.intValue("Width"), 256);
    ASSERT_EQ(ZV_XML_SetNodeMapPoll(h, false, 0), ZV_OK);
}

} // namespace
