/*
 * Keeps each camera's stream state in global arrays (camera number minus one is the row) and moves
 * image buffers between a free list and a delivery list. streamInit and the GrabSetup constructor
 * give the grab, resend and frame-rate rows their defaults. allocateImageBuffers builds the
 * buffers, either malloc'd or taken from a user ring, with per-packet offsets and states;
 * freeImageBuffers undoes this and empties both queues. Each deque is a singly linked list behind
 * its own mutex, and a push wakes one waiter. imageFps reads the frame-rate fields under
 * fps_mutex.
 */
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamState.h"

#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
GRAB_STATE vaduze_grab[GEV_MAX_CAMERAS];
// Filled by streamInit with the address of the same camera's vaduze_grab row.
GRAB_STATE* grab_parameter[GEV_MAX_CAMERAS];
IMAGE_QUEUE vaduze_common[GEV_MAX_CAMERAS];
RESEND_STATE vaduze_resend[GEV_MAX_CAMERAS];
}

namespace gev {

namespace {
constexpr uint32_t kDefaultPacketResend = 10;
constexpr uint32_t kFpsWindow = 1000;

// Only drops the links and count; the buffers themselves stay owned by GRAB_STATE::buffers and no
// waiter is woken.
void clearDeque(IMAGE_DEQUE& q)
{
    std::lock_guard lock(q.mutex);
    q.head = q.tail = nullptr;
    q.count = 0;
}
} // namespace

void streamInit(CAMERA_PARAM& cam)
{
    // Camera 1 uses row 0, camera 2 row 1, and so on.
    const uint8_t camNr = static_cast<uint8_t>(cam.cam_nr);
    grab_parameter[camNr - 1] = &vaduze_grab[camNr - 1];
    // The ring of a previous session is forgotten with it.
    std::free(vaduze_grab[camNr - 1].ring_elements);
    // Every field not set here starts at zero, so the whole row is replaced in one assignment.
    GRAB_STATE fresh{};
    fresh.sc_packet_resend = kDefaultPacketResend;
    fresh.cam_nr = cam.cam_nr;
    fresh.buffer_count = 4;
    fresh.count_error_images = 1;
    // The grab row points at the same camera's queue and resend rows, which are reset just below.
    fresh.queue = &vaduze_common[camNr - 1];
    fresh.resend = &vaduze_resend[camNr - 1];
    vaduze_grab[camNr - 1] = fresh;
    RESEND_STATE& r = vaduze_resend[camNr - 1];
    r = RESEND_STATE{};
    // Request ids run 1..65535, so a fresh session starts at 1.
    r.request_id = 1;
    r.cam_nr = cam.cam_nr;
    IMAGE_QUEUE& q = vaduze_common[camNr - 1];
    {
        // imageFps reads these fields under the same lock.
        std::lock_guard lock(q.fps_mutex);
        q.window_start = q.last_tick = q.elapsed = 0;
        q.window_frames = q.last_window_frames = q.last_window_ticks = 0;
        q.window_length = kFpsWindow;
    }
    clearDeque(q.free_list);
    clearDeque(q.deliver_list);
}

uint32_t bytesPerPixel(uint32_t pixelFormat)
{
    // Bits 16..23 of a GigE Vision pixel format give bits per pixel: 12 gives 2 bytes, 8 gives 1,
    // 24 gives 3, and below 8 gives 0.
    const uint32_t bits = (pixelFormat >> 16) & 0xFF;
    if (bits > 8 && bits < 16)
        return 2;
    return bits / 8;
}

uint64_t lineBytes(uint32_t pixelFormat, uint32_t width)
{
    // The format code's bit count is what a pixel takes on the wire: 12 for Mono12Packed and Mono12p, 16 for the
    // unpacked Mono12; a line ends at a whole byte.
    const uint64_t bits = (pixelFormat >> 16) & 0xFF;
    // A zero bit field makes bytesPerPixel return 0 as well, so the line is 0 bytes.
    if (bits == 0)
        return static_cast<uint64_t>(width) * bytesPerPixel(pixelFormat);
    // Width 1000 at 12 bits is (12000 + 7) / 8 = 1500 bytes.
    return (static_cast<uint64_t>(width) * bits + 7) / 8;
}

void dequePushBack(IMAGE_DEQUE& q, IMAGE_BUFFER* b)
{
    {
        std::lock_guard lock(q.mutex);
        // Cleared first so the new tail ends the list.
        b->next = nullptr;
        if (q.tail != nullptr)
            q.tail->next = b;
        else
            q.head = b;
        q.tail = b;
        ++q.count;
    }
    // Notified after the lock is released, so the woken thread can take the mutex at once.
    q.cond.notify_one();
}

void dequePushFront(IMAGE_DEQUE& q, IMAGE_BUFFER* b)
{
    {
        std::lock_guard lock(q.mutex);
        b->next = q.head;
        q.head = b;
        if (q.tail == nullptr)
            q.tail = b;
        ++q.count;
    }
    q.cond.notify_one();
}

namespace {
// The caller must hold q.mutex; emptying the list also clears tail, and the popped buffer is
// detached.
IMAGE_BUFFER* popLocked(IMAGE_DEQUE& q)
{
    IMAGE_BUFFER* b = q.head;
    if (b == nullptr)
        return nullptr;
    q.head = b->next;
    if (q.head == nullptr)
        q.tail = nullptr;
    --q.count;
    b->next = nullptr;
    return b;
}
} // namespace

IMAGE_BUFFER* dequePopFront(IMAGE_DEQUE& q)
{
    std::lock_guard lock(q.mutex);
    return popLocked(q);
}

IMAGE_BUFFER* dequePopTimed(IMAGE_DEQUE& q, uint32_t ms)
{
    std::unique_lock lock(q.mutex);
    // The predicate guards against spurious wakeups; on timeout the list is still empty and
    // popLocked returns null.
    q.cond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return q.head != nullptr; });
    return popLocked(q);
}

bool allocateImageBuffers(GRAB_STATE& g)
{
    // Freeing first makes repeated calls replace the previous buffers.
    freeImageBuffers(g);
    if (g.buffer_count == 0 || g.packets_per_block == 0 || g.payload_size == 0)
        return false;
    // With a user ring, ring_count decides how many buffers exist, not buffer_count.
    const bool ring = g.ring_count > 0 && g.ring_elements != nullptr;
    const uint16_t count = ring ? g.ring_count : g.buffer_count;
    // Value-initialised, so every data and packet_state pointer starts null.
    g.buffers = new (std::nothrow) IMAGE_BUFFER[count]{};
    g.packet_offsets = new (std::nothrow) uint32_t[g.packets_per_block];
    if (g.buffers == nullptr || g.packet_offsets == nullptr) {
        freeImageBuffers(g);
        return false;
    }
    for (uint32_t i = 0; i < g.packets_per_block; ++i)
        g.packet_offsets[i] = static_cast<uint32_t>(static_cast<uint64_t>(i) * g.packet_payload_size);
    // For 10000 bytes in 1400-byte packets the last of 8 packets holds 200 bytes; an exact
    // multiple gives 0, so the full size is used.
    const uint32_t lastSize = g.payload_size % g.packet_payload_size;
    for (uint16_t i = 0; i < count; ++i) {
        IMAGE_BUFFER& b = g.buffers[i];
        b.index = i;
        b.user_owned = ring;
        b.data = ring ? g.ring_elements[i] : static_cast<uint8_t*>(std::malloc(g.payload_size));
        b.packet_state = static_cast<uint8_t*>(std::calloc(g.packets_per_block, 1));
        b.normal_packet_size = g.packet_payload_size;
        b.last_packet_size = lastSize == 0 ? g.packet_payload_size : lastSize;
        if (b.data == nullptr || b.packet_state == nullptr) {
            // Entries not reached yet are zero: freeing them is a no-op.
            freeImageBuffers(g);
            return false;
        }
    }
    // Without a user ring everything starts free; a user ring waits until the caller queues its buffers.
    if (!ring)
        for (uint16_t i = 0; i < count; ++i)
            dequePushBack(g.queue->free_list, &g.buffers[i]);
    return true;
}

void freeImageBuffers(GRAB_STATE& g)
{
    if (g.queue != nullptr) {
        clearDeque(g.queue->free_list);
        clearDeque(g.queue->deliver_list);
    }
    if (g.buffers != nullptr) {
        // The count is worked out the same way as in allocateImageBuffers, so the loop matches the
        // array.
        const bool ring = g.ring_count > 0 && g.ring_elements != nullptr;
        const uint16_t count = ring ? g.ring_count : g.buffer_count;
        for (uint16_t i = 0; i < count; ++i) {
            // User ring memory belongs to the caller and is left alone.
            if (!g.buffers[i].user_owned)
                std::free(g.buffers[i].data);
            std::free(g.buffers[i].packet_state);
        }
        delete[] g.buffers;
        g.buffers = nullptr;
    }
    delete[] g.packet_offsets;
    g.packet_offsets = nullptr;
    // These slots pointed into the deleted array.
    g.current = g.previous = g.next = nullptr;
}

double imageFps(GRAB_STATE& g)
{
    IMAGE_QUEUE& q = *g.queue;
    std::lock_guard lock(q.fps_mutex);
    if (q.last_window_ticks > 0)
        return q.last_window_frames * 1000.0 / q.last_window_ticks;
    if (q.elapsed > 0) {
        set_error_string(static_cast<uint8_t>(g.cam_nr), GEV_LOG_INFO,
                         "[N] Fps computation for camera %d hasn't stabilized yet. Using running average\n",
                         g.cam_nr);
        // Before the first window ends, the running count over the elapsed ticks is used.
        return q.window_frames * 1000.0 / q.elapsed;
    }
    return 0.0;
}

// Sets the same defaults as streamInit, but on rows the caller supplies; cam_nr is left at zero.
GrabSetup::GrabSetup(GRAB_STATE& grab, IMAGE_QUEUE& queue, RESEND_STATE& resend) : m_grab(grab)
{
    m_grab = GRAB_STATE{};
    m_grab.queue = &queue;
    m_grab.resend = &resend;
    m_grab.buffer_count = 4;
    m_grab.count_error_images = 1;
    m_grab.sc_packet_resend = kDefaultPacketResend;
    resend = RESEND_STATE{};
    resend.request_id = 1;
    std::lock_guard lock(queue.fps_mutex);
    queue.window_length = kFpsWindow;
    queue.window_start = queue.last_tick = queue.elapsed = 0;
    queue.window_frames = queue.last_window_frames = queue.last_window_ticks = 0;
}

// Releasing on destruction frees whatever allocate created.
GrabSetup::~GrabSetup() { release(); }

bool GrabSetup::allocate(uint32_t payloadSize, uint16_t packetPayloadSize, uint16_t bufferCount, uint32_t width,
                         uint32_t height, uint32_t pixelFormat)
{
    if (packetPayloadSize == 0 || payloadSize == 0 || bufferCount == 0)
        return false;
    m_grab.payload_size = payloadSize;
    m_grab.packet_payload_size = packetPayloadSize;
    // Rounds up: 10000 bytes in 1400-byte packets gives 8 packets.
    m_grab.packets_per_block = (payloadSize + packetPayloadSize - 1) / packetPayloadSize;
    m_grab.buffer_count = bufferCount;
    m_grab.width = width;
    m_grab.height = height;
    m_grab.pixel_format = pixelFormat;
    m_grab.bytes_per_pixel = static_cast<uint8_t>(bytesPerPixel(pixelFormat));
    // With no expected geometry, the payload size is checked instead.
    m_grab.check_payload_size = width == 0 || height == 0;
    return allocateImageBuffers(m_grab);
}

void GrabSetup::release() { freeImageBuffers(m_grab); }

IMAGE_BUFFER* GrabSetup::popDelivered() { return dequePopFront(m_grab.queue->deliver_list); }

// Appends to the free list, so the returned buffer is reused after the ones already waiting.
void GrabSetup::recycle(IMAGE_BUFFER* image) { dequePushBack(m_grab.queue->free_list, image); }

} // namespace gev
