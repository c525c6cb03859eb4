/*
 * ZvCamApi.h - public C interface of libZvCamApi (version 2.1.1.0).
 *
 * Valid C99 and C++. Every function returns an unsigned 32-bit status code (ZV_OK or a ZV_E_... value with bit 31
 * set) unless its declaration says otherwise. The application owns every record it passes in; the library owns the
 * device list entries handed out by ZV_EnumDevices (valid until the next enumeration), the feature tree records
 * (valid until the next ZV_XML_GetNodeTree on the handle or until the handle is deleted) and the frame buffers (lent
 * out until ZV_FreeFrame).
 *
 * Threads and callbacks. The library calls the application back on threads of its own: the image callback (one
 * thread per grabbing handle), the offline callback (the thread that noticed the loss), the node callback (one
 * thread per polling handle) and the file-progress callback (the thread inside ZV_FileAccessWrite). It keeps four
 * rules:
 *  1. Every function may be called from any thread, and from inside any of these callbacks, for any handle, the
 *     callback's own included. A call that ends what is calling it (ZV_StopGrabbing from the image callback;
 *     ZV_DisconnectDevice or ZV_DeleteDevice from the offline or node callback; ZV_XML_SetNodeMapPoll(false) from
 *     the node callback) does its job and returns 0: it never waits for the thread it runs on and never deadlocks;
 *     what cannot finish on that thread finishes right after the callback returns, and the handle behaves as
 *     stopped, disconnected, deleted or not polling from the moment the call returns.
 *  2. When ZV_StopGrabbing, ZV_DisconnectDevice, ZV_DeleteDevice, ZV_XML_SetNodeMapPoll(false) or a registration
 *     with a null callback returns on a thread other than the callback's own, no callback of that kind is running
 *     or will run for that handle: the caller may free what pUser points to.
 *  3. No call holds a lock while it waits for a camera or a frame in a way that blocks the calls of rule 2: with a
 *     thread waiting in ZV_GetFrame, ZV_StopGrabbing and ZV_DisconnectDevice on another thread go ahead at once, and
 *     the waiting ZV_GetFrame returns ZV_E_CALLORDER (grabbing stopped). A device lost while a thread waits in
 *     ZV_GetFrame ends that wait with ZV_E_STATE. Frames queued before either still come first.
 *  4. A process may end (return from main, exit) with handles still connected, grabbing, polling or recording:
 *     the library stops them, closes recordings as playable files, gives GigE cameras' control back and cancels
 *     USB3 transfers, with no hang and nothing used after it is freed.
 * A callback should still return soon: a stop on another thread waits for it (rule 2).
 */
#ifndef ZV_CAM_API_H
#define ZV_CAM_API_H

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZV_API __attribute__((visibility("default")))
#else
#define ZV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- status codes */
#define ZV_OK                      0x00000000u
#define ZV_E_HANDLE                0x80000000u /* not a registered device handle */
#define ZV_E_PARAMETER             0x80000001u /* null pointer, value out of range, access not allowed */
#define ZV_E_CALLORDER             0x80000002u /* the call does not fit the current state */
#define ZV_E_SUPPORT               0x80000003u /* not supported by this device or pixel format */
#define ZV_E_NO_FREE_BUFFER        0x80000004u /* the recorder has no free buffer; frame not recorded */
#define ZV_E_RESOURCE              0x80000005u /* buffers could not be allocated, or no camera slot free */
#define ZV_E_TIMEOUT               0x80000006u /* no frame within the time-out */
#define ZV_E_STATE                 0x80000007u /* not connected, callback registered, or grabbing runs */
#define ZV_E_BUFFER_SMALL          0x80000008u /* destination buffer smaller than the data */
#define ZV_E_UNKNOWN               0x800000ffu /* any other failure */
#define ZV_E_GENICAM               0x800001ffu /* feature layer failure */
#define ZV_E_GIGE_NOT_IMPLEMENTED  0x80000200u
#define ZV_E_GIGE_INVALID_ADDRESS  0x80000201u
#define ZV_E_GIGE_WRITE_PROTECT    0x80000202u
#define ZV_E_GIGE_ACCESS_DENIED    0x80000203u
#define ZV_E_GIGE_BUSY             0x80000204u /* device busy, already opened, or handle already connected */
#define ZV_E_GIGE_PACKET           0x80000205u
#define ZV_E_GIGE_SUBNET           0x80000206u
#define ZV_E_GIGE_SOCKET           0x80000207u
#define ZV_E_GIGE_TIMEOUT          0x80000208u
#define ZV_E_GIGE_UNKNOWN          0x800002ffu
#define ZV_E_USB                   0x800003ffu

/* Library version: one byte per component, major first (2.1.1.0). */
#define ZV_SDK_VERSION             0x02010100u

/* Capacity of the pDeviceInfo array of ZV_DEVICE_INFO_LIST. One GigE discovery reports at most 255 devices and
 * USB3 devices come on top; enumeration never stores more pointers than this, and nDeviceNum never exceeds it.
 * Devices beyond it stay in the library's device list. */
#define ZV_MAX_DEVICE_NUM          512

/* ---------------------------------------------------------------- enumerations (all 32-bit) */
enum _ZV_TLAYER_TYPE_ {
    ZV_TLAYER_GIGE = 1,
    ZV_TLAYER_USB3 = 2
};

enum _ZV_ACCESS_MODE_ {
    ZV_ACCESS_MONITOR = 0,
    ZV_ACCESS_EXCLUSIVE = 1,
    ZV_ACCESS_CONTROL = 2
};

/* Device access status (nAccessStatus): 0 unknown, 1 available, 2 read-only, 3 no access. */
enum _ZV_DEVICE_ACCESS_STATUS_ {
    ZV_ACCESS_STATUS_UNKNOWN = 0,
    ZV_ACCESS_STATUS_AVAILABLE = 1,
    ZV_ACCESS_STATUS_READONLY = 2,
    ZV_ACCESS_STATUS_NOACCESS = 3
};

enum _ZV_PORT_DEVICE_TYPE_ {
    ZV_PORT_DEVICE = 0,
    ZV_PORT_CONNECTOR = 1
};

enum _ZV_IP_CFG_TYPE_ {
    ZV_IP_CFG_PERSISTENT = 5,
    ZV_IP_CFG_DHCP = 6,
    ZV_IP_CFG_LLA = 7
};

/* Pixel formats: codes of the GenICam Pixel Format Naming Convention; bits 16..23 give the bits per pixel.
 * Other codes pass through unchanged in frame records. */
enum _ZV_PIXEL_FORMAT_ {
    ZV_PIXEL_MONO8 = 0x01080001,
    ZV_PIXEL_MONO10_PACKED = 0x010C0004,
    ZV_PIXEL_MONO12_PACKED = 0x010C0006,
    ZV_PIXEL_MONO10 = 0x01100003,
    ZV_PIXEL_MONO12 = 0x01100005,
    ZV_PIXEL_MONO14 = 0x01100025,
    ZV_PIXEL_MONO16 = 0x01100007,
    ZV_PIXEL_MONO32 = 0x01200111,
    ZV_PIXEL_MONO10P = 0x010A0046,       /* 4 pixels in 5 bytes, least significant bits first */
    ZV_PIXEL_MONO12P = 0x010C0047,       /* 2 pixels in 3 bytes, least significant bits first */
    ZV_PIXEL_BAYER_GR8 = 0x01080008,
    ZV_PIXEL_BAYER_RG8 = 0x01080009,
    ZV_PIXEL_BAYER_GB8 = 0x0108000A,
    ZV_PIXEL_BAYER_BG8 = 0x0108000B,
    ZV_PIXEL_BAYER_GR10 = 0x0110000C,
    ZV_PIXEL_BAYER_RG10 = 0x0110000D,
    ZV_PIXEL_BAYER_GB10 = 0x0110000E,
    ZV_PIXEL_BAYER_BG10 = 0x0110000F,
    ZV_PIXEL_BAYER_GR12 = 0x01100010,
    ZV_PIXEL_BAYER_RG12 = 0x01100011,
    ZV_PIXEL_BAYER_GB12 = 0x01100012,
    ZV_PIXEL_BAYER_BG12 = 0x01100013,
    ZV_PIXEL_BAYER_GR16 = 0x0110002E,
    ZV_PIXEL_BAYER_RG16 = 0x0110002F,
    ZV_PIXEL_BAYER_GB16 = 0x01100030,
    ZV_PIXEL_BAYER_BG16 = 0x01100031,
    ZV_PIXEL_BAYER_BG10P = 0x010A0052,
    ZV_PIXEL_BAYER_BG12P = 0x010C0053,
    ZV_PIXEL_BAYER_GB10P = 0x010A0054,
    ZV_PIXEL_BAYER_GB12P = 0x010C0055,
    ZV_PIXEL_BAYER_GR10P = 0x010A0056,
    ZV_PIXEL_BAYER_GR12P = 0x010C0057,
    ZV_PIXEL_BAYER_RG10P = 0x010A0058,
    ZV_PIXEL_BAYER_RG12P = 0x010C0059,
    ZV_PIXEL_RGB8 = 0x02180014,
    ZV_PIXEL_BGR8 = 0x02180015,
    ZV_PIXEL_RGBA8 = 0x02200016,
    ZV_PIXEL_BGRA8 = 0x02200017,
    ZV_PIXEL_YUV411_8_UYYVYY = 0x020C001E,
    ZV_PIXEL_YUV422_8_UYVY = 0x0210001F,
    ZV_PIXEL_YUV8_UYV = 0x02180020,
    ZV_PIXEL_YUV422_8 = 0x02100032      /* YUYV */
};

/* Image file type; the tag is spelled IAMGE on purpose (compatibility). 0 and 6 are refused. */
enum _ZV_SAVE_IAMGE_TYPE_ {
    ZV_IMAGE_UNDEFINED = 0,
    ZV_IMAGE_BMP = 1,
    ZV_IMAGE_JPEG = 2,
    ZV_IMAGE_PNG = 3,
    ZV_IMAGE_TIFF = 4,
    ZV_IMAGE_RAW = 5
};

enum _ZV_RECORD_FMT_TYPE_ {
    ZV_RECORD_FMT_AVI = 1,
    ZV_RECORD_FMT_RAW = 2
};

enum _ZV_XML_INTERFACE_TYPE_ {
    IFT_IValue = 0,
    IFT_IBase = 1,
    IFT_IInteger = 2,
    IFT_IBoolean = 3,
    IFT_ICommand = 4,
    IFT_IFloat = 5,
    IFT_IString = 6,
    IFT_IRegister = 7,
    IFT_ICategory = 8,
    IFT_IEnumeration = 9,
    IFT_IEnumEntry = 10,
    IFT_IPort = 11,
    IFT_Undefined = 12
};

enum _ZV_XML_ACCESS_MODE_ {
    AM_NI = 0,
    AM_NA = 1,
    AM_WO = 2,
    AM_RO = 3,
    AM_RW = 4,
    AM_Undefined = 5,
    AM_CycleDetect = 6
};

enum _ZV_XML_VISIBILITY_ {
    ZV_VISIBILITY_BEGINNER = 0,
    ZV_VISIBILITY_EXPERT = 1,
    ZV_VISIBILITY_GURU = 2,
    ZV_VISIBILITY_INVISIBLE = 3,
    ZV_VISIBILITY_UNDEFINED = 99
};

enum _ZV_XML_REPRESENTATION_ {
    ZV_REPRESENTATION_LINEAR = 0,
    ZV_REPRESENTATION_LOGARITHMIC = 1,
    ZV_REPRESENTATION_BOOLEAN = 2,
    ZV_REPRESENTATION_PURE_NUMBER = 3,
    ZV_REPRESENTATION_HEX_NUMBER = 4,
    ZV_REPRESENTATION_IPV4_ADDRESS = 5,
    ZV_REPRESENTATION_MAC_ADDRESS = 6,
    ZV_REPRESENTATION_UNDEFINED = 7
};

/* ---------------------------------------------------------------- device information */
typedef struct _ZV_GIGE_DEVICE_INFO_ {
    uint32_t nCurrentIp;          /* host byte order: 192.168.1.10 is 0xC0A8010A */
    uint32_t nCurrentSubNetMask;
    uint32_t nDefaultGateWay;
    unsigned char chMacAddress[6]; /* first octet first */
    uint32_t nAdapterIp;
    uint32_t nAdapterSubNetMask;
    char chAdapterName[64];
    unsigned char chAdapterMacAddress[6];
} ZV_GIGE_DEVICE_INFO;

typedef struct _ZV_USB3_DEVICE_INFO_ {
    uint32_t nReserved1;
    char chVendorName[64];
    char chReserved[64];
    uint32_t nReserved2;
    uint32_t nDeviceIndex;
    char chDeviceGUID[144];       /* decimal text of (bus << 16) | port */
} ZV_USB3_DEVICE_INFO;

typedef struct _ZV_DEVICE_INFO_ {
    char chModelName[64];
    char chDeviceVersion[64];
    char chManufacturerName[64];
    char chSerialNumber[64];
    char chUserDefinedName[64];
    uint32_t nTLayerType;         /* enum _ZV_TLAYER_TYPE_ */
    uint32_t nAccessStatus;       /* enum _ZV_DEVICE_ACCESS_STATUS_ */
    unsigned char chReserved[16];
    union {
        ZV_GIGE_DEVICE_INFO stGigEInfo;
        ZV_USB3_DEVICE_INFO stUsb3Info;
    } SpecialInfo;                /* selected by nTLayerType */
} ZV_DEVICE_INFO;

typedef struct _ZV_DEVICE_INFO_LIST_ {
    uint32_t nDeviceNum;
    ZV_DEVICE_INFO* pDeviceInfo[ZV_MAX_DEVICE_NUM]; /* library-owned, valid until the next ZV_EnumDevices */
} ZV_DEVICE_INFO_LIST;

/* ---------------------------------------------------------------- frames */
typedef struct _ZV_FRAME_OUT_INFO {
    uint32_t enPixelType;
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nFrameLen;
    unsigned char* pBufAddr;      /* lent out until ZV_FreeFrame (or until the image callback returns) */
    uint64_t nFrameIndex;
    float fFrameRate;
    uint32_t nOffsetX;
    uint32_t nOffsetY;
    uint64_t nLostPacket;
    uint64_t nReserved1;          /* GigE: packets marked for resend */
    uint64_t nReserved2;          /* GigE: resent packets that arrived */
    uint32_t nBitsPerPixel;
    /* GigE: [0] and [1] the camera's timestamp of the image (GVSP leader), low and high 32 bits, in ticks;
     * [2] ticks per second (0: unknown; 0xFFFFFFFF: above 32 bits, read GevTimestampTickFrequency). Others 0. */
    uint32_t nReserved3[5];
} ZV_FRAME_OUT_INFO;

/* ---------------------------------------------------------------- image output */
typedef struct _ZV_RECORD_PARAM_T_ {
    uint32_t enPixelType;
    uint16_t nWidth;
    uint16_t nHeight;
    uint16_t nBpp;
    float fFrameRate;
    uint32_t enRecordFmtType;     /* enum _ZV_RECORD_FMT_TYPE_ */
    const char* strFilePath;
    bool bRawHeaderEnabled;
    uint32_t nReserved[7];        /* completes the record to 64 bytes */
} ZV_RECORD_PARAM;

typedef struct _ZV_RECORD_FRAME_INFO_T_ {
    const unsigned char* pData;
    uint32_t nDataLen;
} ZV_RECORD_FRAME_INFO;

typedef struct _ZV_SAVE_IMG_TO_FILE_PARAM_ {
    uint32_t nPixelFormat;
    const unsigned char* pData;
    uint32_t nDataLen;
    uint16_t nWidth;
    uint16_t nHeight;
    enum _ZV_SAVE_IAMGE_TYPE_ enImageType;
    uint32_t nQuality;
    char pImagePath[256];
    bool bRawHeaderEnabled;
    /* PNG and TIFF of a mono frame deeper than 8 bits: 16 writes 16-bit grey with the frame's values unchanged;
     * any other value (0 after zeroing the record) writes 8-bit grey. Takes the record's former padding. */
    uint8_t nOutputBitDepth;
    /* Optional: the frame's significant bits (ZV_FRAME_OUT_INFO.nBitsPerPixel) for the 8-bit output of a deep mono
     * or Bayer frame, as nSrcBitDepth of ZV_PIXEL_CONVERT_PARAM; 0 takes the format's depth. */
    uint8_t nSrcBitDepth;
    uint8_t nReservedPad[5];
} ZV_SAVE_IMG_TO_FILE_PARAM;

typedef struct _ZV_PIXEL_CONVERT_PARAM_T_ {
    uint16_t nWidth;
    uint16_t nHeight;
    uint32_t enSrcPixelType;
    const unsigned char* pSrcData;
    uint32_t nSrcDataLen;
    uint32_t enDstPixelType;
    uint32_t nDstDataSize;        /* capacity of pDstData */
    /* Optional: the frame's significant bits (ZV_FRAME_OUT_INFO.nBitsPerPixel) for a deep mono or Bayer source,
     * e.g. 12 for a Mono16 frame holding 12-bit values; used to Mono8, RGB8 and BGR8 when between 9 and the
     * format's own depth. 0 (record zeroed) takes the format's depth. Takes the record's former padding. */
    uint16_t nSrcBitDepth;
    uint16_t nReservedPad;
    unsigned char* pDstData;
    uint32_t nDstDataLen;         /* written by the library: bytes produced */
} ZV_PIXEL_CONVERT_PARAM;

/* ---------------------------------------------------------------- camera files */
typedef struct _ZV_FILE_ACCESS_T {
    const char* pLocalFilePath;
    const char* pDevFileName;
} ZV_FILE_ACCESS;

typedef struct _ZV_FILE_ACCESS_PROGRESS_T {
    int64_t nCompleted;
    int64_t nTotal;
} ZV_FILE_ACCESS_PROGRESS;

/* ---------------------------------------------------------------- feature values */
typedef struct _ZV_XML_INTVALUE_T {
    int64_t nCurValue;
    int64_t nMax;
    int64_t nMin;
    int64_t nInc;
    uint32_t enRepresentation;    /* enum _ZV_XML_REPRESENTATION_ */
    uint32_t nReserved[4];        /* not written by the library */
} ZV_XML_INTVALUE;

typedef struct _ZV_XML_FLOATVALUE_T {
    float fCurValue;
    float fMax;
    float fMin;
    uint32_t nReserved[4];        /* not written by the library */
} ZV_XML_FLOATVALUE;

#define ZV_XML_MAX_ENUM_ENTRIES 64
#define ZV_XML_MAX_ENUM_NAME    64
#define ZV_XML_MAX_STRING       256

typedef struct _ZV_XML_ENUMVALUE_T {
    uint32_t nCurValue;
    uint32_t nSupportedNum;
    uint32_t nSupportValue[ZV_XML_MAX_ENUM_ENTRIES];
} ZV_XML_ENUMVALUE;

typedef struct _ZV_XML_ENUMVALUE_STR_T {
    char chCurValue[ZV_XML_MAX_ENUM_NAME];
    uint32_t nSupportedNum;
    char chSupportValue[ZV_XML_MAX_ENUM_ENTRIES][ZV_XML_MAX_ENUM_NAME];
    uint32_t nReserved[4];
} ZV_XML_ENUMVALUE_STR;

typedef struct _ZV_XML_STRINGVALUE_T {
    char chCurValue[ZV_XML_MAX_STRING];
    uint16_t nCurLen;
    uint32_t nReserved[2];
} ZV_XML_STRINGVALUE;

/* ---------------------------------------------------------------- feature tree */
typedef struct _ZV_XML_NODE_BASE_ {
    bool bIsCategory;             /* true: this record starts a ZV_XML_CATEGORY_NODE */
    char* pName;
    char* pDisplayName;
    char* pToolTip;               /* prefixed with the node's register address text */
    char* pDescription;           /* prefixed the same way */
    enum _ZV_XML_VISIBILITY_ enVisibility;
    enum _ZV_XML_INTERFACE_TYPE_ enInterfaceType;
    enum _ZV_XML_ACCESS_MODE_ enAccessMode;
    bool bIsStreamable;
    unsigned char nReserved[11];
} ZV_XML_NODE_BASE;

typedef struct _ZV_XML_CATEGORY_NODE_ {
    ZV_XML_NODE_BASE stBase;      /* bIsCategory is true */
    ZV_XML_NODE_BASE** pChildren; /* in node map order */
    int32_t nChildNum;
    unsigned char nReserved[36];
} ZV_XML_CATEGORY_NODE;

typedef struct _ZV_XML_NODE_TREE_ {
    ZV_XML_NODE_BASE** pNodeList; /* children of the root category "Root" */
    int32_t nNodeNum;
} ZV_XML_NODE_TREE;

/* ---------------------------------------------------------------- callbacks */
typedef void (*ZV_IMAGE_CALLBACK)(ZV_FRAME_OUT_INFO* pstFrameInfo, void* pUser);
typedef void (*ZV_OFFLINE_CALLBACK)(void* pUser);
/* One event of a GigE camera's message channel: its id, the camera's timestamp in ticks (see ZV_FRAME_OUT_INFO for
 * the tick rate) and the data that came with it (NULL and 0 for an event without data; valid during the call only).
 * Every event of a message that carries several is delivered, in order, once. */
typedef void (*ZV_EVENT_CALLBACK)(uint16_t nEventId, uint64_t nTimestamp, const unsigned char* pData, uint32_t nDataLen,
                                  void* pUser);
typedef void (*ZV_NODE_CALLBACK)(ZV_XML_NODE_BASE* pstNode, void* pUser);
typedef void (*ZV_FILE_ACCESS_PROGRESS_CALLBACK)(ZV_FILE_ACCESS_PROGRESS* pstProgress, void* pUser);

/* ---------------------------------------------------------------- library and discovery */
/* Returns the version number (ZV_SDK_VERSION), not a status. */
ZV_API uint32_t ZV_GetSdkVersion(void);
ZV_API uint32_t ZV_EnumDevices(ZV_DEVICE_INFO_LIST* pstDevList, uint8_t tryTimes, uint16_t timeout);
/* Asks a running enumeration to stop; no result. */
ZV_API void ZV_InterruptDevEnumerating(void);
ZV_API uint32_t ZV_CreateDevice(void** pHandle, const ZV_DEVICE_INFO* pstDevInfo);
ZV_API uint32_t ZV_DeleteDevice(void* handle);
ZV_API uint32_t ZV_GetDeviceInfo(void* handle, ZV_DEVICE_INFO* pstDevInfo);

/* ---------------------------------------------------------------- connection */
ZV_API uint32_t ZV_ConnectDevice(void* handle, uint32_t enAccessMode);
ZV_API uint32_t ZV_DisconnectDevice(void* handle);
ZV_API uint32_t ZV_GetConnectionStatus(void* handle, bool* pbConnected);
ZV_API uint32_t ZV_RegisterOfflineCallBack(void* handle, ZV_OFFLINE_CALLBACK cbOffline, void* pUser);
/* GigE only (others: ZV_E_SUPPORT). Events arrive on the library's message thread; NULL unregisters and returns
 * once a running call of the callback has returned (unless called from inside it). */
ZV_API uint32_t ZV_RegisterEventCallBack(void* handle, ZV_EVENT_CALLBACK cbEvent, void* pUser);

/* ---------------------------------------------------------------- grabbing and frames */
ZV_API uint32_t ZV_StartGrabbing(void* handle);
ZV_API uint32_t ZV_StopGrabbing(void* handle);
/* Returns 1 while grabbing runs, 0 when it does not or the handle is unknown (not a status). */
ZV_API uint32_t ZV_IsGrabbingStarted(void* handle);
ZV_API uint32_t ZV_ClearFrameBuffer(void* handle);
/* Waits up to nTimeoutMs for a frame (ZV_E_TIMEOUT); a stop of grabbing meanwhile ends the wait at once with
 * ZV_E_CALLORDER, the loss of the device with ZV_E_STATE. */
ZV_API uint32_t ZV_GetFrame(void* handle, ZV_FRAME_OUT_INFO* pstFrameInfo, uint32_t nTimeoutMs);
ZV_API uint32_t ZV_FreeFrame(void* handle, ZV_FRAME_OUT_INFO* pstFrameInfo);
ZV_API uint32_t ZV_RegisterImageCallBack(void* handle, ZV_IMAGE_CALLBACK cbImage, void* pUser);

/* ---------------------------------------------------------------- registers and description file */
ZV_API uint32_t ZV_ReadMemory(void* handle, void* pBuffer, int64_t nAddress, int64_t nLength,
                              enum _ZV_PORT_DEVICE_TYPE_ enPortType);
ZV_API uint32_t ZV_WriteMemory(void* handle, const void* pBuffer, int64_t nAddress, int64_t nLength,
                               enum _ZV_PORT_DEVICE_TYPE_ enPortType);
ZV_API uint32_t ZV_XML_GetGenICamXMLSize(void* handle, unsigned int* pnXmlSize);
ZV_API uint32_t ZV_XML_GetGenICamXML(void* handle, unsigned char* pBuffer, uint32_t nBufferSize);

/* ---------------------------------------------------------------- features (key = node name) */
ZV_API uint32_t ZV_XML_GetNodeTree(void* handle, ZV_XML_NODE_TREE* pstNodeTree);
ZV_API uint32_t ZV_XML_GetNodeInterfaceType(void* handle, const char* strKey,
                                            enum _ZV_XML_INTERFACE_TYPE_* penInterfaceType);
ZV_API uint32_t ZV_XML_GetNodeAccessMode(void* handle, const char* strKey, enum _ZV_XML_ACCESS_MODE_* penAccessMode);
ZV_API uint32_t ZV_XML_GetIntValue(void* handle, const char* strKey, ZV_XML_INTVALUE* pstIntValue);
ZV_API uint32_t ZV_XML_SetIntValue(void* handle, const char* strKey, int64_t nValue);
ZV_API uint32_t ZV_XML_GetFloatValue(void* handle, const char* strKey, ZV_XML_FLOATVALUE* pstFloatValue);
ZV_API uint32_t ZV_XML_SetFloatValue(void* handle, const char* strKey, float fValue);
ZV_API uint32_t ZV_XML_GetEnumValue(void* handle, const char* strKey, ZV_XML_ENUMVALUE* pstEnumValue);
ZV_API uint32_t ZV_XML_SetEnumValue(void* handle, const char* strKey, uint32_t nValue);
ZV_API uint32_t ZV_XML_GetEnumValueStr(void* handle, const char* strKey, ZV_XML_ENUMVALUE_STR* pstEnumValue);
ZV_API uint32_t ZV_XML_SetEnumValueStr(void* handle, const char* strKey, const char* strValue);
ZV_API uint32_t ZV_XML_GetBoolValue(void* handle, const char* strKey, bool* pbValue);
ZV_API uint32_t ZV_XML_SetBoolValue(void* handle, const char* strKey, bool bValue);
ZV_API uint32_t ZV_XML_GetStringValue(void* handle, const char* strKey, ZV_XML_STRINGVALUE* pstStringValue);
ZV_API uint32_t ZV_XML_SetStringValue(void* handle, const char* strKey, const char* strValue);
ZV_API uint32_t ZV_XML_ExecuteCommand(void* handle, const char* strKey);
ZV_API uint32_t ZV_XML_RegisterNodeCallback(void* handle, ZV_NODE_CALLBACK nodeUpdatedCb, void* pUser);
ZV_API uint32_t ZV_XML_SetNodeMapPoll(void* handle, bool enabled, uint32_t nInterval);
ZV_API uint32_t ZV_XML_GetNodeMapPoll(void* handle, bool* pbEnabled, unsigned int* pnInterval);

/* ---------------------------------------------------------------- image output */
/* Conversion targets: Mono8 (any source; luma for colour), Mono16 (mono sources, every bit kept), RGB8 and BGR8
 * (any source: bilinear demosaic of Bayer frames; YUV as BT.601 video range, Y 16..235, as OpenCV decodes it).
 * Saving writes colour frames (Bayer, RGB, YUV) in colour; recording makes a colour MJPEG AVI of them.
 * ZV_StopRecord returns after every frame that ZV_RecordFrame accepted is in the file. */
ZV_API uint32_t ZV_ConvertPixelFormat(void* handle, ZV_PIXEL_CONVERT_PARAM* pstCvtParam);
ZV_API uint32_t ZV_SaveImageToFile(void* handle, ZV_SAVE_IMG_TO_FILE_PARAM* pstSaveFileParam);
ZV_API uint32_t ZV_StartRecord(void* handle, ZV_RECORD_PARAM* pstRecordParam);
ZV_API uint32_t ZV_RecordFrame(void* handle, ZV_RECORD_FRAME_INFO* pstRecordFrameInfo);
ZV_API uint32_t ZV_StopRecord(void* handle);

/* ---------------------------------------------------------------- camera files */
ZV_API uint32_t ZV_FileAccessWrite(void* handle, ZV_FILE_ACCESS* pstFileAccess);
ZV_API uint32_t ZV_FileAccessRead(void* handle, ZV_FILE_ACCESS* pstFileAccess);
ZV_API uint32_t ZV_RegisterFileAccessProgress(void* handle, ZV_FILE_ACCESS_PROGRESS_CALLBACK cbProgress, void* pUser);

/* ---------------------------------------------------------------- GigE only */
ZV_API uint32_t ZV_GIGE_ForceIp(void* handle, uint32_t nIP, uint32_t nSubNetMask, uint32_t nGateWay);
ZV_API uint32_t ZV_GIGE_SetIpConfig(void* handle, enum _ZV_IP_CFG_TYPE_ enIpCfg, uint32_t nIP, uint32_t nSubNetMask,
                                    uint32_t nGateWay);
ZV_API uint32_t ZV_GIGE_SetFilterDriver(void* handle, bool bEnable);
ZV_API uint32_t ZV_GIGE_GetFilterDriver(void* handle, bool* pbEnable);
ZV_API uint32_t ZV_GIGE_SetPacketResend(void* handle, bool bEnable, uint8_t nResendPercent, uint16_t nResendTimeout);
ZV_API uint32_t ZV_GIGE_GetPacketResend(void* handle, bool* pbEnable, unsigned char* pnResendPercent,
                                        unsigned short* pnResendTimeout);

#ifdef __cplusplus
}
#endif

#endif /* ZV_CAM_API_H */
