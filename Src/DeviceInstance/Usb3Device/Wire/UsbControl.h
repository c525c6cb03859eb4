#pragma once
// USB identity and vendor control requests of the USB3 cameras, shared by the host and the emulated camera.
#include <cstddef>
#include <cstdint>

namespace zv::usb3::control {

constexpr uint16_t VendorId = 0x04B4;
constexpr uint16_t ProductId = 0x00F1;
constexpr int Interface = 0; // the one interface, claimed while a camera is open

// Every vendor request uses bRequest 0xFE and wIndex 0.
constexpr uint8_t Request = 0xFE;
constexpr uint16_t Index = 0;
constexpr uint8_t RequestTypeIn = 0xC0;  // device to host, vendor, device
constexpr uint8_t RequestTypeOut = 0x40; // host to device, vendor, device
constexpr unsigned TimeoutMs = 2000;

// Start of acquisition: an IN request whose 64-byte answer is read and ignored.
constexpr uint16_t ValueStart = 0xFF00;
constexpr size_t StartReplyLength = 64;

// Register frames: OUT carries one escaped frame to the camera; IN (polled by the command thread) returns up to
// 2048 bytes of escaped frames from the camera, or nothing.
constexpr uint16_t ValueCommand = 0xF000;
constexpr size_t RepliesInLength = 2048;
constexpr unsigned ReplyPollPauseMs = 10; // pause after an empty or failed poll

// The frame stream.
constexpr uint8_t StreamEndpoint = 0x81;
constexpr unsigned BulkTimeoutMs = 1000;
constexpr int TransfersInFlight = 16;

} // namespace zv::usb3::control
