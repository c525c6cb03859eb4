// The pure parts of the host library: acknowledge matching, status names, message and discovery parsing, the
// description URL, file names and zip bounds.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevAck.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevCamera.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevDiscoveryRecord.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevMessage.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStatusNames.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevXmlUrl.h"

#include "DeviceInstance/GigeDevice/Wire/Discovery.h"
#include "DeviceInstance/GigeDevice/Wire/Gvcp.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zip.h>

using namespace zv::gige;

namespace {

// Builds an acknowledge from an 8-byte header and a payload. The header's length is set separately
// from the payload, so a test can build headers that claim more or less than they carry.
std::vector<uint8_t> ack(uint16_t status, uint16_t code, uint16_t length, uint16_t id, std::vector<uint8_t> payload)
{
    std::vector<uint8_t> d(8 + payload.size());
    packAckHeader(d, {status, code, length, id});
    for (size_t i = 0; i < payload.size(); ++i)
        d[8 + i] = payload[i];
    return d;
}

TEST(GevAckMatch, ClassifiesAcknowledges)
{
    // Every case is matched against request id 7 and an expected ReadRegAck.
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        gev::AckKind kind;
        uint16_t status;
        uint16_t pendingMs;
    } cases[] = {
        {"expected", ack(0, gvcp::ReadRegAck, 4, 7, {0, 0, 0, 1}), gev::AckKind::Complete, 0, 0},
        {"foreign id", ack(0, gvcp::ReadRegAck, 4, 8, {0, 0, 0, 1}), gev::AckKind::Ignored, 0, 0},
        {"too short", {0, 0, 0, 0x81, 0, 0}, gev::AckKind::Ignored, 0, 0},
        {"device status", ack(0x8003, gvcp::ReadRegAck, 0, 7, {}), gev::AckKind::Failed, 0x8003, 0},
        {"pending", ack(0, gvcp::PendingAck, 4, 7, {0, 0, 0x05, 0xDC}), gev::AckKind::Pending, 0, 1500},
        {"pending without payload", ack(0, gvcp::PendingAck, 4, 7, {}), gev::AckKind::Pending, 0, 0},
        {"other code", ack(0, gvcp::WriteRegAck, 4, 7, {0, 0, 0, 1}), gev::AckKind::WrongCode, 0, 0},
    };
    for (const auto& c : cases) {
        const auto m = gev::matchAck(c.datagram.data(), c.datagram.size(), 7, gvcp::ReadRegAck);
        EXPECT_EQ(m.kind, c.kind) << c.what;
        EXPECT_EQ(m.status, c.status) << c.what;
        EXPECT_EQ(m.pendingMs, c.pendingMs) << c.what;
    }
}

TEST(GevAckMatch, ReadRegValuesAreBoundedByLengthReceivedBytesAndCount)
{
    // Length 6: two values, the second one partial (its missing bytes read 0).
    auto d = ack(0, gvcp::ReadRegAck, 6, 1, {0x11, 0x22, 0x33, 0x44, 0xAB, 0xCD});
    auto m = gev::matchAck(d.data(), d.size(), 1, gvcp::ReadRegAck);
    uint32_t values[4] = {9, 9, 9, 9};
    EXPECT_EQ(gev::readRegAckValues(m, values, 4), 2u);
    EXPECT_EQ(values[0], 0x11223344u);
    EXPECT_EQ(values[1], 0xABCD0000u);
    EXPECT_EQ(values[2], 9u);
    // A header that claims more than arrived is cut to what arrived.
    d = ack(0, gvcp::ReadRegAck, 400, 1, {0, 0, 0, 5});
    m = gev::matchAck(d.data(), d.size(), 1, gvcp::ReadRegAck);
    // Header length 400 with 4 bytes received leaves a payload of 4 bytes, so one value.
    EXPECT_EQ(m.payloadSize, 4u);
    EXPECT_EQ(gev::readRegAckValues(m, values, 4), 1u);
    // Never more than asked for.
    d = ack(0, gvcp::ReadRegAck, 12, 1, std::vector<uint8_t>(12, 1));
    m = gev::matchAck(d.data(), d.size(), 1, gvcp::ReadRegAck);
    // Twelve bytes would give three values, but the count of 1 caps the result.
    EXPECT_EQ(gev::readRegAckValues(m, values, 1), 1u);
}

TEST(GevCore, RequestIdsWrapFrom65535To1)
{
    CAMERA_PARAM cam{};
    cam.req_id = 65534;
    // The call returns the stored id and then advances it. After 65535 it goes to 1, so 0 is never
    // used.
    EXPECT_EQ(gev::nextRequestId(cam), 65534);
    EXPECT_EQ(gev::nextRequestId(cam), 65535);
    EXPECT_EQ(gev::nextRequestId(cam), 1);
    cam.req_id = 0;  // a cleared record starts at 1
    EXPECT_EQ(gev::nextRequestId(cam), 1);
}

TEST(GevCore, StatusNames)
{
    // Library statuses carry the 0xFFFF8000 and 0xFFFFC000 ranges, while a bare device code such
    // as 0x8006 is named as well. Names are compared exactly as the table spells them.
    const std::pair<uint32_t, const char*> cases[] = {
        {0xFFFF8001, "STATUS_NOT_IMPLEMENTED"}, {0x00008006, "STATUS_ACCESS_DENIED"},
        {0xFFFF8012, "STATUS_PACKET_REMOVED_FROM_MEMORY"}, {0xFFFF8FFF, "STATUS_ERROR"},
        {0xFFFFC001, "STATUS_CAMERA_NOT_INIT"}, {0xFFFFC01C, "STATUS_CLINK_REVEICE_BUFFER_NO_DATA"},
        {0xFFFFC031, "UNKNOWN"}, {0xFFFFC032, "GET_MANIFEST_TABLE_ERROR"}, {0xFFFFC034, "BUFFERS_NOT_INI"},
        {0xFFFFC006, "UNKNOWN"}, {0, "UNKNOWN"}, {0x8013, "UNKNOWN"},
    };
    for (const auto& [status, name] : cases)
        EXPECT_STREQ(gev::statusName(status), name) << std::hex << status;
}

TEST(GevCore, LogSinkTrimsAndFiltersByMask)
{
    // static because the callback lambda captures nothing.
    static std::vector<std::pair<std::string, uint32_t>> lines;
    lines.clear();
    // row(50) gives the camera record that set_error_string looks up by number.
    CAMERA_PARAM& cam = gev::row(50);
    cam.log_cb = [](uint8_t camNr, const char* text, uint32_t level) {
        EXPECT_EQ(camNr, 50);
        lines.emplace_back(text, level);
    };
    cam.log_mask = GEV_LOG_INFO | GEV_LOG_ERROR;
    // The trailing space and newline are trimmed from the delivered text.
    set_error_string(50, GEV_LOG_INFO, "[I] value %d \n", 5);
    set_error_string(50, GEV_LOG_WARNING, "[W] not wanted\n");
    // A line for camera 0 is not delivered to camera 50's callback.
    set_error_string(0, GEV_LOG_INFO, "[I] no camera\n");
    set_error_string(50, GEV_LOG_ERROR, "[E] %s\n", std::string(2000, 'x').c_str());
    // The record is reset so the callback and mask set here do not stay on row 50 after the test.
    cam = CAMERA_PARAM{};
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, "[I] value 5");
    EXPECT_EQ(lines[0].second, GEV_LOG_INFO);
    // A 2000-character message reaches the callback as 1023 characters.
    EXPECT_EQ(lines[1].first.size(), 1023u);
}

std::vector<uint8_t> eventDatagram(uint16_t command, uint8_t flags, uint16_t length, size_t extra)
{
    // extra adds bytes past the header's declared length. The event id 0x9001 is put at payload
    // offset 2 and stream channel 3 at offset 4. Bytes from 24 onward hold their own index as a
    // pattern.
    std::vector<uint8_t> d(8 + length + extra, 0);
    packCommandHeader(d, {flags, command, length, 0x1234});
    putU16(&d[8 + 2], 0x9001);
    putU16(&d[8 + 4], 3);
    for (size_t i = 24; i < d.size(); ++i)
        d[i] = static_cast<uint8_t>(i);
    return d;
}

TEST(GevMessage, EventsWithAndWithoutDataAreBounded)
{
    // EVENTDATA with extended ids and header length 40: 16 bytes of data.
    auto d = eventDatagram(gvcp::EventData, kFlagAckRequired | kFlagExtendedIds, 40, 0);
    putU64(&d[8 + 8], 0x0102030405060708ull);
    auto m = gev::parseMessage(d.data(), d.size());
    ASSERT_EQ(m.kind, gev::MessageKind::Event);
    EXPECT_TRUE(m.ackRequired);
    EXPECT_EQ(m.requestId, 0x1234);
    EXPECT_EQ(m.param.event_id, 0x9001);
    EXPECT_EQ(m.param.stream_channel, 3);
    EXPECT_EQ(m.param.block_id, 0x0102030405060708ull);
    // Header length 40 minus the 24 bytes of the extended event header leaves 16 bytes of data.
    EXPECT_EQ(m.param.data_length, 16u);
    // data points into the datagram itself, at its first byte after the event header.
    EXPECT_EQ(m.param.data, d.data() + 8 + 24);
    uint8_t out[8];
    // The acknowledge is 8 bytes, with the EventDataAck code and the event's request id 0x1234.
    ASSERT_EQ(gev::packMessageAck(out, sizeof out, m), 8u);
    EXPECT_EQ(getU16(out + 2), gvcp::EventDataAck);
    EXPECT_EQ(getU16(out + 6), 0x1234);

    // EVENT: no data even when bytes follow.
    d = eventDatagram(gvcp::Event, 0, 16, 8);
    m = gev::parseMessage(d.data(), d.size());
    ASSERT_EQ(m.kind, gev::MessageKind::Event);
    EXPECT_EQ(m.param.data, nullptr);
    EXPECT_EQ(m.param.data_length, 0u);

    // A length that the datagram does not hold, a foreign command, and a runt.
    d = eventDatagram(gvcp::EventData, 0, 500, 0);
    // The header claims 500 bytes but only 60 are there, so the message is Ignored, not parsed.
    d.resize(60);
    EXPECT_EQ(gev::parseMessage(d.data(), d.size()).kind, gev::MessageKind::Ignored);
    d = eventDatagram(gvcp::ReadReg, 0, 16, 0);
    EXPECT_EQ(gev::parseMessage(d.data(), d.size()).kind, gev::MessageKind::NotEvent);
    EXPECT_EQ(gev::parseMessage(d.data(), 5).kind, gev::MessageKind::Ignored);
}

TEST(GevMessage, EveryEventOfAMultiEventCommand)
{
    for (bool extended : {false, true}) {
        std::vector<EventMessage> events(3);
        for (size_t i = 0; i < events.size(); ++i) {
            events[i].eventId = static_cast<uint16_t>(0x9001 + i);
            events[i].blockId = 7 + i;
            events[i].timestamp = 1000 * (i + 1);
        }
        uint8_t buf[kGvcpMaxDatagram];
        const size_t n = packEventsCmd(buf, 0x55, events, extended);
        // Each of the three events takes one event header of the chosen width after the GVCP
        // header.
        ASSERT_EQ(n, kGvcpHeaderSize + 3 * eventHeaderSize(extended));
        const auto m = gev::parseMessage(buf, n);
        ASSERT_EQ(m.kind, gev::MessageKind::Event);
        ASSERT_EQ(m.eventCount, 3u) << extended;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(m.events[i].event_id, 0x9001 + i);
            EXPECT_EQ(m.events[i].block_id, 7 + i);
            EXPECT_EQ(m.events[i].timestamp, 1000 * (i + 1));
            EXPECT_EQ(m.events[i].data, nullptr);
        }
        EXPECT_EQ(m.param.event_id, 0x9001) << "the first event stays where it was";
    }
}

TEST(GevMessage, EventTexts)
{
    // Per the cases, 0x8001 to 0x8FFF are error events and 0x9000 upward are device-specific.
    // 0x000A and 0x8000 are reserved, while 0x0000 and 0x0001 are unknown.
    const std::pair<uint16_t, const char*> cases[] = {
        {0x0002, "trigger event"}, {0x0007, "primary application switchover has been granted"},
        {0x0009, "execution of a scheduled action command was late"}, {0x000A, "reserved event"},
        {0x8000, "reserved event"}, {0x8001, "error event"}, {0x8FFF, "error event"},
        {0x9000, "device-specific event"}, {0xFFFF, "device-specific event"}, {0x0000, "unknown event"},
        {0x0001, "unknown event"},
    };
    for (const auto& [id, text] : cases)
        EXPECT_STREQ(gev::eventText(id), text) << std::hex << id;
}

TEST(GevDiscoveryRecord, CompleteTruncatedAndForeign)
{
    DiscoveryInfo info;
    info.mac = {1, 2, 3, 4, 5, 6};
    info.ip = 0xC0A80114;  // 192.168.1.20
    info.subnetMask = 0xFFFFFF00;
    info.gateway = 0xC0A80101;
    info.manufacturer = std::string(31, 'M');
    info.model = "Model";
    info.serialNumber = "SER";
    std::vector<uint8_t> d(kDiscoveryAckSize);
    ASSERT_EQ(packDiscoveryAck(d, 0, 1, info), kDiscoveryAckSize);
    // A full-width name without NUL must stay inside the record field.
    std::memset(&d[8 + discovery_offset::SerialNumber], 'S', 16);

    DISCOVERY_DEVICE r;
    uint16_t status = 0;
    // The record keeps ip, mask and gateway in network byte order and splits the MAC into its high
    // and low parts.
    ASSERT_EQ(gev::discoveryRecord(d.data(), d.size(), 0, r, status), gev::DiscoveryAckKind::Complete);
    EXPECT_EQ(r.ip, htonl(0xC0A80114));
    EXPECT_EQ(r.mask, htonl(0xFFFFFF00));
    EXPECT_EQ(r.gateway, htonl(0xC0A80101));
    EXPECT_EQ(r.mac_high[0], 1);
    EXPECT_EQ(r.mac_low[3], 6);
    EXPECT_EQ(std::string(r.manufacturer), std::string(31, 'M'));
    EXPECT_EQ(std::string(r.model), "Model");
    // The 16 'S' bytes without a NUL become 15 characters plus the terminator in the record.
    EXPECT_EQ(std::string(r.serial_number), std::string(15, 'S'));

    // A 100-byte datagram is too short. The record then takes the source address given here and
    // fills in placeholder texts.
    ASSERT_EQ(gev::discoveryRecord(d.data(), 100, htonl(0x0A000001), r, status), gev::DiscoveryAckKind::Truncated);
    EXPECT_EQ(r.ip, htonl(0x0A000001));
    EXPECT_STREQ(r.manufacturer, "---");
    EXPECT_STREQ(r.model, "Discovery Acknowledge Incorrect");

    // The same bytes with a different command code are not a discovery acknowledge at all.
    putU16(&d[2], gvcp::ReadRegAck);
    EXPECT_EQ(gev::discoveryRecord(d.data(), d.size(), 0, r, status), gev::DiscoveryAckKind::Other);
}

TEST(GevDiscoveryRecord, SortWeighsTheLastOctetMost)
{
    DISCOVERY_DEVICE list[3]{};
    list[0].ip = htonl(0xC0A80114);  // 192.168.1.20
    list[1].ip = htonl(0xC0A8020A);  // 192.168.2.10
    list[2].ip = htonl(0xC0A8010B);  // 192.168.1.11
    gev::sortDiscoveryList(list, 3);
    EXPECT_EQ(list[0].ip, htonl(0xC0A8020A));
    EXPECT_EQ(list[1].ip, htonl(0xC0A8010B));
    EXPECT_EQ(list[2].ip, htonl(0xC0A80114));
}

// The parse is bounded by the string's size, not by a NUL.
gev::XmlUrl parse(const std::string& text) { return gev::parseXmlUrl(text.data(), text.size()); }

TEST(GevXmlUrl, LocalUrls)
{
    // The fields are the file name, then the address and the length, both in hex.
    auto u = parse("Local:camera.zip;8000000;00001A2B");
    EXPECT_EQ(u.kind, gev::UrlKind::Local);
    EXPECT_EQ(u.fileName, "camera.zip");
    EXPECT_STREQ(u.typeTag, "zip");
    EXPECT_TRUE(u.fieldsValid);
    EXPECT_EQ(u.address, 0x08000000u);
    EXPECT_EQ(u.length, 0x1A2Bu);

    // Fields without leading zeros and a schema version suffix, as many cameras write them.
    u = parse("LOCAL:Dev.xml;10000;3d7e?SchemaVersion=1.0.0");
    EXPECT_EQ(u.kind, gev::UrlKind::Local);
    EXPECT_STREQ(u.typeTag, "xml");
    EXPECT_TRUE(u.fieldsValid);
    EXPECT_EQ(u.address, 0x10000u);
    EXPECT_EQ(u.length, 0x3D7Eu);

    // With no ';' after the name, the URL is still Local but has no separator.
    u = parse("local:camera.xml");
    EXPECT_EQ(u.kind, gev::UrlKind::Local);
    EXPECT_FALSE(u.hasSeparator);

    // Bounds: an address of 9 digits, a length with a bad digit, no second ';'.
    for (const char* bad : {"local:a.xml;123456789;00000010", "local:a.xml;1000;0000001G", "local:a.xml;1000;123456789",
                            "local:a.xml;1000", "local:a.xml;;00000010"}) {
        u = parse(bad);
        EXPECT_EQ(u.kind, gev::UrlKind::Local) << bad;
        EXPECT_FALSE(u.fieldsValid) << bad;
    }
    // A name shorter than its tag gives no tag (and is still read).
    u = parse("local:ab;1000;00000010");
    EXPECT_STREQ(u.typeTag, "");
    EXPECT_TRUE(u.fieldsValid);
}

TEST(GevXmlUrl, FileUrlsAndOtherText)
{
    auto u = parse("file:///tmp/cam.zip");
    EXPECT_EQ(u.kind, gev::UrlKind::File);
    EXPECT_EQ(u.fileName, "/tmp/cam.zip");
    EXPECT_STREQ(u.typeTag, "zip");
    // A single slash after the scheme is accepted too. This name gives an empty tag, unlike the
    // Local URL with the same extension.
    u = parse("File:/opt/x.xml");
    EXPECT_EQ(u.fileName, "/opt/x.xml");
    EXPECT_STREQ(u.typeTag, "");
    EXPECT_EQ(parse("http://example/x.xml").kind, gev::UrlKind::Invalid);
    // A text without NUL is bounded by its size.
    char raw[8];
    std::memcpy(raw, "local:ab", 8);
    EXPECT_EQ(gev::parseXmlUrl(raw, sizeof raw).kind, gev::UrlKind::Local);
}

TEST(GevXmlUrl, PlainFileNames)
{
    // Only the part after the last '/' or '\' is kept. ".", "..", an empty name, a trailing
    // separator or a control character give "".
    const std::pair<const char*, const char*> cases[] = {
        {"camera.zip", "camera.zip"}, {"../../etc/passwd", "passwd"}, {"/abs/dir/x.xml", "x.xml"},
        {"dir\\win.xml", "win.xml"}, {"..", ""}, {"a/..", ""}, {".", ""}, {"", ""}, {"dir/", ""},
        {"bad\nname.xml", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(gev::plainFileName(in), out) << in;
}

std::vector<uint8_t> makeZip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
    // zip_source_keep keeps the buffer source alive after zip_close, so the finished archive bytes
    // can be read back from it.
    zip_source_keep(src);
    zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &error);
    // Entries are added in the order given, so the first pair becomes the archive's first entry.
    for (const auto& [name, text] : entries) {
        zip_source_t* s = zip_source_buffer(z, text.data(), text.size(), 0);
        zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
    }
    zip_close(z);
    // The source is opened again to measure the archive and read it whole into the vector.
    zip_source_open(src);
    zip_source_seek(src, 0, SEEK_END);
    const auto size = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    zip_source_read(src, out.data(), size);
    zip_source_close(src);
    zip_source_free(src);
    zip_error_fini(&error);
    return out;
}

TEST(GevXmlZip, FirstEntryOnlyAndBoundedSize)
{
    const std::string first(5000, 'a');
    const auto archive = makeZip({{"first.xml", first}, {"second.xml", "other"}});
    std::vector<uint8_t> out;
    const char* message = nullptr;
    ASSERT_TRUE(gev::unzipFirstEntry(archive.data(), archive.size(), out, message));
    EXPECT_EQ(std::string(out.begin(), out.end()), first);

    // The fifth argument is a size limit. At 4999 it is one byte below the 5000-byte entry, so the
    // unpack fails with the stat message.
    EXPECT_FALSE(gev::unzipFirstEntry(archive.data(), archive.size(), out, message, 4999));
    EXPECT_STREQ(message, "[E] mz_zip_reader_file_stat() failed!\n");

    // The first 40 bytes of the archive are not a readable archive, so the unpack fails at init.
    std::vector<uint8_t> broken(archive.begin(), archive.begin() + 40);
    EXPECT_FALSE(gev::unzipFirstEntry(broken.data(), broken.size(), out, message));
    EXPECT_STREQ(message, "[E] mz_zip_reader_init_file() failed!\n");
}

} // namespace
