// The zvcam tool with a USB3 camera: run as a program beside the emulated camera (under zvusbsim, in an empty
// network namespace), from a working directory whose configuration names the project's USB3 description folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Holds the result of one zvcam run: `status` is the exit code, or -1 when the program did not
// exit normally, and `out` and `err` are its captured standard output and error.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string, so a
// missing output shows up as a failed comparison, not as an exception.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// zvcam runs the library in its state folder: the configuration naming the description folder goes there.
void prepareStateFolder()
{
    // The static initialiser runs the copy once per test process, however many times zvcam() is
    // called. The result of std::system is not checked.
    static const bool done = [] {
        std::system("mkdir -p zvcam-state/zvcam && cp ZvSdkConfig.json zvcam-state/zvcam/");
        return true;
    }();
    (void)done;
}

Outcome zvcam(const std::string& args)
{
    prepareStateFolder();
    // The output files carry the process id, so separate test processes in one folder do not
    // overwrite each other's capture. Within one process, each call overwrites the previous one.
    const std::string out = "zvcam-usb3-" + std::to_string(getpid()) + ".out";
    const std::string err = "zvcam-usb3-" + std::to_string(getpid()) + ".err";
    // XDG_STATE_HOME points zvcam at the state folder prepared above. Every command also gets
    // `--timeout 100` and has its streams redirected to the two files.
    const std::string command = "XDG_STATE_HOME=\"$PWD/zvcam-state\" " + std::string(ZVCAM_PATH) + " " + args +
                                " --timeout 100 >" + out + " 2>" + err;
    const int raw = std::system(command.c_str());
    Outcome r;
    // std::system returns a wait status. A run killed by a signal becomes -1, which no test
    // accepts.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

TEST(ZvcamUsb3, ListShowsTheCameraWithItsTransport)
{
    const Outcome r = zvcam("list --json");
    ASSERT_EQ(r.status, 0) << r.err;
    // parse throws on output that is not JSON, and the exception fails the test.
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc[0]["transport"], "USB3");
    EXPECT_EQ(doc[0]["model"], "ZvU3Sim");
    const Outcome text = zvcam("list");
    EXPECT_NE(text.out.find("USB3"), std::string::npos) << text.out;
}

TEST(ZvcamUsb3, CameraCommandsWork)
{
    Outcome r = zvcam("info --device 0");
    EXPECT_EQ(r.status, 0) << r.err;
    // The set and then get of Width 640 shows that the value written reaches the camera and reads
    // back. The test ends with Width at 1280.
    r = zvcam("set Width 640 --device 0");
    EXPECT_EQ(r.status, 0) << r.err;
    r = zvcam("get Width --device 0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("640"), std::string::npos) << r.out;
    r = zvcam("exec TriggerSoftware --device 0");
    EXPECT_EQ(r.status, 0) << r.err;
    r = zvcam("features --device 0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ConnectorName"), std::string::npos);
    r = zvcam("grab -n 3 --device 0");
    EXPECT_EQ(r.status, 0) << r.err;
    r = zvcam("record usb3.avi -n 3 --device 0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(zvcam("set Width 1280 --device 0").status, 0);
}

TEST(ZvcamUsb3, SendFileArrivesWhole)
{
    const char* dir = std::getenv("ZVUSBSIM_FILE_DIR");
    ASSERT_NE(dir, nullptr);
    std::string content(777, '\0');
    // The bytes are i * 31 + 1, truncated to a char, so they vary along the file and a shifted or
    // dropped chunk changes the comparison.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 31 + 1);
    std::ofstream("zvcam_send.bin", std::ios::binary) << content;
    // Removing any earlier fw.bin means the final comparison can only pass on what this transfer
    // wrote.
    std::remove((std::string(dir) + "/fw.bin").c_str());
    const Outcome r = zvcam("send-file zvcam_send.bin --device 0 --as fw.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    // Progress is reported on standard error, and a complete send ends with 100%.
    EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(std::string(dir) + "/fw.bin"), content);
    // A source file that cannot be read makes zvcam exit with status 2.
    EXPECT_EQ(zvcam("send-file /nonexistent/file --device 0").status, 2);
}

} // namespace
