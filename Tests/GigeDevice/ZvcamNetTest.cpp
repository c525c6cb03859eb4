// The zvcam camera subcommands against the simulator in the bench: output, JSON, camera selection, errors and
// exit statuses; grabbing, saving and recording (ZvcamGrab, a bench of its own).
#include "../GevLib/GevBench.h"
#include "zvcam/ZvCamApi.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Result of one zvcam run: the exit status decoded from the shell's wait status (-1 when the shell
// did not end through exit), and the whole of standard output and standard error as read back from
// the output files.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Output files of this process: several bench tests run this program at once in the same directory.
const std::string kOutFile = "zvcam-" + std::to_string(getpid()) + ".out";
// Both names carry the process id, so concurrent test processes in one directory write apart.
// Within one process every run overwrites the same pair, so an Outcome has to be taken before the
// next run.
const std::string kErrFile = "zvcam-" + std::to_string(getpid()) + ".err";

// Reads a whole file into a string. When the file cannot be opened, nothing is inserted and the
// result is empty.
std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every run gets --timeout 150 after its own arguments, and XDG_STATE_HOME pointing into the
// working directory. std::system blocks until the shell ends, so both files are complete when they
// are read. A zvcam exit of 3 gives status 3; a shell ended by a signal gives -1.
Outcome zvcam(const std::string& args)
{
    // A short discovery: the bench answers at once. The library's log goes below the build tree.
    const std::string command = "XDG_STATE_HOME=\"$PWD/zvcam-state\" " + std::string(ZVCAM_PATH) + " " + args +
                                " --timeout 150 >" + kOutFile + " 2>" + kErrFile;
    const int raw = std::system(command.c_str());
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(kOutFile);
    r.err = slurp(kErrFile);
    return r;
}

// Counts newline characters only. "a\nb" gives 1, because a last line without a newline is not
// counted.
int lines(const std::string& text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n' ? 1 : 0;
    return n;
}

// Each test first asserts that the bench has exactly one camera. The ASSERT in SetUp skips the
// test body when that fails.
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

    // The JSON listing is an array with one object per camera.
    r = zvcam("list --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto list = nlohmann::json::parse(r.out);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["serial"], "SIM0001");
    EXPECT_EQ(list[0]["model"], "ZvCamSim");
    EXPECT_EQ(list[0]["mac"], "02:5a:56:00:00:01");

    // The same camera is selected by serial, by address and by index "0"; each must report the
    // bench address.
    for (const char* device : {"SIM0001", "169.254.10.1", "0"}) {
        r = zvcam(std::string("info --json --device ") + device);
        ASSERT_EQ(r.status, 0) << device << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["ip"], "169.254.10.1");
    }
}

// The first discovery waits 150 ms because of --timeout 150, so a camera delayed by 250 ms misses
// it.
TEST_F(Zvcam, CameraAnsweringDiscoveryLateIsStillFound)
{
    // The camera answers 250 ms late; the first discovery waits 150 ms, the second 300 ms.
    const std::string control = gevtest::bench().control.at(0);
    // The simulator's control channel answers "ok" when it accepts a fault command.
    ASSERT_EQ(gevtest::simCommand(control, "0 fault ack-delay 250"), "ok");
    const Outcome list = zvcam("list --json");
    const Outcome info = zvcam("info --json --device SIM0001");
    const Outcome unknown = zvcam("info --device NOPE");
    // The delay is cleared before any ASSERT can return early, so a failure here cannot leave
    // later tests with a slow camera.
    gevtest::simCommand(control, "0 fault ack-delay 0");
    // A listing shows what answered in its time; a named camera is looked for again.
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(nlohmann::json::parse(list.out).size(), 0u) << list.out;
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(nlohmann::json::parse(info.out)["serial"], "SIM0001");
    // Exit status 3 is the not-found status, as in the error table of
    // ErrorsAreOneLineWithTheirStatus.
    EXPECT_EQ(unknown.status, 3);
    EXPECT_NE(unknown.err.find("no camera 'NOPE'"), std::string::npos) << unknown.err;
}

// The Zvcam fixture restores nothing. Width and PixelFormat are set back at the end, and
// ZvcamGrab's configure resets ReverseX and TriggerMode.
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
    // Exit status 1 here: the command is refused while TriggerMode is still Off.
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
    // features --json is an array of categories, each holding a "children" array. The whole tree
    // is searched for PayloadSize.
    for (const auto& category : tree)
        for (const auto& node : category["children"])
            if (node["name"] == "PayloadSize") {
                // After the earlier sets, Width is 640, height 1024 and Mono16 takes 2 bytes per
                // pixel: 640 * 1024 * 2 = 1,310,720.
                EXPECT_EQ(node["value"], 640 * 1024 * 2);
                found = true;
            }
    EXPECT_TRUE(found);
    zvcam("set Width 1280");
    zvcam("set PixelFormat Mono8");
}

// Each case gives the arguments, the expected exit status and a text the error must contain.
// Argument errors give 2, unknown cameras or features give 3, and library errors give 1 with the
// error name and its hex code.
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
        // Only the part from the last "zvcam" on is checked, so earlier lines on standard error do
        // not count; with no "zvcam", all of it is checked. For "log\nzvcam get: no feature 'X'\n"
        // the suffix is one line.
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
    // Reading Width by the new address shows that the camera answers there, not only that the
    // listing shows it.
    EXPECT_EQ(zvcam("get Width --device 169.254.30.1").out, "1280\n");
    r = zvcam("ip lla --device SIM0001");
    EXPECT_EQ(r.status, 0) << r.err;
    r = zvcam("ip force 169.254.10.1 255.255.0.0 --device SIM0001");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(zvcam("list --json").out)[0]["ip"], "169.254.10.1");
}

// ---------------------------------------------------------------- grab and record

namespace fs = std::filesystem;

// Reads the whole file as bytes. A missing file gives an empty vector, and then any be32 or le32
// on it throws.
std::vector<uint8_t> bytesOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Big-endian read through at(), so a short buffer throws std::out_of_range instead of reading past
// the end. The bytes 00 00 01 40 give 320.
uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}

// Little-endian counterpart for the AVI headers: the bytes 18 00 00 00 give 24.
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

// The standard output of a shell command (the independent decoders).
std::string output(const std::string& command)
{
    // Uses EXPECT rather than ASSERT, so a failing tool still returns its output to the caller's
    // comparison; the failure message carries what it printed.
    const int raw = std::system((command + " >tool.out 2>&1").c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << command << ": " << slurp("tool.out");
    return slurp("tool.out");
}

// "WIDTHxHEIGHT" of an image or video as ffprobe reads it.
std::string probedSize(const fs::path& file)
{
    // With csv=s=x:p=0, ffprobe prints "656x1024" and a line break, which the substr cuts off.
    std::string s = output("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 '" +
                           file.string() + "'");
    return s.substr(0, s.find_first_of("\r\n"));
}

// summary stays a null JSON value when the run failed.
struct Grabbed {
    int status = -1;
    nlohmann::json summary;
    std::string err;
};

// Standard output is parsed only on status 0, because failed runs are not expected to print JSON.
// Invalid JSON on a successful run makes parse throw.
Grabbed grabJson(const std::string& args)
{
    const Outcome r = zvcam(args + " --json");
    Grabbed g{r.status, nlohmann::json(), r.err};
    if (r.status == 0)
        g.summary = nlohmann::json::parse(r.out);
    return g;
}

// A bench of its own, so that the camera starts from its defaults; every test sets the geometry it grabs.
class ZvcamGrab : public ::testing::Test {
protected:
    // The output directory is removed before and after every test, so files from another test
    // cannot be counted.
    void SetUp() override
    {
        ASSERT_EQ(gevtest::bench().cameras.size(), 1u) << "runs inside scripts/netbench.sh";
        fs::remove_all(kOut);
    }
    void TearDown() override { fs::remove_all(kOut); }

    // Sets the geometry and format, and turns off ReverseX and the trigger, which other tests may
    // have left on. A failing ASSERT here returns from configure only; the calling test goes on.
    static void configure(int width, const char* pixelFormat)
    {
        for (const std::string& set :
             {"set Width " + std::to_string(width), std::string("set PixelFormat ") + pixelFormat,
              std::string("set ReverseX false"), std::string("set TriggerMode Off")})
            ASSERT_EQ(zvcam(set).status, 0) << set;
    }

    // An absolute path under the working directory, so "zvcam-grab-out" in the argument table of
    // BadArgumentsEndWithOneLine names the same directory.
    const fs::path kOut = fs::current_path() / "zvcam-grab-out";
};

TEST_F(ZvcamGrab, SummaryCountsFramesAndPackets)
{
    configure(640, "Mono8");
    const Grabbed g = grabJson("grab -n 40");
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(g.summary["frames"], 40);
    EXPECT_EQ(g.summary["lostPackets"], 0);
    EXPECT_EQ(g.summary["resendRequested"], 0);
    EXPECT_EQ(g.summary["width"], 640);
    EXPECT_EQ(g.summary["height"], 1024);
    EXPECT_EQ(g.summary["pixelFormat"], "Mono8");
    EXPECT_EQ(g.summary["interrupted"], false);
    // The rate is the frame intervals over the time they took, and no faster than the camera's 30 per second.
    const double seconds = g.summary["seconds"].get<double>();
    ASSERT_GT(seconds, 0.0);
    // 40 frames give 39 intervals. With seconds = 1.3, fps must be 30.0 within 0.01. The bound of
    // 36 leaves room above the camera's 30.
    EXPECT_NEAR(g.summary["fps"].get<double>(), 39.0 / seconds, 0.01);
    EXPECT_LT(g.summary["fps"].get<double>(), 36.0);
    // Progress at most twice a second, on standard error.
    const int progress = lines(g.err);
    EXPECT_GE(progress, 1) << g.err;
    // At two lines a second plus one: in 1.3 s at most 3.6 lines, so 3.
    EXPECT_LE(progress, 2.0 * seconds + 1.0) << g.err;
    EXPECT_NE(g.err.find("zvcam grab: "), std::string::npos) << g.err;

    const Outcome text = zvcam("grab -n 3");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("SIM0001: 3 frames of 640x1024 Mono8 in "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("lost packets 0,"), std::string::npos) << text.out;
}

// Saved files are named frame_ with a five-digit number counting from 1. They are sorted because
// directory_iterator gives no order.
TEST_F(ZvcamGrab, SavedPngFilesHoldTheFrames)
{
    configure(320, "Mono8");
    const Grabbed g = grabJson("grab -n 4 --save " + kOut.string() + " --format png");
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(g.summary["saved"], 4);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kOut))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"frame_00001.png", "frame_00002.png", "frame_00003.png", "frame_00004.png"}));
    for (const std::string& name : names) {
        const std::vector<uint8_t> png = bytesOf(kOut / name);
        // Byte 25, the colour type, is the last one read, and all of bytes 0 to 33 must be there.
        // That covers the PNG signature (with "PNG" at bytes 1 to 3), the IHDR length and type at
        // 8 to 15, width at 16, height at 20, bit depth at 24, colour type at 25, and the chunk's
        // CRC.
        ASSERT_GT(png.size(), 33u) << name;
        EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG") << name;
        EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR") << name;
        EXPECT_EQ(be32(png, 16), 320u) << name;
        EXPECT_EQ(be32(png, 20), 1024u) << name;
        EXPECT_EQ(png.at(24), 8) << name; // bit depth
        EXPECT_EQ(png.at(25), 0) << name; // grey
    }
    // Decoded by ffmpeg, the pixels are the camera's pattern the right way up: (frame + x + 7y) mod 256.
    const fs::path gray = kOut / "frame.gray";
    output("ffmpeg -v error -y -i '" + (kOut / names.back()).string() + "' -f rawvideo -pix_fmt gray '" +
           gray.string() + "'");
    const std::vector<uint8_t> pixels = bytesOf(gray);
    ASSERT_EQ(pixels.size(), 320u * 1024u);
    int wrong = 0;
    // Each pixel is compared with pixels[0] plus x + 7y, wrapped to 8 bits, so the frame's own
    // offset does not matter. At x = 300, y = 2 the expected value is pixels[0] + 58, since 314 -
    // 256 = 58. A flipped image would break the +7 per row.
    for (uint32_t y = 0; y < 1024; ++y)
        for (uint32_t x = 0; x < 320; ++x)
            wrong += pixels[y * 320 + x] != uint8_t(pixels[0] + x + 7 * y);
    EXPECT_EQ(wrong, 0);
}

TEST_F(ZvcamGrab, EveryFormatSavesTheFrameSize)
{
    // 656 wide in Mono16, 2 bytes per pixel.
    configure(656, "Mono16");
    struct Case {
        const char* format;
        const char* extension;
    } cases[] = {{"bmp", "bmp"}, {"jpeg", "jpeg"}, {"tiff", "tiff"}, {"raw", "raw"}};
    for (const Case& c : cases) {
        const fs::path dir = kOut / c.format;
        const Grabbed g = grabJson("grab -n 2 --save " + dir.string() + " --format " + c.format);
        ASSERT_EQ(g.status, 0) << c.format << ": " << g.err;
        EXPECT_EQ(g.summary["saved"], 2) << c.format;
        for (const char* number : {"00001", "00002"}) {
            const fs::path file = dir / (std::string("frame_") + number + "." + c.extension);
            ASSERT_TRUE(fs::exists(file)) << file;
            // For the image formats, only the size that ffprobe decodes is checked.
            if (std::string(c.format) != "raw") {
                EXPECT_EQ(probedSize(file), "656x1024") << file;
                continue;
            }
            // Raw: the 18-byte header, then the Mono16 frame as it came.
            const std::vector<uint8_t> raw = bytesOf(file);
            // 656 * 1024 * 2 = 1,343,488 bytes of pixels after the 18-byte header, 1,343,506 bytes
            // in all. The header holds the bytes 1 and 16, the pixel format code, width, height
            // and payload length, each 32-bit big-endian.
            ASSERT_EQ(raw.size(), 18u + 656u * 1024u * 2u) << file;
            EXPECT_EQ(raw[0], 1);
            EXPECT_EQ(raw[1], 16);
            EXPECT_EQ(be32(raw, 2), uint32_t(ZV_PIXEL_MONO16));
            EXPECT_EQ(be32(raw, 6), 656u);
            EXPECT_EQ(be32(raw, 10), 1024u);
            EXPECT_EQ(be32(raw, 14), 656u * 1024u * 2u);
        }
    }
}

// Colour frames give colour PNGs and a colour recording; --depth 16 gives 16-bit grey PNGs of deep frames.
TEST_F(ZvcamGrab, ColourAndDeepFramesKeepColourAndBits)
{
    // Mono12 is saved as 8-bit grey unless --depth 16 is given; then it is 16-bit grey, which
    // ffprobe reports big-endian for PNG.
    struct Case {
        const char* pixelFormat;
        const char* extra;
        const char* pixFmt; // ffprobe's pix_fmt of the saved PNG
    } cases[] = {{"BayerRG8", "", "rgb24"}, {"YUV422_8", "", "rgb24"}, {"Mono12", " --depth 16", "gray16be"},
                 {"Mono12", "", "gray"}};
    int n = 0;
    for (const Case& c : cases) {
        configure(640, c.pixelFormat);
        // Each case saves to its own directory, numbered by n, so every file probed is
        // frame_00001.png of that case.
        const fs::path dir = kOut / ("colour" + std::to_string(n++));
        const Grabbed g = grabJson("grab -n 1 --save " + dir.string() + " --format png" + c.extra);
        ASSERT_EQ(g.status, 0) << c.pixelFormat << ": " << g.err;
        const fs::path file = dir / "frame_00001.png";
        const std::string probe = output("ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 '" +
                                         file.string() + "'");
        EXPECT_EQ(probe.substr(0, probe.find_first_of("\r\n")), c.pixFmt) << c.pixelFormat << c.extra;
    }
    // A colour recording must come out as MJPEG in yuvj420p with all 12 frames readable.
    configure(640, "BayerRG8");
    const fs::path avi = kOut / "colour.avi";
    const Grabbed g = grabJson("record " + avi.string() + " -n 12");
    ASSERT_EQ(g.status, 0) << g.err;
    const std::string probe = output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                     "stream=codec_name,pix_fmt,nb_read_frames -of csv=p=0 '" + avi.string() + "'");
    EXPECT_EQ(probe.substr(0, probe.find_first_of("\r\n")), "mjpeg,yuvj420p,12");
    // Puts the format back to Mono8 for later runs.
    EXPECT_EQ(zvcam("set PixelFormat Mono8").status, 0);
}

// dwTotalFrames of the AVI main header ("avih" chunk: length, then the fifth 32-bit field).
uint32_t aviTotalFrames(const std::vector<uint8_t>& avi)
{
    // Looks for "avih" only in the first 4096 bytes. The chunk id and its length take 8 bytes and
    // four fields of 4 bytes come before dwTotalFrames, hence the offset 8 + 16. Not found gives
    // 0, which fails any count check.
    const std::string head(avi.begin(), avi.begin() + std::min<size_t>(avi.size(), 4096));
    const size_t avih = head.find("avih");
    return avih == std::string::npos ? 0 : le32(avi, avih + 8 + 16);
}

TEST_F(ZvcamGrab, RecordWritesEveryFrame)
{
    configure(640, "Mono8");
    const fs::path avi = kOut / "clip.avi";
    const Grabbed g = grabJson("record " + avi.string() + " -n 24");
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(g.summary["framesRecorded"], 24);
    EXPECT_EQ(g.summary["framesWritten"], 24);
    EXPECT_EQ(g.summary["format"], "AVI");
    const std::vector<uint8_t> bytes = bytesOf(avi);
    ASSERT_GT(bytes.size(), 2048u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(aviTotalFrames(bytes), 24u);
    // The byte count in the summary must equal the size of the file on disk.
    EXPECT_EQ(g.summary["bytes"], bytes.size());
    std::string frames = output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames,width,height -of csv=p=0 '" +
                                avi.string() + "'");
    EXPECT_EQ(frames.substr(0, frames.find_first_of("\r\n")), "640,1024,24");

    // Raw: header, the first frame's length, then the frames unchanged.
    const fs::path raw = kOut / "clip.raw";
    const Outcome text = zvcam("record " + raw.string() + " -n 3");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("3 frames written"), std::string::npos) << text.out;
    const std::vector<uint8_t> stream = bytesOf(raw);
    // 3 frames of 640 * 1024 = 655,360 bytes after a 22-byte header: 1,966,102 bytes.
    ASSERT_EQ(stream.size(), 22u + 3u * 640u * 1024u);
    EXPECT_EQ(be32(stream, 6), 640u);
    EXPECT_EQ(be32(stream, 10), 1024u);
    EXPECT_EQ(be32(stream, 14), 3000u); // 30 frames per second, times 100
    EXPECT_EQ(be32(stream, 18), 640u * 1024u);
}

TEST_F(ZvcamGrab, ResendRecoversLostPackets)
{
    configure(1280, "Mono8");
    const std::string control = gevtest::bench().control.at(0);
    // The simulator is told to drop packets. Both grabs run before the fault is cleared, and it is
    // cleared before any ASSERT can return early.
    ASSERT_EQ(gevtest::simCommand(control, "0 fault loss 0.01"), "ok");
    // --resend takes PERCENT,TIMEOUT_MS, as the error text in BadArgumentsEndWithOneLine says;
    // "off" disables resending.
    const Grabbed with = grabJson("grab -n 6 --resend 100,200");
    const Grabbed without = grabJson("grab -n 6 --resend off");
    gevtest::simCommand(control, "0 fault loss 0");
    ASSERT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.summary["lostPackets"], 0);
    EXPECT_GT(with.summary["resendReceived"].get<uint64_t>(), 0u);
    // Resent packets received can never outnumber those requested.
    EXPECT_LE(with.summary["resendReceived"].get<uint64_t>(), with.summary["resendRequested"].get<uint64_t>());
    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_GT(without.summary["lostPackets"].get<uint64_t>(), 0u);
    EXPECT_EQ(without.summary["resendRequested"], 0);
    EXPECT_EQ(with.summary["packetResend"], true);
    EXPECT_EQ(without.summary["packetResend"], false);
}

// A new connection asks for lost packets again without being told, and the summary says so.
TEST_F(ZvcamGrab, PacketResendIsOnByDefault)
{
    configure(1280, "Mono8");
    const Grabbed g = grabJson("grab -n 3");
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(g.summary["packetResend"], true);
    // The default is a resend percentage of 100, with a 200 ms timeout as the text summary shows.
    EXPECT_EQ(g.summary["resendPercent"], 100);
    const Outcome text = zvcam("grab -n 2");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(", packet resend on (100 %, 200 ms)"), std::string::npos) << text.out;
}

// Every bad argument must end with status 2, nothing on standard output and a single line on
// standard error.
TEST_F(ZvcamGrab, BadArgumentsEndWithOneLine)
{
    struct Case {
        const char* args;
        const char* text;
    } cases[] = {
        {"grab --save zvcam-grab-out --format gif", "unknown format 'gif' (bmp, jpeg, png, tiff, raw)"},
        {"grab --save zvcam-grab-out --format", "--format needs a value"},
        {"grab -n", "-n needs a value"},
        {"grab -n many", "-n takes a number of frames"},
        {"grab --format png", "--format needs --save DIR"},
        {"grab --resend 50", "--resend takes PERCENT,TIMEOUT_MS"},
        {"record", "missing the file to record to"},
        {"record zvcam-grab-out/clip.avi", "missing -n N"},
        {"record zvcam-grab-out/clip.mp4 -n 2", "must end in .avi or .raw"},
    };
    for (const Case& c : cases) {
        const Outcome r = zvcam(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(lines(r.err), 1) << c.args << ": " << r.err;
    }
    // SetUp removed kOut, so its absence shows that even the runs naming zvcam-grab-out created
    // nothing.
    EXPECT_FALSE(fs::exists(kOut)) << "nothing is created before the arguments are checked";
}

TEST_F(ZvcamGrab, NoFrameIsAnError)
{
    // Triggered acquisition without a trigger: the camera sends nothing.
    configure(640, "Mono8");
    ASSERT_EQ(zvcam("set TriggerMode On").status, 0);
    const Outcome r = zvcam("grab -n 2");
    // The trigger is turned off again before the checks; configure in later tests also turns it
    // off.
    zvcam("set TriggerMode Off");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zvcam grab: no frame within "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ZV_E_TIMEOUT"), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
}

// zvcam running in the background, its output in the process's output files.
class Background {
public:
    // "exec" makes the shell replace itself with zvcam, so the process id from posix_spawn is
    // zvcam's own, and signals reach zvcam rather than the shell.
    explicit Background(const std::string& args)
    {
        const std::string command =
            "exec " + std::string(ZVCAM_PATH) + " " + args + " --timeout 150 >" + kOutFile + " 2>" + kErrFile;
        const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
        // No output of an earlier run may pass for this one's.
        fs::remove(kOutFile);
        fs::remove(kErrFile);
        // A bench command may start with SIGINT ignored (an asynchronous shell command); zvcam gets the default.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        // POSIX_SPAWN_SETSIGDEF resets SIGINT to its default action in the child, even when this
        // process ignores it.
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        // The child inherits this process's environment through environ; posix_spawn returns 0 on
        // success.
        EXPECT_EQ(posix_spawn(&m_pid, "/bin/sh", nullptr, &attr, const_cast<char**>(argv), environ), 0);
        posix_spawnattr_destroy(&attr);
    }
    ~Background()
    {
        // A status recorded by wait means the child was already reaped. Otherwise it is killed and
        // reaped here, and m_pid > 0 skips a spawn that never happened.
        if (m_pid > 0 && m_status < 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Sends the signal to the process id of zvcam itself.
    void signal(int number) { kill(m_pid, number); }
    // The exit status within the time limit; -1 (and the process killed) when it is still running.
    int wait(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int raw = 0;
        // With WNOHANG, waitpid returns 0 while the child runs; it is polled every 20 ms until it
        // ends or the limit passes.
        while (waitpid(m_pid, &raw, WNOHANG) == 0) {
            // m_status stays -1, so the destructor kills and reaps the process.
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // An end by a signal maps to 128 plus the signal number, so death by SIGINT and an exit of
        // 130 give the same 130.
        m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

// Waits until zvcam's standard error shows a progress line, that is until frames flow.
bool waitForProgress(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Rereads the whole error file every 50 ms; " frames, " appears only once progress lines are
    // written.
    while (slurp(kErrFile).find(" frames, ") == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TEST_F(ZvcamGrab, InterruptStopsCleanly)
{
    configure(640, "Mono8");
    const fs::path avi = kOut / "stopped.avi";
    // The same interrupt is tried on a grab and on a recording, each far too long to finish on its
    // own.
    for (const std::string& args : {std::string("grab -n 100000"), "record " + avi.string() + " -n 100000"}) {
        Background run(args + " --json");
        ASSERT_TRUE(waitForProgress(std::chrono::seconds(10))) << args << ": " << slurp(kErrFile);
        run.signal(SIGINT);
        ASSERT_EQ(run.wait(std::chrono::seconds(10)), 130) << args << ": " << slurp(kErrFile);
        const auto summary = nlohmann::json::parse(slurp(kOutFile));
        EXPECT_EQ(summary["interrupted"], true) << args;
        EXPECT_GT(summary["frames"].get<uint64_t>(), 0u) << args;
        EXPECT_LT(summary["frames"].get<uint64_t>(), 100000u) << args;
        // Only recordings report framesWritten. An AVI whose header counts every frame written
        // shows that the file was completed after the interrupt.
        if (summary.contains("framesWritten")) {
            EXPECT_EQ(summary["framesWritten"], summary["framesRecorded"]);
            EXPECT_EQ(aviTotalFrames(bytesOf(avi)), summary["framesWritten"].get<uint64_t>());
        }
    }
    // The camera was released: the next run gets control at once.
    EXPECT_EQ(grabJson("grab -n 2").status, 0);
}

TEST_F(ZvcamGrab, PulledCableEndsTheRun)
{
    configure(640, "Mono8");
    Background run("grab -n 100000");
    ASSERT_TRUE(waitForProgress(std::chrono::seconds(10))) << slurp(kErrFile);
    const char* switchNs = std::getenv("ZV_NETBENCH_SWITCH_NS");
    ASSERT_NE(switchNs, nullptr);
    // Downs the bench's link c1 inside the switch namespace named by ZV_NETBENCH_SWITCH_NS, like
    // pulling the camera's cable.
    const std::string link = "ip -n " + std::string(switchNs) + " link set c1 ";
    ASSERT_EQ(std::system((link + "down").c_str()), 0);
    const int status = run.wait(std::chrono::seconds(15));
    // The link comes back up before the checks, so a failed EXPECT does not leave the camera
    // unreachable.
    EXPECT_EQ(std::system((link + "up").c_str()), 0);
    EXPECT_EQ(status, 1);
    const std::string err = slurp(kErrFile);
    // Only the text from the last "zvcam grab: " on is checked. Either a lost camera or a frame
    // timeout counts as an end by the pulled cable.
    const std::string last = err.substr(err.rfind("zvcam grab: ") == std::string::npos ? 0 : err.rfind("zvcam grab: "));
    EXPECT_TRUE(last.find("camera lost while grabbing") != std::string::npos ||
                last.find("no frame within") != std::string::npos)
        << err;
    EXPECT_EQ(lines(last), 1) << err;
}

} // namespace
