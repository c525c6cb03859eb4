#pragma once
// One emulated USB3 camera at the protocol level, independent of how it is reached: the vendor control requests,
// register frames both ways, the user protocol over pass-through frames, the bulk frame stream and faults on
// demand. The usbfs emulation (UsbfsDevice) serves it to libusb; tests may also drive it directly.
#include "FrameStream.h"

#include "DeviceInstance/Usb3Device/Wire/RegisterFrame.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zvusbsim {

constexpr uint16_t ModelRegister = 0x603C; // user-protocol register holding the model value
constexpr uint8_t UserProtocolNak = 0x15;  // first byte of a refusal, followed by a reason byte
constexpr uint8_t NakUnknownCommand = 0x01;
constexpr uint8_t NakRefused = 0x02;        // a write the camera does not take (read-only, bad value)

struct CameraSettings {
    uint16_t bus = 1;
    uint16_t port = 4;     // on the root hub
    uint32_t model = 0x0A; // value of the model register
    StreamSettings stream;
    std::vector<uint16_t> hubPorts; // behind hubs: the port on each hub further down (empty: on a root port)
};

// Faults switched on and off while the camera runs (any thread).
struct Faults {
    std::atomic<bool> silent{false};       // register frames are taken but never answered
    std::atomic<bool> stalled{false};      // the bulk stream delivers nothing (transfers time out)
    std::atomic<bool> corruptCrc{false};   // replies carry a wrong CRC byte
    std::atomic<uint32_t> shortTransfer{0}; // when set, bulk transfers complete with at most this many bytes
    std::atomic<uint32_t> usbfsMb{0};       // usbfs memory limit of this camera's node in MiB (0: none)
    std::atomic<uint32_t> lateReplyMs{0};   // the next user-protocol reply comes this late (once), later ones behind it
    std::atomic<uint32_t> partialBlock{0};  // every start sends this many bytes of a cut block before the leader
    std::atomic<bool> highSpeed{false};     // from the next plug-in on: a USB 2.0 HighSpeed link (512-byte packets)

    // Sets a fault by name (silent, stalled, crc, short, usbfs_mb, late, partial,
    // highspeed); false for an unknown name.
    bool set(const std::string& key, unsigned long value);
};

struct CameraStats {
    uint64_t registerFrames = 0;   // frames received from the host
    uint64_t crcErrors = 0;        // frames from the host dropped for their CRC
    uint64_t passThroughBytes = 0; // user-protocol bytes received
    uint64_t startRequests = 0;
    StreamStats stream;
};

// The setup packet of a control transfer (little-endian on the wire).
struct ControlSetup {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    static ControlSetup parse(const uint8_t* bytes);
    bool in() const { return (requestType & 0x80) != 0; }
};

class CameraModel {
public:
    explicit CameraModel(const CameraSettings& settings);

    const CameraSettings& settings() const { return m_settings; }
    Faults& faults() { return m_faults; }

    // A control transfer. For IN requests fills `data` (capacity setup.length) and returns the bytes answered; for
    // OUT requests takes setup.length bytes of `data` and returns that count. A negative value is -errno (-EPIPE:
    // the request is stalled).
    int control(const ControlSetup& setup, uint8_t* data);
    // Bulk IN on the stream endpoint: fills `out` with `capacity` bytes when that many are due by `now` (or fewer
    // with the short-transfer fault) and returns the count; 0 when nothing is due yet.
    size_t bulkIn(uint8_t* out, size_t capacity, Clock::time_point now);

    // Register-frame writes to `address` go to `handler` instead of the register store; it returns the data of the
    // reply frame (status 0), or false to leave the write unanswered. Lets file transfer and other features be
    // added without touching the model.
    using WriteHandler = std::function<bool(const zv::usb3::regframe::Frame& frame, std::vector<uint8_t>& reply)>;
    void setWriteHandler(uint32_t address, WriteHandler handler);

    // User-protocol writes to `address` go to `handler` (before the value is stored); it returns false to refuse
    // the write. It may call the model's own functions (setStream, for instance, for a geometry register).
    using UserWriteHandler = std::function<bool(uint16_t address, uint32_t value)>;
    void setUserWriteHandler(uint16_t address, UserWriteHandler handler);

    uint32_t userRegister(uint16_t address) const;
    void setUserRegister(uint16_t address, uint32_t value);
    void setStream(const StreamSettings& stream); // takes effect at the next frame
    StreamSettings streamSettings() const;
    CameraStats stats() const;

private:
    void takeFrameBytes(const uint8_t* bytes, size_t length);
    void onFrame(const zv::usb3::regframe::Frame& frame);
    void onUserBytes(const uint8_t* bytes, size_t length);
    void reply(uint8_t opcode, uint32_t address, const uint8_t* data, size_t length);
    void replyUser(const uint8_t* bytes, size_t length);
    size_t takeReplies(uint8_t* out, size_t capacity);

    const CameraSettings m_settings;
    Faults m_faults;
    mutable std::recursive_mutex m_mutex; // everything below; handlers may call back into the model
    zv::usb3::regframe::Receiver m_receiver;
    std::map<uint32_t, std::vector<uint8_t>> m_registers; // register-frame store
    std::map<uint32_t, WriteHandler> m_writeHandlers;
    std::map<uint16_t, UserWriteHandler> m_userWriteHandlers;
    std::map<uint16_t, uint32_t> m_userRegisters;
    std::vector<uint8_t> m_userInput;   // user-protocol bytes not yet forming a command
    std::deque<uint8_t> m_replies;      // stuffed frames waiting for the host's replies-in request
    std::deque<uint8_t> m_heldReplies;  // behind a late reply, until m_holdUntil
    Clock::time_point m_holdUntil{};
    bool m_holding = false;
    FrameStream m_stream;
    CameraStats m_stats;
};

} // namespace zvusbsim
