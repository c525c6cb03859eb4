#pragma once
// A queued control protocol that speaks the register frame over the byte channel: callers queue requests and wait
// for the reply with the same address; a writer task packs and sends the requests, a reader task receives frames
// into a reply list. Nothing in the library creates one today; the user protocol is the one in use.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "DeviceInstance/Usb3Device/Protocol/ProtocolBase.h"

struct tagDATAPACK {
    int64_t address = 0;
    int64_t length = 0;       // data length on input, the packed frame length after packing
    std::vector<uint8_t> data; // a copy owned by the request
    uint32_t status = 0;      // the status byte, for command type 3 only
    int32_t commandType = 0;  // opcode bits 7-5
    uint32_t addressWidth = 1; // opcode bits 2-1: an address of 2 * code + 2 bytes
    uint32_t crcFlag = 1;     // opcode bit 0
};

class ZvUsb3Protocol : public ProtocolBase {
public:
    static constexpr size_t kMaxQueued = 20;
    static constexpr size_t kMaxDataBytes = 256;
    static constexpr size_t kFrameBuffer = 512;
    static constexpr int kWriterWaitMs = 20;

    struct Reply {
        int64_t address = 0;
        std::vector<uint8_t> data;
        int32_t commandType = 0;
        uint32_t addressWidth = 0;
        bool statusSet = false;
        uint32_t crcFlag = 0;
    };

    ZvUsb3Protocol();
    ~ZvUsb3Protocol() override;

    bool start() override;
    bool stop() override;
    // Queues a read request (type 2, 4-byte address, CRC) and waits for the reply with that address.
    bool read(long address, void* buffer, long length, int timeoutMs) override;
    // Queues a write request (type 0, 4-byte address, CRC) and waits for the reply into the same buffer.
    bool write(long address, void* buffer, long length, int timeoutMs) override;

    // Queues a request (its data copied); false while more than kMaxQueued requests wait.
    bool sendData(const tagDATAPACK& request);
    // Packs a request as a stuffed register frame into out (kFrameBuffer bytes); 0 when it does not fit.
    static size_t handPack(tagDATAPACK& request, uint8_t* out, size_t capacity);

private:
    struct Private;
    void writerLoop();
    void readerLoop();
    bool waitReply(long address, void* buffer, long length, int timeoutMs);

    std::unique_ptr<Private> d;
};
