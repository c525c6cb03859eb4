// The user protocol against a scripted byte channel: command bytes, reply parsing, retries and the time budget.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "DeviceInstance/Usb3Device/Protocol/ZvUsb3UserProtocol.h"
#include "DeviceInstance/Usb3Device/Wire/UserProtocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A camera at the other end of the channel: records every command and answers with what `answer` returns, handed
// out in chunks of at most `chunk` bytes per read call.
class ScriptedCamera {
public:
    std::function<Bytes(const Bytes& cmd)> answer = [](const Bytes&) { return Bytes{}; };
    size_t chunk = 64;

    void attach(ZvUsb3UserProtocol& p)
    {
        p.registerCallBack(
            [this](void* buf, int* len) {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_pending.empty())
                    return false;
                const size_t n = std::min({m_pending.size(), chunk, static_cast<size_t>(*len)});
                for (size_t i = 0; i < n; ++i) {
                    static_cast<uint8_t*>(buf)[i] = m_pending.front();
                    m_pending.pop_front();
                }
                *len = static_cast<int>(n);
                return true;
            },
            [this](void* buf, int len) {
                const Bytes cmd(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
                const Bytes reply = answer(cmd);
                std::lock_guard<std::mutex> lock(m_mutex);
                m_commands.push_back(cmd);
                m_pending.insert(m_pending.end(), reply.begin(), reply.end());
                return true;
            });
    }
    // Bytes the camera sends on its own (a late reply).
    void inject(const Bytes& bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
    }
    std::vector<Bytes> commands()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }

private:
    std::mutex m_mutex;
    std::deque<uint8_t> m_pending;
    std::vector<Bytes> m_commands;
};

class UserProtocol : public ::testing::Test {
protected:
    void SetUp() override { camera.attach(protocol); }
    ZvUsb3UserProtocol protocol;
    ScriptedCamera camera;
};

TEST_F(UserProtocol, ReadSendsAddressAndStoresValueInHostOrder)
{
    camera.answer = [](const Bytes&) { return Bytes{0x06, 0x12, 0x34, 0x56, 0x78}; };
    uint8_t value[4] = {};
    ASSERT_TRUE(protocol.read(0x603C, value, 4, 1000));
    EXPECT_EQ(camera.commands(), (std::vector<Bytes>{{0x52, 0x60, 0x3C}}));
    EXPECT_EQ(Bytes(value, value + 4), (Bytes{0x78, 0x56, 0x34, 0x12}));
    uint32_t v = 0;
    std::memcpy(&v, value, 4);
    EXPECT_EQ(v, 0x12345678u);
}

TEST_F(UserProtocol, WriteSendsValueMostSignificantFirstAndAcceptsAck)
{
    camera.answer = [](const Bytes&) { return Bytes{0x06}; };
    uint32_t one = 1;
    ASSERT_TRUE(protocol.write(0x0010, &one, 4, 1000));
    EXPECT_EQ(camera.commands(), (std::vector<Bytes>{{0x57, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01}}));
}

TEST_F(UserProtocol, OnlyTheLow16AddressBitsTravel)
{
    camera.answer = [](const Bytes&) { return Bytes{0x06, 0, 0, 0, 1}; };
    uint32_t v = 0;
    ASSERT_TRUE(protocol.read(0x12345, &v, 4, 1000));
    EXPECT_EQ(camera.commands().at(0), (Bytes{0x52, 0x23, 0x45}));
}

TEST_F(UserProtocol, ReplyArrivingByteByByteIsCollected)
{
    camera.chunk = 1;
    camera.answer = [](const Bytes&) { return Bytes{0x06, 0xAA, 0xBB, 0xCC, 0xDD}; };
    uint32_t v = 0;
    ASSERT_TRUE(protocol.read(0x1000, &v, 4, 1000));
    EXPECT_EQ(v, 0xAABBCCDDu);
    EXPECT_EQ(camera.commands().size(), 1u);
}

TEST_F(UserProtocol, RefusedWriteIsRepeatedFourTimesInAll)
{
    camera.chunk = 1; // the refusal's second byte comes in a call of its own
    camera.answer = [](const Bytes&) { return Bytes{0x15, 0x02}; };
    uint32_t v = 7;
    EXPECT_FALSE(protocol.write(0x0010, &v, 4, 5000));
    const auto cmds = camera.commands();
    ASSERT_EQ(cmds.size(), 4u);
    for (const auto& c : cmds)
        EXPECT_EQ(c, (Bytes{0x57, 0x00, 0x10, 0x00, 0x00, 0x00, 0x07}));
    EXPECT_EQ(protocol.currentCmd().replyLength, 2);
}

TEST_F(UserProtocol, ShortWriteFailsBeforeAnythingIsSent)
{
    uint16_t v = 1;
    EXPECT_FALSE(protocol.write(0x0010, &v, 2, 1000));
    EXPECT_TRUE(camera.commands().empty());
}

TEST_F(UserProtocol, ReadIntoFewerThanFourBytesFails)
{
    camera.answer = [](const Bytes&) { return Bytes{0x06, 1, 2, 3, 4}; };
    uint8_t small[2] = {};
    EXPECT_FALSE(protocol.read(0x10, small, 2, 1000));
    EXPECT_EQ(small[0], 0);
}

TEST_F(UserProtocol, ReadRefusedOrCutShortFails)
{
    const Bytes replies[] = {{0x15, 0x01}, {0x06, 0x01, 0x02}, {}};
    for (const Bytes& reply : replies) {
        ZvUsb3UserProtocol p;
        ScriptedCamera cam;
        cam.answer = [&](const Bytes&) { return reply; };
        cam.attach(p);
        uint32_t v = 0xFEEDu;
        EXPECT_FALSE(p.read(0x20, &v, 4, 150)) << reply.size();
        EXPECT_EQ(v, 0xFEEDu);
    }
}

TEST_F(UserProtocol, TimeBudgetStopsRetriesOfASilentCamera)
{
    // Each attempt at a silent camera waits out the ~101 ms reply window, more than the whole 10 ms budget.
    uint32_t v = 0;
    EXPECT_FALSE(protocol.read(0x603C, &v, 4, 10));
    EXPECT_EQ(camera.commands().size(), 1u);
    // A budget large enough for all of them gets exactly four.
    ZvUsb3UserProtocol p;
    ScriptedCamera cam;
    cam.attach(p);
    EXPECT_FALSE(p.read(0x603C, &v, 4, 60000));
    EXPECT_EQ(cam.commands().size(), 4u);
}

TEST_F(UserProtocol, CommandsFromSeveralThreadsDoNotInterleave)
{
    // The camera answers a read with its address as the value; any interleaving mixes the answers up.
    camera.answer = [](const Bytes& cmd) {
        const uint16_t a = zv::usb3::userproto::commandAddress(cmd.data());
        return Bytes{0x06, 0, 0, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
    };
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const uint32_t address = static_cast<uint32_t>(t * 1000 + i);
                uint32_t v = 0;
                if (!protocol.read(address, &v, 4, 1000) || v != address)
                    ++wrong;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(camera.commands().size(), 100u); // a retry on a starved machine adds commands, never wrong values
}

TEST_F(UserProtocol, LateReplyIsDroppedAndNeverAnswersTheNextCommand)
{
    // The camera answers a read with its address as the value, except the first command, whose reply comes late
    // (in time for the next command, or never).
    for (const bool arrives : {true, false}) {
        SCOPED_TRACE(arrives);
        ZvUsb3UserProtocol p;
        ScriptedCamera cam;
        std::atomic<int> commands{0};
        cam.answer = [&](const Bytes& cmd) {
            if (commands++ == 0)
                return Bytes{};
            const uint16_t a = zv::usb3::userproto::commandAddress(cmd.data());
            return Bytes{0x06, 0, 0, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
        };
        cam.attach(p);
        uint32_t v = 0;
        EXPECT_FALSE(p.read(0x11, &v, 4, 50));
        EXPECT_EQ(p.owedReplies(), 1u);
        if (arrives)
            cam.inject({0x06, 0, 0, 0, 0x11});
        for (const uint32_t address : {0x22u, 0x33u}) {
            ASSERT_TRUE(p.read(address, &v, 4, 1000));
            EXPECT_EQ(v, address);
        }
        EXPECT_EQ(p.owedReplies(), 0u);
    }
}

TEST(UserProtocolReply, AppendNeverGoesBeyondTheReplyBuffer)
{
    StuZvUsb3UserProtocolCmd cmd;
    cmd.command = ZvUsb3UserProtocolCmd_Read;
    int32_t expected = 500; // never reached: the buffer fills first
    const Bytes big(100, 0x06);
    EXPECT_FALSE(ZvUsb3UserProtocol::appendReply(cmd, &expected, big.data(), static_cast<int>(big.size())));
    EXPECT_EQ(cmd.replyLength, 64);
    EXPECT_FALSE(ZvUsb3UserProtocol::appendReply(cmd, &expected, big.data(), 10));
    EXPECT_EQ(cmd.replyLength, 64);
}

} // namespace
