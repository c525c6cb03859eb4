// The stream receiver against the simulator in the bench: frames complete and intact with both block-id forms,
// packet loss with and without resend, stop and restart.
#include "GevBench.h"

#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamReceive.h"
#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"
#include "DeviceInstance/GigeDevice/Wire/TestPattern.h"
#include "GenICam/Node.h"
#include "GenICam/NodeMap.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace gevtest;
namespace bs = zv::gige::bootstrap;

namespace {

// The receive buffers in grab and intact assume this geometry at one byte per pixel.
constexpr uint32_t kWidth = 320;     // the bench group starts the simulator with this geometry
constexpr uint32_t kHeight = 240;
// The Mono8 pixel format code: one byte per pixel, so an image is kWidth * kHeight bytes.
constexpr uint32_t kMono8 = 0x01080001;
// Simulator registers: writing 1 starts or stops acquisition, and the frame-rate register takes a
// float's bit pattern.
constexpr uint32_t kAcquisitionStartReg = 0x1002C;
constexpr uint32_t kAcquisitionStopReg = 0x10030;
constexpr uint32_t kFrameRateReg = 0x10040;  // IEEE float
constexpr float kGroupFrameRate = 25.0f;     // the bench group starts the simulator with this rate

// Every test holds camera 1 exclusively with stream channel 0 open; TearDown clears the loss
// faults, stops, restores 25 fps and closes the stream before the session, so each test starts
// from the group defaults.
class StreamNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bench = bench();
        ASSERT_FALSE(m_bench.cameras.empty()) << "runs inside scripts/netbench.sh";
        const CONNECTION con = connection(m_bench.cameras[0], m_bench.adapters[0], m_bench.mask);
        ASSERT_EQ(GEVInit(1, &con, LogLines::logCallback, 0, GEV_CONTROL_EXCLUSIVE), 0u);
        ASSERT_EQ(GEVOpenStreamChannel(1, 0, 0, 0), 0u);
    }
    void TearDown() override
    {
        // Teardown sends these directly and ignores the replies.
        simCommand(m_bench.control[0], "0 fault loss 0");
        simCommand(m_bench.control[0], "0 fault burst 0");
        // Tests that already stopped are stopped again here, so a second GEVAcquisitionStop must
        // also return 0.
        stop();
        setFrameRate(kGroupFrameRate);
        GEVCloseStreamChannel(1);
        GEVClose(1);
    }
    void start(bool extendedIds)
    {
        // The block-id form is set before the receiver starts: extended ids or the 16-bit form.
        ASSERT_EQ(writeReg(bs::GvspConfiguration, extendedIds ? bs::GvspConfigExtendedIds : 0), 0u);
        // The receiver is armed with a buffer of width times height bytes before the camera's
        // start register is written, so it is ready for the first packet.
        ASSERT_EQ(GEVAcquisitionStartEx(1, 0, kWidth * kHeight, kWidth, kHeight, kMono8), 0u);
        ASSERT_EQ(writeReg(kAcquisitionStartReg, 1), 0u);
    }
    void stop()
    {
        // The camera is stopped first and its result is ignored; only the receiver's stop is
        // checked.
        writeReg(kAcquisitionStopReg, 1);
        EXPECT_EQ(GEVAcquisitionStop(1), 0u);
    }
    static uint32_t writeReg(uint32_t address, uint32_t value) { return GEVWriteRegister(1, address, 1, &value); }
    static uint32_t setFrameRate(float fps)
    {
        uint32_t bits = 0;
        // The float's 32 bits are copied unchanged into the register value: 25.0f becomes
        // 0x41C80000.
        std::memcpy(&bits, &fps, sizeof bits);
        return writeReg(kFrameRateReg, bits);
    }
    // A resent packet must arrive before the next image's trailer pushes its image out: at 10 fps that leaves
    // 100 ms, room for a sanitizer build on a loaded machine.
    static void slowForResend() { ASSERT_EQ(setFrameRate(10.0f), 0u); }

    // One grabbed image: the call's status, its info and a copy of its pixels.
    struct Frame {
        uint32_t status;
        IMAGE_INFO info;
        std::vector<uint8_t> pixels;
    };
    // Takes frames until n arrived or the time is up (bounded).
    std::vector<Frame> grab(size_t n)
    {
        std::vector<Frame> frames;
        // At most 200 calls: time-outs are skipped but use up tries, so a silent camera ends with
        // fewer frames instead of hanging; every other status, errors too, is kept.
        for (int tries = 0; frames.size() < n && tries < 200; ++tries) {
            Frame f{0, {}, std::vector<uint8_t>(kWidth * kHeight)};
            f.status = GEVGetImageBuffer(1, &f.info, f.pixels.data());
            // The low 16 bits carry the GEV status code; the library's marker bits sit above.
            if ((f.status & 0xFFFF) == GEV_STATUS_TIMEOUT)
                continue;
            frames.push_back(std::move(f));
        }
        return frames;
    }
    // Each line of the simulator's test pattern is rebuilt from the frame's block id and row and
    // compared; a wrong block id, a shifted line or a lost packet left unrepaired fails.
    static bool intact(const Frame& f)
    {
        std::vector<uint8_t> line(kWidth);
        for (uint32_t y = 0; y < kHeight; ++y) {
            zv::gige::fillPatternLine(line, kMono8, f.info.block_id, y, kWidth);
            if (!std::equal(line.begin(), line.end(), f.pixels.begin() + y * kWidth))
                return false;
        }
        return true;
    }
    void sim(const std::string& command) { EXPECT_EQ(simCommand(m_bench.control[0], "0 " + command), "ok") << command; }

    Bench m_bench;
};

TEST_F(StreamNet, FramesArriveCompleteInOrderAndIntact)
{
    // Both id forms run in one test, stopping in between so the second starts from a fresh
    // acquisition.
    for (bool extended : {true, false}) {
        SCOPED_TRACE(extended ? "extended ids" : "16-bit ids");
        start(extended);
        const auto frames = grab(20);
        ASSERT_EQ(frames.size(), 20u);
        for (size_t i = 0; i < frames.size(); ++i) {
            const Frame& f = frames[i];
            EXPECT_EQ(f.status, 0u);
            EXPECT_EQ(f.info.missing_packets, 0u);
            EXPECT_EQ(f.info.width, kWidth);
            EXPECT_EQ(f.info.height, kHeight);
            EXPECT_EQ(f.info.pixel_format, kMono8);
            EXPECT_TRUE(intact(f)) << "block " << f.info.block_id;
            if (i > 0)
                EXPECT_EQ(f.info.block_id, frames[i - 1].info.block_id + 1);
        }
        stop();
    }
}

// Each receive method, with standard packets and, in a bench with 9000-byte links, jumbo packets: intact frames, and
// one line naming the method at each start.
TEST_F(StreamNet, EveryReceiveMethodDeliversIntactFrames)
{
    // Jumbo 9000-byte packets are tried only when the bench says its links carry them; otherwise
    // only 1500.
    const char* mtuText = std::getenv("ZV_NETBENCH_MTU");
    std::vector<uint32_t> sizes{1500};
    if (mtuText != nullptr && std::atoi(mtuText) >= 9000)
        sizes.push_back(9000);
    using gev::ReceiveMethod;
    for (uint32_t size : sizes) {
        for (ReceiveMethod method : {ReceiveMethod::Plain, ReceiveMethod::Batched, ReceiveMethod::Ring}) {
            SCOPED_TRACE(std::string(gev::receiveMethodName(method)) + ", packet size " + std::to_string(size));
            // The camera's stream packet size, written before the receiver starts.
            ASSERT_EQ(writeReg(bs::Scps0, size), 0u);
            // The limit is set back to Ring right after the stop, before any assertion can return
            // early and leave it lowered for later tests.
            gev::setReceiveMethodLimit(method);
            LogLines::clear();
            start(true);
            const auto frames = grab(10);
            stop();
            gev::setReceiveMethodLimit(ReceiveMethod::Ring);
            EXPECT_EQ(LogLines::count(1, std::string("[I] Stream receive method: ") + gev::receiveMethodName(method)),
                      1);
            // Exactly one method line per start, whichever method it names.
            EXPECT_EQ(LogLines::count(1, "[I] Stream receive method: "), 1);
            ASSERT_EQ(frames.size(), 10u);
            for (size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(frames[i].status, 0u);
                EXPECT_TRUE(intact(frames[i])) << "block " << frames[i].info.block_id;
                if (i > 0) {
                    EXPECT_EQ(frames[i].info.block_id, frames[i - 1].info.block_id + 1);
                }
            }
        }
    }
    // Later tests expect standard 1500-byte packets again.
    ASSERT_EQ(writeReg(bs::Scps0, 1500), 0u);
}

// Switches one capability of this process's effective set; false when that is not possible.
bool setEffectiveCapability(int capability, bool on)
{
    // Version 3 capability structures hold two 32-bit words; pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // Capability n is bit n % 32 of word n / 32: CAP_NET_ADMIN, number 12, is bit 12 of word 0.
    const uint32_t bit = 1u << (capability % 32);
    if (on)
        data[capability / 32].effective |= bit;
    else
        data[capability / 32].effective &= ~bit;
    // Only the effective set changes and the permitted set is kept, so the capability can be
    // switched on again.
    return syscall(SYS_capset, &header, data) == 0;
}

// Without the right to pass net.core.rmem_max the kernel grants less than the stream socket asks for: one warning
// names the setting, however often acquisition starts.
TEST_F(StreamNet, ReceiveBufferCutByTheSystemLimitIsNamedOnce)
{
    FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "r");
    // An unreadable or unparsable file leaves 0, which skips the test.
    long limit = 0;
    if (f != nullptr) {
        if (std::fscanf(f, "%ld", &limit) != 1)
            limit = 0;
        std::fclose(f);
    }
    // Inside a user namespace the first start of the process already met the limit (and warned).
    if (std::getenv("ZV_NETBENCH_INSIDE_USERNS") != nullptr)
        GTEST_SKIP() << "rootless bench";
    // 16 << 20 is 16777216 bytes, the size the expected warning names; a limit at or above it lets
    // the kernel grant the buffer in full.
    if (limit == 0 || limit >= (16 << 20))
        GTEST_SKIP() << "net.core.rmem_max is " << limit << ": the stream buffer is granted in full";
    if (!setEffectiveCapability(CAP_NET_ADMIN, false))
        GTEST_SKIP() << "cannot drop CAP_NET_ADMIN";
    LogLines::clear();
    // Two starts on the same session: the warning must appear once across both.
    for (int round = 0; round < 2; ++round) {
        start(true);
        EXPECT_EQ(grab(2).size(), 2u);
        stop();
    }
    // CAP_NET_ADMIN is switched back on once both rounds have run.
    EXPECT_TRUE(setEffectiveCapability(CAP_NET_ADMIN, true));
    EXPECT_EQ(LogLines::count(1, "net.core.rmem_max"), 1);
    EXPECT_EQ(LogLines::count(1, "[W] Stream channel receive buffer: asked for 16777216 bytes, the kernel granted"), 1);
}

TEST_F(StreamNet, RandomLossWithResendLeavesEveryFrameComplete)
{
    slowForResend();
    // Resend is switched on and read back before any loss is injected.
    ASSERT_EQ(GEVSetPacketResend(1, 1), 0u);
    uint8_t on = 0;
    ASSERT_EQ(GEVGetPacketResend(1, &on), 0u);
    EXPECT_EQ(on, 1);
    // The simulator drops each stream packet with probability 0.05.
    sim("fault loss 0.05");
    // Requests as losses show (stream time-out 200 ms), and in bursts after each trailer (65535).
    for (uint32_t scTimeout : {200u, 65535u}) {
        SCOPED_TRACE(scTimeout);
        CHANNEL_PARAMETER param{};
        // The current parameters are read first so only the timeout and resend limit change.
        ASSERT_EQ(GEVGetChannelParameter(1, &param), 0u);
        param.sc_timeout = scTimeout;
        param.sc_packet_resend = 100;
        ASSERT_EQ(GEVSetChannelParameter(1, param), 0u);
        start(true);
        const auto frames = grab(30);
        ASSERT_EQ(frames.size(), 30u);
        uint32_t resent = 0;
        for (const Frame& f : frames) {
            EXPECT_EQ(f.status, 0u) << "block " << f.info.block_id << " missing " << f.info.missing_packets;
            EXPECT_TRUE(intact(f)) << "block " << f.info.block_id;
            // Resent packets received never exceed those requested, and no block id may be
            // skipped.
            EXPECT_LE(f.info.resent_received, f.info.resend_count);
            EXPECT_EQ(f.info.missing_frames, 0u);
            resent += f.info.resent_received;
        }
        EXPECT_GT(resent, 0u) << "5 % loss over 30 frames must have needed resends";
        stop();
    }
}

TEST_F(StreamNet, BurstLossWithResendLeavesEveryFrameComplete)
{
    slowForResend();
    ASSERT_EQ(GEVSetPacketResend(1, 1), 0u);
    // Burst loss is tested with 16-bit block ids, the form the random-loss test does not use.
    sim("fault burst 3:40");
    start(false);
    const auto frames = grab(20);
    ASSERT_EQ(frames.size(), 20u);
    for (const Frame& f : frames) {
        EXPECT_EQ(f.status, 0u) << "block " << f.info.block_id;
        EXPECT_TRUE(intact(f));
    }
}

TEST_F(StreamNet, LossWithoutResendDeliversFlaggedFrames)
{
    // With resend off, lost packets stay lost and no resend is ever requested.
    ASSERT_EQ(GEVSetPacketResend(1, 0), 0u);
    sim("fault loss 0.05");
    start(true);
    const auto frames = grab(20);
    ASSERT_EQ(frames.size(), 20u);
    int flagged = 0;
    for (const Frame& f : frames) {
        // Frames with missing packets are still delivered, flagged GRAB_ERROR, and their pixels
        // are not checked; complete frames must be intact.
        if (f.info.missing_packets > 0) {
            ++flagged;
            EXPECT_EQ(f.status, GEV_LIB_STATUS(GEV_STATUS_GRAB_ERROR));
        } else {
            EXPECT_EQ(f.status, 0u);
            EXPECT_TRUE(intact(f));
        }
        EXPECT_EQ(f.info.resend_count, 0u);
    }
    EXPECT_GT(flagged, 0);
}

TEST_F(StreamNet, StopWithQueuedImagesAndStartAgain)
{
    start(true);
    ASSERT_EQ(grab(2).size(), 2u);
    // Images keep arriving while nobody takes them: the stop must not wait for the caller.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop();
    IMAGE_INFO info{};
    std::vector<uint8_t> pixels(kWidth * kHeight);
    // After the stop the buffers are gone: images that were queued are not handed out, and the
    // call reports BUFFERS_NOT_INIT.
    EXPECT_EQ(GEVGetImageBuffer(1, &info, pixels.data()), GEV_LIB_STATUS(GEV_STATUS_BUFFERS_NOT_INIT));
    // Acquisition restarts on the same stream channel without reopening it.
    start(true);
    const auto frames = grab(5);
    ASSERT_EQ(frames.size(), 5u);
    for (const Frame& f : frames)
        EXPECT_TRUE(intact(f));
    double fps = 0;
    // The frame rate is measured over the restarted acquisition and must be positive.
    EXPECT_EQ(GEVGetImageFPS(1, &fps), 0u);
    EXPECT_GT(fps, 0.0);
}

} // namespace

// The third-party fake camera of aravis-tools: its geometry comes from its own description (read through
// GEVAcquisitionStart), its acquisition is started through that description. It has no packet resend; the bench
// group sets its loss ratio through ZV_TEST_ARAVIS_LOST (packets per thousand).
namespace {

// Register space of the camera: single registers through READREG/WRITEREG (what the fake camera answers), longer
// areas through READMEM.
class CameraPort : public ZvGenICam::PortInterface {
public:
    // A single register is read with READREG and laid out most significant byte first in the
    // caller's buffer.
    void read(void* buffer, int64_t address, int64_t length) override
    {
        if (length == 4) {
            uint32_t v = 0;
            if (GEVReadRegister(5, static_cast<uint32_t>(address), 1, &v) != 0)
                throw std::runtime_error("read failed");
            const uint8_t bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
            std::memcpy(buffer, bytes, 4);
            return;
        }
        // Longer reads are rounded up to whole 32-bit words: a length of 6 reads 8 bytes and
        // copies 6 back.
        std::vector<uint8_t> words((static_cast<size_t>(length) + 3) & ~size_t{3});
        if (GEVReadMemory(5, static_cast<uint32_t>(address), static_cast<uint32_t>(words.size()), words.data()) != 0)
            throw std::runtime_error("read failed");
        std::memcpy(buffer, words.data(), static_cast<size_t>(length));
    }
    void write(const void* buffer, int64_t address, int64_t length) override
    {
        // Only single registers are written; any other length throws.
        if (length != 4)
            throw std::runtime_error("only registers are written here");
        const auto* b = static_cast<const uint8_t*>(buffer);
        // The four bytes are joined most significant first, the same order read produces.
        const uint32_t v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        if (GEVWriteRegister(5, static_cast<uint32_t>(address), 1, &v) != 0)
            throw std::runtime_error("write failed");
    }
};

TEST(AravisStream, FramesArriveCompleteOrFlaggedNeverHang)
{
    const Bench b = bench();
    // An aravis address of zero means the bench runs without the fake camera.
    ASSERT_NE(b.aravis, 0u) << "runs inside scripts/netbench.sh --aravis";
    const char* lostText = std::getenv("ZV_TEST_ARAVIS_LOST");
    // Packets lost per thousand; unset means 0, so no frame may be flagged.
    const int lost = lostText != nullptr ? std::atoi(lostText) : 0;
    LogLines::clear();
    CONNECTION con = connection(b.aravis, b.adapters[0], b.mask);
    // Camera number 5, the number CameraPort uses for every access.
    ASSERT_EQ(GEVInit(5, &con, LogLines::logCallback, 0, GEV_CONTROL_CONTROL), 0u);
    ASSERT_EQ(GEVOpenStreamChannel(5, 0, 0, 0), 0u);
    uint32_t size = 0;
    ASSERT_EQ(GEVGetXmlSizeEx(5, &size), 0u);
    // Four spare bytes follow the description; only size bytes are parsed.
    std::vector<uint8_t> text(size + 4);
    ASSERT_EQ(GEVGetXmlFile(5, text.data()), 0u);
    auto map = ZvGenICam::NodeMap::fromText(std::string_view(reinterpret_cast<const char*>(text.data()), size));
    CameraPort port;
    ASSERT_TRUE(map && map->connect(&port));
    // The description's payload size, read through the port, sizes the pixel buffer.
    const uint32_t payload = static_cast<uint32_t>(map->node("PayloadSize")->getIntValue());
    // The receiver starts before the description's AcquisitionStart command runs on the camera, so
    // it is ready for the first packet.
    ASSERT_EQ(GEVAcquisitionStart(5, 0), 0u);
    map->node("AcquisitionStart")->execute();

    std::vector<uint8_t> pixels(payload);
    int complete = 0, flagged = 0;
    uint64_t lastBlock = 0;
    // At most 100 calls for 15 frames; time-outs use up tries, so a silent camera ends the loop
    // instead of hanging.
    for (int tries = 0; complete + flagged < 15 && tries < 100; ++tries) {
        IMAGE_INFO info{};
        const uint32_t status = GEVGetImageBuffer(5, &info, pixels.data());
        if ((status & 0xFFFF) == GEV_STATUS_TIMEOUT)
            continue;
        if (info.missing_packets == 0) {
            EXPECT_EQ(status, 0u);
            EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), [](uint8_t v) { return v != 0; }));
            ++complete;
        } else {
            EXPECT_EQ(status, GEV_LIB_STATUS(GEV_STATUS_GRAB_ERROR));
            ++flagged;
        }
        // Block ids must rise with every frame, flagged ones included, starting above 0.
        EXPECT_GT(info.block_id, lastBlock);
        lastBlock = info.block_id;
    }
    map->node("AcquisitionStop")->execute();
    EXPECT_EQ(GEVAcquisitionStop(5), 0u);
    EXPECT_EQ(complete + flagged, 15);
    // With no loss every frame is complete; with a loss ratio at least one of the 15 must be
    // flagged.
    if (lost == 0)
        EXPECT_EQ(flagged, 0);
    else
        EXPECT_GT(flagged, 0) << "a loss ratio of " << lost << " per thousand must show";
    // The stream channel is closed before the session, the same order the fixture uses.
    EXPECT_EQ(GEVCloseStreamChannel(5), 0u);
    EXPECT_EQ(GEVClose(5), 0u);
}

} // namespace
