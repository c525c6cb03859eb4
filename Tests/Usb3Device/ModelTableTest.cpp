// The model table file "Config.ini": hexadecimal keys, the model-name register key, lines that change nothing, a
// missing file; and model names reduced to plain file names.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "DeviceInstance/Usb3Device/ZvUsb3ModelTable.h"

namespace {

TEST(ModelTable, ReadsHexKeysAndTheRegisterKey)
{
    // The process id in the name keeps concurrent runs of this test from sharing one file.
    const std::string path = "model_table_" + std::to_string(::getpid()) + ".ini";
    std::ofstream(path) << "A=ABC123\n"
                           "DeviceModelNameReg=7000\n"
                           "0x1f=ZV-1F extra words\r\n"
                           "0=Zero\n"
                           "B=\n"
                           "# a comment\n"
                           "=NoKey\n"
                           "a=Replaced\n"
                           "no-equals-sign\n";
    ZvUsb3ModelTable table;
    ASSERT_TRUE(table.readFile(path));
    // The table keeps what it read, so the file can be removed before the checks.
    std::remove(path.c_str());
    EXPECT_EQ(table.modelNameReg, 0x7000u);
    // Only 0xA and 0x1F are kept. Key 0, the empty value of B, the comment, the line without a key
    // and the line without '=' add nothing. "a" parses to the same 0xA as "A", so the later line
    // wins. The value of 0x1f stops at its first space.
    const std::map<uint32_t, std::string> expected{{0xA, "Replaced"}, {0x1F, "ZV-1F"}};
    EXPECT_EQ(table.models, expected);
    EXPECT_EQ(table.nameFor(0x1F), "ZV-1F");
    // A key without an entry gets a name built from its lowercase hexadecimal value.
    EXPECT_EQ(table.nameFor(0xB), "UnknowName_0xb");
}

TEST(ModelTable, LongFieldsAreCutAt64Characters)
{
    ZvUsb3ModelTable table;
    const std::string longName(100, 'N');
    table.readLine(("C=" + longName).c_str());
    EXPECT_EQ(table.models.at(0xC), std::string(64, 'N'));
}

TEST(ModelTable, MissingFileKeepsTheDefaults)
{
    ZvUsb3ModelTable table;
    EXPECT_FALSE(table.readFile("/nonexistent/zv/Config.ini"));
    // Without a file, the register key stays at 0x603C.
    EXPECT_EQ(table.modelNameReg, 0x603Cu);
    EXPECT_TRUE(table.models.empty());
    EXPECT_EQ(table.nameFor(0xA), "UnknowName_0xa");
}

TEST(ModelTable, ModelNamesBecomePlainFileNames)
{
    // Both '/' and '\' end a directory part. '.', '..' and a name ending in a separator give an
    // empty name, while dots inside a name stay.
    const std::pair<const char*, const char*> cases[] = {
        {"ABC123", "ABC123"},     {"../../etc/passwd", "passwd"}, {"/abs/path/Cam", "Cam"},
        {"..", ""},               {".", ""},                      {"dir\\win", "win"},
        {"trailing/", ""},        {"ZV.U3-1", "ZV.U3-1"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(plainFileName(in), out) << in;
}

} // namespace
