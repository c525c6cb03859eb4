#pragma once
// Bytes from the camera's replies-in request, through the register-frame receiver: frames for the pass-through
// address go to the pass-through ring (their data as they are), all others become the reply table's entry for their
// address. Dropped frames are reported on standard output. The receiver's state survives from one request to the
// next.
#include <cstddef>
#include <cstdint>

#include "DeviceInstance/Usb3Device/Wire/RegisterFrame.h"

namespace zv::usb3 {

class PassThroughRing;
class ReplyTable;

class ReplyReceiver {
public:
    // ring may be null: then pass-through frames are filed in the table like any other.
    ReplyReceiver(PassThroughRing* ring, ReplyTable& table) : m_ring(ring), m_table(table) {}

    void feed(const uint8_t* bytes, size_t count);
    void reset() { m_receiver.reset(); }

    // The lines for a dropped frame: "complate_data=>crc8_error(..)" and "ver = .. not support!..".
    static void report(regframe::Receiver::Event event, const regframe::Receiver& receiver);

private:
    regframe::Receiver m_receiver;
    PassThroughRing* m_ring;
    ReplyTable& m_table;
};

} // namespace zv::usb3
