#pragma once
// ZvUsbDevice: one opened USB3 camera.
//
// It owns the libusb handle and a command thread that polls the camera's replies. Register writes and reads travel
// as register frames in vendor control requests and are answered through a reply table; a byte pass-through
// channel carries the user protocol inside the same frames. While acquiring, a capture thread keeps 16 bulk
// transfers in flight, their completions fill a receive ring, and a byte-processing thread cuts frames out of it
// into a small pool handed out by CameraGetImage.
//
// Created, opened, closed and destroyed by ZvUsbManager, whose libusb context and event thread serve the transfers.
// Register commands are not serialised here: the layers above issue one command at a time per device.

#include <cstdint>
#include <memory>
#include <string>

#include "DeviceInstance/Usb3Device/CameraInfo.h"

struct libusb_context;
struct libusb_device;

// Counters of what was lost or cut on the way; read at any time.
struct UsbStreamStats {
    uint64_t bytesReceived = 0;      // bytes the bulk transfers delivered
    uint64_t shortTransfers = 0;     // transfers that delivered fewer bytes than requested
    uint64_t ringOverruns = 0;       // transfers dropped because the receive ring was full
    uint64_t ringBytesLost = 0;      // their bytes
    uint64_t framesCompleted = 0;    // frames put on the ready queue
    uint64_t framesDropped = 0;      // frames lost for want of a free buffer, abandoned by a resync, or cut
    uint64_t framesCut = 0;          // ended by the leader's block count before their payload was complete
    uint64_t realignments = 0;       // the block grid moved onto a leader found between grid points
    uint64_t blocksOutOfBounds = 0;  // blocks or packets cut because they would land outside their buffer
    uint64_t passThroughBytesLost = 0; // pass-through bytes dropped because its ring was full
};

class ZvUsbDevice {
public:
    // Defaults of the stream settings.
    static constexpr int kDefaultWidth = 1024;
    static constexpr int kDefaultHeight = 1024;
    static constexpr int kDefaultBitsPerPixel = 8;
    static constexpr int kDefaultFrameBuffers = 3;
    static constexpr int kDefaultTransferUnits = 16; // one unit is 4096 bytes
    static constexpr int kDefaultPixelSize = 2;
    static constexpr size_t kReceiveRingSize = 0xA000000; // the largest receive ring; it is sized per acquisition
    static constexpr size_t kPassThroughRingSize = 2048;

    // The device path of a camera: (bus << 16) | port in decimal for a camera on a root port; behind hubs the
    // ports further down the chain follow, each after a dot ("65540.2").
    static std::string pathOf(libusb_device* device);
    // Bus number and device address: the device itself, where the path is only its place. A camera that
    // re-enumerates (bus reset, power glitch, resume) keeps its path and gets a new address.
    static uint32_t locationOf(libusb_device* device);
    // True for the cameras' vendor and product ID.
    static bool isCamera(libusb_device* device);
    // True when another program holds the camera at path (its interface is claimed).
    static bool claimedElsewhere(libusb_context* context, const std::string& path);

    // context: the manager's libusb context (Open fails without one).
    ZvUsbDevice(const std::string& path, libusb_context* context);
    ~ZvUsbDevice();
    ZvUsbDevice(const ZvUsbDevice&) = delete;
    ZvUsbDevice& operator=(const ZvUsbDevice&) = delete;

    // Finds the camera by bus and port (it must be one of ours), opens it, claims its interface and starts the
    // command thread. True when already open.
    bool Open();
    // Stops acquisition and the command thread and closes the handle. True also when it was not open.
    bool Close();
    bool isOpen() const;
    // locationOf the device opened (0 before Open).
    uint32_t location() const;
    // The libusb error of the last failed Open (LIBUSB_ERROR_BUSY: claimed by another program), 0 after success.
    int lastOpenError() const;
    std::string DevPath() const;

    // Register write: false when not open, length above 248, or no reply within timeoutMs.
    bool SetupCommand(uint32_t address, const void* data, uint32_t length, uint32_t timeoutMs);
    // Register read: copies min(length, bytes of the reply) bytes into data; false when not open or on time-out.
    bool ReadCommand(uint32_t address, void* data, uint32_t length, uint32_t timeoutMs);
    // Pass-through send in frames of at most 200 payload bytes.
    bool CameraSendBuffer(const void* data, uint32_t length, uint32_t timeoutMs);
    // Pass-through receive; *length is the capacity on entry and the bytes delivered on success.
    bool CameraReadBuffer(void* data, int* length, uint32_t timeoutMs);

    // The callback runs on the thread that reports the unplugging, with no lock held, so that it may call back in up
    // to closing the device. Replacing it does not wait for a running call (the replacing thread may hold a lock
    // that call needs); waitOfflineIdle does, once the caller holds none.
    void registerOfflineCallBack(void (*callback)(void*), void* user);
    // Waits until the offline callback runs on no other thread.
    void waitOfflineIdle();
    // Marks the device offline and calls the offline callback; only the first call does anything.
    void processOffline();
    bool IsOffline() const;

    // Stream settings, read when acquisition starts.
    void SetWH(int width, int height, int bitsPerPixel);
    void SetBufferCount(int frameBuffers, int transferUnits);
    int GetBufferCount() const;
    // 1 for a negative value, at most 16.
    void SetPixelSize(int bytesPerPixel);

    // Sends the start request and starts the capture and byte-processing threads. True when already acquiring.
    bool StartAcq();
    // Cancels the transfers, waits for their callbacks and stops the threads; frees the ring and the frame pool.
    bool StopAcq();
    // The next complete frame, or false after timeoutMs. The frame stays untouched until the next call or StopAcq.
    bool CameraGetImage(CAMERA_INFO** frame, uint32_t timeoutMs);
    // Ends a CameraGetImage wait at once; later calls return false until the next StartAcq.
    void InterruptGetImage();

    UsbStreamStats streamStats() const;

    struct PrivateData;

private:
    std::unique_ptr<PrivateData> d;
};
