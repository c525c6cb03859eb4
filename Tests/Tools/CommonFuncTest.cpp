/*
 * Checks CommonFunc helpers: pixel size in bytes for format codes, directory creation through
 * every missing level with either slash, a writability probe that leaves its directory empty, and
 * the layout of the current-time string. Each test works in its own TempDir.
 */
#include "zvcam/ZvCamApi.h"
#include "Tools/CommonFunc.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(CommonFunc, PixelSizeIsBitsPerPixelRoundedUpToBytes)
{
    // Besides the named formats the table holds raw codes; the zero code gives 0 bytes.
    const struct {
        uint32_t format;
        int32_t bytes;
    } cases[] = {
        {ZV_PIXEL_MONO8, 1},         {ZV_PIXEL_MONO10, 2},        {ZV_PIXEL_MONO12, 2},
        {ZV_PIXEL_MONO14, 2},        {ZV_PIXEL_MONO16, 2},        {ZV_PIXEL_MONO10_PACKED, 2},
        {ZV_PIXEL_MONO12_PACKED, 2}, {ZV_PIXEL_RGB8, 3},          {ZV_PIXEL_MONO32, 4},
        {ZV_PIXEL_YUV422_8, 2},      {0x01090000, 2},             {0x00000000, 0},
        {0xFFFFFFFF, 32},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommonFunc::getPixelSize(c.format), c.bytes) << std::hex << c.format;
    }
}

TEST(CommonFunc, MkDirCreatesEveryMissingLevel)
{
    TempDir dir("common_func_mkdir");
    // Mixed separators in one path still give four nested levels a, b, c, d.
    const std::string nested = dir.file("a/b\\c/d");
    EXPECT_TRUE(CommonFunc::mkDir(nested));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a/b/c/d")) << "backslash separates too";
    // A directory that already exists, even with a trailing slash, counts as success.
    EXPECT_TRUE(CommonFunc::mkDir(nested + "/")) << "existing path";

    EXPECT_FALSE(CommonFunc::mkDir(""));
    dir.write("plain", "x");
    // A path below a regular file fails, and the check after it shows nothing was created.
    EXPECT_FALSE(CommonFunc::mkDir(dir.file("plain/sub")));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "plain/sub"));
}

TEST(CommonFunc, MkDirWorksRelativeToTheWorkingDirectory)
{
    TempDir dir("common_func_relative");
    // The relative path only lands in dir.path() when TempDir's directory sits directly in the
    // working directory.
    EXPECT_TRUE(CommonFunc::mkDir("common_func_relative/x/y"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "x/y"));
}

TEST(CommonFunc, WriteableProbeLeavesNothingBehind)
{
    TempDir dir("common_func_probe");
    const std::string logDir = dir.file("log");
    // The probe creates the missing log directory and removes whatever it wrote, as the empty
    // check shows.
    EXPECT_TRUE(CommonFunc::isDirWriteable(logDir));
    EXPECT_TRUE(std::filesystem::is_directory(logDir));
    EXPECT_TRUE(std::filesystem::is_empty(logDir));

    // Works for root too: a path below a regular file can never be created.
    dir.write("plain", "x");
    EXPECT_FALSE(CommonFunc::isDirWriteable(dir.file("plain/log")));
}

TEST(CommonFunc, CurrentTimeHasMillisecondsWithLeadingZeros)
{
    const std::string t = CommonFunc::curTimeStr();
    EXPECT_TRUE(hasShape(t, "dddd-dd-dd dd:dd:dd.ddd")) << t;
}

} // namespace
