// The stream receiver's packet processor fed in-process with 1464-byte payload packets (a 1500-byte SCPS0 on a
// GigE Vision 1.x camera), next to a plain memcpy of the same bytes into the same kind of image buffer in the same
// run. Targets: at least 2 million packets per second on one core, and at least 40 % of the memcpy bandwidth.
//   build/Bench/GevLib/gev_stream_bench
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamProcess.h"
#include "DeviceInstance/GigeDevice/Wire/ByteOrder.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 1024;
constexpr uint32_t kPayload = kWidth * kHeight;
constexpr uint16_t kPacketPayload = 1464;
constexpr uint32_t kMono8 = 0x01080001;

struct Frame {
    std::vector<std::vector<uint8_t>> packets;  // leader, payload packets, trailer
    uint32_t payloadPackets = 0;
};

Frame makeFrame(uint16_t block)
{
    using namespace zv::gige;
    Frame f;
    auto header = [&](uint8_t format, uint32_t id) {
        std::vector<uint8_t> p(8, 0);
        putU16(&p[2], block);
        p[4] = format;
        putU24(&p[5], id);
        return p;
    };
    auto leader = header(1, 0);
    leader.resize(8 + 36, 0);
    putU16(&leader[8 + 2], 1);
    putU32(&leader[8 + 12], kMono8);
    putU32(&leader[8 + 16], kWidth);
    putU32(&leader[8 + 20], kHeight);
    f.packets.push_back(leader);
    f.payloadPackets = (kPayload + kPacketPayload - 1) / kPacketPayload;
    for (uint32_t id = 1; id <= f.payloadPackets; ++id) {
        auto p = header(3, id);
        const uint32_t size = std::min<uint32_t>(kPacketPayload, kPayload - (id - 1) * kPacketPayload);
        p.resize(8 + size, static_cast<uint8_t>(id));
        f.packets.push_back(std::move(p));
    }
    auto trailer = header(2, f.payloadPackets + 1);
    trailer.resize(8 + 8, 0);
    putU16(&trailer[8 + 2], 1);
    putU32(&trailer[8 + 4], kHeight);
    f.packets.push_back(trailer);
    return f;
}

void BM_PacketProcessor(benchmark::State& state)
{
    static GRAB_STATE grab;
    static IMAGE_QUEUE queue;
    static RESEND_STATE resend;
    gev::GrabSetup setup(grab, queue, resend);
    if (!setup.allocate(kPayload, kPacketPayload, 4, kWidth, kHeight, kMono8)) {
        state.SkipWithError("allocation failed");
        return;
    }
    grab.resend_mode = RESEND_ON;  // loss detection runs on every packet, as with resend switched on
    grab.send_resend = [](GRAB_STATE*, uint64_t, uint32_t, uint32_t) -> uint32_t { return 0; };
    // Several frames with their own block ids, so that every frame takes the real path through the slots.
    std::vector<Frame> frames;
    for (uint16_t b = 1; b <= 8; ++b)
        frames.push_back(makeFrame(b));
    uint64_t packets = 0, bytes = 0, complete = 0;
    size_t next = 0;
    for (auto _ : state) {
        const Frame& f = frames[next];
        next = (next + 1) % frames.size();
        for (const auto& p : f.packets)
            gev_process(&grab, p.data(), static_cast<uint32_t>(p.size()));
        while (IMAGE_BUFFER* b = setup.popDelivered()) {
            complete += b->missing_packets == 0 ? 1 : 0;
            setup.recycle(b);
        }
        packets += f.payloadPackets;
        bytes += kPayload;
    }
    state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
    state.counters["complete_frames"] = static_cast<double>(complete);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PacketProcessor)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MemcpySameBytes(benchmark::State& state)
{
    const Frame f = makeFrame(1);
    std::vector<std::vector<uint8_t>> images(4, std::vector<uint8_t>(kPayload));
    uint64_t packets = 0, bytes = 0;
    size_t next = 0;
    for (auto _ : state) {
        uint8_t* image = images[next].data();
        next = (next + 1) % images.size();
        for (uint32_t id = 1; id <= f.payloadPackets; ++id) {
            const auto& p = f.packets[id];
            std::memcpy(image + (id - 1) * kPacketPayload, p.data() + 8, p.size() - 8);
        }
        benchmark::DoNotOptimize(image);
        benchmark::ClobberMemory();
        packets += f.payloadPackets;
        bytes += kPayload;
    }
    state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
