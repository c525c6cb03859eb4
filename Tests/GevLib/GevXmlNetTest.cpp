// The description file from the simulator as it serves it (zipped or plain in device memory, through the manifest
// table, or as a file URL), the saved copy, and the same against the aravis fake camera.
#include "GevBench.h"

#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevXmlUrl.h"
#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace gevtest;
namespace bs = zv::gige::bootstrap;

namespace {

std::string simDescription()
{
    const char* dir = std::getenv("ZV_BINARY_DIR");
    const std::string cmd = std::string(dir ? dir : ".") + "/Apps/zvcamsim/zvcamsim --print-xml";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[65536];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    if (p)
        pclose(p);
    return out;
}

std::string fetch(uint8_t camNr, uint32_t& status)
{
    uint32_t size = 0;
    status = GEVGetXmlSizeEx(camNr, &size);
    if (status != 0 || size == 0)
        return {};
    std::string text(size, '\0');
    status = GEVGetXmlFile(camNr, reinterpret_cast<uint8_t*>(text.data()));
    return text;
}

TEST(Xml, FetchedAsTheCameraServesIt)
{
    const Bench b = bench();
    ASSERT_FALSE(b.cameras.empty()) << "runs inside scripts/netbench.sh";
    LogLines::clear();
    const CONNECTION con = connection(b.cameras[0], b.adapters[0], b.mask);
    ASSERT_EQ(GEVInit(1, &con, LogLines::logCallback, 1, GEV_CONTROL_CONTROL), 0u);

    uint32_t status = 0;
    const std::string text = fetch(1, status);
    ASSERT_EQ(status, 0u);
    const std::string expected = simDescription();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(text, expected);

    // What the log says depends on how the camera serves its description.
    const bool manifest = LogLines::count(1, "[I] Manifest table number of entries: 1") == 1;
    const bool zipped = LogLines::count(1, "[I] Successfully extracted file, size") == 1;
    const bool fromMemory = LogLines::count(1, "[I] XML-Name: ") == 1;
    std::printf("served: manifest=%d zipped=%d memory=%d\n", manifest, zipped, fromMemory);
    if (manifest) {
        EXPECT_EQ(LogLines::count(1, "[I] Manifest table url register address: 0000A000"), 1);
    }
    // Handed over once: the size is gone, a new size query fetches again.
    EXPECT_EQ(GEVGetXmlFile(1, reinterpret_cast<uint8_t*>(std::string(16, ' ').data())),
              GEV_LIB_STATUS(GEV_STATUS_XML_SIZE_ERROR));
    uint32_t size = 0;
    EXPECT_EQ(GEVGetXmlSize(1, &size), 0u);
    EXPECT_EQ(size, expected.size());
    EXPECT_EQ(GEVClose(1), 0u);

    // A copy of what came from device memory is saved under its plain name beside the program.
    if (fromMemory) {
        char exe[512] = {};
        ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
        const auto dir = std::filesystem::path(exe).parent_path();
        bool saved = false;
        for (const auto& line : LogLines::lines(1)) {
            if (line.rfind("[I] Save xml file [", 0) != 0)
                continue;
            const std::string path = line.substr(19, line.size() - 21);
            EXPECT_EQ(std::filesystem::path(path).parent_path(), dir);
            saved = std::filesystem::remove(path) || saved;
        }
        EXPECT_TRUE(saved);
    }
}

TEST(Aravis, DiscoveryControlRegistersAndDescription)
{
    const Bench b = bench();
    ASSERT_NE(b.aravis, 0u) << "runs inside scripts/netbench.sh --aravis";
    auto list = std::make_unique<DISCOVERY_LIST>();
    // As the device layer runs it: broadcast acknowledges allowed, a few tries (the fake camera has no
    // readiness report).
    const DISCOVERY_DEVICE* found = nullptr;
    for (int attempt = 0; attempt < 5 && found == nullptr; ++attempt) {
        ASSERT_EQ(GEVDiscovery(list.get(), nullptr, 500, 1, 0), 0u);
        for (int i = 0; i < list->count; ++i)
            if (list->device[i].ip == b.aravis)
                found = &list->device[i];
    }
    ASSERT_NE(found, nullptr) << "the fake camera answers discovery";
    std::printf("aravis: %s / %s / %s status %d mask %s\n", found->manufacturer, found->model, found->serial_number,
                found->status, dotted(found->mask).c_str());
    EXPECT_STRNE(found->model, "");
    EXPECT_EQ(found->status, GEV_DEVICE_AVAILABLE);

    LogLines::clear();
    const CONNECTION con = connection(b.aravis, found->adapter_ip, found->adapter_mask);
    ASSERT_EQ(GEVInit(5, &con, LogLines::logCallback, 0, GEV_CONTROL_CONTROL), 0u);
    uint32_t regs[2] = {};
    ASSERT_EQ(GEVReadRegister(5, bs::Ccp, 1, regs), 0u);
    EXPECT_EQ(regs[0] & 3, 2u);
    ASSERT_EQ(GEVReadRegister(5, bs::MacHigh, 1, &regs[0]), 0u);
    ASSERT_EQ(GEVReadRegister(5, bs::MacLow, 1, &regs[1]), 0u);
    EXPECT_EQ(regs[0] & 0xFF, found->mac_high[1]);
    EXPECT_EQ(regs[1] & 0xFF, found->mac_low[3]);

    uint32_t status = 0;
    const std::string text = fetch(5, status);
    ASSERT_EQ(status, 0u);
    EXPECT_NE(text.find("<RegisterDescription"), std::string::npos);
    EXPECT_EQ(GEVClose(5), 0u);
}

} // namespace
