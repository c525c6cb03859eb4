/*
 * Two std::async tasks, launched by start, do the work. The writer takes requests from sendQueue,
 * packs each into a register frame and sends it. The reader feeds received bytes through the frame
 * receiver and appends each complete frame to the reply list. read and write queue a request, then
 * block in waitReply until a reply whose address matches the low 32 bits appears or the deadline
 * passes. sendMutex guards the queue and its flag; recvMutex guards the replies, their flag and
 * the receiver state.
 */
#include "DeviceInstance/Usb3Device/Protocol/ZvUsb3Protocol.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "DeviceInstance/Usb3Device/Wire/RegisterFrame.h"

namespace rf = zv::usb3::regframe;
using Clock = std::chrono::steady_clock;

struct ZvUsb3Protocol::Private {
    std::atomic<bool> running{false};
    std::future<void> reader;
    std::future<void> writer;

    std::mutex sendMutex;
    std::condition_variable sendCond;
    std::deque<tagDATAPACK> sendQueue;
    bool sendPending = false;

    std::mutex recvMutex;
    std::condition_variable recvCond;
    std::list<Reply> replies;
    bool replyAvailable = false;
    rf::Receiver receiver; // used by the reader task only
    bool afterEscape = false;
};

ZvUsb3Protocol::ZvUsb3Protocol() : d(std::make_unique<Private>()) {}

ZvUsb3Protocol::~ZvUsb3Protocol()
{
    stop();
}

bool ZvUsb3Protocol::start()
{
    // exchange turns a second start into a no-op while the tasks run.
    if (d->running.exchange(true))
        return true;
    d->reader = std::async(std::launch::async, [this] { readerLoop(); });
    d->writer = std::async(std::launch::async, [this] { writerLoop(); });
    return true;
}

bool ZvUsb3Protocol::stop()
{
    // Clearing running ends both loops at their next check. The writer is woken at once, the
    // reader on its next return from readBytes. The futures are waited on and then reset, so a
    // second stop skips the waits.
    d->running = false;
    d->sendCond.notify_all();
    if (d->reader.valid())
        d->reader.wait();
    if (d->writer.valid())
        d->writer.wait();
    d->reader = {};
    d->writer = {};
    return true;
}

bool ZvUsb3Protocol::sendData(const tagDATAPACK& request)
{
    {
        std::lock_guard<std::mutex> lock(d->sendMutex);
        // A full queue fails the call at once instead of blocking.
        if (d->sendQueue.size() > kMaxQueued)
            return false;
        d->sendQueue.push_back(request);
        d->sendPending = true;
    }
    d->sendCond.notify_one();
    return true;
}

size_t ZvUsb3Protocol::handPack(tagDATAPACK& request, uint8_t* out, size_t capacity)
{
    // The width code fills bits 2-1 and the CRC flag bit 0. For example, width 1 with CRC 1 gives
    // 0b011 in the low three bits, under the command type.
    const uint8_t opcode = static_cast<uint8_t>((request.commandType & 0x7) << rf::TypeShift |
                                                (request.addressWidth & 0x3) << 1 | (request.crcFlag & 1));
    if (!request.crcFlag)
        std::fputs("cmd not need crc\r", stdout);
    const size_t n = rf::pack(opcode, static_cast<uint32_t>(request.address), request.data.data(),
                              request.data.size(), out, capacity, static_cast<uint8_t>(request.status));
    request.length = static_cast<int64_t>(n);
    return n;
}

void ZvUsb3Protocol::writerLoop()
{
    while (d->running) {
        tagDATAPACK request;
        {
            std::unique_lock<std::mutex> lock(d->sendMutex);
            // The timed wait lets the loop recheck running every kWriterWaitMs, besides waking on
            // a push or on stop's notify.
            d->sendCond.wait_for(lock, std::chrono::milliseconds(kWriterWaitMs), [this] { return d->sendPending; });
            // A timeout with nothing pending goes back to the running check.
            if (!d->sendPending || d->sendQueue.empty())
                continue;
            request = std::move(d->sendQueue.front());
            d->sendQueue.pop_front();
            // The flag stays set while requests remain, so the next wait returns at once.
            d->sendPending = !d->sendQueue.empty();
        }
        if (request.data.size() > kMaxDataBytes)
            continue; // too large for one frame: discarded, the caller times out
        uint8_t frame[kFrameBuffer];
        const size_t n = handPack(request, frame, sizeof frame);
        // A request that packs to 0 bytes is dropped unsent, so its caller waits out its timeout.
        if (n)
            writeBytes(frame, static_cast<int>(n));
    }
}

void ZvUsb3Protocol::readerLoop()
{
    while (d->running) {
        uint8_t buffer[kFrameBuffer];
        int length = static_cast<int>(sizeof buffer);
        // A failed or empty channel read is retried after 1 ms instead of spinning.
        if (!readBytes(buffer, &length) || length <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        bool delivered = false;
        {
            std::lock_guard<std::mutex> lock(d->recvMutex);
            for (int i = 0; i < length; ++i) {
                const uint8_t b = buffer[i];
                const bool inFrame = d->receiver.state() != rf::Receiver::Idle;
                // afterEscape means the previous byte was an escape inside a frame. A following
                // byte that is neither an escaped code nor the flag only prints this line; the
                // byte still goes to the receiver.
                if (d->afterEscape && inFrame && b != rf::EscapedFlag && b != rf::EscapedEscape && b != rf::Flag)
                    std::fputs("Can't escape character after the addition of (0x5e 0x5d) characters!Reset recv "
                               "status!\r",
                               stdout);
                // An escape that follows an escape does not arm the flag again, so an escaped
                // escape is not taken as the start of a new escape.
                d->afterEscape = b == rf::Escape && inFrame && !d->afterEscape;
                if (d->receiver.feed(b) != rf::Receiver::Event::Frame)
                    continue; // a wrong CRC drops the frame silently
                const rf::Frame& f = d->receiver.frame();
                Reply reply;
                reply.address = f.address;
                reply.data.assign(f.data, f.data + f.dataLength);
                reply.commandType = rf::commandType(f.opcode);
                reply.addressWidth = (f.opcode & rf::WidthMask) >> 1;
                // statusSet is true only when the opcode announces a status byte and that byte is
                // nonzero.
                reply.statusSet = rf::hasStatus(f.opcode) && f.status != 0;
                reply.crcFlag = rf::hasCrc(f.opcode) ? 1 : 0;
                d->replies.push_back(std::move(reply));
                d->replyAvailable = true;
                delivered = true;
            }
        }
        if (delivered)
            d->recvCond.notify_all(); // every waiter looks for its own address
    }
}

bool ZvUsb3Protocol::read(long address, void* buffer, long length, int timeoutMs)
{
    {
        std::lock_guard<std::mutex> lock(d->recvMutex);
        // After the flag is cleared, a wait only wakes for replies stored from here on. Replies
        // already in the list are still found by the search before the first wait.
        d->replyAvailable = false;
    }
    tagDATAPACK request;
    request.address = address;
    request.commandType = 2;
    if (!sendData(request))
        return false;
    return waitReply(address, buffer, length, timeoutMs);
}

bool ZvUsb3Protocol::write(long address, void* buffer, long length, int timeoutMs)
{
    tagDATAPACK request;
    request.address = address;
    // A null buffer or a non-positive length sends a write with no data.
    if (buffer && length > 0)
        request.data.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
    request.length = length;
    request.commandType = 0;
    if (!sendData(request))
        return false;
    return waitReply(address, buffer, length, timeoutMs);
}

bool ZvUsb3Protocol::waitReply(long address, void* buffer, long length, int timeoutMs)
{
    // A negative timeout counts as zero: the list is still searched once before the call fails.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // Frames carry 32-bit addresses; a wider caller address is compared by its low 32 bits.
    const auto wanted = static_cast<int64_t>(static_cast<uint32_t>(address));
    std::unique_lock<std::mutex> lock(d->recvMutex);
    for (;;) {
        // The list is searched before every wait: another waiter may have cleared the flag for this reply.
        const auto it = std::find_if(d->replies.begin(), d->replies.end(),
                                     [&](const Reply& r) { return r.address == wanted; });
        if (it != d->replies.end()) {
            if (buffer && length > 0)
                std::memcpy(buffer, it->data.data(), std::min(static_cast<size_t>(length), it->data.size()));
            // The matched reply is consumed, while replies for other addresses stay for their
            // waiters. With two waiters on one address, whichever searches first takes the oldest
            // match.
            d->replies.erase(it);
            return true;
        }
        // wait_until returns false only when the deadline passes with the flag still clear.
        if (!d->recvCond.wait_until(lock, deadline, [this] { return d->replyAvailable; }))
            return false;
        d->replyAvailable = false;
    }
}
