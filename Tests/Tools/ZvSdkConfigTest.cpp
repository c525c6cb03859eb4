/*
 * Checks how ZvSdkConfig turns a JSON file into its three settings. Each getter falls back to a
 * default when the file is missing, unparsable or not an object, or when the value has the wrong
 * type. The transfer buffer count is truncated and capped. The XML folder gets a slash appended
 * even when it already ends in one, and a relative folder is joined to a given base folder.
 * instance() reads the working directory's file once and keeps that result.
 */
#include "Tools/ZvSdkConfig.h"

#include "TempDir.h"

#include <gtest/gtest.h>

namespace {

struct ConfigCase {
    const char* name;
    const char* fileText; // nullptr: no file
    const char* xmlPath;
    int32_t bufCount;
    const char* gigePath;
};

// The defaults are "../../ZvUsb3Xml/", -1 for an unset count and an empty GigE path. Counts above
// 1024 are capped, including 2^64-1 and 1e300. 7.9 truncates to 7, true counts as 1, and a
// negative count falls back to -1. Any parse error, including comments or trailing text, discards
// the whole file.
const ConfigCase kCases[] = {
    {"no file", nullptr, "../../ZvUsb3Xml/", -1, ""},
    {"malformed", "{\"ZvUsb3XmlPath\": \"/opt/xml\"", "../../ZvUsb3Xml/", -1, ""},
    {"comments are not JSON", "// c\n{\"ZvUsb3TransferBufCount\": 8}", "../../ZvUsb3Xml/", -1, ""},
    {"trailing garbage", "{\"ZvUsb3TransferBufCount\": 8} x", "../../ZvUsb3Xml/", -1, ""},
    {"not an object", "[1, 2]", "../../ZvUsb3Xml/", -1, ""},
    {"all set", R"({"ZvUsb3XmlPath": "/opt/xml", "ZvUsb3TransferBufCount": 16, "GigeXmlFilePath": "/tmp/c.xml"})",
     "/opt/xml/", 16, "/tmp/c.xml"},
    {"slash appended again", R"({"ZvUsb3XmlPath": "/opt/xml/"})", "/opt/xml//", -1, ""},
    {"empty path", R"({"ZvUsb3XmlPath": ""})", "../../ZvUsb3Xml/", -1, ""},
    {"wrong types", R"({"ZvUsb3XmlPath": 5, "ZvUsb3TransferBufCount": "8", "GigeXmlFilePath": true})",
     "../../ZvUsb3Xml/", -1, ""},
    {"above the limit", R"({"ZvUsb3TransferBufCount": 5000})", "../../ZvUsb3Xml/", 1024, ""},
    {"huge", R"({"ZvUsb3TransferBufCount": 18446744073709551615})", "../../ZvUsb3Xml/", 1024, ""},
    {"huge float", R"({"ZvUsb3TransferBufCount": 1e300})", "../../ZvUsb3Xml/", 1024, ""},
    {"negative", R"({"ZvUsb3TransferBufCount": -3})", "../../ZvUsb3Xml/", -1, ""},
    {"fraction truncated", R"({"ZvUsb3TransferBufCount": 7.9})", "../../ZvUsb3Xml/", 7, ""},
    {"boolean counts as number", R"({"ZvUsb3TransferBufCount": true})", "../../ZvUsb3Xml/", 1, ""},
    {"null", R"({"ZvUsb3TransferBufCount": null, "GigeXmlFilePath": null})", "../../ZvUsb3Xml/", -1, ""},
};

TEST(ZvSdkConfig, GettersConvertOrFallBack)
{
    TempDir dir("sdk_config");
    for (const ConfigCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A null text stands for a missing file; absent.json is never written.
        const std::string path = c.fileText ? dir.write("cfg.json", c.fileText) : dir.file("absent.json");
        const ZvSdkConfig config(path);
        EXPECT_EQ(config.getZvUsb3XmlPath(), c.xmlPath);
        EXPECT_EQ(config.getZvUsbTransferBufCount(), c.bufCount);
        EXPECT_EQ(config.getGigeXmlFilePath(), c.gigePath);
    }
}

// The installed default configuration names its description folder relative to its own folder.
TEST(ZvSdkConfig, RelativeFolderOfTheInstalledDefaultIsRelativeToItsFolder)
{
    TempDir dir("sdk_config_base");
    const std::string relative = dir.write("rel.json", R"({"ZvUsb3XmlPath": "ZvUsb3Xml"})");
    const std::string absolute = dir.write("abs.json", R"({"ZvUsb3XmlPath": "/opt/xml"})");
    // A relative folder is joined to the base, while an absolute one ignores it. Without a base
    // the relative name stays relative, and a missing file gives the default even when a base is
    // given.
    EXPECT_EQ(ZvSdkConfig(relative, "/usr/share/zvcam").getZvUsb3XmlPath(), "/usr/share/zvcam/ZvUsb3Xml/");
    EXPECT_EQ(ZvSdkConfig(absolute, "/usr/share/zvcam").getZvUsb3XmlPath(), "/opt/xml/");
    EXPECT_EQ(ZvSdkConfig(relative).getZvUsb3XmlPath(), "ZvUsb3Xml/");
    EXPECT_EQ(ZvSdkConfig(dir.file("absent.json"), "/usr/share/zvcam").getZvUsb3XmlPath(), "../../ZvUsb3Xml/");
    // Linked into this test program, not installed: no installed default.
    EXPECT_EQ(ZvSdkConfig::installedConfigPath(), "");
}

TEST(ZvSdkConfig, InstanceReadsTheWorkingDirectoryFileOnce)
{
    TempDir dir("sdk_config_cwd");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    dir.write(ZvSdkConfig::kFileName, R"({"GigeXmlFilePath": "first.xml"})");
    ZvSdkConfig& config = ZvSdkConfig::instance();
    // The file changes after the first instance() call, yet the singleton must still report the
    // first text.
    dir.write(ZvSdkConfig::kFileName, R"({"GigeXmlFilePath": "second.xml"})");
    std::filesystem::current_path(previous);
    EXPECT_EQ(&config, &ZvSdkConfig::instance());
    EXPECT_EQ(config.getGigeXmlFilePath(), "first.xml");
}

} // namespace
