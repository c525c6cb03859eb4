// The queued register-frame protocol against a camera that answers every frame on the byte channel.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "DeviceInstance/Usb3Device/Protocol/ZvUsb3Protocol.h"
#include "DeviceInstance/Usb3Device/Wire/RegisterFrame.h"

namespace {

namespace rf = zv::usb3::regframe;
using Bytes = std::vector<uint8_t>;

// Registers of 4 bytes; a write is answered with the written bytes, a read with the stored ones (reply opcode with a
// status byte). Frames sent to the camera are kept for inspection.
class FrameCamera {
public:
    void attach(ZvUsb3Protocol& p)
    {
        p.registerCallBack(
            [this](void* buf, int* len) {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cond.wait_for(lock, std::chrono::milliseconds(20), [this] { return !m_out.empty(); });
                if (m_out.empty())
                    return false;
                const size_t n = std::min(m_out.size(), static_cast<size_t>(*len));
                for (size_t i = 0; i < n; ++i) {
                    static_cast<uint8_t*>(buf)[i] = m_out.front();
                    m_out.pop_front();
                }
                *len = static_cast<int>(n);
                return true;
            },
            [this](void* buf, int len) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_wire.emplace_back(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
                m_rx.feed(static_cast<uint8_t*>(buf), static_cast<size_t>(len), [this](auto e, const rf::Receiver& r) {
                    if (e != rf::Receiver::Event::Frame)
                        return;
                    const rf::Frame& f = r.frame();
                    Bytes value;
                    if (rf::commandType(f.opcode) == 0)
                        value = m_regs[f.address] = Bytes(f.data, f.data + f.dataLength);
                    else
                        value = m_regs[f.address];
                    if (silent)
                        return;
                    uint8_t frame[rf::FrameBufferSize];
                    const size_t n = rf::pack(rf::OpReply, f.address, value.data(), value.size(), frame,
                                              sizeof frame, 0);
                    m_out.insert(m_out.end(), frame, frame + n);
                });
                m_cond.notify_all();
                return true;
            });
    }
    std::vector<Bytes> wire()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_wire;
    }
    bool silent = false;

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<uint8_t> m_out;
    std::vector<Bytes> m_wire;
    std::map<uint32_t, Bytes> m_regs;
    rf::Receiver m_rx;
};

TEST(FramedProtocol, WriteThenReadRoundTripThroughTheTasks)
{
    FrameCamera camera; // outlives the protocol, whose tasks call into it until they are joined
    ZvUsb3Protocol p;
    camera.attach(p);
    ASSERT_TRUE(p.start());
    uint8_t value[4] = {0x7E, 0x7D, 0x01, 0x02}; // bytes that need stuffing
    ASSERT_TRUE(p.write(0x1234, value, 4, 2000));
    uint8_t back[4] = {};
    ASSERT_TRUE(p.read(0x1234, back, 4, 2000));
    EXPECT_EQ(Bytes(back, back + 4), Bytes(value, value + 4));
    p.stop();
    const auto wire = camera.wire();
    ASSERT_EQ(wire.size(), 2u);
    // The read: opcode 0x43, no data, CRC; as in the register frame examples, 43 00 00 00 12 34 8E.
    EXPECT_EQ(wire[1], (Bytes{0x7E, 0x43, 0x00, 0x00, 0x00, 0x12, 0x34, 0x8E}));
    EXPECT_EQ(wire[0][1], 0x03);
}

TEST(FramedProtocol, OversizedRequestIsDiscardedAndTheCallerTimesOut)
{
    FrameCamera camera; // outlives the protocol, whose tasks call into it until they are joined
    ZvUsb3Protocol p;
    camera.attach(p);
    p.start();
    std::vector<uint8_t> big(300, 0xAB);
    EXPECT_FALSE(p.write(0x10, big.data(), static_cast<long>(big.size()), 200));
    EXPECT_TRUE(camera.wire().empty());
}

TEST(FramedProtocol, SilentCameraTimesOut)
{
    FrameCamera camera; // outlives the protocol, whose tasks call into it until they are joined
    ZvUsb3Protocol p;
    camera.silent = true;
    camera.attach(p);
    p.start();
    uint32_t v = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(p.read(0x20, &v, 4, 150));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
}

TEST(FramedProtocol, QueueRefusesMoreThanTwentyWaitingRequests)
{
    ZvUsb3Protocol p; // not started: nothing drains the queue
    tagDATAPACK request;
    int accepted = 0;
    for (int i = 0; i < 30; ++i)
        accepted += p.sendData(request) ? 1 : 0;
    EXPECT_EQ(accepted, 21);
}

TEST(FramedProtocol, PackWithoutCrcAndWithStatusByte)
{
    tagDATAPACK request;
    request.address = 0x01020304;
    request.commandType = 3;
    request.status = 0x5A;
    request.crcFlag = 0;
    request.data = {0xEE};
    uint8_t out[ZvUsb3Protocol::kFrameBuffer];
    const size_t n = ZvUsb3Protocol::handPack(request, out, sizeof out);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x7E, 0x62, 0x01, 0x01, 0x02, 0x03, 0x04, 0x5A, 0xEE}));
    EXPECT_EQ(request.length, static_cast<int64_t>(n));
}

} // namespace
