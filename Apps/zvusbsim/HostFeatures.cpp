/*
 * Ties the user-protocol geometry registers to the camera's stream and rebuilds the packets
 * written to the file transfer register into named files. FileReceiver::take runs a small state
 * machine under its mutex: a start packet opens a file and resets the counters, data packets must
 * arrive in order with full payloads except the last, and the end packet moves the collected bytes
 * into the map of completed files. installHostFeatures seeds the registers from the current stream
 * settings, sends their writes through one validating handler, and answers each accepted file
 * packet by echoing its type byte.
 */
#include "HostFeatures.h"

#include <fstream>

#include "CameraModel.h"
#include "DeviceInstance/Usb3Device/Wire/FileTransfer.h"

namespace zvusbsim {

namespace fx = zv::usb3::filexfer;

bool FileReceiver::take(const uint8_t* packet, size_t length)
{
    std::lock_guard lock(m_mutex);
    if (length == 0)
        return false;
    switch (packet[0]) {
    case fx::StartType: {
        fx::StartInfo start;
        // A start is refused when its packet count differs from the count derived from the file
        // length, or when the name is empty, contains a slash or is a dot entry, so the name is
        // always a single path component.
        if (!fx::parseStart(packet, length, &start) || start.packets != fx::packetCount(start.fileLength) ||
            start.name.empty() || start.name.find('/') != std::string::npos || start.name == "." || start.name == "..")
            return false;
        // A new start drops any file still open without storing it.
        m_open = true;
        m_name = start.name;
        m_packets = start.packets;
        m_next = 0;
        m_length = start.fileLength;
        m_data.clear();
        m_data.reserve(m_length);
        return true;
    }
    case fx::DataType:
    case fx::LastDataType: {
        // Each data packet must carry the index of the next expected packet in the 32-bit field
        // after its type byte, and that index must be below the announced count.
        if (!m_open || length < fx::DataHeader || fx::get32(packet + 1) != m_next || m_next >= m_packets)
            return false;
        const bool last = m_next + 1 == m_packets;
        const size_t bytes = length - fx::DataHeader;
        // Only the final packet may use the last-data type and be shorter than a full payload. For
        // example, with three packets, indices 0 and 1 must carry exactly DataPayload bytes and
        // index 2 the rest, never pushing the total past the file length.
        if ((packet[0] == fx::LastDataType) != last || (!last && bytes != fx::DataPayload) ||
            m_data.size() + bytes > m_length)
            return false;
        m_data.insert(m_data.end(), packet + fx::DataHeader, packet + length);
        ++m_next;
        return true;
    }
    case fx::EndType:
        // The file completes only when every packet has arrived and the byte count equals the
        // announced length; a later file with the same name replaces the earlier one.
        if (!m_open || length != fx::EndLength || m_next != m_packets || m_data.size() != m_length)
            return false;
        m_files[m_name] = m_data;
        m_open = false;
        return true;
    default:
        return false;
    }
}

std::map<std::string, std::vector<uint8_t>> FileReceiver::files() const
{
    // Returns a copy, so callers iterate without holding the lock.
    std::lock_guard lock(m_mutex);
    return m_files;
}

std::shared_ptr<FileReceiver> installHostFeatures(CameraModel& camera, const std::string& saveDir)
{
    auto receiver = std::make_shared<FileReceiver>();
    const StreamSettings stream = camera.streamSettings();
    camera.setUserRegister(WidthRegister, stream.width);
    camera.setUserRegister(HeightRegister, stream.height);
    // The data width is published as a bit count: 16 for two-byte pixels, 8 otherwise.
    camera.setUserRegister(ImageDataWidthRegister, stream.bytesPerPixel > 1 ? 16u : 8u);

    // One handler serves all three registers, and any address other than width or height is taken
    // as the data width. A value out of range returns false and leaves the stream unchanged. A
    // width of 9 to 16 bits selects two bytes per pixel, and 0 to 8 bits selects one.
    auto geometry = [&camera](uint16_t address, uint32_t value) {
        StreamSettings s = camera.streamSettings();
        if (address == WidthRegister) {
            if (value < 16 || value > 4096)
                return false;
            s.width = static_cast<uint16_t>(value);
        } else if (address == HeightRegister) {
            if (value < 1 || value > 4096)
                return false;
            s.height = static_cast<uint16_t>(value);
        } else {
            if (value > 16)
                return false;
            s.bytesPerPixel = value > 8 ? 2 : 1;
        }
        camera.setStream(s);
        return true;
    };
    for (uint16_t address : {WidthRegister, HeightRegister, ImageDataWidthRegister})
        camera.setUserWriteHandler(address, geometry);

    camera.setWriteHandler(fx::Register, [receiver, saveDir](const zv::usb3::regframe::Frame& frame,
                                                             std::vector<uint8_t>& reply) {
        // A refused packet returns false, so the write goes unanswered.
        if (!receiver->take(frame.data, frame.dataLength))
            return false;
        // After an end packet, every file completed so far is written out again, not only the one
        // just finished.
        if (frame.dataLength == fx::EndLength && frame.data[0] == fx::EndType && !saveDir.empty()) {
            for (const auto& [name, data] : receiver->files())
                std::ofstream(saveDir + "/" + name, std::ios::binary)
                    .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        }
        reply.assign(1, frame.data[0]); // the packet type acknowledges it
        return true;
    });
    return receiver;
}

} // namespace zvusbsim
