// zvcam as people use it, against two simulated cameras in the bench: integers by their representation, both set
// forms, the per-user folder the library runs in (nothing left in the working directory), --log-dir, --version
// and the bash completion.
#include "../GevLib/GevBench.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class ZvcamUse : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests need exactly two bench cameras: completion expects the serials SIM0001 and
        // SIM0002, and the single-camera commands name SIM0002.
        ASSERT_EQ(gevtest::bench().cameras.size(), 2u) << "runs inside scripts/netbench.sh --cameras 2";
        // The process id keeps this folder apart from other runs of the test binary. Anything left
        // at that path is removed so each test starts empty.
        m_root = fs::current_path() / ("zvcam-use-" + std::to_string(getpid()));
        fs::remove_all(m_root);
        m_work = m_root / "work";
        // The state folder is not created here, so tests can see whether zvcam creates it itself
        // or leaves it alone.
        m_state = m_root / "state";
        fs::create_directories(m_work);
    }
    // Removes the work folder, the state folder, the captured output and the completion script in
    // one go.
    void TearDown() override { fs::remove_all(m_root); }

    // Runs a shell command line in the working folder with XDG_STATE_HOME pointing into the test's folder.
    Outcome shell(const std::string& line)
    {
        // The capture files are overwritten by each call, so an Outcome only holds the output of
        // its own command.
        const fs::path out = m_root / "out", err = m_root / "err";
        // The XDG_STATE_HOME assignment sits in front of the given line, so it applies to the
        // command that line starts with. When that command is env or bash, it passes the variable
        // on to zvcam.
        const std::string command = "cd '" + m_work.string() + "' && XDG_STATE_HOME='" + m_state.string() + "' " +
                                    line + " >'" + out.string() + "' 2>'" + err.string() + "'";
        // std::system returns a wait status. Only a normal exit yields a status; a signal or a
        // shell that could not run gives -1.
        const int raw = std::system(command.c_str());
        Outcome r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    // zvcam with a short discovery: the bench answers at once.
    Outcome zvcam(const std::string& args) { return shell(std::string(ZVCAM_PATH) + " " + args + " --timeout 150"); }

    // What bash completion offers for the words after "zvcam" (the last one being completed).
    std::vector<std::string> complete(const std::vector<std::string>& words)
    {
        // Word 0 of COMP_WORDS is the program, so COMP_CWORD = words.size() points at the last
        // given word. Example: {"get","--dev"} gives COMP_WORDS=(zvcam get --dev) and
        // COMP_CWORD=2.
        std::string array = std::string("'") + ZVCAM_PATH + "'";
        for (const std::string& w : words)
            array += " '" + w + "'";
        const std::string script = "source '" + std::string(ZVCAM_COMPLETION) + "'; COMP_WORDS=(" + array +
                                   "); COMP_CWORD=" + std::to_string(words.size()) +
                                   "; _zvcam; printf '%s\\n' \"${COMPREPLY[@]}\"";
        // The script runs through shell(), so the completion function's own zvcam calls for
        // feature names run in m_work with the test's XDG_STATE_HOME. Bash starts without startup
        // files.
        std::ofstream(m_root / "complete.sh") << script << "\n";
        const Outcome r = shell("bash --norc --noprofile '" + (m_root / "complete.sh").string() + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        // printf with an empty COMPREPLY still prints one empty line, so empty lines are dropped.
        // This makes "nothing offered" an empty vector.
        std::vector<std::string> offered;
        for (const std::string& line : linesOf(r.out))
            if (!line.empty())
                offered.push_back(line);
        // Sorting makes comparisons independent of the order the completion function produced.
        std::sort(offered.begin(), offered.end());
        return offered;
    }

    // Entries come in directory order, unsorted. Callers compare against single-entry vectors or
    // only count them.
    std::vector<std::string> workEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_work))
            names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path m_root, m_work, m_state;
};

// Each char goes through unsigned char so that std::toupper never sees a negative value.
std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

} // namespace

TEST_F(ZvcamUse, IntegersByRepresentation)
{
    // The MAC is taken from list --json for SIM0002 and uppercased, because plain get prints it in
    // upper case.
    const Outcome list = zvcam("list --json");
    ASSERT_EQ(list.status, 0) << list.err;
    std::string mac;
    for (const auto& camera : nlohmann::json::parse(list.out))
        if (camera["serial"] == "SIM0002")
            mac = upper(camera["mac"].get<std::string>());
    // 17 characters means six two-digit groups and five separators; the string stays empty if
    // SIM0002 was not listed.
    ASSERT_EQ(mac.size(), 17u) << list.out;

    Outcome r = zvcam("get GevCurrentIPAddress --device SIM0002");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "169.254.10.2\n");
    r = zvcam("get GevMACAddress --device SIM0002");
    EXPECT_EQ(r.out, mac + "\n") << r.err;
    r = zvcam("get GevCurrentIPAddress --device SIM0002 --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto item = nlohmann::json::parse(r.out);
    // --json gives the raw integer and the formatted text side by side. 0xA9FE0A02 has the bytes
    // A9 FE 0A 02, which read as 169.254.10.2.
    EXPECT_EQ(item["value"], 0xA9FE0A02);
    EXPECT_EQ(item["text"], "169.254.10.2");
    r = zvcam("get Width --device SIM0002 --json");
    // Only integers shown in a special representation carry "text"; a plain count like Width does
    // not.
    EXPECT_FALSE(nlohmann::json::parse(r.out).contains("text")) << r.out;

    // Round trips through set, in every form an integer takes.
    const struct {
        const char* input;
        const char* shown;
    } forms[] = {{"169.254.77.5", "169.254.77.5"}, {"0xA9FE4D06", "169.254.77.6"}, {"2852015431", "169.254.77.71"}};
    for (const auto& f : forms) {
        r = zvcam(std::string("set GevPersistentIPAddress ") + f.input + " --device SIM0002");
        EXPECT_EQ(r.status, 0) << f.input << ": " << r.err;
        EXPECT_EQ(r.out, std::string(f.shown) + "\n") << f.input;
        EXPECT_EQ(zvcam("get GevPersistentIPAddress --device SIM0002").out, std::string(f.shown) + "\n");
    }
    // Three dotted parts are neither an address nor a number, which is a usage error with status
    // 2.
    r = zvcam("set GevPersistentIPAddress 169.254.77 --device SIM0002");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("'169.254.77' is no integer"), std::string::npos) << r.err;

    // The plain features listing shows the formatted value; 77.71 is the last value the loop set.
    r = zvcam("features --device SIM0002");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("GevMACAddress [Integer, RO] = " + mac + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("GevPersistentIPAddress [Integer, RW] = 169.254.77.71\n"), std::string::npos);
    r = zvcam("features --device SIM0002 --json");
    ASSERT_EQ(r.status, 0) << r.err;
    bool found = false;
    // The JSON is an array of categories. value() with an empty-array default covers categories
    // that have no "children".
    for (const auto& category : nlohmann::json::parse(r.out))
        for (const auto& node : category.value("children", nlohmann::json::array()))
            if (node["name"] == "GevCurrentSubnetMask") {
                EXPECT_EQ(node["value"], 0xFFFF0000);
                EXPECT_EQ(node["text"], "255.255.0.0");
                found = true;
            }
    EXPECT_TRUE(found) << r.out;
}

TEST_F(ZvcamUse, BothSetFormsAndTheirErrors)
{
    // Without --device, these commands act on whichever camera zvcam picks by default. Every later
    // bare get Width reads that same camera.
    Outcome r = zvcam("set Width=640 Height=480");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Width = 640\nHeight = 480\n");
    // One assignment with --json prints a single object; two assignments print an array, checked
    // at 185.
    r = zvcam("set Width=320 --json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["value"], 320);
    r = zvcam("set Width=512 PixelFormat=Mono16 --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto done = nlohmann::json::parse(r.out);
    ASSERT_EQ(done.size(), 2u) << r.out;
    EXPECT_EQ(done[0]["name"], "Width");
    EXPECT_EQ(done[1]["value"], "Mono16");
    // Applied in order: the later assignment of the same feature wins.
    EXPECT_EQ(zvcam("set Width=64 Width=128").out, "Width = 64\nWidth = 128\n");
    EXPECT_EQ(zvcam("get Width").out, "128\n");
    // The "set NAME VALUE" form prints only the new value.
    EXPECT_EQ(zvcam("set Width 256").out, "256\n");

    // Usage errors end with status 2 and an unknown feature with 3. Later pairs are rejected even
    // though Width=64 comes first.
    const struct {
        const char* args;
        int status;
        const char* text;
    } cases[] = {
        {"set Width", 2, "no value for Width"},
        {"set Width 1 2", 2, "'2' is one argument too many"},
        {"set Width=64 Height", 2, "'Height' is no NAME=VALUE"},
        {"set =64", 2, "has no feature name"},
        {"set Width=64 Nope=1", 3, "no feature 'Nope'"},
        {"set Width=64 Height=abc", 2, "'abc' is no integer"},
        {"set Width=64 TriggerSoftware=1", 2, "TriggerSoftware takes no value"},
    };
    for (const auto& c : cases) {
        r = zvcam(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << c.args << ": " << r.err;
        // Each failure is reported as exactly one line on stderr.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
    }
    // Every name and value is checked before anything is written.
    EXPECT_EQ(zvcam("get Width").out, "256\n");
    // A write the camera refuses halfway keeps the earlier ones, and says so.
    r = zvcam("set Width=64 Height=99999999");
    // Height=99999999 passes the parsing checks but the camera refuses it; that case exits with
    // status 1, not 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("(already set: Width)"), std::string::npos) << r.err;
    EXPECT_EQ(zvcam("get Width").out, "64\n");
    // Puts the default camera back to 1280x1024 Mono8 for the tests that follow; the result is not
    // checked.
    zvcam("set Width=1280 Height=1024 PixelFormat=Mono8");
}

TEST_F(ZvcamUse, NothingIsLeftInTheWorkingDirectory)
{
    // A config file in the working directory must be ignored, and each run must say so on stderr.
    std::ofstream(m_work / "ZvSdkConfig.json") << "{}\n";
    const std::vector<std::string> runs = {
        "list",
        "info --device SIM0002",
        "features",
        "get Width",
        "set Width=1280",
        "exec GevTimestampControlLatch",
        "ip force 169.254.10.2 255.255.0.0 --device SIM0002",
        "grab -n 1",
    };
    for (const std::string& args : runs) {
        const Outcome r = zvcam(args);
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        EXPECT_EQ(workEntries(), std::vector<std::string>{"ZvSdkConfig.json"}) << args;
        // This is a prefix test: a run whose arguments begin with "xml" would skip the check for
        // the note.
        if (args.rfind("xml", 0) != 0) {
            const std::string note = "ZvSdkConfig.json is not read; zvcam reads " + m_state.string() + "/zvcam/";
            EXPECT_NE(r.err.find(note), std::string::npos) << args << ": " << r.err;
        }
    }
    // xml needs no library: it makes no folder at all.
    fs::remove_all(m_state);
    // The xml run uses shell() directly, with no --timeout. Removing m_state first shows that xml
    // creates no state folder.
    const Outcome xml =
        shell(std::string(ZVCAM_PATH) + " xml " + ZV_SOURCE_DIR + "/Apps/zvcamsim/ZvCamSim.xml --get Width");
    EXPECT_EQ(xml.status, 0) << xml.err;
    EXPECT_EQ(workEntries(), std::vector<std::string>{"ZvSdkConfig.json"});
    EXPECT_FALSE(fs::exists(m_state));
    // A run that uses the library creates the state folder again, and its log records the device
    // enumeration.
    ASSERT_EQ(zvcam("get Width").status, 0);
    EXPECT_TRUE(fs::is_regular_file(m_state / "zvcam/ZvCamSdk-Log/rotating_log.txt"));
    EXPECT_NE(slurp(m_state / "zvcam/ZvCamSdk-Log/rotating_log.txt").find("ZV_EnumDevices"), std::string::npos);

    // Relative paths the user gives are where the user stands, not in the log folder.
    fs::remove(m_work / "ZvSdkConfig.json");
    // The relative --save folder is created in m_work, the directory zvcam was started in.
    Outcome r = zvcam("grab -n 1 --save shots --format raw");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(m_work / "shots/frame_00001.raw"));
    r = zvcam("record clip.raw -n 2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(fs::file_size(m_work / "clip.raw"), 0u);
    // The two entries are "shots" and "clip.raw"; the config file was removed before these runs.
    EXPECT_EQ(workEntries().size(), 2u);
    EXPECT_FALSE(fs::exists(m_state / "zvcam/shots"));
}

TEST_F(ZvcamUse, LogDirAndVersion)
{
    // A --log-dir given before the subcommand, as a relative path, resolves against the working
    // directory.
    Outcome r = zvcam("--log-dir logs get Width");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(m_work / "logs/ZvCamSdk-Log/rotating_log.txt"));
    // The --log-dir=PATH form after the subcommand is also accepted; the SDK folder there receives
    // config.json.
    r = zvcam("get Width --log-dir=" + (m_root / "other").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(m_root / "other/ZvCamSdk-Log/config.json"));
    EXPECT_FALSE(fs::exists(m_state)) << "the default folder is not made when another is chosen";

    r = shell(std::string(ZVCAM_PATH) + " --version");
    ASSERT_EQ(r.status, 0) << r.err;
    // The four lines are the program, the library version, the log path, and the configuration
    // path, which carries "(absent)" while the file is missing.
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0].rfind("zvcam ", 0), 0u);
    EXPECT_EQ(lines[1], "libZvCamApi 2.1.1.0");
    EXPECT_EQ(lines[2], "log: " + (m_state / "zvcam/ZvCamSdk-Log/rotating_log.txt").string());
    EXPECT_EQ(lines[3], "configuration: " + (m_state / "zvcam/ZvSdkConfig.json").string() + " (absent)");
    std::ofstream(m_state / "zvcam/ZvSdkConfig.json") << "{}\n";
    EXPECT_EQ(linesOf(shell(std::string(ZVCAM_PATH) + " --version").out).at(3),
              "configuration: " + (m_state / "zvcam/ZvSdkConfig.json").string());
    r = shell(std::string(ZVCAM_PATH) + " --log-dir " + (m_root / "v").string() + " --version");
    EXPECT_NE(r.out.find("log: " + (m_root / "v/ZvCamSdk-Log/rotating_log.txt").string()), std::string::npos) << r.out;
    // Only "logs" from the first run remains; the --version run with an absolute --log-dir left
    // nothing in m_work.
    EXPECT_EQ(workEntries(), std::vector<std::string>{"logs"});

    // Without XDG_STATE_HOME the folder is below HOME.
    r = shell("env -u XDG_STATE_HOME HOME='" + (m_root / "home").string() + "' " + ZVCAM_PATH + " --version");
    EXPECT_NE(r.out.find("log: " + (m_root / "home/.local/state/zvcam/ZvCamSdk-Log/rotating_log.txt").string()),
              std::string::npos)
        << r.out;

    // A missing or empty --log-dir value is a usage error (2); a folder that cannot be used exits
    // with 1.
    const struct {
        const char* args;
        int status;
        const char* text;
    } errors[] = {
        {"--log-dir", 2, "--log-dir needs a directory"},
        {"get Width --log-dir=", 2, "--log-dir needs a directory"},
        {"--log-dir /proc/zvcam get Width", 1, "cannot use /proc/zvcam for the log"},
    };
    for (const auto& e : errors) {
        r = shell(std::string(ZVCAM_PATH) + " " + e.args);
        EXPECT_EQ(r.status, e.status) << e.args;
        EXPECT_NE(r.err.find(e.text), std::string::npos) << e.args << ": " << r.err;
    }
}

TEST_F(ZvcamUse, CompletesSubcommandsOptionsAndFeatureNames)
{
    // A single empty word completes the subcommand position.
    const std::vector<std::string> subcommands = complete({""});
    for (const char* name : {"xml", "list", "info", "features", "get", "set", "exec", "ip", "grab", "record"})
        EXPECT_NE(std::find(subcommands.begin(), subcommands.end(), name), subcommands.end()) << name;
    EXPECT_EQ(complete({"fe"}), std::vector<std::string>{"features"});
    // --log-dir and its argument are skipped, so "re" is completed as a subcommand.
    EXPECT_EQ(complete({"--log-dir", "x", "re"}), std::vector<std::string>{"record"});
    EXPECT_EQ(complete({"get", "--dev"}), std::vector<std::string>{"--device"});
    EXPECT_EQ(complete({"grab", "--format", "j"}), std::vector<std::string>{"jpeg"});
    EXPECT_EQ(complete({"get", "--device", "SIM"}), (std::vector<std::string>{"SIM0001", "SIM0002"}));

    // Feature names from the camera: readable ones for get, writable ones for set, commands for exec.
    EXPECT_EQ(complete({"get", "GevCurrentIP"}), std::vector<std::string>{"GevCurrentIPAddress"});
    // WidthMax is readable, so get offers it; set offers only Width, checked on the next line.
    EXPECT_EQ(complete({"get", "--device", "SIM0002", "Wid"}), (std::vector<std::string>{"Width", "WidthMax"}));
    EXPECT_EQ(complete({"set", "Wid"}), std::vector<std::string>{"Width"});
    // Nothing writable begins with GevCurrent, so set offers nothing.
    EXPECT_EQ(complete({"set", "GevCurrent"}), std::vector<std::string>{});
    EXPECT_EQ(complete({"set", "GevPers"}), std::vector<std::string>{"GevPersistentIPAddress"});
    EXPECT_EQ(complete({"exec", "TriggerS"}), std::vector<std::string>{"TriggerSoftware"});
    EXPECT_EQ(complete({"exec", "Wid"}), std::vector<std::string>{});
    const std::vector<std::string> all = complete({"get", ""});
    // At least 21 readable names, each listed once.
    EXPECT_GT(all.size(), 20u);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size()) << "each name once";
    // The completion's zvcam calls left nothing in the working directory.
    EXPECT_TRUE(workEntries().empty());
}
