// Camera file access: the packet sequence handed to the camera, reassembled and compared with the host file, the
// progress reports, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "DeviceInstance/Usb3Device/FileAccess/FileAccessBase.h"
#include "DeviceInstance/Usb3Device/FileAccess/ZvUsb3FileAccess.h"
#include "DeviceInstance/Usb3Device/Protocol/ZvUsb3UserProtocol.h"
#include "DeviceInstance/Usb3Device/Wire/FileTransfer.h"

namespace {

namespace fx = zv::usb3::filexfer;
using Bytes = std::vector<uint8_t>;

// Packets as the camera receives them; refuses the packet at position refuseAt.
struct PacketSink {
    // The payload of each accepted packet in order, with the register address it was written to.
    std::vector<Bytes> packets;
    std::vector<uint32_t> addresses;
    // -1 never equals a packet count, so by default no packet is refused.
    int refuseAt = -1;
    ZvUsb3FileAccess::PacketWriter writer()
    {
        // A refused packet is not recorded, so after a refusal at position n exactly n packets are
        // kept. The lambda holds this, so the sink must outlive the access object that uses it.
        return [this](uint32_t address, const void* data, uint32_t length, int timeoutMs) {
            EXPECT_EQ(timeoutMs, 5000);
            if (static_cast<int>(packets.size()) == refuseAt)
                return false;
            addresses.push_back(address);
            packets.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
            return true;
        };
    }
    // The file as the camera reassembles it from the data packets; checks numbering and types on the way.
    Bytes reassemble() const
    {
        Bytes file;
        // packets[0] is the start packet and the last one is the end packet; everything in between
        // is data. Each data packet has a type byte and a 4-byte number counted from 0, followed
        // by up to 230 payload bytes.
        for (size_t i = 1; i + 1 < packets.size(); ++i) {
            const Bytes& p = packets[i];
            EXPECT_EQ(fx::get32(p.data() + 1), i - 1);
            EXPECT_EQ(p[0], i + 2 == packets.size() ? fx::LastDataType : fx::DataType);
            file.insert(file.end(), p.begin() + fx::DataHeader, p.end());
        }
        return file;
    }
};

struct Progress {
    std::vector<ZV_FILE_ACCESS_PROGRESS> reports;
    static void cb(ZV_FILE_ACCESS_PROGRESS* p, void* user) { static_cast<Progress*>(user)->reports.push_back(*p); }
};

class FileAccess : public ::testing::Test {
protected:
    // Byte i is (i*7 + size) mod 256. A dropped, doubled or shifted chunk therefore changes the
    // reassembled file, and files of different sizes differ.
    std::string writeHostFile(size_t size)
    {
        Bytes content(size);
        for (size_t i = 0; i < size; ++i)
            content[i] = static_cast<uint8_t>(i * 7 + size);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                    static_cast<std::streamsize>(size));
        hostFile = content;
        return path;
    }
    void TearDown() override { std::remove(path.c_str()); }

    // The process id keeps parallel test runs in one working directory apart.
    std::string path = "file_access_test_" + std::to_string(::getpid()) + ".bin";
    Bytes hostFile;
    ZvUsb3UserProtocol protocol;
};

TEST_F(FileAccess, FilesOfEverySizeArriveWholeWithProgress)
{
    // Sizes are chosen around the 230-byte payload. An empty file sends no data packets, 230 fills
    // exactly one, 231 spills one byte into a second, and 1000 needs five.
    for (size_t size : {0u, 1u, 230u, 231u, 1000u}) {
        SCOPED_TRACE(size);
        writeHostFile(size);
        PacketSink sink;
        ZvUsb3FileAccess access(&protocol, sink.writer());
        Progress progress;
        access.registerProgressCb(&Progress::cb, &progress);
        ZV_FILE_ACCESS request{path.c_str(), "camera.bin"};
        ASSERT_EQ(access.send(&request), ZV_OK);

        const uint32_t count = fx::packetCount(static_cast<uint32_t>(size));
        // The data packets plus the start packet and the end packet.
        ASSERT_EQ(sink.packets.size(), count + 2u);
        for (uint32_t a : sink.addresses)
            EXPECT_EQ(a, 0x100Du);
        fx::StartInfo start;
        ASSERT_TRUE(fx::parseStart(sink.packets.front().data(), sink.packets.front().size(), &start));
        EXPECT_EQ(start.name, "camera.bin");
        EXPECT_EQ(start.packets, count);
        EXPECT_EQ(start.last, count - 1);
        EXPECT_EQ(start.fileLength, size);
        // The end packet is the single byte 0x04.
        EXPECT_EQ(sink.packets.back(), Bytes{0x04});
        EXPECT_EQ(sink.reassemble(), hostFile);

        // After the start packet, after each data packet, at the end: rising, never above the total, last = total.
        ASSERT_EQ(progress.reports.size(), count + 2u);
        int64_t previous = 0;
        for (const auto& r : progress.reports) {
            EXPECT_EQ(r.nTotal, static_cast<int64_t>(size));
            EXPECT_GE(r.nCompleted, previous);
            EXPECT_LE(r.nCompleted, r.nTotal);
            previous = r.nCompleted;
        }
        EXPECT_EQ(progress.reports.back().nCompleted, static_cast<int64_t>(size));
    }
}

TEST_F(FileAccess, ThousandBytesMakeFivePacketsAndTheStartPacketSaysSo)
{
    writeHostFile(1000);
    PacketSink sink;
    ZvUsb3FileAccess access(&protocol, sink.writer());
    ZV_FILE_ACCESS request{path.c_str(), "ABCDEFGHIJKLMNOPQRST"}; // 20 characters: cut to 16
    ASSERT_EQ(access.send(&request), ZV_OK);
    const Bytes& s = sink.packets.at(0);
    // 33 bytes: one type byte, the 16-byte name, then four 4-byte big-endian numbers.
    ASSERT_EQ(s.size(), 33u);
    EXPECT_EQ(Bytes(s.begin() + 1, s.begin() + 17), Bytes(request.pDevFileName, request.pDevFileName + 16));
    // The four numbers are a packet count of 5, a zero field, a last packet number of 4 and a file
    // length of 0x03E8 = 1000.
    EXPECT_EQ(Bytes(s.begin() + 17, s.end()),
              (Bytes{0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0x03, 0xE8}));
    // Four full packets of 5 header bytes plus 230 payload bytes carry 920 bytes. The last packet
    // carries the remaining 80 in 85 bytes and has type 0x03.
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(sink.packets[i].size(), 235u);
    EXPECT_EQ(sink.packets[5].size(), 85u);
    EXPECT_EQ(sink.packets[5][0], 0x03);
}

TEST_F(FileAccess, ShortNameIsPaddedWithZeros)
{
    uint8_t start[fx::StartLength];
    fx::packStart("ab", 0, start);
    EXPECT_EQ(start[1], 'a');
    EXPECT_EQ(start[2], 'b');
    for (int i = 3; i <= 16; ++i)
        EXPECT_EQ(start[i], 0);
    EXPECT_EQ(fx::get32(start + 25), 0xFFFFFFFFu); // empty file: last packet number -1
}

TEST_F(FileAccess, RefusedPacketStopsTheTransfer)
{
    writeHostFile(1000);
    for (int refuseAt : {0, 2, 6}) { // start, a data packet, the end packet
        SCOPED_TRACE(refuseAt);
        PacketSink sink;
        sink.refuseAt = refuseAt;
        ZvUsb3FileAccess access(&protocol, sink.writer());
        ZV_FILE_ACCESS request{path.c_str(), "cam.bin"};
        EXPECT_EQ(access.send(&request), ZV_E_UNKNOWN);
        // Packets before the refused one stay recorded, and nothing follows it. Refusing at 6, the
        // end packet of a 1000-byte file, keeps all 6 earlier packets.
        EXPECT_EQ(sink.packets.size(), static_cast<size_t>(refuseAt));
    }
}

TEST_F(FileAccess, RefusalsBeforeAnythingIsSent)
{
    writeHostFile(10);
    PacketSink sink;
    ZvUsb3FileAccess access(&protocol, sink.writer());
    // A missing host path, a missing camera name, and a host file that does not exist.
    const ZV_FILE_ACCESS missing[] = {{nullptr, "cam"}, {path.c_str(), nullptr}, {"/nonexistent/zv/file", "cam"}};
    for (const auto& request : missing)
        EXPECT_EQ(access.send(&request), ZV_E_UNKNOWN);
    // Without a protocol the request is refused even though the file is readable.
    ZvUsb3FileAccess noProtocol(nullptr, sink.writer());
    ZV_FILE_ACCESS request{path.c_str(), "cam"};
    EXPECT_EQ(noProtocol.send(&request), ZV_E_UNKNOWN);
    EXPECT_TRUE(sink.packets.empty());
}

TEST_F(FileAccess, GigeAndReadAnswerUnknown)
{
    writeHostFile(10);
    GigeFileAccess gige(nullptr);
    ZV_FILE_ACCESS request{path.c_str(), "cam"};
    EXPECT_EQ(gige.send(&request), ZV_E_UNKNOWN);
    // A read names a local file that must stay untouched (here: not created).
    const std::string target = path + ".read";
    ZV_FILE_ACCESS readRequest{target.c_str(), "cam"};
    PacketSink sink;
    ZvUsb3FileAccess usb(&protocol, sink.writer());
    EXPECT_EQ(usb.read(&readRequest), ZV_E_UNKNOWN);
    EXPECT_EQ(gige.read(&readRequest), ZV_E_UNKNOWN);
    // The read must not create the local target file.
    EXPECT_FALSE(std::ifstream(target).good());
    EXPECT_TRUE(sink.packets.empty());
}

TEST_F(FileAccess, NullCallbackStopsTheReports)
{
    writeHostFile(500);
    PacketSink sink;
    ZvUsb3FileAccess access(&protocol, sink.writer());
    Progress progress;
    access.registerProgressCb(&Progress::cb, &progress);
    // Registering a null callback replaces the earlier one, so no report reaches progress.
    access.registerProgressCb(nullptr, &progress);
    ZV_FILE_ACCESS request{path.c_str(), "cam"};
    ASSERT_EQ(access.send(&request), ZV_OK);
    EXPECT_TRUE(progress.reports.empty());
}

} // namespace
