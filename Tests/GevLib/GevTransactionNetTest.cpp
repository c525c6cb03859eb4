// Register and memory transactions against the simulator in the bench: values, concatenation, retries after
// silence, time-outs, pending acknowledges, foreign acknowledge ids, memory chunks and progress.
#include "GevBench.h"

#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevXmlUrl.h"
#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>

using namespace gevtest;
namespace bs = zv::gige::bootstrap;

namespace {

// Camera slot opened in SetUp and closed in TearDown of every test in the file.
constexpr uint8_t kCam = 1;

class Transactions : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bench = bench();
        ASSERT_FALSE(m_bench.cameras.empty()) << "runs inside scripts/netbench.sh";
        LogLines::clear();
        const CONNECTION con = connection(m_bench.cameras[0], m_bench.adapters[0], m_bench.mask);
        ASSERT_EQ(GEVInit(kCam, &con, LogLines::logCallback, 0, GEV_CONTROL_EXCLUSIVE), 0u);
        // Only the test's own requests on the wire: no heartbeat reads between them.
        ASSERT_EQ(GEVDisableHeartbeat(kCam), 0u);
        ASSERT_EQ(GEVSetDetailedLog(kCam, GEV_LOG_INFO | GEV_LOG_WARNING | GEV_LOG_ERROR | GEV_LOG_VERBOSE), 0u);
    }

    void TearDown() override
    {
        // Each simulator fault is put back to its neutral value, so a fault set by one test does
        // not carry into the next. sim fails the test if the simulator answers anything other than
        // "ok".
        for (const char* f : {"mute 0", "foreign-ack 0", "pending-ms 0", "pending-on none", "ack-delay 0"})
            sim(std::string("fault ") + f);
        EXPECT_EQ(GEVClose(kCam), 0u);
    }

    void sim(const std::string& command) { EXPECT_EQ(simCommand(m_bench.control[0], "0 " + command), "ok") << command; }

    int sentLines(uint32_t address)
    {
        char text[64];
        // Formats the address as eight upper-case hex digits, matching the log text. For example,
        // 0x938 gives "ReadRegister[0x00000938] command sent". Each send and each resend logs one
        // such line.
        snprintf(text, sizeof text, "ReadRegister[0x%08X] command sent", address);
        return LogLines::count(kCam, text);
    }

    // Address and length of the description in device memory, from the first URL.
    gev::XmlUrl descriptionUrl()
    {
        // The buffer starts zeroed, and the parse is bounded by its size, so a URL without a NUL
        // stays in range.
        char url[512] = {};
        EXPECT_EQ(GEVReadMemory(kCam, bs::FirstUrl, sizeof url, url), 0u);
        return gev::parseXmlUrl(url, sizeof url);
    }

    Bench m_bench;
};

TEST_F(Transactions, RegistersAndConcatenation)
{
    uint32_t version = 0;
    ASSERT_EQ(GEVReadRegister(kCam, bs::Version, 1, &version), 0u);
    EXPECT_EQ(version, 0x00020000u);

    // SCP0, SCPS0, SCPD0 are consecutive writable registers: one datagram each way.
    const uint32_t values[3] = {0x1234, 1400, 77};
    ASSERT_EQ(GEVWriteRegister(kCam, bs::Scp0, 3, values), 0u);
    uint32_t back[3] = {};
    ASSERT_EQ(GEVReadRegister(kCam, bs::Scp0, 3, back), 0u);
    EXPECT_EQ(back[0], values[0]);
    EXPECT_EQ(back[1], values[1]);
    EXPECT_EQ(back[2], values[2]);
    // Three registers moved with one logged send show that the request was concatenated.
    EXPECT_EQ(sentLines(bs::Scp0), 1);

    // The register trace: one line per register moved.
    ASSERT_EQ(GEVSetDetailedLog(kCam, GEV_LOG_INFO | GEV_LOG_REGISTER_TRACE), 0u);
    ASSERT_EQ(GEVReadRegister(kCam, bs::Scp0, 3, back), 0u);
    EXPECT_EQ(LogLines::count(kCam, "[I] Read Register: Address 0x00000D00, Data: 0x00001234"), 1);
    // 0xD08 is the third register from 0xD00, and 0x4D is the 77 written above.
    EXPECT_EQ(LogLines::count(kCam, "[I] Read Register: Address 0x00000D08, Data: 0x0000004D"), 1);

    // A device status passes through zero-extended.
    const uint32_t one = 1;
    // The low 16 bits carry the device's own status for a write to a read-only register.
    EXPECT_EQ(GEVWriteRegister(kCam, bs::Version, 1, &one) & 0xFFFF, static_cast<uint32_t>(GEV_STATUS_WRITE_PROTECT));
}

TEST_F(Transactions, ManyRegistersAreSplitAndMatchMemory)
{
    const gev::XmlUrl url = descriptionUrl();
    ASSERT_TRUE(url.fieldsValid);
    ASSERT_GE(url.length, 600u);
    // 150 registers cover the same 600 bytes as the memory read below.
    std::vector<uint32_t> regs(150);
    ASSERT_EQ(GEVReadRegister(kCam, url.address, 150, regs.data()), 0u);
    std::vector<uint8_t> mem(600);
    ASSERT_EQ(GEVReadMemory(kCam, url.address, 600, mem.data()), 0u);
    for (size_t i = 0; i < regs.size(); ++i)
        ASSERT_EQ(regs[i], ntohl(reinterpret_cast<const uint32_t*>(mem.data())[i])) << i;
}

TEST_F(Transactions, SilenceIsBridgedByRetries)
{
    sim("fault mute 0.3");
    uint32_t version = 0;
    EXPECT_EQ(GEVReadRegister(kCam, bs::Version, 1, &version), 0u);
    EXPECT_EQ(version, 0x00020000u);
    // The read succeeds only after at least one resend bridged the muted span.
    EXPECT_GE(sentLines(bs::Version), 2);
}

TEST_F(Transactions, TimeOutAfterAsManySendsAsRetries)
{
    struct Case {
        uint8_t retries;
        int sends;
    } cases[] = {{2, 2}, {0, 1}};  // 0 retries still sends once
    // The mute outlasts every retry, so each read ends in a timeout.
    sim("fault mute 5");
    for (const auto& c : cases) {
        // Cleared per case, so the send count below belongs to this case alone.
        LogLines::clear();
        // With 2 retries the register is sent twice; with 0 retries it is still sent once.
        ASSERT_EQ(GEVSetReadWriteParameter(kCam, 100, c.retries), 0u);
        uint32_t value = 0;
        EXPECT_EQ(GEVReadRegister(kCam, bs::Version, 1, &value), GEV_LIB_STATUS(GEV_STATUS_TIMEOUT));
        EXPECT_EQ(sentLines(bs::Version), c.sends) << int(c.retries);
        EXPECT_EQ(LogLines::count(kCam, "[I] Read Register: No acknowledge header available"), 1);
        EXPECT_EQ(LogLines::count(kCam, "[E] ReadRegister[0x00000000] Status: C008"), 1);
    }
}

TEST_F(Transactions, PendingAcknowledgeWaitsWithoutResending)
{
    // The simulator answers reads of 0x0938 with a pending acknowledge of 1500 ms before the real
    // answer.
    sim("fault pending-ms 1500");
    sim("fault pending-on 0x0938");
    const auto start = std::chrono::steady_clock::now();
    uint32_t value = 0;
    ASSERT_EQ(GEVReadRegister(kCam, bs::HeartbeatTimeout, 1, &value), 0u);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GT(ms.count(), 500) << "the answer came after the pending acknowledge";
    // A single send shows that the pending acknowledge extended the wait instead of counting as
    // silence that triggers a resend.
    EXPECT_EQ(sentLines(bs::HeartbeatTimeout), 1);
    EXPECT_EQ(LogLines::count(kCam, "[I] ReadRegister[0x00000938]: Pending acknowledge. Wait 1500 msec"), 1);
}

TEST_F(Transactions, ForeignIdsAreSkipped)
{
    // The simulator also sends acknowledges carrying a request id other than the one asked for.
    sim("fault foreign-ack 1");
    for (int i = 0; i < 3; ++i) {
        uint32_t version = 0;
        ASSERT_EQ(GEVReadRegister(kCam, bs::Version, 1, &version), 0u);
        EXPECT_EQ(version, 0x00020000u);
    }
    EXPECT_EQ(sentLines(bs::Version), 3) << "a foreign id neither completes nor triggers a resend";
}

// The progress callback lambda captures nothing, so it records into this global.
std::vector<uint32_t> g_progress;

TEST_F(Transactions, MemoryChunksProgressAndUnalignedReads)
{
    const gev::XmlUrl url = descriptionUrl();
    ASSERT_GE(url.length, 1100u);
    g_progress.clear();
    ASSERT_EQ(GEVSetReadWriteMemoryCallback(kCam, [](uint8_t, uint32_t p) { g_progress.push_back(p); }), 0u);
    // The buffer is larger than the 1073 bytes read and pre-filled with 0xEE, so any byte written
    // past the requested size would show.
    std::vector<uint8_t> whole(1076 + 8, 0xEE);
    ASSERT_EQ(GEVReadMemory(kCam, url.address, 1073, whole.data()), 0u);
    // The read reports progress three times, with the values 0, 34 and 67.
    EXPECT_EQ(g_progress, (std::vector<uint32_t>{0, 34, 67}));
    EXPECT_EQ(whole[1073], 0xEE) << "nothing written past the caller's size";

    std::vector<uint8_t> part(5, 0);
    // Starts two bytes into a word and ends inside another; the bytes must match bytes 2 to 6 of
    // the whole read.
    ASSERT_EQ(GEVReadMemory(kCam, url.address + 2, 5, part.data()), 0u);
    EXPECT_EQ(0, std::memcmp(part.data(), whole.data() + 2, 5));

    const char name[] = "hello";
    ASSERT_EQ(GEVWriteMemory(kCam, bs::UserDefinedName, 5, name), 0u);
    // Pre-filled with 1s, so the zeros after "hello" come from the device, not from this buffer.
    char back[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(GEVReadMemory(kCam, bs::UserDefinedName, 8, back), 0u);
    EXPECT_EQ(std::string(back, 8), std::string("hello\0\0\0", 8));
    // Removes the callback so no later read pushes into g_progress.
    GEVSetReadWriteMemoryCallback(kCam, nullptr);
}

} // namespace
