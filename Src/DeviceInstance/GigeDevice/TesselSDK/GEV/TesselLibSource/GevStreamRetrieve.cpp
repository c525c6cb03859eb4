// Image retrieval, buffer counts, the camera's image memory, user ring buffers and the (absent) filter driver.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamControl.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamProcess.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace gev {

// Forwards the camera number, log level and printf-style arguments to set_error_string.
#define CLOG(camNr, level, ...) set_error_string(camNr, level, __VA_ARGS__)

// Starts from a value-initialised record so fields the buffer does not supply read as zero. Only
// metadata is read, never b.data, so takeImage may call it after swapping the pixel memory away.
void fillInfo(const IMAGE_BUFFER& b, IMAGE_INFO& info, uint32_t scTimeout)
{
    info = IMAGE_INFO{};
    info.block_id = b.block_id;
    info.timestamp = b.timestamp;
    info.pixel_format = b.pixel_format;
    info.width = b.width;
    info.height = b.height;
    info.offset_x = b.offset_x;
    info.offset_y = b.offset_y;
    info.padding_x = b.padding_x;
    info.padding_y = b.padding_y;
    info.missing_packets = b.missing_packets;
    info.missing_frames = b.missing_frames;
    info.payload_type = b.payload_type;
    info.data_length = b.data_length;
    info.chunk_layout_id = b.chunk_layout_id;
    // An scTimeout of 65535 selects resend_charged, any other value resend_marked. resent_received
    // is capped by that count: with 5 resends counted and 7 received, the caller sees 5 and 5.
    info.resend_count = scTimeout == 65535 ? b.resend_charged : b.resend_marked;
    info.resent_received = std::min(b.resend_received, info.resend_count);
    info.filled_up_to = b.filled_up_to;
}

// A header mismatch wins over missing packets. Missing packets give a grab error only when the
// status is IMG_INCOMPLETE. With 3 missing packets and any other status, the caller still gets 0.
uint32_t imageResult(const IMAGE_BUFFER& b)
{
    if (b.missing_packets == 0 && b.status != IMG_HEADER_DIFFERS)
        return 0;
    if (b.status == IMG_HEADER_DIFFERS)
        return lib(GEV_STATUS_DIFFERENT_IMAGE_HEADER);
    return b.status == IMG_INCOMPLETE ? lib(GEV_STATUS_GRAB_ERROR) : 0;
}

// The destination is assumed to hold payload_size bytes; every branch bounds its writes by that.
void copyImage(uint8_t camNr, const GRAB_STATE& g, const IMAGE_BUFFER& b, uint8_t* dest)
{
    const uint32_t payload = g.payload_size;
    // A width of 0xFFFFFFFF skips all line handling: data_length bytes are copied raw, capped at
    // the payload size.
    if (b.width == 0xFFFFFFFF) {
        std::memcpy(dest, b.data, std::min(b.data_length, payload));
        return;
    }
    // Bytes of one packed line, from the pixel format and width; the branches below share it.
    const uint64_t rowBytes = lineBytes(b.pixel_format, b.width);
    // Padded lines are repacked. With 1000-byte lines and padding_x 24, the stride is 1024: line y
    // is read at y*1024 and written at y*1000. The first line that would run past the payload on
    // either side ends the copy, and the rest of dest is left as it was.
    if (b.padding_x != 0) {
        const uint64_t stride = rowBytes + b.padding_x;
        uint64_t out = 0;
        for (uint32_t y = 0; y < b.height; ++y) {
            const uint64_t in = y * stride;
            if (in + rowBytes > payload || out + rowBytes > payload) {
                CLOG(camNr, GEV_LOG_INFO, "[I] Wrong value of Padding X: %d\n", b.padding_x);
                break;
            }
            std::memcpy(dest + out, b.data + in, rowBytes);
            out += rowBytes;
        }
        return;
    }
    // Trailer and header agree on the height, so the whole payload is copied as it stands.
    if (b.trailer_height == b.height) {
        std::memcpy(dest, b.data, payload);
        CLOG(camNr, GEV_LOG_VERBOSE, "[V] Copied: %d bytes, no adjustment needed\n", payload);
        return;
    }
    // Otherwise only the lines the trailer reports are kept and the rest is zeroed. With 1000-byte
    // lines, trailer_height 400 and a 480000-byte payload, 400000 bytes are copied and 80000
    // zeroed.
    uint64_t planned = rowBytes * b.trailer_height;
    if (planned > payload) {
        CLOG(camNr, GEV_LOG_ERROR, "[E] planned size was beyond buffer size %d\n", payload);
        planned = payload;
    }
    CLOG(camNr, GEV_LOG_INFO, "[I] header/trailer (%d) size mismatch. Adjusted size to %d\n", b.trailer_height,
         static_cast<int>(planned));
    std::memcpy(dest, b.data, planned);
    std::memset(dest + planned, 0, payload - planned);
    CLOG(camNr, GEV_LOG_VERBOSE, "[V] Copied: %d bytes, now image header\n", static_cast<int>(planned));
}

// These are exactly the conditions under which copyImage takes its full-payload branch, so
// swapping memory gives the caller the same bytes a copy would. User-owned buffers are excluded
// because GEVRemoveRingBufferElement finds them by their data pointer, which a swap would change.
bool canHandOver(const GRAB_STATE& g, const IMAGE_BUFFER& b, uint32_t size)
{
    return !b.user_owned && size == g.payload_size && b.width != 0xFFFFFFFF && b.padding_x == 0 &&
           b.trailer_height == b.height;
}

namespace {

// Waits for the next delivered image under the acquisition lock; status 0 with the image or a failure.
uint32_t waitImage(uint8_t camNr, StreamControl& ctl, IMAGE_BUFFER*& image)
{
    // Cleared first, so every failure leaves the caller with null.
    image = nullptr;
    if (!ctl.running.load())
        return lib(GEV_STATUS_BUFFERS_NOT_INIT);
    CAMERA_PARAM& cam = row(camNr);
    // Blocks for up to the camera's image wait timeout on the delivery list.
    image = dequePopTimed(streamState(camNr).queue->deliver_list, load(cam.image_wait_timeout));
    if (image != nullptr)
        return 0;
    // After a time-out, a lost connection is reported as a heartbeat error rather than a time-out.
    // That code is returned without going through lib().
    if (load(cam.connection_status) != GEV_CONNECTION_OK)
        return GEV_STATUS_HEARTBEAT_READ_ERROR;
    return lib(GEV_STATUS_TIMEOUT);
}

// Returning the buffer to the free list lets the grab thread fill it again, so nothing may read it
// afterwards.
void giveBack(GRAB_STATE& g, IMAGE_BUFFER* b)
{
    dequePushBack(g.queue->free_list, b);
}

// The acquisition lock is held from the wait through the copy to the give-back, so concurrent
// retrievals on one camera run one after another.
uint32_t getImage(uint8_t camNr, IMAGE_INFO* info, uint8_t* dest)
{
    if (!isOpen(camNr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (info == nullptr || dest == nullptr)
        return lib(GEV_STATUS_INVALID_PARAMETER);
    StreamControl& ctl = streamControl(camNr);
    std::lock_guard lock(ctl.acquisition);
    IMAGE_BUFFER* b = nullptr;
    const uint32_t status = waitImage(camNr, ctl, b);
    if (status != 0)
        return status;
    GRAB_STATE& g = streamState(camNr);
    // Copy, record and status all come from the buffer before giveBack hands it back to the grab
    // thread.
    copyImage(camNr, g, *b, dest);
    fillInfo(*b, *info, row(camNr).sc_timeout);
    const uint32_t result = imageResult(*b);
    giveBack(g, b);
    CLOG(camNr, GEV_LOG_VERBOSE, "[V] Returned buffer to free list\n");
    return result;
}

} // namespace

// Same sequence as getImage. When a swap happens, the buffer goes back to the free list carrying
// the caller's former memory, and the caller now owns the image's.
uint32_t takeImage(uint8_t camNr, IMAGE_INFO* info, uint8_t*& data, uint32_t size)
{
    if (!isOpen(camNr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (info == nullptr || data == nullptr)
        return lib(GEV_STATUS_INVALID_PARAMETER);
    StreamControl& ctl = streamControl(camNr);
    std::lock_guard lock(ctl.acquisition);
    IMAGE_BUFFER* b = nullptr;
    const uint32_t status = waitImage(camNr, ctl, b);
    if (status != 0)
        return status;
    GRAB_STATE& g = streamState(camNr);
    // The swap needs size equal to the payload size, because the caller's block becomes a receive
    // buffer of exactly that size.
    if (canHandOver(g, *b, size)) {
        // Off every list and slot: the grab thread does not touch it until it is back in the free list.
        std::swap(b->data, data);
        CLOG(camNr, GEV_LOG_VERBOSE, "[V] Handed over: %d bytes without a copy\n", g.payload_size);
    } else {
        copyImage(camNr, g, *b, data);
    }
    fillInfo(*b, *info, row(camNr).sc_timeout);
    const uint32_t result = imageResult(*b);
    giveBack(g, b);
    CLOG(camNr, GEV_LOG_VERBOSE, "[V] Returned buffer to free list\n");
    return result;
}

namespace {

// Indices below ring_count name the library-built buffer array. Higher ones are looked up among
// elements added during acquisition, whose indices continue from ring_count. Null when neither
// holds the index.
IMAGE_BUFFER* ringBuffer(GRAB_STATE& g, StreamControl& ctl, uint16_t index)
{
    if (g.buffers != nullptr && index < g.ring_count)
        return &g.buffers[index];
    for (IMAGE_BUFFER* b : ctl.extra)
        if (b->index == index)
            return b;
    return nullptr;
}

} // namespace

} // namespace gev

using namespace gev;

extern "C" {

// Waits for the next image and copies it into the caller's buffer of payload-size bytes.
GEV_API uint32_t GEVGetImageBuffer(uint8_t cam_nr, IMAGE_INFO* info, uint8_t* destination)
{
    return getImage(cam_nr, info, destination);
}

// Copies into the memory set by GEVSetMemorySize, which GEVGetPixelPtr returns. It fails when no
// memory is set or the memory is smaller than the payload.
GEV_API uint32_t GEVGetImage(uint8_t cam_nr, IMAGE_INFO* info)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    StreamControl& ctl = streamControl(cam_nr);
    if (ctl.image_memory == nullptr || ctl.memory_size < streamState(cam_nr).payload_size)
        return lib(GEV_STATUS_CANNOT_ALLOC_MEMORY);
    return getImage(cam_nr, info, ctl.image_memory);
}

// Refused while acquisition runs; a count of zero is rejected.
GEV_API uint32_t GEVSetBufferCount(uint8_t cam_nr, uint16_t count)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    StreamControl& ctl = streamControl(cam_nr);
    std::lock_guard lock(ctl.acquisition);
    if (ctl.running.load())
        return lib(GEV_STATUS_BUSY);
    if (count == 0)
        return lib(GEV_STATUS_INVALID_PARAMETER);
    streamState(cam_nr).buffer_count = count;
    return 0;
}

GEV_API uint32_t GEVGetBufferCount(uint8_t cam_nr, uint16_t* count)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (count == nullptr)
        return lib(GEV_STATUS_INVALID_PARAMETER);
    *count = streamState(cam_nr).buffer_count;
    return 0;
}

// Read under the free list's own mutex; the count is truncated to 16 bits.
GEV_API uint32_t GEVGetFreeBufferCount(uint8_t cam_nr, uint16_t* count)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (count == nullptr)
        return lib(GEV_STATUS_INVALID_PARAMETER);
    IMAGE_DEQUE& q = streamState(cam_nr).queue->free_list;
    std::lock_guard lock(q.mutex);
    *count = static_cast<uint16_t>(q.count);
    return 0;
}

// Size 0 frees the memory. Otherwise realloc keeps the old contents up to the smaller size. On
// failure the old block and its recorded size stay as they were.
GEV_API uint32_t GEVSetMemorySize(uint8_t cam_nr, uint32_t size)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    StreamControl& ctl = streamControl(cam_nr);
    std::lock_guard lock(ctl.acquisition);
    if (size == 0) {
        std::free(ctl.image_memory);
        ctl.image_memory = nullptr;
        ctl.memory_size = 0;
        return 0;
    }
    void* p = std::realloc(ctl.image_memory, size);
    if (p == nullptr)
        return lib(GEV_STATUS_CANNOT_ALLOC_MEMORY);
    ctl.image_memory = static_cast<uint8_t*>(p);
    ctl.memory_size = size;
    return 0;
}

GEV_API uint32_t GEVGetMemorySize(uint8_t cam_nr, uint32_t* size)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (size == nullptr)
        return lib(GEV_STATUS_INVALID_PARAMETER);
    *size = streamControl(cam_nr).memory_size;
    return 0;
}

// May hand out null when no memory has been set.
GEV_API uint32_t GEVGetPixelPtr(uint8_t cam_nr, uint8_t** pixels)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (pixels == nullptr)
        return lib(GEV_STATUS_INVALID_PARAMETER);
    *pixels = streamControl(cam_nr).image_memory;
    return 0;
}

// Registers one more caller buffer while no buffer array exists. The limit of 0xFFFF keeps
// ring_count and every index within 16 bits.
GEV_API uint32_t GEVSetRingBuffer(uint8_t cam_nr, uint32_t length, uint8_t* buffer)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (buffer == nullptr || length == 0)
        return lib(GEV_STATUS_INVALID_PARAMETER);
    StreamControl& ctl = streamControl(cam_nr);
    std::lock_guard lock(ctl.acquisition);
    GRAB_STATE& g = streamState(cam_nr);
    if (g.buffers != nullptr)
        return lib(GEV_STATUS_BUSY);
    if (g.ring_count == 0xFFFF)
        return lib(GEV_STATUS_INVALID_PARAMETER);
    // The pointer array grows by one per call. If realloc fails, the old array is left intact and
    // nothing changes.
    auto** grown = static_cast<uint8_t**>(std::realloc(g.ring_elements, sizeof(uint8_t*) * (g.ring_count + 1u)));
    if (grown == nullptr)
        return lib(GEV_STATUS_CANNOT_ALLOC_MEMORY);
    g.ring_elements = grown;
    g.ring_elements[g.ring_count] = buffer;
    // The element size is the smallest length given so far: lengths 1000, 800 and 1200 leave 800.
    g.ring_element_size = g.ring_count == 0 ? length : std::min(g.ring_element_size, length);
    ++g.ring_count;
    g.buffer_count = g.ring_count;
    return 0;
}

// While running, the caller's memory is wrapped in a new buffer that joins the free list at once.
// While stopped, it is registered like GEVSetRingBuffer.
GEV_API uint32_t GEVAddRingBufferElement(uint8_t cam_nr, uint32_t length, uint8_t* buffer)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    StreamControl& ctl = streamControl(cam_nr);
    {
        std::lock_guard lock(ctl.acquisition);
        if (!ctl.running.load())
            goto stopped;
        GRAB_STATE& g = streamState(cam_nr);
        // The length must cover a whole payload, since the grab thread writes up to payload_size
        // bytes into it.
        if (buffer == nullptr || length < g.payload_size)
            return lib(GEV_STATUS_INVALID_PARAMETER);
        // The buffers lock is taken inside the acquisition lock, and the new element is visible in
        // extra before it enters the free list.
        std::lock_guard buffers(ctl.buffers);
        auto* b = new (std::nothrow) IMAGE_BUFFER{};
        uint8_t* states = static_cast<uint8_t*>(std::calloc(g.packets_per_block, 1));
        if (b == nullptr || states == nullptr) {
            delete b;
            std::free(states);
            return lib(GEV_STATUS_CANNOT_ALLOC_MEMORY);
        }
        b->data = buffer;
        b->packet_state = states;
        b->user_owned = true;
        // Indices follow the ring elements and earlier additions, which is how ringBuffer finds
        // this element again.
        b->index = static_cast<uint16_t>(g.ring_count + ctl.extra.size());
        b->normal_packet_size = g.packet_payload_size;
        // The last packet carries the remainder of the payload, or a full packet when it divides
        // evenly: a 1000500-byte payload in 8000-byte packets ends with 500 bytes, while 1000000
        // ends with 8000.
        const uint32_t last = g.payload_size % g.packet_payload_size;
        b->last_packet_size = last == 0 ? g.packet_payload_size : last;
        ctl.extra.push_back(b);
        dequePushBack(g.queue->free_list, b);
        return 0;
    }
// The block's scope has ended and released the acquisition lock before GEVSetRingBuffer takes it
// again.
stopped:
    // While stopped an added element simply joins the ring.
    return GEVSetRingBuffer(cam_nr, length, buffer);
}

GEV_API uint32_t GEVRemoveRingBufferElement(uint8_t cam_nr, uint8_t* buffer)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    StreamControl& ctl = streamControl(cam_nr);
    std::lock_guard lock(ctl.acquisition);
    GRAB_STATE& g = streamState(cam_nr);
    // While running, only a buffer waiting in the free list can be removed. It is unlinked by hand
    // under the list's mutex, with tail and count fixed up. It stays in its slot of the buffer
    // array or extra, so it can be queued again by index.
    if (ctl.running.load()) {
        IMAGE_DEQUE& q = g.queue->free_list;
        std::lock_guard ql(q.mutex);
        IMAGE_BUFFER* prev = nullptr;
        for (IMAGE_BUFFER* b = q.head; b != nullptr; prev = b, b = b->next) {
            if (b->data != buffer)
                continue;
            (prev != nullptr ? prev->next : q.head) = b->next;
            if (q.tail == b)
                q.tail = prev;
            --q.count;
            b->next = nullptr;
            return 0;
        }
        // Held in a slot or by the caller: it cannot be taken out now.
        return lib(GEV_STATUS_BUSY);
    }
    // While stopped, later elements move down by one and their indices shift with them. Removing
    // index 1 of 5 turns indices 2..4 into 1..3.
    for (uint16_t i = 0; i < g.ring_count; ++i) {
        if (g.ring_elements[i] != buffer)
            continue;
        std::memmove(&g.ring_elements[i], &g.ring_elements[i + 1], sizeof(uint8_t*) * (g.ring_count - i - 1u));
        --g.ring_count;
        // An empty ring falls back to a count of 4, the same default as GEVReleaseRingBuffer.
        g.buffer_count = g.ring_count != 0 ? g.ring_count : 4;
        // Deferred indices that no longer name an element are dropped.
        std::erase_if(ctl.deferred, [&](uint16_t d) { return d >= g.ring_count; });
        return 0;
    }
    return lib(GEV_STATUS_INVALID_PARAMETER);
}

// Frees only the pointer array; the caller's buffers stay the caller's.
GEV_API uint32_t GEVReleaseRingBuffer(uint8_t cam_nr)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    StreamControl& ctl = streamControl(cam_nr);
    std::lock_guard lock(ctl.acquisition);
    GRAB_STATE& g = streamState(cam_nr);
    if (ctl.running.load())
        return lib(GEV_STATUS_BUSY);
    CLOG(cam_nr, GEV_LOG_VERBOSE, "[V] GEVReleaseRingBuffer, had %d buffers\n", g.ring_count);
    std::free(g.ring_elements);
    g.ring_elements = nullptr;
    g.ring_count = 0;
    g.buffer_count = 4;
    ctl.deferred.clear();
    return 0;
}

// count is in and out: on input the room in indices, on output how many were stored. A null
// indices gives room 0, so nothing is written and count becomes 0.
GEV_API uint32_t GEVFlushRingBuffer(uint8_t cam_nr, uint32_t* count, uint16_t* indices)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (count == nullptr)
        return lib(GEV_STATUS_INVALID_PARAMETER);
    StreamControl& ctl = streamControl(cam_nr);
    std::lock_guard lock(ctl.acquisition);
    const uint32_t room = indices != nullptr ? *count : 0;
    uint32_t n = 0;
    auto record = [&](uint16_t index) {
        if (n < room)
            indices[n] = index;
        ++n;
    };
    if (!ctl.running.load()) {
        // While stopped, the deferred queueings are reported and forgotten.
        for (uint16_t index : ctl.deferred)
            record(index);
        CLOG(cam_nr, GEV_LOG_VERBOSE, "[V] Flushed %d deferred buffers\n", static_cast<int>(ctl.deferred.size()));
        ctl.deferred.clear();
    } else {
        CLOG(cam_nr, GEV_LOG_DEBUG, "[D] Flushing buffers out of the ring\n");
        // While running, the free list is drained, and each buffer stays off every list until it
        // is queued again.
        while (IMAGE_BUFFER* b = dequePopFront(streamState(cam_nr).queue->free_list))
            record(b->index);
    }
    // With room 4 and 6 buffers flushed, 4 indices are written, count becomes 4, and a warning is
    // logged.
    if (n > room)
        CLOG(cam_nr, GEV_LOG_WARNING, "[W] Only %d slots to save flushed identifiers for up to %d buffers\n", room, n);
    *count = std::min(n, room);
    return 0;
}

// Only the buffers lock is taken, not the acquisition lock, so a buffer can be queued while
// another thread waits in GEVGetImageRingBuffer.
GEV_API uint32_t GEVQueueRingBuffer(uint8_t cam_nr, uint16_t index)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    StreamControl& ctl = streamControl(cam_nr);
    GRAB_STATE& g = streamState(cam_nr);
    std::lock_guard lock(ctl.buffers);
    // Before a start, queueing is only recorded: valid ring indices are kept once each in the
    // deferred list.
    if (!ctl.running.load()) {
        if (index >= g.ring_count)
            return lib(GEV_STATUS_INVALID_PARAMETER);
        CLOG(cam_nr, GEV_LOG_VERBOSE, "[V] Defer queueing of buffer %d (queue=%d..%d)\n", index, 0,
             static_cast<int>(ctl.deferred.size()));
        if (std::find(ctl.deferred.begin(), ctl.deferred.end(), index) == ctl.deferred.end())
            ctl.deferred.push_back(index);
        return 0;
    }
    IMAGE_BUFFER* b = ringBuffer(g, ctl, index);
    if (b == nullptr)
        return lib(GEV_STATUS_INVALID_PARAMETER);
    CLOG(cam_nr, GEV_LOG_DEBUG, "[D] Queueing back buffer %d into the ring\n", index);
    dequePushBack(g.queue->free_list, b);
    return 0;
}

// User-owned buffers stay out of every list after this call until GEVQueueRingBuffer returns them
// by index.
GEV_API uint32_t GEVGetImageRingBuffer(uint8_t cam_nr, IMAGE_INFO* info, uint16_t* index)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (info == nullptr || index == nullptr)
        return lib(GEV_STATUS_INVALID_PARAMETER);
    StreamControl& ctl = streamControl(cam_nr);
    std::lock_guard lock(ctl.acquisition);
    IMAGE_BUFFER* b = nullptr;
    const uint32_t status = waitImage(cam_nr, ctl, b);
    if (status != 0) {
        CLOG(cam_nr, GEV_LOG_DEBUG, "[D] No images in queue, connection status = %d\n",
             load(row(cam_nr).connection_status));
        return status;
    }
    fillInfo(*b, *info, row(cam_nr).sc_timeout);
    *index = b->index;
    CLOG(cam_nr, GEV_LOG_DEBUG, "[D] Pulled ring buffer item #%d\n", b->index);
    if (!b->user_owned) {
        // Library buffers (no user ring) cannot be lent out: the pixels stay reachable until the next call only.
        giveBack(streamState(cam_nr), b);
    }
    return imageResult(*b);
}

// Always fails: with NOT_SUPPORTED when ring elements are registered, otherwise with
// CANNOT_OPEN_DRIVER.
GEV_API uint32_t GEVInitFilterDriver(uint8_t cam_nr)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (streamState(cam_nr).ring_count > 0) {
        CLOG(cam_nr, GEV_LOG_WARNING, "[W] Filter driver doesn't support user ring buffer.\n");
        return lib(GEV_STATUS_NOT_SUPPORTED);
    }
    CLOG(cam_nr, GEV_LOG_INFO, "[I] GEVInitFilterDriver: Can't open k4vGEVFilter driver..\n");
    CLOG(cam_nr, GEV_LOG_INFO,
         "[I] GEVInitFilterDriver: Check if driver is installed or you don't have administrator privileges.\n");
    return lib(GEV_STATUS_CANNOT_OPEN_DRIVER);
}

GEV_API uint32_t GEVCloseFilterDriver(uint8_t cam_nr)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    return 0;  // never enabled on this platform
}

// Zeroes whichever version outputs are given, then fails the same two ways as GEVInitFilterDriver.
GEV_API uint32_t GEVGetFilterDriverVersion(uint8_t cam_nr, uint16_t* major, uint16_t* minor)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (major != nullptr)
        *major = 0;
    if (minor != nullptr)
        *minor = 0;
    if (streamState(cam_nr).ring_count > 0)
        return lib(GEV_STATUS_NOT_SUPPORTED);
    CLOG(cam_nr, GEV_LOG_INFO,
         "[I] GEVGetFilterDriverVersion: k4vGEVFilter driver is not open. Open driver with GEVInitFilterDriver "
         "function.\n");
    return lib(GEV_STATUS_CANNOT_OPEN_DRIVER);
}

} // extern "C"
