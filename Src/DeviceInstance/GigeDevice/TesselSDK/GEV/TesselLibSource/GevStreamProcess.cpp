// Packet processing of the stream receiver: places GVSP payload packets into image buffers, rotates the three image
// slots, detects losses and asks for resends, and delivers images. Runs on the grab thread only (or in-process for
// the benchmark and fuzzer). Every offset and length taken from a packet is checked before a byte is written.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamProcess.h"

#include "DeviceInstance/GigeDevice/Wire/ByteOrder.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using zv::gige::getU16;
using zv::gige::getU24;
using zv::gige::getU32;
using zv::gige::getU64;

namespace gev {

namespace {

// Values of the format nibble (the low four bits of header byte 4) that gev_process dispatches on;
// any other format is logged and ignored.
constexpr uint8_t kFmtLeader = 1;
constexpr uint8_t kFmtTrailer = 2;
constexpr uint8_t kFmtGeneric = 3;
constexpr uint8_t kFmtMultiPart = 7;
constexpr uint8_t kFmtGenDc = 8;
// Flag bit in the extended header's flags field; when it is set on a leader, processLeader counts
// the blocks the device dropped before this one.
constexpr uint16_t kPreviousBlockDropped = 0x0002;

} // namespace

// The logging macro reports under this camera number, narrowed to eight bits.
inline uint8_t camOf(const GRAB_STATE& g) { return static_cast<uint8_t>(g.cam_nr); }

// Payload bytes go to image memory that nobody reads before the image is delivered: streaming stores do not read
// the destination into the cache first, which saves a third of a copy's memory traffic. deliverImage fences them.
static void copyPayload(uint8_t* dst, const uint8_t* src, uint32_t n)
{
#if defined(__SSE2__)
    // Below 256 bytes the setup of the aligned path is not worth it, so short payloads take the
    // plain memcpy at the end.
    if (n >= 256) {
        // Bytes needed to bring dst to a 16-byte boundary, 0 when it is already aligned; e.g. a
        // dst ending in 9 gives (16-9)&15 = 7. _mm_stream_si128 needs an aligned destination,
        // while the source is loaded unaligned.
        const uint32_t head = static_cast<uint32_t>((16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15);
        std::memcpy(dst, src, head);
        dst += head;
        src += head;
        n -= head;
        uint32_t i = 0;
        // Four 16-byte blocks per round, with all four loads done before the stores.
        for (; i + 64 <= n; i += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
        }
        // Then single 16-byte blocks, and memcpy for the last 0 to 15 bytes; e.g. n = 300 after
        // the head: 256 bytes in the 64-byte loop, 32 in this one, 12 by memcpy.
        for (; i + 16 <= n; i += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
        std::memcpy(dst + i, src + i, n - i);
        return;
    }
#endif
    // Plain copy for short payloads or builds without SSE2; ordinary stores need no fence.
    std::memcpy(dst, src, n);
}

namespace {

// GLOG forwards a level and printf-style arguments to set_error_string for g's camera.
#define GLOG(g, level, ...) set_error_string(gev::camOf(g), level, __VA_ARGS__)

// Payload types whose leader carries the image header and whose trailer carries a height; all
// other types are handled as sized data without a width.
bool isImageType(uint16_t t) { return t == 0x0001 || t == 0x4001 || t == 0x0005; }

// Block ids wrap within block_id_mask and skip 0, which processLeader ignores; with the 16-bit
// mask, 0xFFFF is followed by 1.
uint64_t nextBlock(const GRAB_STATE& g, uint64_t block)
{
    const uint64_t n = (block + 1) & g.block_id_mask;
    return n == 0 ? 1 : n;
}

// Index for log lines only; 0xDEAD marks an empty slot.
unsigned slotIndex(const IMAGE_BUFFER* b) { return b != nullptr ? b->index : 0xDEAD; }

// Takes the front of the free list and resets it for block, keeping only the fields that describe
// the buffer's memory and ownership. Returns null after logging when the list is empty; callers
// then drop the packet.
IMAGE_BUFFER* getCleanBuffer(GRAB_STATE& g, uint64_t block)
{
    IMAGE_BUFFER* b = dequePopFront(g.queue->free_list);
    if (b == nullptr) {
        GLOG(g, GEV_LOG_WARNING,
             "[W] There is no buffer available in the queue to store the data. (QueuedList: %d, DeliverList: %d)\n\n",
             0, static_cast<int>(g.queue->deliver_list.count));
        GLOG(g, GEV_LOG_DEBUG, "[D] No buffer available (BlockID: %ld) prev=%x, cur=%x, next=%x\n",
             static_cast<long>(block), slotIndex(g.previous), slotIndex(g.current), slotIndex(g.next));
        return nullptr;
    }
    // These fields survive the reset because they belong to the buffer itself, not to the image
    // that last used it.
    uint8_t* data = b->data;
    uint8_t* states = b->packet_state;
    const uint16_t index = b->index;
    const bool user = b->user_owned;
    const uint32_t normal = b->normal_packet_size;
    const uint32_t last = b->last_packet_size;
    *b = IMAGE_BUFFER{};
    b->data = data;
    b->packet_state = states;
    b->index = index;
    b->user_owned = user;
    b->normal_packet_size = normal;
    b->last_packet_size = last;
    b->block_id = block;
    // Every packet starts out missing; processPayload counts down as packets arrive, and
    // deliverImage judges completeness by what remains.
    b->missing_packets = g.packets_per_block;
    b->next_expected_packet = 1;
    // One state byte per packet id, with id n at index n-1; the array must hold packets_per_block
    // entries.
    std::memset(states, PKT_MISSING, g.packets_per_block);
    return b;
}

// Sends requests for every run of missing packets in [first, last], at most `budget` packets; marks them requested.
// Returns the number of packets requested.
uint32_t requestMissingRuns(GRAB_STATE& g, IMAGE_BUFFER& img, uint32_t first, uint32_t last, uint32_t budget,
                            bool logFailure)
{
    // Walks [first, last] and sends one resend per contiguous run of PKT_MISSING, so ids 3, 4, 5
    // and 8 with a large budget give two commands, (3,5) and (8,8). Packets already requested or
    // received are skipped, so no packet is asked for twice.
    uint32_t requested = 0;
    uint32_t id = first;
    while (id <= last && requested < budget) {
        if (img.packet_state[id - 1] != PKT_MISSING) {
            ++id;
            continue;
        }
        const uint32_t runStart = id;
        // The budget can end a run early; the partial run still gets its command.
        while (id <= last && img.packet_state[id - 1] == PKT_MISSING && requested < budget) {
            img.packet_state[id - 1] = PKT_REQUESTED;
            ++requested;
            ++id;
        }
        // A failed send still leaves the packets marked requested and counted.
        const uint32_t status = sendResend(g, img.block_id, runStart, id - 1);
        if (status != 0 && logFailure)
            GLOG(g, GEV_LOG_ERROR, "[E] Can't send packet resend command\n");
    }
    // resend_marked feeds the log line in deliverImage; resend_charged is what the
    // sc_packet_resend limit is checked against.
    img.resend_marked += requested;
    img.resend_charged += requested;
    return requested;
}

void fillLeader(GRAB_STATE& g, IMAGE_BUFFER& img, const uint8_t* d, uint32_t len)
{
    // Leader layout as read here: payload type at 2, timestamp at 4 (needs 12 bytes), and for
    // image types the header from 12 to 36.
    if (len < 4)
        return;
    const uint16_t type = getU16(d + 2);
    img.payload_type = type;
    uint64_t timestamp = len >= 12 ? getU64(d + 4) : 0;
    if (isImageType(type)) {
        // A too-short image leader leaves the header fields at zero and does not store the
        // timestamp; deliverImage later fills width and height from the configured values because
        // height is 0.
        if (len < 36) {
            GLOG(g, GEV_LOG_WARNING, "[W] Leader of block %ld too short (%u bytes)\n",
                 static_cast<long>(img.block_id), len);
            return;
        }
        GLOG(g, GEV_LOG_DEBUG, "[D] setup ImageHeader from leader packet\n");
        img.pixel_format = getU32(d + 12);
        img.width = getU32(d + 16);
        img.height = getU32(d + 20);
        img.offset_x = getU32(d + 24);
        img.offset_y = getU32(d + 28);
        img.padding_x = getU16(d + 32);
        img.padding_y = getU16(d + 34);
        // Only type 0x0001 is checked against the configured stream; the other image types keep
        // their header as sent.
        if (type == 0x0001) {
            bool differs = false;
            const long block = static_cast<long>(img.block_id);
            // Without payload-size checking the header must match width, height and pixel format
            // exactly; with it, only the total size is compared.
            if (!g.check_payload_size) {
                if (img.width != g.width) {
                    GLOG(g, GEV_LOG_ERROR, "[E] Stream header wrong (%ld): Width expected -> %d, actual -> %d\n",
                         block, g.width, img.width);
                    differs = true;
                }
                if (img.height != g.height) {
                    GLOG(g, GEV_LOG_ERROR, "[E] Stream header wrong (%ld): Height expected -> %d, actual -> %d\n",
                         block, g.height, img.height);
                    differs = true;
                }
                if (img.pixel_format != g.pixel_format) {
                    GLOG(g, GEV_LOG_ERROR,
                         "[E] Stream header wrong (%ld): Pixelformat expected -> 0x%08X, actual -> 0x%08X\n", block,
                         g.pixel_format, img.pixel_format);
                    differs = true;
                }
            } else {
                // Size is line bytes times height plus the vertical padding; e.g. 1000 line bytes,
                // height 500 and padding_y 16 give 500016, which is wrong only if payload_size is
                // smaller.
                const uint64_t size = lineBytes(img.pixel_format, img.width) * img.height +
                                      static_cast<uint64_t>(img.padding_y);
                // Smaller images fit the buffer; only one that cannot be held is wrong.
                if (size > g.payload_size) {
                    GLOG(g, GEV_LOG_ERROR, "[E] Stream header wrong (%ld):\n", block);
                    GLOG(g, GEV_LOG_ERROR, "[E] Payload size expected -> %d, actual -> %d\n", g.payload_size,
                         static_cast<int>(size));
                    differs = true;
                }
            }
            // A differing header marks the image; without payload-size checking the configured
            // geometry is put back, so consumers see the layout the buffer was sized for.
            if (differs) {
                img.status = IMG_HEADER_DIFFERS;
                img.padding_x = 0;
                if (!g.check_payload_size) {
                    img.width = g.width;
                    img.height = g.height;
                    img.pixel_format = g.pixel_format;
                }
            }
        }
    } else {
        // Width 0xFFFFFFFF tags non-image data; the trailer code and deliverImage test for it
        // before touching geometry.
        img.width = 0xFFFFFFFF;
        // The data length defaults to the full payload size and is taken from the leader for the
        // listed types when the leader is long enough; it is clamped to payload_size, so
        // data_length never exceeds the buffer.
        uint64_t size = g.payload_size;
        if (type == 0x0002 && len >= 20)
            size = getU32(d + 16);
        else if ((type == 0x000B || type == 0x0006 || type == 0x4006 || type == 0x0007 || type == 0x4007) && len >= 20)
            size = getU64(d + 12);
        if (type == 0x000B && size > g.payload_size)
            GLOG(g, GEV_LOG_ERROR, "[E] Payload size expected -> %d, actual -> %ld\n", g.payload_size,
                 static_cast<long>(size));
        img.data_length = static_cast<uint32_t>(std::min<uint64_t>(size, g.payload_size));
        // Set and never cleared here: from this point on the stream is treated as variable-sized.
        g.variable_size = true;
    }
    img.timestamp = timestamp;
    // A last timestamp of zero means none has been seen yet, so the first leader never warns.
    if (timestamp <= g.last_timestamp && g.last_timestamp != 0)
        GLOG(g, GEV_LOG_WARNING, "[W] Current image timestamp is smaller or equal as last one\n");
    g.last_timestamp = timestamp;
}

// Adds the device-side drops before block to discarded_blocks. Counting normally starts at
// next_expected_block_id; if that is already past block, it starts at the block after the last
// discard instead. E.g. expected 10 and block 13 count 3 discarded blocks.
void countDiscarded(GRAB_STATE& g, uint64_t block)
{
    uint64_t from = g.next_expected_block_id;
    if (from > block) {
        GLOG(g, GEV_LOG_WARNING,
             "[W] Expected block %ld is past current block. Assuming blocks were dropped since %ld instead.\n",
             static_cast<long>(from), static_cast<long>(g.first_block_after_discard));
        from = g.first_block_after_discard;
    }
    const uint64_t diff = block > from ? block - from : 0;
    // Clamped so one huge jump in 64-bit ids cannot wrap the 32-bit counter.
    g.discarded_blocks += static_cast<uint32_t>(std::min<uint64_t>(diff, 0xFFFFFFFFu));
    if (diff < 2)
        GLOG(g, GEV_LOG_WARNING, "[W] One previous data block has been discarded on device side. (BlockID: %ld)\n",
             static_cast<long>(block));
    else
        GLOG(g, GEV_LOG_WARNING,
             "[W] More than one previous data blocks have been discarded on device side. (BlockID: %ld -> %ld)\n",
             static_cast<long>(from), static_cast<long>(block));
    g.first_block_after_discard = nextBlock(g, block);
}

// Starts or resumes the image for block. A leader for the current block reuses it; otherwise
// current moves to previous after the old previous is delivered, and next is taken over if early
// payload already opened it for this block. Returns 1 when the leader was used, 0 when it was
// ignored or no buffer was free.
int processLeader(GRAB_STATE& g, uint64_t block, uint16_t flags, bool extended, const uint8_t* d, uint32_t len)
{
    if (block == 0) {
        GLOG(g, GEV_LOG_DEBUG, "[D] Ignoring Block 0\n");
        return 0;
    }
    // Only extended headers carry flags, and nothing is counted before the first delivery has set
    // an expected id.
    if (extended && (flags & kPreviousBlockDropped) != 0 && g.next_expected_block_id != 0)
        countDiscarded(g, block);
    g.last_leader_block_id = block;
    IMAGE_BUFFER* img = nullptr;
    if (g.current != nullptr) {
        if (g.current->block_id == block) {
            img = g.current;  // a repeated leader: keep the image it belongs to
        } else {
            if (g.previous != nullptr)
                deliverImage(g, g.previous);
            g.previous = g.current;
            g.current = nullptr;
        }
    }
    if (img == nullptr && g.next != nullptr) {
        if (g.next->block_id == block) {
            g.current = g.next;
            g.next = nullptr;
            img = g.current;
        } else if (g.next->block_id != nextBlock(g, block)) {
            if (g.previous != nullptr)
                deliverImage(g, g.previous);
            g.previous = g.next;
            g.next = nullptr;
        }
    }
    // No existing slot holds this block, so a clean buffer is taken from the free list.
    if (img == nullptr) {
        img = getCleanBuffer(g, block);
        if (img == nullptr)
            return 0;
        g.current = img;
    }
    g.current_block_id = block;
    fillLeader(g, *img, d, len);
    return 1;
}

// Packets of a shorter image (trailer height below the leader's) that the camera will not send.
void dropUnsentPackets(GRAB_STATE& g, IMAGE_BUFFER& img)
{
    // Packets needed for trailer_height lines, rounded up; e.g. 4000 bytes per line, 100 lines and
    // 1400-byte packets give 400000/1400 rounded up to 286, so ids 287 and up are marked received.
    // Zero bytes keeps all packets.
    const uint64_t bytes = lineBytes(img.pixel_format, img.width) * img.trailer_height;
    const uint64_t needed64 =
        bytes == 0 ? g.packets_per_block : (bytes + g.packet_payload_size - 1) / g.packet_payload_size;
    const uint32_t needed = static_cast<uint32_t>(std::min<uint64_t>(needed64, g.packets_per_block));
    for (uint32_t id = needed + 1; id <= g.packets_per_block; ++id) {
        // These packets are counted as received so the image can complete and no resend is asked
        // for them.
        if (img.packet_state[id - 1] != PKT_RECEIVED && img.missing_packets > 0) {
            --img.missing_packets;
            img.packet_state[id - 1] = PKT_RECEIVED;
        }
    }
    g.packet_size_warning = true;
}

// Ends block. A previous image of the same block is delivered at once; any other previous image is
// delivered first, since a trailer for a later block means it gets no more data. Then current or
// next is finished: remaining gaps are requested once more, a complete image is delivered, and an
// incomplete one moves to previous to wait for resends. Returns 0 when no slot holds the block.
int processTrailer(GRAB_STATE& g, uint64_t block, uint32_t packetId, const uint8_t* d, uint32_t len)
{
    GLOG(g, GEV_LOG_VERBOSE, "[V] received trailer: block %d\n", static_cast<int>(block));
    if (g.previous != nullptr) {
        IMAGE_BUFFER* prev = g.previous;
        g.previous = nullptr;
        if (prev->block_id == block) {
            prev->trailer_seen = true;
            GLOG(g, GEV_LOG_DEBUG, "[D] Sending previous buffer: got trailer for [BlockID %ld]\n",
                 static_cast<long>(block));
            deliverImage(g, prev);
            return 1;
        }
        deliverImage(g, prev);
    }
    IMAGE_BUFFER* img = nullptr;
    const bool forNext = g.next != nullptr && g.next->block_id == block;
    if (g.current != nullptr && g.current->block_id == block)
        img = g.current;
    else if (forNext)
        img = g.next;
    else
        return 0;
    img->trailer_seen = true;
    img->last_packet_id = packetId;
    // Trailer layout as read here: payload type at 2, height at 4 for image types, data length and
    // chunk layout id at 8 and 12, or data length at 4 for type 0x0004.
    if (len >= 4) {
        const uint16_t type = getU16(d + 2);
        if (isImageType(type) && len >= 8) {
            img->trailer_height = getU32(d + 4);
            if (img->trailer_height != img->height && img->height != 0 && img->width != 0xFFFFFFFF)
                dropUnsentPackets(g, *img);
        }
        if ((type == 0x4001 || type == 0x0005) && len >= 16) {
            img->data_length = std::min(getU32(d + 8), g.payload_size);
            img->chunk_layout_id = getU32(d + 12);
        } else if (type == 0x0004 && len >= 8) {
            img->data_length = std::min(getU32(d + 4), g.payload_size);
        }
    }
    // Final resend round over the whole block, only within what is left of the sc_packet_resend
    // budget, and not for images whose packets came out of order.
    if (g.resend_mode == RESEND_ON && img->missing_packets > 0 && !img->out_of_order &&
        img->resend_charged < load(g.sc_packet_resend))
        requestMissingRuns(g, *img, 1, g.packets_per_block, load(g.sc_packet_resend) - img->resend_charged, true);
    // Incomplete: the slots shift down by one, so the image waits as previous for resent packets;
    // the check at the end of processPayload delivers it once its missing count reaches 0.
    if (img->missing_packets > 0) {
        GLOG(g, GEV_LOG_INFO, "[I] Block %d, Still %d missing packets. Updated buffer pointers\n",
             static_cast<int>(block), img->missing_packets);
        g.previous = g.current;
        g.current = g.next;
        g.next = nullptr;
        if (g.previous == nullptr && g.current == img) {
            // The incomplete image was next while no current existed: it waits as previous.
            g.previous = img;
            g.current = nullptr;
        }
        g.current_block_id = g.current != nullptr ? g.current->block_id : block;
        return 1;
    }
    // Complete: current is delivered, then next if the trailer was for next, keeping block order.
    if (g.current != nullptr) {
        GLOG(g, GEV_LOG_DEBUG, forNext ? "[D] Sending current buffer (next completed)\n"
                                       : "[D] Sending current buffer (no missing packets)\n");
        deliverImage(g, g.current);
        g.current = nullptr;
    }
    if (forNext) {
        GLOG(g, GEV_LOG_DEBUG, "[D] Sending next buffer (no missing packets)\n");
        deliverImage(g, g.next);
        g.next = nullptr;
    }
    g.current_block_id = block;
    return 1;
}

// Finds the slot for a payload packet's block. The block after current_block_id opens next when
// next is empty; the block after next rotates all three slots, delivering previous, and opens a
// new next. Any other block returns null and its packet is dropped.
IMAGE_BUFFER* findImage(GRAB_STATE& g, uint64_t block)
{
    if (g.current != nullptr && g.current->block_id == block)
        return g.current;
    if (g.next != nullptr && g.next->block_id == block)
        return g.next;
    if (g.previous != nullptr && g.previous->block_id == block)
        return g.previous;
    // Payload can arrive before its leader; processLeader later takes over the buffer opened here
    // as current.
    if (g.next == nullptr && block == nextBlock(g, g.current_block_id)) {
        IMAGE_BUFFER* b = getCleanBuffer(g, block);
        if (b != nullptr)
            GLOG(g, GEV_LOG_DEBUG, "[D] Allocating buffer to host packet with [BlockID %ld] (expected [BlockID %ld])\n",
                 static_cast<long>(block), static_cast<long>(g.current_block_id));
        g.next = b;
        return b;
    }
    if (g.next != nullptr && block == nextBlock(g, g.next->block_id)) {
        if (g.previous != nullptr)
            deliverImage(g, g.previous);
        g.previous = g.current;
        g.current = g.next;
        g.current_block_id = g.current->block_id;
        // May be null when the free list is empty; the rotation has already happened by then.
        g.next = getCleanBuffer(g, block);
        return g.next;
    }
    return nullptr;
}

// Compares the packet id with the next expected one. A jump beyond the tolerance requests the
// skipped ids at once within the remaining budget; e.g. expected 10, tolerance 2 and id 15 request
// 10 to 14. An id that far behind marks the image out of order, which blocks the trailer's resend
// round.
void lossDetection(GRAB_STATE& g, IMAGE_BUFFER& img, uint32_t id)
{
    const uint32_t expected = img.next_expected_packet;
    const uint32_t tolerance = load(g.out_of_order_tolerance);
    // Widened to 64 bits so a large tolerance cannot wrap the sum.
    if (static_cast<uint64_t>(expected) + tolerance < id) {
        const uint32_t losses = id - expected;
        const uint32_t limit = load(g.sc_packet_resend);
        const uint32_t budget = img.resend_charged < limit ? limit - img.resend_charged : 0;
        if (budget < losses)
            GLOG(g, GEV_LOG_DEBUG, "[D] Only requesting %d packet resends for %d losses\n", budget, losses);
        if (budget > 0)
            requestMissingRuns(g, img, expected, id - 1, budget, true);
    } else if (static_cast<uint64_t>(id) + tolerance < expected) {
        if (!img.out_of_order)
            GLOG(g, GEV_LOG_WARNING, "[W] Packets out of order [%ld]\n", static_cast<long>(img.block_id));
        img.out_of_order = true;
    }
}

// Test mode of GEVTestPacketResend: packets of the range are held back once and requested in one go.
bool holdForResendTest(GRAB_STATE& g, IMAGE_BUFFER& img, uint32_t id)
{
    // Switched from another thread: the range is read once per packet.
    const uint64_t first = load(g.test_resend_first);
    const uint64_t count = load(g.test_resend_count);
    // first 0 turns the test off; each packet in [first, first+count) is held back once as
    // requested, and its data is not stored.
    if (first == 0 || id < first || id >= first + count || img.packet_state[id - 1] != PKT_MISSING)
        return false;
    img.packet_state[id - 1] = PKT_REQUESTED;
    ++img.resend_marked;
    // The resend for the whole range goes out when the last held packet arrives; e.g. first 5 and
    // count 3 send (5,7) on packet 7.
    const uint64_t lastId = std::min<uint64_t>(first + count - 1, g.packets_per_block);
    if (id == lastId && sendResend(g, img.block_id, static_cast<uint32_t>(first), id) != 0)
        GLOG(g, GEV_LOG_ERROR, "[E] Can't send test packet resend command\n");
    return true;
}

// fired is true on the first call for a block and false after that, so a warning is logged once
// per block; block+1 keeps block 0 distinct from the latch's initial 0.
void latchOncePerImage(GRAB_STATE& g, uint64_t& latch, uint64_t block, bool& fired)
{
    fired = latch != block + 1;
    latch = block + 1;
    (void)g;
}

// Stores one payload packet. The destination offset comes from the packet_offsets table for
// generic payload, or from the packet itself for multi-part and GenDC, and is bounded by
// payload_size before the copy. Returns 1 when the packet was stored or held for the resend test,
// 0 when it was dropped.
int processPayload(GRAB_STATE& g, uint8_t format, uint64_t block, uint32_t id, const uint8_t* d, uint32_t len)
{
    // Per thread, so all cameras handled on one thread share them; they only limit how often the
    // warnings are logged.
    static thread_local uint64_t numberLatch = 0;
    static thread_local uint64_t sizeLatch = 0;
    // Id 0 and ids past packets_per_block would index outside packet_state.
    if (id == 0 || id > g.packets_per_block) {
        // Beyond the packet-state array: never stored, whatever the payload type.
        bool fire = false;
        latchOncePerImage(g, numberLatch, block, fire);
        if (fire)
            GLOG(g, GEV_LOG_WARNING, "[W] [BlockID %ld] Packet number is larger than maximum (%d > %d)\n",
                 static_cast<long>(block), id, g.packets_per_block);
        g.packet_number_warning = true;
        return 0;
    }
    uint64_t offset = 0;
    const uint8_t* data = d;
    uint32_t size = len;
    if (format == kFmtGeneric) {
        const bool last = id == g.packets_per_block;
        if (!last && len != g.packet_payload_size) {
            bool fire = false;
            latchOncePerImage(g, sizeLatch, block, fire);
            if (fire)
                GLOG(g, GEV_LOG_ERROR,
                     "[E]  [BlockID %ld] Packet size is not equal as the stream channel packet size (SCPS). %d -> %d, "
                     "%d\n",
                     static_cast<long>(block), g.packet_payload_size, len, id);
        }
        offset = g.packet_offsets[id - 1];
    } else {
        // Multi-part and GenDC data start with their 64-bit destination offset.
        if (len < 8)
            return 0;
        // The multi-part offset has 48 bits, 16 at byte 2 and 32 at byte 4; GenDC uses a full
        // 64-bit offset at byte 0.
        offset = format == kFmtMultiPart ? (static_cast<uint64_t>(getU16(d + 2)) << 32) | getU32(d + 4)
                                         : getU64(d);
        data = d + 8;
        size = len - 8;
        // Ordered so neither comparison can overflow: offset is checked first, then size against
        // the room left after it.
        if (offset > g.payload_size || size > g.payload_size - offset) {
            if (format == kFmtMultiPart)
                GLOG(g, GEV_LOG_WARNING, "[W] Multipart offset %ld is larger than buffer size %d\n",
                     static_cast<long>(offset), g.payload_size);
            else
                GLOG(g, GEV_LOG_WARNING, "[W] GenDC data size %ld is larger than buffer size %d\n",
                     static_cast<long>(offset + size), g.payload_size);
            return 0;
        }
    }
    IMAGE_BUFFER* img = findImage(g, block);
    if (img == nullptr)
        return 0;
    uint8_t& state = img->packet_state[id - 1];
    // Duplicates are ignored, including resent packets that arrive after the original.
    if (state == PKT_RECEIVED)
        return 0;
    if (holdForResendTest(g, *img, id))
        return 1;
    // Loss detection runs only for packets not yet requested, so resent packets do not trigger new
    // requests.
    if (g.resend_mode == RESEND_ON && state == PKT_MISSING)
        lossDetection(g, *img, id);
    img->next_expected_packet = std::max(img->next_expected_packet, id + 1);
    if (img->missing_packets > 0)
        --img->missing_packets;
    if (state == PKT_REQUESTED)
        ++img->resend_received;
    state = PKT_RECEIVED;
    if (format == kFmtGeneric) {
        // Generic payload is capped by the buffer's per-packet size and again by the room left
        // after offset, so an oversized packet is cut rather than written past the buffer.
        const uint32_t limit = id == g.packets_per_block ? img->last_packet_size : img->normal_packet_size;
        size = std::min(size, limit);
        if (offset >= g.payload_size)
            size = 0;
        else
            size = static_cast<uint32_t>(std::min<uint64_t>(size, g.payload_size - offset));
    }
    if (size > 0)
        copyPayload(img->data + offset, data, size);
    // filled_up_to is the highest byte end written so far, not a count of bytes.
    img->filled_up_to = std::max<uint32_t>(img->filled_up_to, static_cast<uint32_t>(offset + size));
    if (id <= 3)
        GLOG(g, GEV_LOG_VERBOSE, "[V] Writing data into buffer #%d @%p (+%x), filled up to %x so far\n", img->index,
             static_cast<void*>(img->data), static_cast<unsigned>(offset), img->filled_up_to);
    // A waiting previous image is delivered as soon as its last missing packet arrives, unless
    // resend mode RESEND_END_OF_FRAME holds it back.
    if (g.previous != nullptr && g.previous->missing_packets == 0 && g.resend_mode != RESEND_END_OF_FRAME) {
        GLOG(g, GEV_LOG_DEBUG, "[D] Sending previous buffer: blockID reached %ld and missing packets is 0\n",
             static_cast<long>(block));
        deliverImage(g, g.previous);
        g.previous = nullptr;
    }
    return 1;
}

// Counts frames in a window of window_length ticks; when the window is full, its frame and tick
// counts are published and a new window starts. fps_mutex guards these fields against readers on
// other threads.
void updateFps(GRAB_STATE& g)
{
    IMAGE_QUEUE& q = *g.queue;
    std::lock_guard lock(q.fps_mutex);
    const uint32_t now = GetTickCount();
    // A new window starts its clock at its first frame.
    if (q.window_frames == 0 && q.elapsed == 0)
        q.window_start = now;
    ++q.window_frames;
    q.last_tick = now;
    q.elapsed = now - q.window_start;  // unsigned: wrap-safe
    if (q.elapsed >= q.window_length) {
        GLOG(g, GEV_LOG_VERBOSE, "[V] set_fps update: %d frames in %ld time ticks (%ld ticks/sec)\n", q.window_frames,
             static_cast<long>(q.elapsed), 1000L);
        q.last_window_frames = q.window_frames;
        q.last_window_ticks = q.elapsed;
        q.window_frames = 0;
        q.elapsed = 0;
        q.window_start = now;
    }
}

} // namespace

// When a hook is set in send_resend it replaces the real resend command.
uint32_t sendResend(GRAB_STATE& g, uint64_t block, uint32_t first, uint32_t last)
{
    if (g.send_resend != nullptr)
        return g.send_resend(&g, block, first, last);
    return sendPacketResendCommand(g, block, first, last);
}

// Sets the final status, counts lost packets and the frames missing between the expected block id
// and this one, hands the image on and updates the frame rate. A header-mismatch status is kept
// even when packets are missing.
void deliverImage(GRAB_STATE& g, IMAGE_BUFFER* img)
{
#if defined(__SSE2__)
    _mm_sfence();  // the payload's streaming stores are visible before the image is
#endif
    if (img->resend_marked > 0)
        GLOG(g, GEV_LOG_INFO, "[I] Packet resend [BlockID %ld] -> requested: %d, received: %d packets\n",
             static_cast<long>(img->block_id), img->resend_marked, img->resend_received);
    if (img->missing_packets > 0) {
        if (img->status != IMG_HEADER_DIFFERS)
            img->status = IMG_INCOMPLETE;
        g.lost_packets_total += img->missing_packets;
    } else if (img->status != IMG_HEADER_DIFFERS) {
        img->status = IMG_COMPLETE;
    }
    ++g.frame_counter;
    // An image whose header never set a height gets the configured geometry.
    if (img->height == 0 && img->width != 0xFFFFFFFF) {
        GLOG(g, GEV_LOG_DEBUG, "[D] ImageHeader.SizeY=%u, pImage->TrailerSizeY=%u\n", img->height,
             img->trailer_height);
        img->width = g.width;
        img->height = g.height;
        img->pixel_format = g.pixel_format;
    }
    if (img->trailer_height == 0)
        img->trailer_height = img->height;
    GLOG(g, GEV_LOG_DEBUG, "[D] Enqueueing image #%d ...\n", img->index);
    const uint64_t block = img->block_id;
    bool advance = true;
    if (g.next_expected_block_id == 0) {
        GLOG(g, GEV_LOG_DEBUG, "[D] Setting up BlockIDCheck: %ld\n", static_cast<long>(block));
    } else if (block == g.next_expected_block_id) {
        GLOG(g, GEV_LOG_DEBUG, "[D] BlockIDCheck ok: %ld\n", static_cast<long>(block));
    } else {
        // Gap measured within the block id range; e.g. with 16-bit ids, expected 0xFFFE and block
        // 2: (2-0xFFFE)&0xFFFF = 4, minus 1 for the skipped 0, gives 3 missing (0xFFFE, 0xFFFF,
        // 1).
        uint64_t diff = (block - g.next_expected_block_id) & g.block_id_mask;
        // Block 0 is never used: a wrap between the two ids skips it.
        if (block < g.next_expected_block_id && diff > 0)
            --diff;
        // A gap of more than half the id range is read as a block older than the expected one.
        if (diff > (g.block_id_mask >> 1)) {
            advance = false;  // an older block delivered late: not a gap
        } else {
            img->missing_frames = static_cast<uint32_t>(std::min<uint64_t>(diff, 0xFFFFFFFFu));
            g.frame_counter += img->missing_frames;
            g.missing_frames_total += img->missing_frames;
            // Each missing frame counts all of its packets as lost.
            g.lost_packets_total += img->missing_frames * g.packets_per_block;
            if (diff == 1)
                GLOG(g, GEV_LOG_ERROR, "[E] Missing frame: %ld\n", static_cast<long>(g.next_expected_block_id));
            else
                GLOG(g, GEV_LOG_ERROR, "[E] Missing frames: %ld -> %ld\n",
                     static_cast<long>(g.next_expected_block_id), static_cast<long>(block - 1));
        }
    }
    // When on_deliver is set it replaces queueing to the deliver list.
    if (g.on_deliver != nullptr)
        g.on_deliver(&g, img);
    else
        dequePushBack(g.queue->deliver_list, img);
    GLOG(g, GEV_LOG_DEBUG, "[D] Image #%d enqueued. Updating fps.\n", img->index);
    updateFps(g);
    // An older block does not move the expected id back.
    if (advance)
        g.next_expected_block_id = nextBlock(g, block);
}

// Delivers previous, then current; next is not delivered here.
void deliverRemaining(GRAB_STATE& g)
{
    if (g.previous != nullptr) {
        GLOG(g, GEV_LOG_INFO, "[I] Late delivery for previous buffer\n");
        deliverImage(g, g.previous);
        g.previous = nullptr;
    }
    if (g.current != nullptr) {
        GLOG(g, GEV_LOG_INFO, "[I] Late delivery for image buffer\n");
        deliverImage(g, g.current);
        g.current = nullptr;
    }
}

} // namespace gev

// Entry point for one GVSP packet: parses the 8-byte standard or 20-byte extended header, fixes
// the block id width on the first packet, and dispatches by format. Returns 1 when the packet was
// used, 0 otherwise.
extern "C" int gev_process(GRAB_STATE* grab, const uint8_t* p, uint32_t length)
{
    GRAB_STATE& g = *grab;
    // Nothing is processed before the block layout and buffers exist.
    if (length < 8 || g.packets_per_block == 0 || g.buffers == nullptr)
        return 0;
    const uint16_t status = getU16(p);
    // Bit 7 of byte 4 selects the extended header, with a 64-bit block id at 8 and a 32-bit packet
    // id at 16; otherwise the block id is 16 bits at 2 and the packet id is 24 bits at 5.
    const bool extended = (p[4] & 0x80) != 0;
    const uint8_t format = p[4] & 0x0F;
    if (extended && length < 20)
        return 0;
    const uint64_t block = extended ? getU64(p + 8) : getU16(p + 2);
    const uint32_t packetId = extended ? getU32(p + 16) : getU24(p + 5);
    const uint16_t flags = extended ? getU16(p + 2) : 0;
    // Packets with the top status bit set are dropped, except status 0x800D, which is logged and
    // then processed.
    if ((status & 0x8000) != 0) {
        if (status != 0x800D) {
            GLOG(g, GEV_LOG_WARNING, "[W] Skipping packet with error status 0x%x (format %x), block_id:%d, packet_id:%d\n",
                 status, format, static_cast<int>(block), static_cast<int>(packetId));
            return 0;
        }
        GLOG(g, GEV_LOG_WARNING, "[W] Processing packet with error status 0x%x (format %x), block_id:%d, packet_id:%d\n",
             status, format, static_cast<int>(block), static_cast<int>(packetId));
    }
    // Decided once from the first packet and copied to the resend state, so resend commands use
    // the same id width.
    if (g.block_id_mode == 0) {
        g.block_id_mode = extended ? 2 : 1;
        g.header_length = extended ? 20 : 8;
        g.block_id_mask = extended ? ~uint64_t{0} : 0xFFFF;
        if (g.resend != nullptr)
            g.resend->block_id_mode = g.block_id_mode;
        GLOG(g, GEV_LOG_INFO, extended ? "[N] Stream uses extended block IDs\n" : "[N] Stream uses 16-bit block IDs\n");
    }
    const uint32_t header = extended ? 20 : 8;
    const uint8_t* data = p + header;
    const uint32_t len = length - header;
    switch (format) {
    case gev::kFmtLeader:
        return gev::processLeader(g, block, flags, extended, data, len);
    case gev::kFmtTrailer:
        return gev::processTrailer(g, block, packetId, data, len);
    case gev::kFmtGeneric:
    case gev::kFmtMultiPart:
    case gev::kFmtGenDc:
        return gev::processPayload(g, format, block, packetId, data, len);
    default:
        GLOG(g, GEV_LOG_WARNING, "[W] Ignoring packet format %x (%d bytes)\n", format, static_cast<int>(length));
        return 0;
    }
}
