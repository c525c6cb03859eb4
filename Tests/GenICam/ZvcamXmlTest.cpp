// Runs the zvcam tool from outside on a small description and checks its output and exit status.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Holds one run's exit status, standard output and standard error. The status stays -1 when the
// tool could not be started or did not exit normally.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string fixture(const char* name) { return std::string(ZV_TEST_FIXTURES) + "/" + name; }

// Runs the tool through the shell, reading standard output from the pipe. Standard error goes to a
// file, which is read back after pclose.
ToolRun zvcam(const std::string& args)
{
    // Every run overwrites this same file in the working directory, so runs must not overlap.
    const std::string errFile = "zvcam_stderr.txt";
    std::string command = std::string(ZV_ZVCAM) + " " + args + " 2>" + errFile;
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 4096> buffer;
    size_t n;
    // Output is read to end of file before pclose waits for the tool. Reading first keeps a full
    // pipe from blocking the tool.
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        run.out.append(buffer.data(), n);
    }
    int raw = pclose(pipe);
    // An exit code is kept only for a normal exit; a run ended by a signal gives -1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream err(errFile);
    std::stringstream text;
    text << err.rdbuf();
    run.err = text.str();
    return run;
}

// Counts newline characters. A one-line message ending in "\n" counts 1, and the same message
// without its newline counts 0.
size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

} // namespace

TEST(ZvcamXml, ListsGetsSetsAndExecutesInOrderPrintingPortAccesses)
{
    // Options act in the order given. Each port access prints as "read" or "write", then space,
    // address, size and bytes, between the feature lines it serves.
    ToolRun r = zvcam("xml " + fixture("zvcam_camera.xml") + " --registers " + fixture("zvcam_registers.txt") +
                  " --list --get Width --set Width=1024 --set PixelFormat=Mono8 --exec AcquisitionStart --get Width");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Register bytes print in hex: 00000280 is 640 and 00000400 is 1024. Selecting Mono8 writes 1
    // at 0x104, and executing AcquisitionStart writes 1 at 0x200.
    const char* expected[] = {
        "Root (Category, RO)",
        "  ImageFormat (Category, RO)",
        "read  Device 0x00000100 4 00000280",
        "    Width (Integer, RW) = 640",
        "    PixelFormat (Enumeration, RW) = Mono16",
        "read  Aux 0x00000010 4 0000C841",
        "    Temperature (FloatReg, RO) = 25",
        "  AcquisitionStart (Command, WO)",
        "Width = 640",
        "write Device 0x00000100 4 00000400",
        "Width <- 1024",
        "write Device 0x00000104 4 00000001",
        "write Device 0x00000200 4 00000001",
        "AcquisitionStart executed",
        "Width = 1024",
    };
    // Lines are checked as a subsequence. Each must appear at or after the previous match, and
    // other output may sit between them.
    size_t at = 0;
    for (const char* line : expected) {
        size_t found = r.out.find(std::string(line) + "\n", at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: '" << line << "' in\n" << r.out;
        at = found;
    }
}

TEST(ZvcamXml, JsonOutputIsOneDocument)
{
    // Without --registers, Width lists as 0 before the set runs, as the check on the tree shows.
    ToolRun r = zvcam("xml " + fixture("zvcam_camera.xml") + " --list --set Width=32 --get Width --json");
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["model"], "FixtureCam");
    EXPECT_EQ(doc["features"][0]["name"], "Root");
    // The path runs from features[0] (Root) through its first child (ImageFormat) to that child's
    // first child (Width). The listing comes before --set, so it shows 0.
    EXPECT_EQ(doc["features"][0]["children"][0]["children"][0]["value"], 0);
    // The listing is not an action, so actions hold only the --set (index 0) and the --get (index
    // 1). Setting Width to 32 writes the bytes 00000020, which is 32 in hex.
    ASSERT_EQ(doc["actions"].size(), 2u);
    EXPECT_EQ(doc["actions"][1]["value"], 32);
    bool sawWrite = false;
    for (const auto& a : doc["accesses"]) {
        sawWrite = sawWrite || (a["op"] == "write" && a["address"] == 0x100 && a["bytes"] == "00000020");
    }
    EXPECT_TRUE(sawWrite) << r.out;
}

TEST(ZvcamXml, ErrorsAreOneLineOnStandardErrorWithNonZeroExit)
{
    // The dump's second line does not parse, and the tool must name it as file:line
    // ("bad_dump.txt:2"). Its first line is accepted.
    std::ofstream("bad_dump.txt") << "Device 0x100 0000\nDevice nonsense\n";
    // The description leaves both of its elements open, so it is malformed XML.
    std::ofstream("broken.xml") << "<RegisterDescription><Integer Name=\"A\">";
    const struct {
        std::string args;
        int status;
        const char* message;
    } cases[] = {
        {"xml missing.xml", 1, "cannot open description file 'missing.xml'"},
        {"xml broken.xml", 1, "malformed XML at line 1"},
        {"xml " + fixture("zvcam_camera.xml") + " --get Nope", 1, "no feature 'Nope'"},
        {"xml " + fixture("zvcam_camera.xml") + " --set Width=17", 1, "Width"},
        {"xml " + fixture("zvcam_camera.xml") + " --set PixelFormat=RGB8", 1, "no entry 'RGB8'"},
        {"xml " + fixture("zvcam_camera.xml") + " --exec Width", 1, "not a command"},
        {"xml " + fixture("zvcam_camera.xml") + " --registers bad_dump.txt", 1, "bad_dump.txt:2"},
        {"xml " + fixture("zvcam_camera.xml") + " --set Temperature=3", 1, "not writable"},
    };
    for (const auto& c : cases) {
        ToolRun r = zvcam(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        // Every error must be exactly one line on standard error. Status 1 marks a failure in the
        // work itself; status 2, checked below, marks an unknown option or command.
        EXPECT_EQ(lineCount(r.err), 1u) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    ToolRun usage = zvcam("xml --frobnicate");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("unknown option --frobnicate"), std::string::npos);
    EXPECT_EQ(zvcam("nosuchcommand").status, 2);
}

// Integers print in the form their representation names, take that form, hexadecimal and plain numbers back, and
// carry both the number and the text in JSON.
TEST(ZvcamXml, IntegersByRepresentationRoundTrip)
{
    const struct {
        const char* name;
        const char* input;
        const char* text;
        int64_t number;
        bool hasText;
    } cases[] = {
        {"Address", "169.254.10.2", "169.254.10.2", 0xA9FE0A02, true},
        {"Address", "2851998210", "169.254.10.2", 0xA9FE0A02, true},
        {"Address", "0xC0A80001", "192.168.0.1", 0xC0A80001, true},
        {"Mac", "02:5A:56:00:00:01", "02:5A:56:00:00:01", 0x025A56000001, true},
        {"Mac", "02:5a:56:00:00:ff", "02:5A:56:00:00:FF", 0x025A560000FF, true},
        {"Mac", "2587013152769", "02:5A:56:00:00:01", 0x025A56000001, true},
        {"Mask", "0x1f", "0x1F", 31, true},
        {"Mask", "255", "0xFF", 255, true},
        {"Plain", "0x10", "16", 16, false},
        {"Plain", "10.0.0.1", "167772161", 0x0A000001, false},
    };
    const std::string file = fixture("zvcam_representations.xml");
    for (const auto& c : cases) {
        const std::string args = "xml " + file + " --set " + c.name + "=" + c.input + " --get " + c.name;
        ToolRun r = zvcam(args);
        ASSERT_EQ(r.status, 0) << args << ": " << r.err;
        EXPECT_NE(r.out.find(std::string(c.name) + " = " + c.text + "\n"), std::string::npos) << args << r.out;

        r = zvcam(args + " --json");
        ASSERT_EQ(r.status, 0) << args << ": " << r.err;
        // actions[1] is the --get that follows the --set at index 0.
        const nlohmann::json get = nlohmann::json::parse(r.out)["actions"][1];
        EXPECT_EQ(get["value"], c.number) << args;
        EXPECT_EQ(get.contains("text"), c.hasText) << args;
        if (c.hasText) {
            EXPECT_EQ(get["text"], c.text) << args;
        }
    }

    // The tree shows the same forms (of the zero-filled registers).
    ToolRun r = zvcam("xml " + file + " --list");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  Address (Integer, RW) = 0.0.0.0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Mask (Integer, RW) = 0x0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Plain (Integer, RW) = 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Mac (Integer, RW) = 00:00:00:00:00:00\n"), std::string::npos) << r.out;

    // The bad inputs are a three-part address, an octet of 256, a five-group MAC and non-hex
    // digits. Each must fail with status 1 and a one-line message.
    for (const char* bad : {"Address=1.2.3", "Address=1.2.3.256", "Mac=02:5A:56:00:01", "Mask=0xZZ"}) {
        r = zvcam("xml " + file + " --set " + bad);
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find("is not an integer value"), std::string::npos) << bad << ": " << r.err;
        EXPECT_EQ(lineCount(r.err), 1u) << bad;
    }
}
