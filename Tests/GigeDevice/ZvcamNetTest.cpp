// The zvcam camera subcommands against the simulator in the bench: output, JSON, camera selection, errors and
// exit statuses.
#include "../GevLib/GevBench.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const char* path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Outcome zvcam(const std::string& args)
{
    // A short discovery: the bench answers at once.
    const std::string command = std::string(ZVCAM_PATH) + " " + args + " --timeout 150 >zvcam.out 2>zvcam.err";
    const int raw = std::system(command.c_str());
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp("zvcam.out");
    r.err = slurp("zvcam.err");
    return r;
}

int lines(const std::string& text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n' ? 1 : 0;
    return n;
}

class Zvcam : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(gevtest::bench().cameras.size(), 1u) << "runs inside scripts/netbench.sh"; }
};

TEST_F(Zvcam, ListAndInfo)
{
    Outcome r = zvcam("list");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("SIM0001"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("169.254.10.1"), std::string::npos);
    EXPECT_NE(r.out.find("zv0 169.254.1.1"), std::string::npos);
    EXPECT_NE(r.out.find("available"), std::string::npos);

    r = zvcam("list --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto list = nlohmann::json::parse(r.out);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["serial"], "SIM0001");
    EXPECT_EQ(list[0]["model"], "ZvCamSim");
    EXPECT_EQ(list[0]["mac"], "02:5a:56:00:00:01");

    for (const char* device : {"SIM0001", "169.254.10.1", "0"}) {
        r = zvcam(std::string("info --json --device ") + device);
        ASSERT_EQ(r.status, 0) << device << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["ip"], "169.254.10.1");
    }
}

TEST_F(Zvcam, GetSetExecAndFeatures)
{
    Outcome r = zvcam("get Width");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1280\n");
    r = zvcam("set Width 640");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "640\n");
    r = zvcam("set PixelFormat Mono16 --json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["value"], "Mono16");
    EXPECT_EQ(zvcam("set ReverseX true").out, "true\n");
    EXPECT_EQ(zvcam("set DeviceUserID bench-cam").out, "bench-cam\n");
    EXPECT_EQ(zvcam("exec TriggerSoftware").status, 1); // available with the trigger on only
    EXPECT_EQ(zvcam("set TriggerMode On").status, 0);
    const Outcome exec = zvcam("exec TriggerSoftware");
    EXPECT_EQ(exec.status, 0) << exec.err;
    EXPECT_EQ(exec.out, "TriggerSoftware executed\n");
    zvcam("set TriggerMode Off");

    r = zvcam("features");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ImageFormatControl\n"), std::string::npos);
    EXPECT_NE(r.out.find("  Width [Integer, RW] = 640\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  PixelFormat [Enumeration, RW] = Mono16\n"), std::string::npos);

    r = zvcam("features --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto tree = nlohmann::json::parse(r.out);
    bool found = false;
    for (const auto& category : tree)
        for (const auto& node : category["children"])
            if (node["name"] == "PayloadSize") {
                EXPECT_EQ(node["value"], 640 * 1024 * 2);
                found = true;
            }
    EXPECT_TRUE(found);
    zvcam("set Width 1280");
    zvcam("set PixelFormat Mono8");
}

TEST_F(Zvcam, ErrorsAreOneLineWithTheirStatus)
{
    struct Case {
        const char* args;
        int status;
        const char* text;
    } cases[] = {
        {"get NoSuchFeature", 3, "no feature 'NoSuchFeature'"},
        {"get Width --device NOPE", 3, "no camera 'NOPE'"},
        {"set Width abc", 2, "'abc' is no integer"},
        {"set Width 99999999", 1, "ZV_E_GENICAM (0x800001ff)"},
        {"exec Width", 2, "Width is no command"},
        {"ip force 127.0.0.1 255.0.0.0", 1, "ZV_E_PARAMETER (0x80000001)"},
        {"ip persistent 10.0.0.5 255.0.0.0", 1, "ZV_E_GIGE_SUBNET (0x80000206)"},
        {"ip sideways", 2, "unknown ip action 'sideways'"},
        {"get", 2, "wrong number of arguments"},
        {"list --bogus", 2, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        const Outcome r = zvcam(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        const std::string last = r.err.substr(r.err.rfind("zvcam") == std::string::npos ? 0 : r.err.rfind("zvcam"));
        EXPECT_NE(last.find(c.text), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(lines(last), 1) << c.args << ": " << r.err;
    }
}

TEST_F(Zvcam, IpForceAndBack)
{
    Outcome r = zvcam("ip force 169.254.30.1 255.255.0.0");
    ASSERT_EQ(r.status, 0) << r.err;
    r = zvcam("list --json");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(nlohmann::json::parse(r.out)[0]["ip"], "169.254.30.1");
    EXPECT_EQ(zvcam("get Width --device 169.254.30.1").out, "1280\n");
    r = zvcam("ip lla --device SIM0001");
    EXPECT_EQ(r.status, 0) << r.err;
    r = zvcam("ip force 169.254.10.1 255.255.0.0 --device SIM0001");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(zvcam("list --json").out)[0]["ip"], "169.254.10.1");
}

} // namespace
