/*
 * GEVLib.h - the GigE Vision host library ("TesselLib"): plain C functions over per-camera tables.
 *
 * Valid C99 and C++. A camera is addressed by its camera number cam_nr, 1 to GEV_MAX_CAMERAS. Every function
 * returns a 32-bit status: 0 on success; library failures carry 0xFFFF in the upper half (GEV_STATUS_...), a
 * status that a camera sent in an acknowledge is returned zero-extended. Callers test (status & 0xFFFF) only.
 * IP addresses are in network byte order unless a function says otherwise; ports are in host order.
 */
#ifndef GEV_LIB_H
#define GEV_LIB_H

#include <stdint.h>

#if defined(__GNUC__)
#define GEV_API __attribute__((visibility("default")))
#else
#define GEV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define GEV_MAX_CAMERAS 50
#define GEV_MAX_ADAPTERS 50
#define GEV_MAX_DEVICES 255

/* ---------------------------------------------------------------- status codes (low 16 bits) */
#define GEV_STATUS_SUCCESS 0x0000u
/* GigE Vision device statuses (also produced by the library itself) */
#define GEV_STATUS_NOT_IMPLEMENTED 0x8001u
#define GEV_STATUS_INVALID_PARAMETER 0x8002u
#define GEV_STATUS_INVALID_ADDRESS 0x8003u
#define GEV_STATUS_WRITE_PROTECT 0x8004u
#define GEV_STATUS_BAD_ALIGNMENT 0x8005u
#define GEV_STATUS_ACCESS_DENIED 0x8006u
#define GEV_STATUS_BUSY 0x8007u
#define GEV_STATUS_LOCAL_PROBLEM 0x8008u
#define GEV_STATUS_MSG_MISMATCH 0x8009u
#define GEV_STATUS_INVALID_PROTOCOL 0x800Au
#define GEV_STATUS_NO_MSG 0x800Bu
#define GEV_STATUS_PACKET_UNAVAILABLE 0x800Cu
#define GEV_STATUS_DATA_OVERRUN 0x800Du
#define GEV_STATUS_INVALID_HEADER 0x800Eu
#define GEV_STATUS_WRONG_CONFIG 0x800Fu
#define GEV_STATUS_PACKET_NOT_YET_AVAILABLE 0x8010u
#define GEV_STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY 0x8011u
#define GEV_STATUS_PACKET_REMOVED_FROM_MEMORY 0x8012u
#define GEV_STATUS_ERROR 0x8FFFu
/* library statuses */
#define GEV_STATUS_CAMERA_NOT_INIT 0xC001u
#define GEV_STATUS_CAMERA_ALWAYS_INIT 0xC002u
#define GEV_STATUS_CANNOT_CREATE_SOCKET 0xC003u
#define GEV_STATUS_SEND_ERROR 0xC004u
#define GEV_STATUS_RECEIVE_ERROR 0xC005u
#define GEV_STATUS_CANNOT_ALLOC_MEMORY 0xC007u
#define GEV_STATUS_TIMEOUT 0xC008u
#define GEV_STATUS_SOCKET_ERROR 0xC009u
#define GEV_STATUS_INVALID_ACK 0xC00Au
#define GEV_STATUS_CANNOT_START_THREAD 0xC00Bu
#define GEV_STATUS_CANNOT_SET_SOCKET_OPT 0xC00Cu
#define GEV_STATUS_CANNOT_OPEN_DRIVER 0xC00Du
#define GEV_STATUS_HEARTBEAT_READ_ERROR 0xC00Eu
#define GEV_STATUS_GRAB_ERROR 0xC010u
#define GEV_STATUS_XML_READ_ERROR 0xC012u
#define GEV_STATUS_XML_OPEN_ERROR 0xC013u
#define GEV_STATUS_NOT_SUPPORTED 0xC020u
#define GEV_STATUS_GET_URL_ERROR 0xC021u
#define GEV_STATUS_READ_XML_MEM_ERROR 0xC022u
#define GEV_STATUS_XML_SIZE_ERROR 0xC023u
#define GEV_STATUS_XML_ZIP_ERROR 0xC024u
#define GEV_STATUS_DIFFERENT_IMAGE_HEADER 0xC027u
#define GEV_STATUS_ALREADY_OPEN 0xC02Bu
#define GEV_STATUS_TEST_PACKET_DATA_ERROR 0xC02Cu
#define GEV_STATUS_XML_NOT_INIT 0xC030u
#define GEV_STATUS_SUBNET_MISMATCH 0xC031u /* has no name: reads "UNKNOWN" */
#define GEV_STATUS_GET_MANIFEST_TABLE_ERROR 0xC032u
#define GEV_STATUS_DEPRECATED 0xC033u
#define GEV_STATUS_BUFFERS_NOT_INIT 0xC034u

/* The returned form of a library status: upper half 0xFFFF. */
#define GEV_LIB_STATUS(low) (0xFFFF0000u | (uint32_t)(low))

/* Log levels (bits of the log mask) and the register trace switch. */
#define GEV_LOG_INFO 0x01u
#define GEV_LOG_WARNING 0x02u
#define GEV_LOG_ERROR 0x04u
#define GEV_LOG_DEBUG 0x10u
#define GEV_LOG_VERBOSE 0x20u
#define GEV_LOG_REGISTER_TRACE 0x80u

/* Control modes, the value written to the CCP register. */
#define GEV_CONTROL_OPEN 0u
#define GEV_CONTROL_EXCLUSIVE 1u
#define GEV_CONTROL_CONTROL 2u

/* GEV_CONNECTION_STATUS */
#define GEV_CONNECTION_OK 0u
#define GEV_CONNECTION_TIMEOUT 1u
#define GEV_CONNECTION_ACCESS_DENIED 2u

/* Device status values of a discovery record. */
#define GEV_DEVICE_AVAILABLE 0u
#define GEV_DEVICE_EXCLUSIVE 1u
#define GEV_DEVICE_OTHER_SUBNET 2u
#define GEV_DEVICE_CONTROLLED 3u
#define GEV_DEVICE_UNKNOWN 4u

/* ---------------------------------------------------------------- callbacks */
/* Log sink of a camera: text without trailing white space, level = one GEV_LOG_ bit. */
typedef void (*GEV_LOG_CALLBACK)(uint8_t cam_nr, const char* text, uint32_t level);
/* Progress of a memory transfer, percent 0 to 100. */
typedef void (*GEV_MEMORY_CALLBACK)(uint8_t cam_nr, uint32_t percent);

/* ---------------------------------------------------------------- records */
/* Channel parameters (GEVGetChannelParameter / GEVSetChannelParameter). */
typedef struct {
    uint32_t heartbeat_rate;   /* ms */
    uint32_t ack_timeout;      /* ms */
    uint8_t retries;
    uint32_t sc_timeout;       /* ms, stream channel time-out of the resend logic */
    uint32_t sc_packet_resend; /* most packets requested again for one image */
    uint32_t image_wait_timeout; /* ms */
} CHANNEL_PARAMETER;

/* One network adapter. */
typedef struct {
    uint32_t ip;       /* network order */
    uint32_t mask;     /* network order */
    char name[260];    /* NUL-terminated */
    uint8_t mac[8];    /* 6 bytes, then 2 zero bytes */
} ADAPTER_INFO;

typedef struct {
    uint8_t count;
    ADAPTER_INFO adapter[GEV_MAX_ADAPTERS];
} ADAPTER_LIST;

/* One discovered camera. Text fields are NUL-terminated. */
typedef struct {
    uint32_t ip;                 /* network order, as in the acknowledge */
    char manufacturer[32];
    char model[32];
    char version[32];
    uint32_t adapter_ip;         /* network order */
    uint32_t adapter_mask;       /* network order */
    uint8_t mac_high[2];         /* device MAC bytes 0 and 1 */
    uint8_t mac_low[4];          /* device MAC bytes 2 to 5 */
    uint32_t mask;               /* device subnet mask, as received */
    uint32_t gateway;            /* device default gateway, as received */
    char adapter_name[260];
    uint8_t adapter_mac[8];
    char serial_number[16];
    char user_name[16];
    uint8_t status;              /* GEV_DEVICE_... */
} DISCOVERY_DEVICE;

typedef struct {
    uint8_t count;
    DISCOVERY_DEVICE device[GEV_MAX_DEVICES];
} DISCOVERY_LIST;

/* Progress of a discovery without a list: percent 0 to 100, the record found (or none), ms since the run's start
 * and the run's time base in ms. */
typedef void (*GEV_DISCOVERY_CALLBACK)(double percent, const DISCOVERY_DEVICE* device, double elapsed_ms,
                                       double time_base_ms);

/* Connection description of GEVInit. */
typedef struct {
    uint32_t IP_VADUze;      /* camera IP, network order */
    uint16_t stream_port;    /* host stream port, 0 = any */
    uint16_t control_port;   /* host control port, 0 = any */
    uint32_t AdapterIP;      /* network order */
    uint32_t AdapterMask;    /* network order */
    char AdapterName[260];
    uint16_t message_port;   /* host port of the shared message socket, 0 = any */
} CONNECTION;

/* One event of the message channel; data points into the received message (EVENTDATA only). */
typedef struct {
    uint16_t event_id;
    uint16_t stream_channel;
    uint64_t block_id;
    uint64_t timestamp;
    const uint8_t* data;
    uint32_t data_length;
} MESSAGECHANNEL_PARAMETER;

typedef void (*GEV_MESSAGE_CALLBACK)(uint8_t cam_nr, MESSAGECHANNEL_PARAMETER param);

/* ---------------------------------------------------------------- register and memory access */
/* Reads count consecutive registers from address (address + 4 i) into values, host order. At most 142 registers. */
GEV_API uint32_t GEVReadRegister(uint8_t cam_nr, uint32_t address, uint32_t count, uint32_t* values);
/* Writes count consecutive registers; with concatenation at most 134 go out (one datagram). */
GEV_API uint32_t GEVWriteRegister(uint8_t cam_nr, uint32_t address, uint32_t count, const uint32_t* values);
/* Reads size bytes of device memory (address rounded down, size up to a multiple of 4; buffer must hold that). */
GEV_API uint32_t GEVReadMemory(uint8_t cam_nr, uint32_t address, uint32_t size, void* buffer);
/* Writes size bytes of device memory; the bytes up to the next multiple of 4 are sent as zero. */
GEV_API uint32_t GEVWriteMemory(uint8_t cam_nr, uint32_t address, uint32_t size, const void* data);
/* Progress callback of memory transfers (none: pass 0). */
GEV_API uint32_t GEVSetReadWriteMemoryCallback(uint8_t cam_nr, GEV_MEMORY_CALLBACK callback);

/* ---------------------------------------------------------------- parameters */
/* Acknowledge wait per send and the number of sends of a transaction (0 sends once, like 1). */
GEV_API uint32_t GEVSetReadWriteParameter(uint8_t cam_nr, uint32_t ack_timeout_ms, uint8_t retries);
GEV_API uint32_t GEVGetReadWriteParameter(uint8_t cam_nr, uint32_t* ack_timeout_ms, uint8_t* retries);
/* Stores the parameters; reads the Heartbeat Timeout register first and stores the rest only when that works. */
GEV_API uint32_t GEVSetChannelParameter(uint8_t cam_nr, CHANNEL_PARAMETER param);
/* The current values; heartbeat_rate is the heartbeat thread's interval. */
GEV_API uint32_t GEVGetChannelParameter(uint8_t cam_nr, CHANNEL_PARAMETER* param);
/* Log mask: GEV_LOG_ bits; GEV_LOG_REGISTER_TRACE adds one line per register transferred. */
GEV_API uint32_t GEVSetDetailedLog(uint8_t cam_nr, uint8_t mask);
GEV_API uint32_t GEVGetDetailedLog(uint8_t cam_nr, uint8_t* mask);

/* ---------------------------------------------------------------- discovery, adapters, IP configuration */
/* Lists the running, broadcast-capable IPv4 adapters. */
GEV_API uint32_t GEVEnumerateAdapters(ADAPTER_LIST* list);
/* Discovery on all adapters; timeout_ms per adapter (0 = 2000). With a list it is filled, else callback reports. */
GEV_API uint32_t GEVDiscovery(DISCOVERY_LIST* list, GEV_DISCOVERY_CALLBACK callback, uint32_t timeout_ms,
                              uint8_t allow_broadcast_ack, uint16_t port);
/* Discovery on one adapter. */
GEV_API uint32_t GEVDiscoveryAdapter(DISCOVERY_LIST* list, const ADAPTER_INFO* adapter,
                                     GEV_DISCOVERY_CALLBACK callback, uint32_t timeout_ms,
                                     uint8_t allow_broadcast_ack, uint16_t port);
/* Sets *status to a GEV_DEVICE_ value (subnet check, then a CCP read). Always returns 0. */
GEV_API uint32_t GEVCheckDeviceStatus(uint32_t adapter_ip, uint32_t adapter_mask, uint32_t device_ip,
                                      uint8_t* status, uint32_t timeout_ms, uint16_t port);
/* Sends FORCEIP from the adapter; ip 0 makes the camera restart its configuration (no acknowledge). */
GEV_API uint32_t GEVForceIp(uint32_t ip, uint32_t mask, uint32_t gateway, const uint8_t mac[6],
                            uint32_t adapter_ip);
/* Persistent IP configuration of an open camera; addresses in host order. */
GEV_API uint32_t GEVSetNetConfig(uint8_t cam_nr, uint8_t dhcp, uint32_t ip, uint32_t mask, uint32_t gateway);
GEV_API uint32_t GEVGetNetConfig(uint8_t cam_nr, uint8_t* dhcp, uint32_t* ip, uint32_t* mask, uint32_t* gateway);

/* ---------------------------------------------------------------- session */
/* Opens a camera: control channel, CCP = control_mode, heartbeat and message channel (not with open access). */
GEV_API uint32_t GEVInit(uint8_t cam_nr, const CONNECTION* connection, GEV_LOG_CALLBACK log_callback,
                         uint8_t save_xml, uint8_t control_mode);
/* Closes it; returns the status of releasing CCP (or of the first failing step). */
GEV_API uint32_t GEVClose(uint8_t cam_nr);
/* Writes max(ms, 500) to the Heartbeat Timeout register; the heartbeat runs at a third of it. */
GEV_API uint32_t GEVSetHeartbeatRate(uint8_t cam_nr, uint32_t ms);
/* Reads the Heartbeat Timeout register (ms). */
GEV_API uint32_t GEVGetHeartbeatRate(uint8_t cam_nr, uint32_t* ms);
/* Sets the camera's heartbeat-disable bit and stops the heartbeat thread. */
GEV_API uint32_t GEVDisableHeartbeat(uint8_t cam_nr);
/* Seconds between the packets that keep the stream and message ports open through firewalls (default 30). */
GEV_API uint32_t GEVSetTraversingFirewallsInterval(uint8_t cam_nr, uint32_t seconds);
/* GEV_STATUS_NOT_SUPPORTED when the camera has no message channel. */
GEV_API uint32_t GEVSetMessageChannelCallback(uint8_t cam_nr, GEV_MESSAGE_CALLBACK callback);
/* status: GEV_CONNECTION_...; ready: 0 once GEVInit has completed, else 2. */
GEV_API uint32_t GEVGetConnectionStatus(uint8_t cam_nr, uint8_t* status, uint8_t* ready);
/* Nanoseconds per timestamp tick, 0 when the camera does not say. */
GEV_API uint32_t GEVGetTimeOneTick(uint8_t cam_nr, double* ns);
/* The host stream port of the connection. */
GEV_API uint32_t GEVGetStreamPort(uint8_t cam_nr, uint16_t* port);
/* Secure transfer is not offered: on gives GEV_STATUS_DEPRECATED, reading reports off. */
GEV_API uint32_t GEVSetSecureTransfer(uint8_t cam_nr, uint8_t on);
GEV_API uint32_t GEVGetSecureTransfer(uint8_t cam_nr, uint8_t* on);
/* Action commands, answered by ACTION_ACK: to an open camera (time_s seconds from now, 0 = immediate; time_ns
 * nanoseconds from now; broadcast sends to 255.255.255.255), or without one from an adapter. */
GEV_API uint32_t GEVSetActionCommand(uint8_t cam_nr, uint32_t device_key, uint32_t group_key, uint32_t group_mask,
                                     uint32_t time_s);
GEV_API uint32_t GEVSetActionCommandEx(uint8_t cam_nr, uint32_t device_key, uint32_t group_key,
                                       uint32_t group_mask, uint64_t time_ns, uint8_t broadcast);
GEV_API uint32_t GEVSetActionCommandIp(uint32_t adapter_ip, uint32_t destination_ip, uint32_t device_key,
                                       uint32_t group_key, uint32_t group_mask, uint64_t time_ns,
                                       uint8_t broadcast);

/* ---------------------------------------------------------------- stream channel */
/* What GEVGetImageBuffer reports about the image it copied out. */
typedef struct {
    uint64_t block_id;
    uint64_t timestamp;
    uint32_t pixel_format;
    uint32_t width;           /* 0xFFFFFFFF: the payload is not an image */
    uint32_t height;
    uint32_t offset_x;
    uint32_t offset_y;
    uint16_t padding_x;
    uint16_t padding_y;
    uint32_t missing_packets; /* 0 when the image is complete */
    uint32_t missing_frames;  /* frames lost before this one */
    uint16_t payload_type;
    uint32_t data_length;
    uint32_t chunk_layout_id;
    uint32_t resend_count;    /* packets requested again (with sc_timeout 65535: requests charged to the limit) */
    uint32_t resent_received; /* resent packets that arrived, at most resend_count */
    uint32_t filled_up_to;    /* end offset of the last payload bytes written */
} IMAGE_INFO;

/* Opens the stream socket on the adapter (adapter_ip 0 = the connection's) and points the camera's stream channel
 * at it; port 0 = any. A multicast group (network order, 0 = none) is joined and used as destination. */
GEV_API uint32_t GEVOpenStreamChannel(uint8_t cam_nr, uint32_t adapter_ip, uint16_t port, uint32_t multicast_group);
/* Writes SCP0 = 0 and closes the stream socket. */
GEV_API uint32_t GEVCloseStreamChannel(uint8_t cam_nr);
/* Starts the grab thread for images of payload_size bytes; frame_count 0 = no limit. Width and height 0: leaders are
 * checked against the payload size instead of the single values. */
GEV_API uint32_t GEVAcquisitionStartEx(uint8_t cam_nr, uint32_t frame_count, uint32_t payload_size, uint32_t width,
                                       uint32_t height, uint32_t pixel_format);
/* Like GEVAcquisitionStartEx with the geometry read from the camera's description; allocates the camera's image
 * memory. */
GEV_API uint32_t GEVAcquisitionStart(uint8_t cam_nr, uint32_t frame_count);
/* Stops the grab thread and frees the image buffers; mode is reserved. */
GEV_API uint32_t GEVAcquisitionStopEx(uint8_t cam_nr, uint32_t mode);
GEV_API uint32_t GEVAcquisitionStop(uint8_t cam_nr);
/* Waits up to the image wait time-out for the next image and copies it to destination (payload size bytes).
 * 0: complete; GEV_STATUS_GRAB_ERROR: packets missing; GEV_STATUS_DIFFERENT_IMAGE_HEADER: the leader differed from
 * the expected geometry; GEV_STATUS_TIMEOUT: no image. */
GEV_API uint32_t GEVGetImageBuffer(uint8_t cam_nr, IMAGE_INFO* info, uint8_t* destination);
/* Same into the camera's own image memory (GEVGetPixelPtr). */
GEV_API uint32_t GEVGetImage(uint8_t cam_nr, IMAGE_INFO* info);
/* Image buffers of the receiver (default 4; set while stopped). */
GEV_API uint32_t GEVSetBufferCount(uint8_t cam_nr, uint16_t count);
GEV_API uint32_t GEVGetBufferCount(uint8_t cam_nr, uint16_t* count);
GEV_API uint32_t GEVGetFreeBufferCount(uint8_t cam_nr, uint16_t* count);
/* PACKETRESEND on or off; GEV_STATUS_NOT_SUPPORTED when the camera does not offer it. */
GEV_API uint32_t GEVSetPacketResend(uint8_t cam_nr, uint8_t on);
GEV_API uint32_t GEVGetPacketResend(uint8_t cam_nr, uint8_t* on);
/* Sends one PACKETRESEND for packets first..last of a block. */
GEV_API uint32_t GEVPacketResend(uint8_t cam_nr, uint64_t block_id, uint32_t first_packet, uint32_t last_packet);
/* Packets that may arrive late before a gap counts as a loss (default 0). */
GEV_API uint32_t GEVSetPacketsOutOfOrder(uint8_t cam_nr, uint8_t count);
GEV_API uint32_t GEVGetPacketsOutOfOrder(uint8_t cam_nr, uint8_t* count);
/* Whether frames counted as missing count toward frame_count (default on). */
GEV_API uint32_t GEVCountErrorImages(uint8_t cam_nr, uint8_t on);
GEV_API uint32_t GEVGetImageFPS(uint8_t cam_nr, double* fps);
/* The camera's own image memory, used by GEVGetImage. */
GEV_API uint32_t GEVSetMemorySize(uint8_t cam_nr, uint32_t size);
GEV_API uint32_t GEVGetMemorySize(uint8_t cam_nr, uint32_t* size);
GEV_API uint32_t GEVGetPixelPtr(uint8_t cam_nr, uint8_t** pixels);
/* Caller-owned image buffers. */
GEV_API uint32_t GEVSetRingBuffer(uint8_t cam_nr, uint32_t length, uint8_t* buffer);
GEV_API uint32_t GEVAddRingBufferElement(uint8_t cam_nr, uint32_t length, uint8_t* buffer);
GEV_API uint32_t GEVRemoveRingBufferElement(uint8_t cam_nr, uint8_t* buffer);
GEV_API uint32_t GEVReleaseRingBuffer(uint8_t cam_nr);
GEV_API uint32_t GEVFlushRingBuffer(uint8_t cam_nr, uint32_t* count, uint16_t* indices);
GEV_API uint32_t GEVQueueRingBuffer(uint8_t cam_nr, uint16_t index);
GEV_API uint32_t GEVGetImageRingBuffer(uint8_t cam_nr, IMAGE_INFO* info, uint16_t* index);
/* No filter driver exists on this platform: opening reports GEV_STATUS_CANNOT_OPEN_DRIVER. */
GEV_API uint32_t GEVInitFilterDriver(uint8_t cam_nr);
GEV_API uint32_t GEVCloseFilterDriver(uint8_t cam_nr);
GEV_API uint32_t GEVGetFilterDriverVersion(uint8_t cam_nr, uint16_t* major, uint16_t* minor);

/* ---------------------------------------------------------------- packet size and resend tests */
/* Fires one test packet of *size bytes (0 = current SCPS0); *size becomes the size that arrived, 0 when none or
 * its data was wrong (GEV_STATUS_TEST_PACKET_DATA_ERROR). */
GEV_API uint32_t GEVTestPacket(uint8_t cam_nr, uint32_t* size);
/* Searches the largest packet size that passes (maximum 0 = 20000, step below 4 = 4). Returns 0 with *result (0 when
 * no size worked), 1 when no probe socket, 3 when the adapter MTU is unknown, GEV_STATUS_TIMEOUT after 3000 ms. */
GEV_API uint32_t GEVTestFindMaxPacketSize(uint8_t cam_nr, uint32_t* result, uint16_t minimum, uint16_t maximum,
                                          uint16_t step);
GEV_API uint32_t GEVTestFindMaxPacketSize_old(uint8_t cam_nr, uint32_t* result);
/* Makes the receiver treat packets first..first+count-1 of every image as lost once (first 0 = off). */
GEV_API uint32_t GEVTestPacketResend(uint8_t cam_nr, uint8_t on, uint32_t first_packet, uint32_t count);

/* ---------------------------------------------------------------- description file */
/* Fetches again and reports the size (0 on failure). */
GEV_API uint32_t GEVGetXmlSize(uint8_t cam_nr, uint32_t* size);
/* Fetches only when no size is known yet. */
GEV_API uint32_t GEVGetXmlSizeEx(uint8_t cam_nr, uint32_t* size);
/* Copies the description (at least size bytes) to destination and frees the held copy. */
GEV_API uint32_t GEVGetXmlFile(uint8_t cam_nr, uint8_t* destination);

#ifdef __cplusplus
}
#endif

#endif
