#pragma once
// The per-camera tables of the host library and the helpers every part of it shares. Rows are indexed by the camera
// number minus 1. Fields that other threads read while a transaction runs (flags, connection status, ticks) are
// accessed through gev_load/gev_store.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GEVLib.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

extern "C" {

struct CAMERA_PARAM {
    // control channel (register and memory transactions)
    int sock_ctrl;              // 0 when none
    uint16_t ctrl_port;         // host order; 0 = any, then the bound port
    uint32_t adapter_ip;        // network order
    uint32_t camera_ip;         // network order
    uint32_t req_id;            // next request id, 1 to 65535
    uint32_t ack_timeout;       // ms
    uint8_t retries;
    uint32_t heartbeat_interval; // ms
    uint32_t sc_timeout;        // ms
    uint32_t image_wait_timeout; // ms
    uint32_t ack_wait_s;
    uint32_t ack_wait_us;
    GEV_LOG_CALLBACK log_cb;
    uint8_t log_mask;
    uint8_t connection_status;  // GEV_CONNECTION_...
    uint8_t control_mode;       // GEV_CONTROL_...
    uint32_t concatenation;
    uint32_t pending_ack_in_progress;
    uint32_t pending_ack_deadline; // tick by which the pending READREG announced its answer
    uint32_t resend_in_progress;
    GEV_MEMORY_CALLBACK mem_cb;
    uint32_t cam_nr;

    // session
    uint32_t adapter_mask;      // network order
    char adapter_name[260];
    uint16_t version_major;
    uint16_t version_minor;
    uint32_t manifest_table;
    uint8_t action_flags;       // 0x1 action, 0x2 scheduled action
    double ns_per_tick;
    uint32_t heartbeat_running;
    uint32_t heartbeat_in_progress;
    uint32_t init_complete;
    uint32_t net_config_changed;
    uint32_t message_channel;   // the camera has a message channel that we configured
    uint16_t msg_source_port;   // camera's message source port (0 = none)
    uint16_t msg_port_wanted;   // host port asked for the shared message socket (0 = any)
    uint32_t traversal_interval_s;
    uint32_t last_msg_traversal_tick;

    // stream channel (filled by the stream receiver; the session keeps it alive across reconnections)
    int sock_stream;            // 0 when none
    uint16_t stream_port;       // host stream port (from the connection, then the bound one)
    uint32_t stream_dest_ip;    // configured stream destination, 0 = the adapter
    uint16_t stream_source_port;
    uint32_t last_stream_traversal_tick;
    uint32_t payload_per_packet; // SCPS0 packet size minus the header overhead

    // description file
    uint8_t save_xml;
    uint8_t* xml_buffer;
    uint32_t xml_size;
    char xml_filename[255];
    char DllPath[256];
};

// The per-camera tables.
extern CAMERA_PARAM vaduze_param[GEV_MAX_CAMERAS];

// The area shared by all cameras (camera open and close flags, message channel state).
struct SHARED_AREA {
    uint8_t init[GEV_MAX_CAMERAS];
    uint8_t close[GEV_MAX_CAMERAS];
    uint16_t msg_port;
    uint8_t msg_available[GEV_MAX_CAMERAS];
    uint32_t camera_ip[GEV_MAX_CAMERAS];
    uint32_t time[GEV_MAX_CAMERAS];
    GEV_MESSAGE_CALLBACK msg_cb[GEV_MAX_CAMERAS + 1]; // indexed by cam_nr
};
extern SHARED_AREA refactor_me;
extern SHARED_AREA* pshared_area;
extern uint8_t* vaduze_init;
extern uint8_t* vaduze_close;

int attach_shared_memory(void);
void detach_shared_memory(void);

// Helpers with external linkage.
int CreateSocket(uint32_t ip, uint16_t port, int broadcast, int reuse, int big_receive_buffer);
void CloseSocket(int sock);
uint32_t GetTickCount(void);
int getErrorCode(void);
void set_error_string(uint8_t cam_nr, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void SetVersionAndBuildToLog(uint8_t cam_nr);
void odprintf(const char* format, ...);
void odprintf1(const char* format, ...);
uint32_t debug_info(uint8_t cam_nr);

// Discovery and FORCEIP helpers.
uint32_t check_device(uint32_t adapter_ip, uint32_t device_ip, uint16_t port, uint32_t* ccp, uint32_t timeout_ms);
uint32_t ForceIp(int sock, uint32_t ip, uint32_t mask, uint32_t gateway, const uint8_t mac[6]);

// Session helpers.
uint32_t LaunchHeartbeat(CAMERA_PARAM* record, void* (*thread_function)(void*));
void* ThreadHeartbeatFunc(void* record);
uint32_t StopHeartbeat(CAMERA_PARAM* record, uint32_t ms);
uint32_t ReconnectSocket(CAMERA_PARAM* record);
uint32_t ReconnectStreamChannel(CAMERA_PARAM* record);
uint32_t ReconnectMessageChannel(CAMERA_PARAM* record);
void* ThreadMessageChannel(void*);

// Description file.
uint32_t GetXMLFile(uint8_t cam_nr, const char* path);
uint32_t get_xml_memory(uint8_t cam_nr, char* type_tag);
uint32_t get_xml_file(uint8_t cam_nr, const char* path, char* type_tag);

} // extern "C"

namespace gev {

constexpr uint32_t lib(uint32_t low) { return 0xFFFF0000u | low; }
inline uint16_t low(uint32_t status) { return static_cast<uint16_t>(status & 0xFFFF); }

inline bool validCam(uint8_t camNr) { return camNr >= 1 && camNr <= GEV_MAX_CAMERAS; }
// The open flag of a camera; false for numbers outside 1..50.
bool isOpen(uint8_t camNr);
inline CAMERA_PARAM& row(uint8_t camNr) { return vaduze_param[camNr - 1]; }

// Held while a record is cleared or filled as a whole, and by the message thread while it looks at other cameras
// rows, so that the shared thread never reads a record in the middle of that. Taken before a transaction mutex.
std::mutex& rowsMutex();

// The transaction mutex of a camera: it lives beside the cleared record so that clearing never races a waiter.
std::mutex& transactionMutex(uint8_t camNr);

template <class T> T load(const T& v) { return std::atomic_ref<T>(const_cast<T&>(v)).load(std::memory_order_acquire); }
template <class T> void store(T& v, T x) { std::atomic_ref<T>(v).store(x, std::memory_order_release); }

// Takes the camera's next request id (1..65535, never 0). Called under the transaction mutex.
uint16_t nextRequestId(CAMERA_PARAM& cam);

// Ack wait of the camera in ms.
inline uint32_t ackWaitMs(const CAMERA_PARAM& cam) { return cam.ack_wait_s * 1000 + cam.ack_wait_us / 1000; }
void setAckWait(CAMERA_PARAM& cam, uint32_t ms);

// Waits up to ms for input on sock: 1 readable, 0 time-out, -1 error.
int waitReadable(int sock, uint32_t ms);

// Sends a datagram to ip (network order):port. Returns the bytes sent or -1.
long sendTo(int sock, const void* data, size_t size, uint32_t ip, uint16_t port);

// The port a socket is bound to (host order), 0 on failure.
uint16_t boundPort(int sock);

} // namespace gev
