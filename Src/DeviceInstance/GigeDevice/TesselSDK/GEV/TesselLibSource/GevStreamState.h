#pragma once
// The stream receiver's per-camera rows: grab state (owned by the grab thread while it runs), image queues, resend
// state. The packet processor works on a GRAB_STATE alone, so it can also be driven in-process (benchmark, fuzzer,
// unit tests) without a camera: see gev::GrabSetup.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevCamera.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

extern "C" {

// Packet states of an image buffer.
enum : uint8_t { PKT_MISSING = 0, PKT_RECEIVED = 1, PKT_REQUESTED = 2 };
// Image statuses.
enum : uint16_t { IMG_COMPLETE = 0, IMG_INCOMPLETE = 2, IMG_HEADER_DIFFERS = 3 };
// Resend modes.
enum : uint8_t { RESEND_OFF = 0, RESEND_ON = 1, RESEND_END_OF_FRAME = 240 };

struct IMAGE_BUFFER {
    IMAGE_BUFFER* next;
    uint8_t* data;             // payload size bytes (a user ring element when a user ring is used)
    uint64_t block_id;
    uint64_t timestamp;
    uint32_t pixel_format;
    uint32_t width;            // 0xFFFFFFFF: not an image
    uint32_t height;
    uint32_t offset_x;
    uint32_t offset_y;
    uint16_t padding_x;
    uint16_t padding_y;
    uint32_t missing_packets;
    uint32_t missing_frames;
    uint16_t payload_type;
    uint32_t data_length;
    uint32_t chunk_layout_id;
    uint32_t filled_up_to;
    uint16_t status;
    uint16_t index;
    uint8_t* packet_state;     // packets per block entries, PKT_...
    uint32_t resend_marked;    // packets marked for resend
    uint32_t resend_received;  // resent packets that arrived
    uint32_t resend_charged;   // requests charged against sc_packet_resend
    bool out_of_order;
    uint32_t trailer_height;
    uint32_t normal_packet_size;
    uint32_t last_packet_size;
    uint32_t next_expected_packet;
    // receiver bookkeeping
    bool trailer_seen;
    bool user_owned;           // data belongs to the caller (user ring)
    uint32_t last_packet_id;   // trailer's packet id (end-of-frame resend)
    uint32_t eof_first;        // last range requested at end of frame, and how often
    uint32_t eof_last;
    uint32_t eof_retries;
    uint32_t eof_burst_tick;
    uint32_t eof_burst_end;    // last packet id of the last burst
    uint32_t eof_burst_count;  // packets requested by bursts
};

// One singly linked queue with its own lock.
struct IMAGE_DEQUE {
    IMAGE_BUFFER* head;
    IMAGE_BUFFER* tail;
    uint32_t count;
    std::mutex mutex;
    std::condition_variable cond;
};

struct IMAGE_QUEUE {
    // frame-rate statistics
    std::mutex fps_mutex;
    uint32_t window_start;
    uint32_t last_tick;
    uint32_t window_length;    // ticks (ms)
    uint32_t window_frames;
    uint32_t elapsed;
    uint32_t last_window_frames;
    uint32_t last_window_ticks;
    IMAGE_DEQUE free_list;
    IMAGE_DEQUE deliver_list;
};

struct RESEND_STATE {
    uint64_t last_block_id;
    uint32_t first_packet;
    uint32_t last_packet;
    uint16_t request_id;       // 1..65535
    uint8_t block_id_mode;
    uint32_t cam_nr;
};

struct GRAB_STATE;
// Sends one PACKETRESEND; 0 on success.
typedef uint32_t (*GEV_RESEND_SENDER)(GRAB_STATE* grab, uint64_t block_id, uint32_t first, uint32_t last);

struct GRAB_STATE {
    uint32_t payload_size;
    uint32_t width;
    uint32_t height;
    uint32_t pixel_format;
    uint32_t* packet_offsets;  // entry i = i * packet payload size
    uint64_t current_block_id;
    uint64_t last_leader_block_id;
    uint16_t packet_payload_size;
    IMAGE_BUFFER* current;
    IMAGE_BUFFER* previous;
    IMAGE_BUFFER* next;
    uint16_t buffer_count;     // default 4
    IMAGE_BUFFER* buffers;     // buffer_count entries while running
    uint32_t frame_counter;
    uint32_t missing_frames_total;
    uint32_t lost_packets_total;
    uint8_t block_id_mode;     // 0 unknown, 1 16-bit, 2 extended
    uint8_t header_length;     // 8 or 20
    uint64_t block_id_mask;
    uint64_t next_expected_block_id; // 0 = not set
    uint8_t resend_mode;       // RESEND_...
    uint8_t resend_enabled;    // GEVSetPacketResend
    uint32_t sc_packet_resend; // most packets requested again for one image
    uint8_t out_of_order_tolerance;
    uint32_t packets_per_block;
    bool check_payload_size;
    bool variable_size;
    bool multi_part;
    bool packet_size_warning;
    bool packet_number_warning;
    uint64_t last_timestamp;
    uint32_t discarded_blocks;
    uint64_t first_block_after_discard;
    uint16_t ring_count;       // user ring elements
    uint8_t** ring_elements;
    uint32_t ring_element_size;
    uint32_t cam_nr;
    IMAGE_QUEUE* queue;
    RESEND_STATE* resend;
    // receiver additions
    uint8_t count_error_images;  // GEVCountErrorImages, default on
    uint32_t test_resend_first;  // GEVTestPacketResend range, 0 = off
    uint32_t test_resend_count;
    uint8_t bytes_per_pixel;     // of the expected pixel format, for the trailer height rules
    uint32_t geometry_dropped;   // images whose leader differed from the expected geometry
    double fps_at_stop;
    uint32_t last_capture_report;
    GEV_RESEND_SENDER send_resend; // null: PACKETRESEND to the camera
    void (*on_deliver)(GRAB_STATE* grab, IMAGE_BUFFER* image); // null: append to the delivery list
};

extern GRAB_STATE vaduze_grab[GEV_MAX_CAMERAS];
extern GRAB_STATE* grab_parameter[GEV_MAX_CAMERAS];
extern IMAGE_QUEUE vaduze_common[GEV_MAX_CAMERAS];
extern RESEND_STATE vaduze_resend[GEV_MAX_CAMERAS];

// Processes one GVSP datagram; 1 when it was accepted as part of an image.
int gev_process(GRAB_STATE* grab, const uint8_t* packet, uint32_t length);

} // extern "C"

namespace gev {

inline GRAB_STATE& streamState(uint8_t camNr) { return vaduze_grab[camNr - 1]; }

// Resets the camera's stream rows with their defaults (GEVInit).
void streamInit(CAMERA_PARAM& cam);
// Stops a running acquisition of the camera; 0 when none runs (GEVClose).
uint32_t streamStop(CAMERA_PARAM& cam);
// Closes the stream channel socket and forgets the stream ports (GEVClose and the rollback of GEVInit).
void streamClose(CAMERA_PARAM& cam);

// Bytes per pixel of a GigE Vision pixel format for copying rows: 2 for 9 to 15 bits, else bits / 8.
uint32_t bytesPerPixel(uint32_t pixelFormat);
// Bytes of one line of pixels as they travel (packed formats take their real share of a byte).
uint64_t lineBytes(uint32_t pixelFormat, uint32_t width);

// Packet geometry and buffers of a grab state outside a camera session (benchmark, fuzzer, tests) and the first
// steps of a real start. A GrabSetup owns what it allocates.
class GrabSetup {
public:
    GrabSetup(GRAB_STATE& grab, IMAGE_QUEUE& queue, RESEND_STATE& resend);
    ~GrabSetup();
    GrabSetup(const GrabSetup&) = delete;
    GrabSetup& operator=(const GrabSetup&) = delete;
    // Allocates buffer_count buffers for payload_size bytes with the given packet payload size; false on failure.
    bool allocate(uint32_t payloadSize, uint16_t packetPayloadSize, uint16_t bufferCount, uint32_t width,
                  uint32_t height, uint32_t pixelFormat);
    void release();
    // Takes the next delivered image (null when none), and gives it back.
    IMAGE_BUFFER* popDelivered();
    void recycle(IMAGE_BUFFER* image);

private:
    GRAB_STATE& m_grab;
};

// Allocation and release of a grab state's buffers (used by GrabSetup and the acquisition start and stop).
bool allocateImageBuffers(GRAB_STATE& grab);
void freeImageBuffers(GRAB_STATE& grab);
// Delivers the slots still held (end of the grab loop).
void deliverRemaining(GRAB_STATE& grab);
// Queue operations.
void dequePushBack(IMAGE_DEQUE& q, IMAGE_BUFFER* b);
void dequePushFront(IMAGE_DEQUE& q, IMAGE_BUFFER* b);
IMAGE_BUFFER* dequePopFront(IMAGE_DEQUE& q);
IMAGE_BUFFER* dequePopTimed(IMAGE_DEQUE& q, uint32_t ms);
// Frame rate of the last finished window (or the running one).
double imageFps(GRAB_STATE& grab);

} // namespace gev
