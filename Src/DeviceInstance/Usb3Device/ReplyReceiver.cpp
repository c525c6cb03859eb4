/*
 * feed hands the bytes to the register-frame receiver together with a callback for each event.
 * Events other than a frame go to report. Frames are routed by address, either to the ring as raw
 * data or to the table.
 */
#include "DeviceInstance/Usb3Device/ReplyReceiver.h"

#include <cstdio>

#include "DeviceInstance/Usb3Device/PassThroughRing.h"
#include "DeviceInstance/Usb3Device/ReplyTable.h"

namespace zv::usb3 {

void ReplyReceiver::feed(const uint8_t* bytes, size_t count)
{
    m_receiver.feed(bytes, count, [this](regframe::Receiver::Event e, const regframe::Receiver& r) {
        if (e != regframe::Receiver::Event::Frame) {
            report(e, r);
            return;
        }
        const regframe::Frame& f = r.frame();
        if (m_ring && f.address == regframe::PassThroughAddress)
            m_ring->append(f.data, f.dataLength);
        else
            m_table.store(f.address, f.data, f.dataLength);
    });
}

void ReplyReceiver::report(regframe::Receiver::Event event, const regframe::Receiver& receiver)
{
    // Only CRC and version errors print a line; other events return before the flush.
    if (event == regframe::Receiver::Event::CrcError)
        std::printf("complate_data=>crc8_error(%02X!=%02X)\r\n", receiver.computedCrc(), receiver.receivedCrc());
    else if (event == regframe::Receiver::Event::VersionError)
        std::printf("ver = %d not support!Reset recv status!\r\n", receiver.rejectedVersion());
    else
        return;
    std::fflush(stdout);
}

} // namespace zv::usb3
