#pragma once
// Bytes of the USB3 user protocol: 'R'/'W' commands with a 16-bit register address and a 32-bit value, answered by
// an ACK byte. Shared by the host protocol, the emulated camera and the viewer's command capture.
#include <cstddef>
#include <cstdint>

namespace zv::usb3::userproto {

constexpr uint8_t ReadCmd = 0x52;   // 'R'
constexpr uint8_t WriteCmd = 0x57;  // 'W'
constexpr uint8_t Ack = 0x06;

constexpr size_t ReadCmdLength = 3;
constexpr size_t WriteCmdLength = 7;
constexpr size_t ReadReplyLength = 5;   // ACK and the value, most significant byte first
constexpr size_t WriteReplyLength = 1;  // ACK
constexpr size_t RefusalLength = 2;     // any first byte but ACK, then one more byte

// Only the low 16 bits of the address travel.
inline size_t packRead(uint32_t address, uint8_t out[ReadCmdLength])
{
  out[0] = ReadCmd;
  out[1] = static_cast<uint8_t>(address >> 8);
  out[2] = static_cast<uint8_t>(address);
  return ReadCmdLength;
}

inline size_t packWrite(uint32_t address, uint32_t value, uint8_t out[WriteCmdLength])
{
  out[0] = WriteCmd;
  out[1] = static_cast<uint8_t>(address >> 8);
  out[2] = static_cast<uint8_t>(address);
  out[3] = static_cast<uint8_t>(value >> 24);
  out[4] = static_cast<uint8_t>(value >> 16);
  out[5] = static_cast<uint8_t>(value >> 8);
  out[6] = static_cast<uint8_t>(value);
  return WriteCmdLength;
}

// The value of a read reply (bytes 1..4, most significant first); the caller checks the length and the ACK.
inline uint32_t replyValue(const uint8_t* reply)
{
  return static_cast<uint32_t>(reply[1]) << 24 | static_cast<uint32_t>(reply[2]) << 16 |
         static_cast<uint32_t>(reply[3]) << 8 | reply[4];
}

inline uint16_t commandAddress(const uint8_t* cmd)
{
  return static_cast<uint16_t>(cmd[1] << 8 | cmd[2]);
}

inline uint32_t commandValue(const uint8_t* cmd)
{
  return static_cast<uint32_t>(cmd[3]) << 24 | static_cast<uint32_t>(cmd[4]) << 16 |
         static_cast<uint32_t>(cmd[5]) << 8 | cmd[6];
}

}  // namespace zv::usb3::userproto
