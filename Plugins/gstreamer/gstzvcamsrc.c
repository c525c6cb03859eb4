/*
 * zvcamsrc: every camera of libZvCamApi as a live GStreamer source, over the public C interface only.
 *
 * Life of a camera: start() finds and opens it and applies the properties and `features`; the caps of the first
 * negotiation (or of a capsfilter) set PixelFormat, Width and Height; the first create() starts grabbing; stop()
 * stops grabbing and gives the camera back. A frame goes downstream without a copy while no other frame is lent out
 * (the library keeps 3 buffers per camera: one lent out, one being taken and one for the camera), otherwise it is
 * copied and returned at once. A wrapped buffer keeps the camera's session alive, so that a buffer that outlives
 * the element's stop still returns its frame to an open handle.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <stdio.h>
#include <string.h>

#include "zvcam/ZvCamApi.h"

/* GST_CAT_DEFAULT routes the GST_DEBUG_OBJECT, GST_INFO_OBJECT and GST_WARNING_OBJECT calls in
   this file to this category, which class_init initialises. */
GST_DEBUG_CATEGORY_STATIC(zvcamsrc_debug);
#define GST_CAT_DEFAULT zvcamsrc_debug

/* Pixel format codes defined here next to the ZV_PIXEL_ constants of ZvCamApi.h; they are used
   only as keys in kFormats. */
#define ZV_PIXEL_BAYER_GB8 0x0108000Au
#define ZV_PIXEL_BGR8 0x02180015u
#define ZV_PIXEL_YUV422_8_UYVY 0x0210001Fu

/* ---------------------------------------------------------------- status names and formats */

static const char* zv_status_name(uint32_t status)
{
    /* Maps a status to the name of its constant for error and debug text; any value not listed
       gives "unknown status", which is why the messages also print the raw value in hex. */
    switch (status) {
    case ZV_OK:
        return "ZV_OK";
    case ZV_E_HANDLE:
        return "ZV_E_HANDLE";
    case ZV_E_PARAMETER:
        return "ZV_E_PARAMETER";
    case ZV_E_CALLORDER:
        return "ZV_E_CALLORDER";
    case ZV_E_SUPPORT:
        return "ZV_E_SUPPORT";
    case ZV_E_NO_FREE_BUFFER:
        return "ZV_E_NO_FREE_BUFFER";
    case ZV_E_RESOURCE:
        return "ZV_E_RESOURCE";
    case ZV_E_TIMEOUT:
        return "ZV_E_TIMEOUT";
    case ZV_E_STATE:
        return "ZV_E_STATE";
    case ZV_E_BUFFER_SMALL:
        return "ZV_E_BUFFER_SMALL";
    case ZV_E_UNKNOWN:
        return "ZV_E_UNKNOWN";
    case ZV_E_GENICAM:
        return "ZV_E_GENICAM";
    case ZV_E_GIGE_NOT_IMPLEMENTED:
        return "ZV_E_GIGE_NOT_IMPLEMENTED";
    case ZV_E_GIGE_INVALID_ADDRESS:
        return "ZV_E_GIGE_INVALID_ADDRESS";
    case ZV_E_GIGE_WRITE_PROTECT:
        return "ZV_E_GIGE_WRITE_PROTECT";
    case ZV_E_GIGE_ACCESS_DENIED:
        return "ZV_E_GIGE_ACCESS_DENIED";
    case ZV_E_GIGE_BUSY:
        return "ZV_E_GIGE_BUSY";
    case ZV_E_GIGE_PACKET:
        return "ZV_E_GIGE_PACKET";
    case ZV_E_GIGE_SUBNET:
        return "ZV_E_GIGE_SUBNET";
    case ZV_E_GIGE_SOCKET:
        return "ZV_E_GIGE_SOCKET";
    case ZV_E_GIGE_TIMEOUT:
        return "ZV_E_GIGE_TIMEOUT";
    case ZV_E_GIGE_UNKNOWN:
        return "ZV_E_GIGE_UNKNOWN";
    case ZV_E_USB:
        return "ZV_E_USB";
    default:
        return "unknown status";
    }
}

/* One caps format per camera pixel format. Deep mono (10 to 16 bits in two bytes) is GRAY16_LE with the camera's
 * value unshifted in the low bits; which of them the camera sends when caps ask for GRAY16_LE: its current one if
 * that is deep mono, else the deepest it offers (Mono16 first). */
typedef struct {
    /* The camera's pixel format code, the key for lookups in both directions between camera and
       caps. */
    uint32_t pfnc;
    const char* media;  /* video/x-raw or video/x-bayer */
    const char* format; /* the caps' format field */
    /* GST_VIDEO_FORMAT_UNKNOWN marks the bayer entries, whose stride set_caps computes itself
       instead of through GstVideoInfo. */
    GstVideoFormat video;
    /* create() multiplies the frame width by this to get the camera's line length, which it
       compares with the stride to choose zero copy, a plain copy or a copy row by row. */
    int bytes_per_pixel;
} ZvFormat;

/* The order matters: zv_format_for_caps takes the first entry, in this order, whose caps match and
   that the camera supports, so for GRAY16_LE Mono16 wins over Mono14, Mono12 and Mono10. */
static const ZvFormat kFormats[] = {
    {ZV_PIXEL_MONO8, "video/x-raw", "GRAY8", GST_VIDEO_FORMAT_GRAY8, 1},
    {ZV_PIXEL_MONO16, "video/x-raw", "GRAY16_LE", GST_VIDEO_FORMAT_GRAY16_LE, 2},
    {ZV_PIXEL_MONO14, "video/x-raw", "GRAY16_LE", GST_VIDEO_FORMAT_GRAY16_LE, 2},
    {ZV_PIXEL_MONO12, "video/x-raw", "GRAY16_LE", GST_VIDEO_FORMAT_GRAY16_LE, 2},
    {ZV_PIXEL_MONO10, "video/x-raw", "GRAY16_LE", GST_VIDEO_FORMAT_GRAY16_LE, 2},
    {ZV_PIXEL_BAYER_GR8, "video/x-bayer", "grbg", GST_VIDEO_FORMAT_UNKNOWN, 1},
    {ZV_PIXEL_BAYER_RG8, "video/x-bayer", "rggb", GST_VIDEO_FORMAT_UNKNOWN, 1},
    {ZV_PIXEL_BAYER_GB8, "video/x-bayer", "gbrg", GST_VIDEO_FORMAT_UNKNOWN, 1},
    {ZV_PIXEL_BAYER_BG8, "video/x-bayer", "bggr", GST_VIDEO_FORMAT_UNKNOWN, 1},
    {ZV_PIXEL_RGB8, "video/x-raw", "RGB", GST_VIDEO_FORMAT_RGB, 3},
    {ZV_PIXEL_BGR8, "video/x-raw", "BGR", GST_VIDEO_FORMAT_BGR, 3},
    {ZV_PIXEL_YUV422_8, "video/x-raw", "YUY2", GST_VIDEO_FORMAT_YUY2, 2},
    {ZV_PIXEL_YUV422_8_UYVY, "video/x-raw", "UYVY", GST_VIDEO_FORMAT_UYVY, 2},
};

/* Linear scan; a code not in the table gives NULL, which get_caps skips and zv_format_for_caps
   treats as no current format. */
static const ZvFormat* zv_format_by_pfnc(uint32_t pfnc)
{
    for (guint i = 0; i < G_N_ELEMENTS(kFormats); ++i)
        if (kFormats[i].pfnc == pfnc)
            return &kFormats[i];
    return NULL;
}

/* These template caps are also what get_caps answers while no camera is open; their format lists
   are exactly the caps formats found in kFormats. */
#define ZV_SRC_CAPS                                                                                                    \
    "video/x-raw, format = (string) { GRAY8, GRAY16_LE, RGB, BGR, YUY2, UYVY }, width = (int) [ 1, MAX ], "            \
    "height = (int) [ 1, MAX ], framerate = (fraction) [ 0/1, MAX ]; "                                                 \
    "video/x-bayer, format = (string) { grbg, rggb, gbrg, bggr }, width = (int) [ 1, MAX ], "                          \
    "height = (int) [ 1, MAX ], framerate = (fraction) [ 0/1, MAX ]"

/* The camera's own clock (GigE: the GVSP leader's timestamp over the camera's tick rate), attached to each buffer as
 * a reference timestamp meta; the caps are made once, in class_init, and never freed (GStreamer's own convention for
 * such caps). */
static GstCaps* zv_camera_clock_caps;

/* The frame's camera timestamp in nanoseconds; FALSE when the transport sent none or its tick rate is unknown. */
static gboolean zv_camera_timestamp(const ZV_FRAME_OUT_INFO* frame, GstClockTime* ns)
{
    /* The 64-bit tick count is nReserved3[1] as high word and nReserved3[0] as low word;
       nReserved3[2] holds the tick rate in Hz. */
    const guint64 ticks = ((guint64)frame->nReserved3[1] << 32) | frame->nReserved3[0];
    const guint32 hz = frame->nReserved3[2];
    /* A rate of 0 or all ones, or a tick count of 0, counts as no timestamp, and no meta is
       attached to the buffer. */
    if (hz == 0 || hz == 0xFFFFFFFFu || ticks == 0)
        return FALSE;
    *ns = gst_util_uint64_scale(ticks, GST_SECOND, hz);
    return TRUE;
}

/* A single always-present pad named src. */
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(ZV_SRC_CAPS));

/* ---------------------------------------------------------------- the camera session */

/* The open camera, shared by the element and the buffers that wrap its frames; the last reference gives it back. */
typedef struct {
    /* One reference for the element's session pointer, one for each ZvLentFrame and one for each
       caller of zv_get_session; the last unref closes the camera. */
    gint refs;
    /* The library handle, valid until the last unref; zv_reconnect reconnects it in place instead
       of replacing it. */
    void* handle;
    gchar* name; /* for messages: serial number, else user name */
    /* Written only through atomics: set by the library's offline callback, read by create() and
       cleared by zv_reconnect. */
    gint lost;   /* set by the offline callback */
    /* Counted up by create() when it wraps a frame and down by zv_lent_frame_free; while it is
       above 0 create copies further frames, and set_caps refuses a change while grabbing. */
    gint lent;   /* frames wrapped into buffers, not yet returned */
} ZvSession;

/* Atomic, because the streaming thread, application threads and buffer free functions take and
   drop references concurrently; the caller must already hold a reference, or the object lock over
   self->session. */
static ZvSession* zv_session_ref(ZvSession* s)
{
    g_atomic_int_inc(&s->refs);
    return s;
}

/* Teardown order: stop grabbing, unregister the offline callback so the library no longer calls
   into this struct, disconnect, delete the handle, and only then free the struct. */
static void zv_session_unref(ZvSession* s)
{
    if (!g_atomic_int_dec_and_test(&s->refs))
        return;
    ZV_StopGrabbing(s->handle);
    ZV_RegisterOfflineCallBack(s->handle, NULL, NULL);
    ZV_DisconnectDevice(s->handle);
    ZV_DeleteDevice(s->handle);
    g_free(s->name);
    g_free(s);
}

/* Only sets a flag; create() acts on it once its ZV_GetFrame call returns. */
static void zv_on_offline(void* user)
{
    g_atomic_int_set(&((ZvSession*)user)->lost, 1);
}

/* Holds a session reference together with a frame taken by ZV_GetFrame, so the frame can go back
   to its handle whenever the buffer dies, even after the element has stopped. */
typedef struct {
    ZvSession* session;
    ZV_FRAME_OUT_INFO frame;
} ZvLentFrame;

/* Called when the wrapped memory is freed: the frame goes back to the library before the lent
   count and the reference drop, so the handle still exists for ZV_FreeFrame; the unref may be the
   last one and close the camera. */
static void zv_lent_frame_free(gpointer data)
{
    ZvLentFrame* lent = data;
    ZV_FreeFrame(lent->session->handle, &lent->frame);
    g_atomic_int_add(&lent->session->lent, -1);
    zv_session_unref(lent->session);
    g_free(lent);
}

/* ---------------------------------------------------------------- the element */

typedef enum { ZV_TRIGGER_OFF, ZV_TRIGGER_SOFTWARE, ZV_TRIGGER_HARDWARE } ZvTrigger;
/* DEFAULT leaves the library's packet resend setting as it is; ON and OFF set only its on/off flag
   in zv_configure. */
typedef enum { ZV_RESEND_DEFAULT, ZV_RESEND_ON, ZV_RESEND_OFF } ZvResend;

#define GST_TYPE_ZV_CAM_SRC (gst_zv_cam_src_get_type())
G_DECLARE_FINAL_TYPE(GstZvCamSrc, gst_zv_cam_src, GST, ZV_CAM_SRC, GstPushSrc)

struct _GstZvCamSrc {
    /* The parent instance comes first, as GObject requires. */
    GstPushSrc parent;

    /* properties (object lock) */
    gchar* camera;
    /* A ZV_ACCESS_ value passed to ZV_ConnectDevice as it stands, both at open and at reconnect. */
    guint access;
    /* A negative value, the default -1, leaves the camera's ExposureTime; the same rule holds for
       gain. */
    gdouble exposure;
    gdouble gain;
    /* 0 leaves the camera's AcquisitionFrameRate; caps with a frame rate may still set it in
       set_caps. */
    gdouble frame_rate;
    ZvTrigger trigger;
    gchar* features;
    guint packet_size;
    ZvResend packet_resend;
    gboolean reconnect;
    /* -1 lets create() derive the limit from the frame rate and trigger mode; 0 waits without
       limit. */
    gint timeout_ms;
    /* Read at every create() call, so a change takes effect from the next frame. */
    gboolean zero_copy;

    /* camera (object lock for the pointer; the streaming thread uses it) */
    ZvSession* session;
    /* 1 from unlock until unlock_stop, read atomically by create() and zv_reconnect to give up a
       wait. */
    gint flushing;

    /* negotiated */
    const ZvFormat* format;
    /* The camera code of format, kept so create() and zv_reconnect compare and restore it without
       going through the table. */
    uint32_t pfnc;
    gint width, height;
    gint fps_n, fps_d;
    gsize stride;     /* of GStreamer's default layout */
    gsize frame_size; /* bytes of one buffer */
    /* The caps last applied to the camera; equal caps in set_caps return at once, and start and
       stop clear it so the first negotiation of each session always applies. */
    GstCaps* applied_caps;

    /* statistics (object lock) */
    guint64 last_index;
    /* FALSE after start and after a reconnect, so the first frame after either neither counts lost
       frames nor is marked discontinuous by its index. */
    gboolean have_last;
    /* Totals since start, reset by start() and read through the read-only properties. */
    guint64 frames, lost_frames, lost_packets, resent_packets;
};

/* Also defines gst_zv_cam_src_parent_class, through which fixate, query and finalize chain up. */
G_DEFINE_TYPE(GstZvCamSrc, gst_zv_cam_src, GST_TYPE_PUSH_SRC)

enum {
    /* Property id 0 is reserved by GObject, so real ids start at 1. */
    PROP_0,
    PROP_CAMERA,
    PROP_ACCESS,
    PROP_EXPOSURE,
    PROP_GAIN,
    PROP_FRAME_RATE,
    PROP_TRIGGER,
    PROP_FEATURES,
    PROP_PACKET_SIZE,
    PROP_PACKET_RESEND,
    PROP_RECONNECT,
    PROP_TIMEOUT,
    PROP_ZERO_COPY,
    /* From here on the ids are the read-only statistics; set_property never sees them. */
    PROP_FRAMES,
    PROP_LOST_FRAMES,
    PROP_LOST_PACKETS,
    PROP_RESENT_PACKETS,
};

enum { SIGNAL_SOFTWARE_TRIGGER, N_SIGNALS };
/* Filled in by class_init with the id that g_signal_new_class_handler returns. */
static guint signals[N_SIGNALS];

/* Registers the enum type once per process; the value list must end with the all-zero entry GLib
   looks for. */
static GType zv_access_get_type(void)
{
    static GType type = 0;
    static const GEnumValue values[] = {
        {ZV_ACCESS_EXCLUSIVE, "Exclusive access", "exclusive"},
        {ZV_ACCESS_CONTROL, "Control access (others may read)", "control"},
        {0, NULL, NULL},
    };
    /* g_once_init_enter lets exactly one caller register while any other waits until
       g_once_init_leave has stored the type, so concurrent first calls get the same GType. */
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, g_enum_register_static("GstZvCamSrcAccess", values));
    return type;
}

static GType zv_trigger_get_type(void)
{
    static GType type = 0;
    static const GEnumValue values[] = {
        {ZV_TRIGGER_OFF, "Free run", "off"},
        {ZV_TRIGGER_SOFTWARE, "A frame per software-trigger action", "software"},
        {ZV_TRIGGER_HARDWARE, "Trigger mode on, source as the camera has it", "hardware"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, g_enum_register_static("GstZvCamSrcTrigger", values));
    return type;
}

static GType zv_resend_get_type(void)
{
    static GType type = 0;
    static const GEnumValue values[] = {
        {ZV_RESEND_DEFAULT, "As the library's configuration has it", "default"},
        {ZV_RESEND_ON, "Ask for lost packets again", "on"},
        {ZV_RESEND_OFF, "Never ask for lost packets", "off"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, g_enum_register_static("GstZvCamSrcPacketResend", values));
    return type;
}

/* The reference is taken under the object lock, so stop() clearing and dropping self->session
   cannot free the session while the caller uses it; NULL means no camera is open, and a non-NULL
   result must be unreffed. */
static ZvSession* zv_get_session(GstZvCamSrc* self)
{
    ZvSession* s = NULL;
    GST_OBJECT_LOCK(self);
    if (self->session)
        s = zv_session_ref(self->session);
    GST_OBJECT_UNLOCK(self);
    return s;
}

/* ---------------------------------------------------------------- features */

/* Sets one feature from text after its interface type; a command is executed (its value is ignored). */
static uint32_t zv_set_feature(void* handle, const char* name, const char* value)
{
    /* The interface type decides how the text is parsed; a feature the camera does not have fails
       here with the status of that lookup. */
    enum _ZV_XML_INTERFACE_TYPE_ type = IFT_Undefined;
    uint32_t st = ZV_XML_GetNodeInterfaceType(handle, name, &type);
    if (st != ZV_OK)
        return st;
    char* end = NULL;
    switch (type) {
    case IFT_IInteger: {
        /* Base 0 accepts decimal, 0x hex and leading-zero octal; no digits (end == value) or
           trailing text (*end) is refused, so "640" passes and "640px" gives ZV_E_PARAMETER. */
        const gint64 v = g_ascii_strtoll(value, &end, 0);
        if (end == value || *end)
            return ZV_E_PARAMETER;
        return ZV_XML_SetIntValue(handle, name, v);
    }
    case IFT_IFloat: {
        const gdouble v = g_ascii_strtod(value, &end);
        if (end == value || *end)
            return ZV_E_PARAMETER;
        /* The parsed double is narrowed to float before it is written. */
        return ZV_XML_SetFloatValue(handle, name, (float)v);
    }
    case IFT_IBoolean:
        /* Only true or false in any case, or exactly 1 or 0, are accepted; any other text gives
           ZV_E_PARAMETER. */
        if (!g_ascii_strcasecmp(value, "true") || !strcmp(value, "1"))
            return ZV_XML_SetBoolValue(handle, name, true);
        if (!g_ascii_strcasecmp(value, "false") || !strcmp(value, "0"))
            return ZV_XML_SetBoolValue(handle, name, false);
        return ZV_E_PARAMETER;
    case IFT_IEnumeration:
        return ZV_XML_SetEnumValueStr(handle, name, value);
    case IFT_IString:
        return ZV_XML_SetStringValue(handle, name, value);
    case IFT_ICommand:
        /* The value text is not read; "Name" and "Name=x" both execute the command. */
        return ZV_XML_ExecuteCommand(handle, name);
    default:
        /* Any interface type not handled above gives ZV_E_SUPPORT. */
        return ZV_E_SUPPORT;
    }
}

/* TRUE only when the access mode can be read and is RW or WO; a missing or read-only feature gives
   FALSE, so callers skip optional features instead of failing. */
static gboolean zv_has_feature(void* handle, const char* name)
{
    enum _ZV_XML_ACCESS_MODE_ mode = AM_NI;
    return ZV_XML_GetNodeAccessMode(handle, name, &mode) == ZV_OK && (mode == AM_RW || mode == AM_WO);
}

/* msg: the parenthesised format and arguments of the message's text. */
#define ZV_SETTINGS_ERROR(self, st, msg)                                                                               \
    GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, msg, ("%s (0x%08x)", zv_status_name(st), st))

/* The properties, then `features` in the order given: a feature named twice ends with its last value. */
static gboolean zv_configure(GstZvCamSrc* self, ZvSession* s)
{
    /* The properties are copied and features duplicated under the lock, so the slow camera calls
       below run unlocked and a property set meanwhile cannot change the configuration halfway;
       features is freed on both exits. */
    void* h = s->handle;
    uint32_t st;
    GST_OBJECT_LOCK(self);
    const gdouble exposure = self->exposure, gain = self->gain, rate = self->frame_rate;
    const ZvTrigger trigger = self->trigger;
    const guint packet_size = self->packet_size;
    const ZvResend resend = self->packet_resend;
    gchar* features = g_strdup(self->features);
    GST_OBJECT_UNLOCK(self);

    ZV_DEVICE_INFO info;
    memset(&info, 0, sizeof info);
    /* GigE-only settings are applied only when the device info says GigE; if the info cannot be
       read the camera is treated as not GigE and those settings are skipped. */
    const gboolean gige = ZV_GetDeviceInfo(h, &info) == ZV_OK && info.nTLayerType == ZV_TLAYER_GIGE;
    /* A packet size of 0 leaves the camera's value. */
    if (gige && packet_size && (st = ZV_XML_SetIntValue(h, "GevSCPSPacketSize", packet_size)) != ZV_OK) {
        ZV_SETTINGS_ERROR(self, st, ("camera %s: packet-size %u: %s", s->name, packet_size, zv_status_name(st)));
        goto fail;
    }
    if (gige && resend != ZV_RESEND_DEFAULT) {
        bool enabled = false;
        unsigned char percent = 100;
        unsigned short timeout = 200;
        /* The current percent and timeout are read first so that only the on/off flag changes; if
           the read fails, 100 and 200 are written with it. */
        ZV_GIGE_GetPacketResend(h, &enabled, &percent, &timeout);
        if ((st = ZV_GIGE_SetPacketResend(h, resend == ZV_RESEND_ON, percent, timeout)) != ZV_OK) {
            ZV_SETTINGS_ERROR(self, st, ("camera %s: packet-resend: %s", s->name, zv_status_name(st)));
            goto fail;
        }
    }
    /* The selector is set only where the camera has it writable, and its result is ignored, so a
       camera without FrameStart still goes on to TriggerMode. */
    if (trigger != ZV_TRIGGER_OFF && zv_has_feature(h, "TriggerSelector"))
        ZV_XML_SetEnumValueStr(h, "TriggerSelector", "FrameStart");
    /* TriggerMode is always written, but a failure counts only when a trigger was asked for, so
       free run works on cameras that have no TriggerMode. */
    if ((st = ZV_XML_SetEnumValueStr(h, "TriggerMode", trigger == ZV_TRIGGER_OFF ? "Off" : "On")) != ZV_OK &&
        trigger != ZV_TRIGGER_OFF) {
        ZV_SETTINGS_ERROR(self, st, ("camera %s: trigger: %s", s->name, zv_status_name(st)));
        goto fail;
    }
    /* A hardware trigger leaves TriggerSource as the camera has it. */
    if (trigger == ZV_TRIGGER_SOFTWARE && zv_has_feature(h, "TriggerSource") &&
        (st = ZV_XML_SetEnumValueStr(h, "TriggerSource", "Software")) != ZV_OK) {
        ZV_SETTINGS_ERROR(self, st, ("camera %s: trigger source: %s", s->name, zv_status_name(st)));
        goto fail;
    }
    /* Values below 0 skip their feature, which covers the -1 defaults of exposure and gain; the
       frame rate at index 2 is also skipped at 0, its own default. */
    const struct {
        const char* name;
        const char* property;
        gdouble value;
    } floats[] = {
        {"ExposureTime", "exposure", exposure}, {"Gain", "gain", gain}, {"AcquisitionFrameRate", "frame-rate", rate}};
    for (guint i = 0; i < G_N_ELEMENTS(floats); ++i) {
        if (floats[i].value < 0 || (i == 2 && floats[i].value == 0))
            continue;
        if ((st = ZV_XML_SetFloatValue(h, floats[i].name, (float)floats[i].value)) != ZV_OK) {
            ZV_SETTINGS_ERROR(
                self, st, ("camera %s: %s %g: %s", s->name, floats[i].property, floats[i].value, zv_status_name(st)));
            goto fail;
        }
    }
    /* Features come after the properties, so a feature can override one: "Width = 640 ,
       TriggerSoftware" sets Width to "640" and then executes TriggerSoftware with an empty value. */
    if (features && *features) {
        gchar** items = g_strsplit(features, ",", -1);
        for (gchar** it = items; *it; ++it) {
            gchar* item = g_strstrip(*it);
            /* Empty items, as from ",," or a trailing comma, are skipped. */
            if (!*item)
                continue;
            /* Only the first '=' splits, so "A=b=c" sets A to "b=c". */
            gchar* eq = strchr(item, '=');
            const char* value = "";
            if (eq) {
                *eq = '\0';
                value = g_strstrip(eq + 1);
                /* Stripped again because cutting at '=' left the spaces before it at the end of
                   the name. */
                g_strstrip(item);
            }
            if ((st = zv_set_feature(h, item, value)) != ZV_OK) {
                ZV_SETTINGS_ERROR(self, st, ("camera %s: feature %s=%s: %s", s->name, item, value, zv_status_name(st)));
                /* item and value point into items, so items is freed only after the error message
                   has used them. */
                g_strfreev(items);
                goto fail;
            }
        }
        g_strfreev(items);
    }
    g_free(features);
    return TRUE;
fail:
    g_free(features);
    return FALSE;
}

/* ---------------------------------------------------------------- opening and closing */

static gchar* zv_ip_text(uint32_t ip)
{
    return g_strdup_printf("%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

static gboolean zv_matches(const ZV_DEVICE_INFO* info, const char* id)
{
    /* A NULL or empty id matches every camera, so the first one listed is taken. */
    if (!id || !*id)
        return TRUE;
    /* Compared within the field's size, so a name that fills its field without a NUL still
       compares. */
    if (!strncmp(id, info->chSerialNumber, sizeof info->chSerialNumber) ||
        !strncmp(id, info->chUserDefinedName, sizeof info->chUserDefinedName))
        return TRUE;
    /* Only the comparison of the camera's transport applies: a USB3 camera never matches by IP
       address, any other camera never by GUID. */
    if (info->nTLayerType == ZV_TLAYER_USB3)
        return !strncmp(id, info->SpecialInfo.stUsb3Info.chDeviceGUID,
                        sizeof info->SpecialInfo.stUsb3Info.chDeviceGUID);
    gchar* ip = zv_ip_text(info->SpecialInfo.stGigEInfo.nCurrentIp);
    const gboolean same = !strcmp(ip, id);
    g_free(ip);
    return same;
}

/* Finds and opens the camera; a camera that answers discovery late is looked for again with a longer wait. */
static ZvSession* zv_open(GstZvCamSrc* self, const char* id)
{
    ZV_DEVICE_INFO chosen;
    gboolean found = FALSE;
    guint32 count = 0;
    uint32_t st = ZV_OK;
    /* Up to three enumerations, waiting 500, 1000 and 2000 ms, ending at the first match. */
    for (guint16 round = 0, wait = 500; round < 3 && !found; ++round, wait *= 2) {
        static ZV_DEVICE_INFO_LIST list; /* large; enumeration is serialised by the library's own list anyway */
        static GMutex list_lock;
        /* The list is static and shared by every element, so the lock keeps one element from
           filling it while another reads it; the match is copied into chosen before the unlock. */
        g_mutex_lock(&list_lock);
        st = ZV_EnumDevices(&list, 1, wait);
        /* A failed enumeration counts as no cameras and leads to the next round; the last round's
           count and status go into the error message. */
        count = st == ZV_OK ? list.nDeviceNum : 0;
        for (guint32 i = 0; i < count && !found; ++i) {
            if (list.pDeviceInfo[i] && zv_matches(list.pDeviceInfo[i], id)) {
                chosen = *list.pDeviceInfo[i];
                found = TRUE;
            }
        }
        g_mutex_unlock(&list_lock);
    }
    if (!found) {
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND,
                          ("camera %s not found among %u cameras (enumeration: %s)", id && *id ? id : "(any)", count,
                           zv_status_name(st)),
                          (NULL));
        return NULL;
    }
    /* The serial number when there is one, else the user-defined name; name points into chosen,
       which lives until the function returns. */
    const gchar* name = chosen.chSerialNumber[0] ? chosen.chSerialNumber : chosen.chUserDefinedName;
    void* handle = NULL;
    if ((st = ZV_CreateDevice(&handle, &chosen)) != ZV_OK) {
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("camera %s: create: %s", name, zv_status_name(st)), (NULL));
        return NULL;
    }
    GST_OBJECT_LOCK(self);
    const guint access = self->access;
    GST_OBJECT_UNLOCK(self);
    GST_DEBUG_OBJECT(self, "camera %s: transport %u, access status %u, connecting with access %u", name,
                     chosen.nTLayerType, chosen.nAccessStatus, access);
    /* The access mode was read under the lock just above; ZV_ConnectDevice itself runs unlocked. */
    if ((st = ZV_ConnectDevice(handle, access)) != ZV_OK) {
        /* A camera that another application controls shows in the enumeration as not available, and the connect
         * refuses it with ZV_E_PARAMETER; a second handle to a connected camera gets ZV_E_GIGE_BUSY. */
        if (st == ZV_E_GIGE_BUSY || st == ZV_E_GIGE_ACCESS_DENIED ||
            (st == ZV_E_PARAMETER && chosen.nAccessStatus != ZV_ACCESS_STATUS_AVAILABLE))
            GST_ELEMENT_ERROR(self, RESOURCE, BUSY, ("camera %s busy: %s", name, zv_status_name(st)), (NULL));
        else
            GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("camera %s: connect: %s", name, zv_status_name(st)), (NULL));
        /* A handle that never connected is only deleted, not disconnected. */
        ZV_DeleteDevice(handle);
        return NULL;
    }
    /* refs starts at 1 for the caller; from here on every failure releases through
       zv_session_unref, which also disconnects and unregisters the callback. */
    ZvSession* s = g_new0(ZvSession, 1);
    s->refs = 1;
    s->handle = handle;
    /* At most 64 characters of the name are kept. */
    s->name = g_strndup(name, 64);
    /* Registered before configuration, so a camera that drops away while being configured has
       already set lost when create() first runs. */
    ZV_RegisterOfflineCallBack(handle, zv_on_offline, s);
    GST_INFO_OBJECT(self, "opened camera %s (%s)", s->name, chosen.chModelName);
    if (!zv_configure(self, s)) {
        zv_session_unref(s);
        return NULL;
    }
    return s;
}

/* The counters are reset and the id copied under the lock; zv_open runs unlocked because
   enumeration can take seconds. */
static gboolean gst_zv_cam_src_start(GstBaseSrc* src)
{
    GstZvCamSrc* self = GST_ZV_CAM_SRC(src);
    GST_OBJECT_LOCK(self);
    gchar* id = g_strdup(self->camera);
    self->have_last = FALSE;
    self->frames = self->lost_frames = self->lost_packets = self->resent_packets = 0;
    GST_OBJECT_UNLOCK(self);
    ZvSession* s = zv_open(self, id);
    g_free(id);
    if (!s)
        return FALSE;
    GST_OBJECT_LOCK(self);
    self->session = s;
    /* format is cleared and the applied caps dropped, so create() refuses frames until set_caps
       has applied caps to this camera and set_caps never skips that first apply. */
    self->format = NULL;
    gst_clear_caps(&self->applied_caps);
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

static gboolean gst_zv_cam_src_stop(GstBaseSrc* src)
{
    GstZvCamSrc* self = GST_ZV_CAM_SRC(src);
    GST_OBJECT_LOCK(self);
    /* The pointer is cleared under the lock first, so zv_get_session from other threads returns
       NULL from now on; the reference it held is the one dropped below. */
    ZvSession* s = self->session;
    self->session = NULL;
    gst_clear_caps(&self->applied_caps);
    GST_OBJECT_UNLOCK(self);
    if (s) {
        /* Stopped now, given back when the last buffer that wraps one of its frames is gone (normally now: sinks
         * drop their buffers before their source stops). */
        ZV_StopGrabbing(s->handle);
        zv_session_unref(s);
    }
    return TRUE;
}

/* ---------------------------------------------------------------- caps */

static void zv_rate_fraction(gdouble rate, gint* n, gint* d)
{
    /* Converts to a fraction, for example 30.0 to 30/1, for framerate ranges and fixation. */
    gst_util_double_to_fraction(rate, n, d);
}

/* Without a camera, the template caps; with one, one structure per pixel format the camera offers
   and the table knows, the current one first, bounded by the camera's Width and Height ranges and
   steps and by its frame rate range. */
static GstCaps* gst_zv_cam_src_get_caps(GstBaseSrc* src, GstCaps* filter)
{
    GstZvCamSrc* self = GST_ZV_CAM_SRC(src);
    ZvSession* s = zv_get_session(self);
    GstCaps* caps;
    if (!s) {
        /* The template caps come back with a reference owned here, as the caps built in the other
           branch are, so the filter step below can unref either. */
        caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(src));
    } else {
        void* h = s->handle;
        caps = gst_caps_new_empty();
        ZV_XML_INTVALUE w, hgt;
        ZV_XML_ENUMVALUE pf;
        ZV_XML_FLOATVALUE rate;
        memset(&w, 0, sizeof w);
        memset(&hgt, 0, sizeof hgt);
        memset(&pf, 0, sizeof pf);
        memset(&rate, 0, sizeof rate);
        const gboolean have_size =
            ZV_XML_GetIntValue(h, "Width", &w) == ZV_OK && ZV_XML_GetIntValue(h, "Height", &hgt) == ZV_OK;
        const gboolean have_pf = ZV_XML_GetEnumValue(h, "PixelFormat", &pf) == ZV_OK;
        /* The rate counts only when the feature can be read and its maximum is above 0. */
        const gboolean have_rate = ZV_XML_GetFloatValue(h, "AcquisitionFrameRate", &rate) == ZV_OK && rate.fMax > 0;
        /* The current format first, so that fixation keeps what the camera has. */
        uint32_t order[ZV_XML_MAX_ENUM_ENTRIES + 1];
        guint n = 0;
        if (have_pf) {
            /* order holds the current format followed by the others in the camera's order, the
               current one not repeated; with the loop bound it never exceeds
               ZV_XML_MAX_ENUM_ENTRIES + 1 entries. */
            order[n++] = pf.nCurValue;
            for (uint32_t i = 0; i < pf.nSupportedNum && i < ZV_XML_MAX_ENUM_ENTRIES; ++i)
                if (pf.nSupportValue[i] != pf.nCurValue)
                    order[n++] = pf.nSupportValue[i];
        } else {
            /* Without a PixelFormat feature only Mono8 is offered. */
            order[n++] = ZV_PIXEL_MONO8;
        }
        for (guint i = 0; i < n; ++i) {
            const ZvFormat* f = zv_format_by_pfnc(order[i]);
            if (!f)
                continue;
            GstStructure* st = gst_structure_new(f->media, "format", G_TYPE_STRING, f->format, NULL);
            if (have_size) {
                GValue v = G_VALUE_INIT;
                /* An increment of 0 or below is taken as 1, since a range step must be positive;
                   Width 16 to 4096 in steps of 16 gives [16, 4096, 16]. */
                const gint step_w = w.nInc > 0 ? (gint)w.nInc : 1, step_h = hgt.nInc > 0 ? (gint)hgt.nInc : 1;
                /* A single value when minimum and maximum are equal, since an int range needs its
                   ends to differ. */
                if (w.nMin == w.nMax) {
                    gst_structure_set(st, "width", G_TYPE_INT, (gint)w.nMin, NULL);
                } else {
                    g_value_init(&v, GST_TYPE_INT_RANGE);
                    gst_value_set_int_range_step(&v, (gint)w.nMin, (gint)w.nMax, step_w);
                    /* take_value moves v into the structure and leaves it unset, so the same v can
                       be initialised again for the height. */
                    gst_structure_take_value(st, "width", &v);
                }
                if (hgt.nMin == hgt.nMax) {
                    gst_structure_set(st, "height", G_TYPE_INT, (gint)hgt.nMin, NULL);
                } else {
                    g_value_init(&v, GST_TYPE_INT_RANGE);
                    gst_value_set_int_range_step(&v, (gint)hgt.nMin, (gint)hgt.nMax, step_h);
                    gst_structure_take_value(st, "height", &v);
                }
            } else {
                /* Without Width and Height any size from 1 up is offered. */
                gst_structure_set(st, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height", GST_TYPE_INT_RANGE, 1,
                                  G_MAXINT, NULL);
            }
            if (have_rate) {
                gint n0, d0, n1, d1;
                /* A minimum of 0 or below becomes 0/1; when the two ends do not end up with the
                   lower first, only the maximum is set, as a single fraction. */
                zv_rate_fraction(rate.fMin > 0 ? rate.fMin : 0, &n0, &d0);
                zv_rate_fraction(rate.fMax, &n1, &d1);
                if (gst_util_fraction_compare(n0, d0, n1, d1) < 0)
                    gst_structure_set(st, "framerate", GST_TYPE_FRACTION_RANGE, n0, d0, n1, d1, NULL);
                else
                    gst_structure_set(st, "framerate", GST_TYPE_FRACTION, n1, d1, NULL);
            } else {
                /* No frame rate feature: the camera sets the pace. Fixation picks 0/1 (variable rate); caps that
                 * ask for a rate get it as a nominal rate, the timestamps stay the frames' own. */
                gst_structure_set(st, "framerate", GST_TYPE_FRACTION_RANGE, 0, 1, G_MAXINT, 1, NULL);
            }
            gst_caps_append_structure(caps, st);
        }
        zv_session_unref(s);
    }
    if (filter) {
        /* GST_CAPS_INTERSECT_FIRST keeps the filter's order of preference. */
        GstCaps* tmp = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = tmp;
    }
    return caps;
}

/* Keeps only the first structure, which in these caps is the camera's current pixel format, fixes
   width, height and framerate nearest the camera's current values, and lets the base class fixate
   whatever is still open. */
static GstCaps* gst_zv_cam_src_fixate(GstBaseSrc* src, GstCaps* caps)
{
    GstZvCamSrc* self = GST_ZV_CAM_SRC(src);
    /* Made writable because the caps passed in may be shared; truncate takes that reference and
       gives back the caps it keeps. */
    caps = gst_caps_truncate(gst_caps_make_writable(caps));
    GstStructure* st = gst_caps_get_structure(caps, 0);
    ZvSession* s = zv_get_session(self);
    if (s) {
        /* Nearest to what the camera has now: features= and the camera's own settings win over range ends. */
        ZV_XML_INTVALUE v;
        ZV_XML_FLOATVALUE rate;
        memset(&v, 0, sizeof v);
        memset(&rate, 0, sizeof rate);
        if (ZV_XML_GetIntValue(s->handle, "Width", &v) == ZV_OK)
            gst_structure_fixate_field_nearest_int(st, "width", (int)v.nCurValue);
        if (ZV_XML_GetIntValue(s->handle, "Height", &v) == ZV_OK)
            gst_structure_fixate_field_nearest_int(st, "height", (int)v.nCurValue);
        /* The rate is fixated only when the current rate is above 0. */
        if (ZV_XML_GetFloatValue(s->handle, "AcquisitionFrameRate", &rate) == ZV_OK && rate.fCurValue > 0) {
            gint n, d;
            zv_rate_fraction(rate.fCurValue, &n, &d);
            gst_structure_fixate_field_nearest_fraction(st, "framerate", n, d);
        }
        zv_session_unref(s);
    }
    return GST_BASE_SRC_CLASS(gst_zv_cam_src_parent_class)->fixate(src, caps);
}

/* The camera pixel format for caps: GRAY16_LE picks the current deep mono format, else the deepest offered. */
static const ZvFormat* zv_format_for_caps(void* h, const GstStructure* st)
{
    /* Both the media type and the format string must match a table entry. */
    const gchar* name = gst_structure_get_name(st);
    const gchar* format = gst_structure_get_string(st, "format");
    if (!format)
        return NULL;
    ZV_XML_ENUMVALUE pf;
    memset(&pf, 0, sizeof pf);
    const gboolean have_pf = ZV_XML_GetEnumValue(h, "PixelFormat", &pf) == ZV_OK;
    /* Without a PixelFormat feature Mono8 is taken as current; the current format wins whenever
       its caps match, so GRAY16_LE keeps a camera at Mono12 at Mono12. */
    const ZvFormat* current = zv_format_by_pfnc(have_pf ? pf.nCurValue : ZV_PIXEL_MONO8);
    if (current && !strcmp(current->media, name) && !strcmp(current->format, format))
        return current;
    for (guint i = 0; i < G_N_ELEMENTS(kFormats); ++i) {
        const ZvFormat* f = &kFormats[i];
        if (strcmp(f->media, name) || strcmp(f->format, format))
            continue;
        /* Otherwise the first table entry with these caps that the camera supports: current Mono8,
           caps GRAY16_LE, Mono12 and Mono16 supported gives Mono16, which comes earlier in
           kFormats; without a PixelFormat feature the inner loop never runs and the answer is
           NULL. */
        for (uint32_t j = 0; have_pf && j < pf.nSupportedNum && j < ZV_XML_MAX_ENUM_ENTRIES; ++j)
            if (pf.nSupportValue[j] == f->pfnc)
                return f;
    }
    return NULL;
}

/* Applies the caps to the camera: pixel format, width, height and, when the caps carry one, the
   frame rate, then keeps the negotiated values that create() checks frames against and sizes
   buffers by. */
static gboolean gst_zv_cam_src_set_caps(GstBaseSrc* src, GstCaps* caps)
{
    GstZvCamSrc* self = GST_ZV_CAM_SRC(src);
    ZvSession* s = zv_get_session(self);
    if (!s)
        return FALSE;
    /* The same caps again are accepted without touching the camera, so a renegotiation to equal
       caps does not stop grabbing. */
    if (self->applied_caps && gst_caps_is_equal(self->applied_caps, caps)) {
        zv_session_unref(s);
        return TRUE;
    }
    void* h = s->handle;
    const GstStructure* st = gst_caps_get_structure(caps, 0);
    /* Width and height missing from the caps stay 0 and are refused below; a missing framerate
       leaves fps_n at 0, which skips the rate. */
    gint width = 0, height = 0, fps_n = 0, fps_d = 1;
    gst_structure_get_int(st, "width", &width);
    gst_structure_get_int(st, "height", &height);
    gst_structure_get_fraction(st, "framerate", &fps_n, &fps_d);
    const ZvFormat* f = zv_format_for_caps(h, st);
    uint32_t status = ZV_OK;
    gboolean ok = FALSE;
    if (!f || width <= 0 || height <= 0) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("camera %s cannot send %" GST_PTR_FORMAT, s->name, caps), (NULL));
        goto done;
    }
    /* Grabbing is stopped before the geometry changes; create() starts it again, as it finds it
       not started. */
    if (ZV_IsGrabbingStarted(h)) {
        /* A buffer still lent out would lose its memory when the frame size changes. */
        if (g_atomic_int_get(&s->lent) > 0) {
            GST_WARNING_OBJECT(self, "caps change while frames are lent out; refused");
            goto done;
        }
        ZV_StopGrabbing(h);
    }
    ZV_XML_ENUMVALUE pf;
    memset(&pf, 0, sizeof pf);
    /* Written only when it differs; when the current value cannot be read nothing is written, and
       create() later refuses frames in another format. */
    if (ZV_XML_GetEnumValue(h, "PixelFormat", &pf) == ZV_OK && pf.nCurValue != f->pfnc &&
        (status = ZV_XML_SetEnumValue(h, "PixelFormat", f->pfnc)) != ZV_OK) {
        ZV_SETTINGS_ERROR(self, status, ("camera %s: PixelFormat %s: %s", s->name, f->format, zv_status_name(status)));
        goto done;
    }
    const char* sizes[] = {"Width", "Height"};
    const gint values[] = {width, height};
    for (guint i = 0; i < 2; ++i) {
        ZV_XML_INTVALUE v;
        memset(&v, 0, sizeof v);
        /* Each dimension is written only when it differs from the camera's or cannot be read. */
        if (ZV_XML_GetIntValue(h, sizes[i], &v) == ZV_OK && v.nCurValue == values[i])
            continue;
        if ((status = ZV_XML_SetIntValue(h, sizes[i], values[i])) != ZV_OK) {
            ZV_SETTINGS_ERROR(self, status,
                              ("camera %s: %s %d: %s", s->name, sizes[i], values[i], zv_status_name(status)));
            goto done;
        }
    }
    ZV_XML_FLOATVALUE rate;
    memset(&rate, 0, sizeof rate);
    if (fps_n > 0 && ZV_XML_GetFloatValue(h, "AcquisitionFrameRate", &rate) == ZV_OK) {
        const gdouble want = (gdouble)fps_n / fps_d;
        /* Rewritten only when more than 0.1 % away: with the camera at 30.0, caps of 30/1 write
           nothing and 25/1 write 25. */
        if (want < rate.fCurValue * 0.999 || want > rate.fCurValue * 1.001) {
            if ((status = ZV_XML_SetFloatValue(h, "AcquisitionFrameRate", (float)want)) != ZV_OK) {
                ZV_SETTINGS_ERROR(self, status,
                                  ("camera %s: AcquisitionFrameRate %g: %s", s->name, want, zv_status_name(status)));
                goto done;
            }
        }
    }
    /* Stored only once every write to the camera succeeded; after a failure the previous values
       stay. */
    self->format = f;
    self->pfnc = f->pfnc;
    self->width = width;
    self->height = height;
    self->fps_n = fps_n;
    self->fps_d = fps_d;
    if (f->video != GST_VIDEO_FORMAT_UNKNOWN) {
        GstVideoInfo info;
        gst_video_info_set_format(&info, f->video, width, height);
        /* The stride of GStreamer's default layout, rows rounded up to 4 bytes: RGB at width 5 has
           15 bytes per row and a stride of 16, which create() bridges by copying row by row. */
        self->stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
        self->frame_size = GST_VIDEO_INFO_SIZE(&info);
    } else {
        /* bayer2rgb's layout: lines padded to 4 bytes. */
        self->stride = GST_ROUND_UP_4(width);
        self->frame_size = self->stride * height;
    }
    /* Takes a reference on the new caps and drops the one on the old. */
    gst_caps_replace(&self->applied_caps, caps);
    GST_INFO_OBJECT(self, "camera %s sends %s %dx%d", s->name, f->format, width, height);
    ok = TRUE;
done:
    zv_session_unref(s);
    return ok;
}

/* ---------------------------------------------------------------- frames */

static gboolean gst_zv_cam_src_unlock(GstBaseSrc* src)
{
    GstZvCamSrc* self = GST_ZV_CAM_SRC(src);
    /* The flag is set before grabbing stops, and create() checks it again after each start, so a
       stop that lands just before create's start still ends the wait. */
    g_atomic_int_set(&self->flushing, 1);
    /* Ends a wait in ZV_GetFrame at once; create() starts grabbing again after the unlock. */
    ZvSession* s = zv_get_session(self);
    if (s) {
        ZV_StopGrabbing(s->handle);
        zv_session_unref(s);
    }
    return TRUE;
}

static gboolean gst_zv_cam_src_unlock_stop(GstBaseSrc* src)
{
    /* Only clears the flag; create() starts grabbing again on its next call. */
    g_atomic_int_set(&GST_ZV_CAM_SRC(src)->flushing, 0);
    return TRUE;
}

static gboolean gst_zv_cam_src_query(GstBaseSrc* src, GstQuery* query)
{
    GstZvCamSrc* self = GST_ZV_CAM_SRC(src);
    /* Answered here only once caps are applied; before that the base class answers. */
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY && self->applied_caps) {
        /* Buffers are stamped when the complete frame is taken, so none comes later than its timestamp: no minimum
         * latency, and sinks that sync render (and give back) each frame at once, which keeps the zero-copy path
         * free. The library queues up to 3 frames. */
        const GstClockTime period =
            self->fps_n > 0 ? gst_util_uint64_scale_int(GST_SECOND, self->fps_d, self->fps_n) : 0;
        /* The maximum is three frame periods, 100 ms at 30/1; without a frame rate the maximum is
           GST_CLOCK_TIME_NONE, that is unbounded. */
        gst_query_set_latency(query, TRUE, 0, period ? 3 * period : GST_CLOCK_TIME_NONE);
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(gst_zv_cam_src_parent_class)->query(src, query);
}

/* Connects the lost camera's handle again once the camera answers; FALSE when flushing first. The same handle, not a
 * new one: a buffer downstream may still hold one of its frames (the camera stays the same one, and a second handle
 * to it would be refused while the first is connected). */
static gboolean zv_reconnect(GstZvCamSrc* self, ZvSession* s)
{
    /* Posted before the wait, which lasts until the camera answers or a flush starts. */
    GST_ELEMENT_WARNING(self, RESOURCE, READ, ("camera %s lost, reconnecting", s->name), (NULL));
    void* h = s->handle;
    /* The old connection is stopped and closed before the same handle connects again. */
    ZV_StopGrabbing(h);
    ZV_DisconnectDevice(h);
    GST_OBJECT_LOCK(self);
    const guint access = self->access;
    GST_OBJECT_UNLOCK(self);
    uint32_t st;
    /* Retries without limit, one attempt every 500 ms in five sleeps of 100 ms with the flushing
       flag checked before each, so an unlock ends the loop within about 100 ms. */
    while ((st = ZV_ConnectDevice(h, access)) != ZV_OK) {
        GST_DEBUG_OBJECT(self, "camera %s: connect: %s", s->name, zv_status_name(st));
        for (int i = 0; i < 5; ++i) {
            if (g_atomic_int_get(&self->flushing))
                return FALSE;
            g_usleep(100000);
        }
    }
    /* Cleared and the callback registered again only after the connect succeeded, so a loss from
       here on sets the flag afresh. */
    g_atomic_int_set(&s->lost, 0);
    ZV_RegisterOfflineCallBack(h, zv_on_offline, s);
    /* Properties and features are applied again as at open. */
    if (!zv_configure(self, s))
        return FALSE;
    /* Back to the negotiated geometry: the camera may have restarted with its defaults. */
    ZV_XML_ENUMVALUE pf;
    memset(&pf, 0, sizeof pf);
    if (ZV_XML_GetEnumValue(h, "PixelFormat", &pf) == ZV_OK && pf.nCurValue != self->pfnc)
        ZV_XML_SetEnumValue(h, "PixelFormat", self->pfnc);
    /* The results are ignored: a camera left at another size is caught by create's check of each
       frame. */
    ZV_XML_SetIntValue(h, "Width", self->width);
    ZV_XML_SetIntValue(h, "Height", self->height);
    GST_OBJECT_LOCK(self);
    /* The camera's frame index may start over, so the first frame after the reconnect is not
       compared with the last one. */
    self->have_last = FALSE;
    GST_OBJECT_UNLOCK(self);
    GST_ELEMENT_WARNING(self, RESOURCE, READ, ("camera %s reconnected", s->name), (NULL));
    return TRUE;
}

/* Waits for a frame, starting grabbing when needed and reconnecting or failing on loss or timeout,
   then checks it against the negotiated caps, wraps or copies it, stamps it and adds it to the
   statistics. */
static GstFlowReturn gst_zv_cam_src_create(GstPushSrc* psrc, GstBuffer** out)
{
    GstZvCamSrc* self = GST_ZV_CAM_SRC(psrc);
    ZvSession* s = zv_get_session(self);
    /* format is set only by a successful set_caps, so frames are never taken before negotiation. */
    if (!s || !self->format) {
        if (s)
            zv_session_unref(s);
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("no caps negotiated"), (NULL));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    void* h = s->handle;
    uint32_t st;
    GST_OBJECT_LOCK(self);
    gint timeout_ms = self->timeout_ms;
    if (timeout_ms < 0) {
        /* Free run: three frame periods, at least 5 s, so that a slow camera is not taken for a silent one. */
        const gint periods = self->fps_n > 0 ? (gint)gst_util_uint64_scale_int(3000, self->fps_d, self->fps_n) : 0;
        timeout_ms = self->trigger == ZV_TRIGGER_OFF ? MAX(5000, periods) : 0;
    }
    const gboolean reconnect = self->reconnect;
    const gboolean zero_copy = self->zero_copy;
    GST_OBJECT_UNLOCK(self);

    ZV_FRAME_OUT_INFO frame;
    /* The start of the timeout, set again after a reconnect. */
    gint64 waited_since = g_get_monotonic_time();
    gboolean discont = FALSE;
    for (;;) {
        if (g_atomic_int_get(&self->flushing)) {
            zv_session_unref(s);
            return GST_FLOW_FLUSHING;
        }
        /* Not grabbing: the first frame, or an unlock (flush, pause, stop) stopped it. */
        if (!ZV_IsGrabbingStarted(h)) {
            ZV_ClearFrameBuffer(h);
            if ((st = ZV_StartGrabbing(h)) != ZV_OK) {
                GST_ELEMENT_ERROR(self, RESOURCE, READ, ("camera %s: start grabbing: %s", s->name, zv_status_name(st)),
                                  (NULL));
                zv_session_unref(s);
                return GST_FLOW_ERROR;
            }
            /* An unlock whose stop came before this start: its flag is set by now. */
            if (g_atomic_int_get(&self->flushing)) {
                ZV_StopGrabbing(h);
                continue;
            }
        }
        /* Long waits: an unlock ends them at once by stopping the grabbing. */
        const gint64 left = timeout_ms > 0 ? timeout_ms - (g_get_monotonic_time() - waited_since) / 1000 : 10000;
        st = ZV_GetFrame(h, &frame, (uint32_t)CLAMP(left, 1, 10000));
        if (st == ZV_OK)
            break;
        /* Back to the top, which returns FLUSHING when an unlock caused it and starts grabbing
           again otherwise. */
        if (st == ZV_E_CALLORDER)
            continue; /* grabbing stopped by an unlock */
        /* The lost flag is checked on any failing status, so a loss that showed only as a timeout
           still leads to a reconnect. */
        if (st == ZV_E_STATE || g_atomic_int_get(&s->lost)) {
            if (reconnect) {
                if (!zv_reconnect(self, s)) {
                    zv_session_unref(s);
                    /* A reconnect given up because of a flush returns FLUSHING rather than an
                       error. */
                    return g_atomic_int_get(&self->flushing) ? GST_FLOW_FLUSHING : GST_FLOW_ERROR;
                }
                /* The next buffer is marked discontinuous whatever its frame index. */
                discont = TRUE;
                waited_since = g_get_monotonic_time();
                continue;
            }
            GST_ELEMENT_ERROR(self, RESOURCE, READ, ("camera %s lost: %s", s->name, zv_status_name(ZV_E_STATE)),
                              ("ZV_GetFrame: %s (0x%08x)", zv_status_name(st), st));
            zv_session_unref(s);
            return GST_FLOW_ERROR;
        }
        /* A timeout inside the limit, or any timeout when timeout_ms is 0, keeps waiting. */
        if (st == ZV_E_TIMEOUT) {
            if (timeout_ms > 0 && g_get_monotonic_time() - waited_since >= (gint64)timeout_ms * 1000) {
                GST_ELEMENT_ERROR(self, RESOURCE, READ,
                                  ("camera %s: no frame within %d ms: %s", s->name, timeout_ms, zv_status_name(st)),
                                  (NULL));
                zv_session_unref(s);
                return GST_FLOW_ERROR;
            }
            continue;
        }
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("camera %s: get frame: %s", s->name, zv_status_name(st)),
                          ("0x%08x", st));
        zv_session_unref(s);
        return GST_FLOW_ERROR;
    }

    /* Timestamp first: the closest the element gets to the frame's completion. */
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
    if (clock) {
        const GstClockTime now = gst_clock_get_time(clock);
        const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(self));
        /* Running time: clock time minus base time, 0 when the clock is behind the base; without a
           clock the PTS stays GST_CLOCK_TIME_NONE. */
        pts = now > base ? now - base : 0;
        gst_object_unref(clock);
    }

    /* Bytes of one row as the camera packs it, without padding. */
    const gsize line = (gsize)frame.nWidth * self->format->bytes_per_pixel;
    /* The frame must have the negotiated format and size and hold at least line * height bytes;
       otherwise it goes back to the library and the stream ends with an error. */
    if (frame.enPixelType != self->pfnc || (gint)frame.nWidth != self->width || (gint)frame.nHeight != self->height ||
        frame.nFrameLen < line * frame.nHeight) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                          ("camera %s sent %ux%u 0x%08x (%u bytes), not the negotiated %dx%d 0x%08x", s->name,
                           frame.nWidth, frame.nHeight, frame.enPixelType, frame.nFrameLen, self->width, self->height,
                           self->pfnc),
                          (NULL));
        ZV_FreeFrame(h, &frame);
        zv_session_unref(s);
        return GST_FLOW_ERROR;
    }

    GstBuffer* buf;
    /* Zero copy only when rows need no padding and no other frame is lent out, so at most one
       frame is held downstream; frame_size is then stride * height, which the check above made
       sure the frame holds. */
    if (line == self->stride && zero_copy && g_atomic_int_get(&s->lent) == 0) {
        ZvLentFrame* lent = g_new(ZvLentFrame, 1);
        /* The lent frame's own reference keeps the handle open while the buffer lives, even past
           stop(). */
        lent->session = zv_session_ref(s);
        lent->frame = frame;
        g_atomic_int_inc(&s->lent);
        /* Read-only, because the memory is the library's frame buffer; zv_lent_frame_free runs
           when the memory is freed. */
        buf = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, frame.pBufAddr, self->frame_size, 0,
                                          self->frame_size, lent, zv_lent_frame_free);
    } else {
        /* On this path the frame goes back to the library as soon as it is copied. */
        buf = gst_buffer_new_allocate(NULL, self->frame_size, NULL);
        GstMapInfo map;
        gst_buffer_map(buf, &map, GST_MAP_WRITE);
        if (line == self->stride) {
            memcpy(map.data, frame.pBufAddr, self->frame_size);
        } else {
            /* Row by row when the stride differs, the padding zeroed: RGB at width 5 copies 15
               bytes per row and zeroes 1. */
            for (guint y = 0; y < frame.nHeight; ++y) {
                memcpy(map.data + y * self->stride, frame.pBufAddr + y * line, line);
                memset(map.data + y * self->stride + line, 0, self->stride - line);
            }
        }
        gst_buffer_unmap(buf, &map);
        ZV_FreeFrame(h, &frame);
    }

    GST_OBJECT_LOCK(self);
    /* Any index other than last + 1 marks the buffer discontinuous; a forward jump counts the
       missing ones, so 10 then 14 adds 3, while an equal or lower index counts none. */
    if (self->have_last && frame.nFrameIndex != self->last_index + 1) {
        discont = TRUE;
        if (frame.nFrameIndex > self->last_index)
            self->lost_frames += frame.nFrameIndex - self->last_index - 1;
    }
    self->have_last = TRUE;
    self->last_index = frame.nFrameIndex;
    self->frames++;
    /* The library's per-frame lost and resent packet counts add up into the read-only properties. */
    self->lost_packets += frame.nLostPacket;
    self->resent_packets += frame.nReserved2;
    GST_OBJECT_UNLOCK(self);

    GST_BUFFER_PTS(buf) = pts;
    GST_BUFFER_DTS(buf) = pts;
    /* One period of the negotiated rate; none when the rate is variable. */
    GST_BUFFER_DURATION(buf) =
        self->fps_n > 0 ? gst_util_uint64_scale_int(GST_SECOND, self->fps_d, self->fps_n) : GST_CLOCK_TIME_NONE;
    /* The camera's frame index as offset, so downstream sees gaps in it. */
    GST_BUFFER_OFFSET(buf) = frame.nFrameIndex;
    GST_BUFFER_OFFSET_END(buf) = frame.nFrameIndex + 1;
    GstClockTime camera_ns;
    /* The camera's time goes in a reference timestamp meta under zv_camera_clock_caps, with no
       duration. */
    if (zv_camera_timestamp(&frame, &camera_ns))
        gst_buffer_add_reference_timestamp_meta(buf, zv_camera_clock_caps, camera_ns, GST_CLOCK_TIME_NONE);
    if (discont)
        GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
    /* Drops the reference taken on entry; a wrapped buffer keeps its own. */
    zv_session_unref(s);
    *out = buf;
    return GST_FLOW_OK;
}

/* ---------------------------------------------------------------- actions and properties */

static gboolean gst_zv_cam_src_software_trigger(GstZvCamSrc* self)
{
    /* Handler of the software-trigger action: FALSE when no camera is open or the command fails,
       which also logs a warning. */
    ZvSession* s = zv_get_session(self);
    if (!s)
        return FALSE;
    const uint32_t st = ZV_XML_ExecuteCommand(s->handle, "TriggerSoftware");
    if (st != ZV_OK)
        GST_WARNING_OBJECT(self, "camera %s: TriggerSoftware: %s", s->name, zv_status_name(st));
    zv_session_unref(s);
    return st == ZV_OK;
}

/* Every field is written under the object lock; most are read at start or at each create() call,
   so a change takes effect at the next one. */
static void gst_zv_cam_src_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    GstZvCamSrc* self = GST_ZV_CAM_SRC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_CAMERA:
        g_free(self->camera);
        self->camera = g_value_dup_string(value);
        break;
    case PROP_ACCESS:
        self->access = g_value_get_enum(value);
        break;
    case PROP_EXPOSURE:
        self->exposure = g_value_get_double(value);
        break;
    case PROP_GAIN:
        self->gain = g_value_get_double(value);
        break;
    case PROP_FRAME_RATE:
        self->frame_rate = g_value_get_double(value);
        break;
    case PROP_TRIGGER:
        self->trigger = g_value_get_enum(value);
        break;
    case PROP_FEATURES:
        g_free(self->features);
        self->features = g_value_dup_string(value);
        break;
    case PROP_PACKET_SIZE:
        self->packet_size = g_value_get_uint(value);
        break;
    case PROP_PACKET_RESEND:
        self->packet_resend = g_value_get_enum(value);
        break;
    case PROP_RECONNECT:
        self->reconnect = g_value_get_boolean(value);
        break;
    case PROP_TIMEOUT:
        self->timeout_ms = g_value_get_int(value);
        break;
    case PROP_ZERO_COPY:
        self->zero_copy = g_value_get_boolean(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_zv_cam_src_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    /* Read under the same lock create() takes to update the statistics, so each value is read
       whole. */
    GstZvCamSrc* self = GST_ZV_CAM_SRC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_CAMERA:
        g_value_set_string(value, self->camera);
        break;
    case PROP_ACCESS:
        g_value_set_enum(value, self->access);
        break;
    case PROP_EXPOSURE:
        g_value_set_double(value, self->exposure);
        break;
    case PROP_GAIN:
        g_value_set_double(value, self->gain);
        break;
    case PROP_FRAME_RATE:
        g_value_set_double(value, self->frame_rate);
        break;
    case PROP_TRIGGER:
        g_value_set_enum(value, self->trigger);
        break;
    case PROP_FEATURES:
        g_value_set_string(value, self->features);
        break;
    case PROP_PACKET_SIZE:
        g_value_set_uint(value, self->packet_size);
        break;
    case PROP_PACKET_RESEND:
        g_value_set_enum(value, self->packet_resend);
        break;
    case PROP_RECONNECT:
        g_value_set_boolean(value, self->reconnect);
        break;
    case PROP_TIMEOUT:
        g_value_set_int(value, self->timeout_ms);
        break;
    case PROP_ZERO_COPY:
        g_value_set_boolean(value, self->zero_copy);
        break;
    case PROP_FRAMES:
        g_value_set_uint64(value, self->frames);
        break;
    case PROP_LOST_FRAMES:
        g_value_set_uint64(value, self->lost_frames);
        break;
    case PROP_LOST_PACKETS:
        g_value_set_uint64(value, self->lost_packets);
        break;
    case PROP_RESENT_PACKETS:
        g_value_set_uint64(value, self->resent_packets);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_zv_cam_src_finalize(GObject* object)
{
    /* The camera is not released here; stop() gives it back. */
    GstZvCamSrc* self = GST_ZV_CAM_SRC(object);
    g_free(self->camera);
    g_free(self->features);
    gst_clear_caps(&self->applied_caps);
    G_OBJECT_CLASS(gst_zv_cam_src_parent_class)->finalize(object);
}

static void gst_zv_cam_src_init(GstZvCamSrc* self)
{
    /* A live source in time format, so nothing is produced in PAUSED; create() stamps the buffers
       with running time itself. */
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
    self->access = ZV_ACCESS_EXCLUSIVE;
    /* The -1 and 0 defaults mean: leave the camera as it is, and derive the timeout in create(). */
    self->exposure = -1;
    self->gain = -1;
    self->frame_rate = 0;
    self->zero_copy = TRUE;
    self->timeout_ms = -1;
}

static void gst_zv_cam_src_class_init(GstZvCamSrcClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass* basesrc_class = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass* pushsrc_class = GST_PUSH_SRC_CLASS(klass);
    /* GST_PARAM_MUTABLE_READY marks the writable properties as changeable up to the READY state. */
    const GParamFlags rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY;
    const GParamFlags ro = G_PARAM_READABLE | G_PARAM_STATIC_STRINGS;

    /* These caps name the camera clock on each reference timestamp meta; create() attaches them
       and they live for the rest of the process. */
    zv_camera_clock_caps = gst_caps_new_empty_simple("timestamp/x-zvcam-camera");
    /* The flag keeps the leak tracer from reporting these caps, which are never freed. */
    GST_MINI_OBJECT_FLAG_SET(zv_camera_clock_caps, GST_MINI_OBJECT_FLAG_MAY_BE_LEAKED);

    gobject_class->set_property = gst_zv_cam_src_set_property;
    gobject_class->get_property = gst_zv_cam_src_get_property;
    gobject_class->finalize = gst_zv_cam_src_finalize;

    g_object_class_install_property(
        gobject_class, PROP_CAMERA,
        g_param_spec_string("camera", "Camera",
                            "Serial number, user-defined name, IP address or USB device path "
                            "(the first camera found when empty)",
                            NULL, rw));
    g_object_class_install_property(
        gobject_class, PROP_ACCESS,
        g_param_spec_enum("access", "Access", "Access mode", zv_access_get_type(), ZV_ACCESS_EXCLUSIVE, rw));
    g_object_class_install_property(gobject_class, PROP_EXPOSURE,
                                    g_param_spec_double("exposure", "Exposure",
                                                        "ExposureTime in microseconds (-1: as the camera has it)", -1,
                                                        G_MAXDOUBLE, -1, rw));
    g_object_class_install_property(
        gobject_class, PROP_GAIN,
        g_param_spec_double("gain", "Gain", "Gain (-1: as the camera has it)", -1, G_MAXDOUBLE, -1, rw));
    g_object_class_install_property(gobject_class, PROP_FRAME_RATE,
                                    g_param_spec_double("frame-rate", "Frame rate",
                                                        "AcquisitionFrameRate in frames per second (0: as the "
                                                        "camera has it; caps with a frame rate set it too)",
                                                        0, G_MAXDOUBLE, 0, rw));
    g_object_class_install_property(
        gobject_class, PROP_TRIGGER,
        g_param_spec_enum("trigger", "Trigger", "Frame start trigger", zv_trigger_get_type(), ZV_TRIGGER_OFF, rw));
    g_object_class_install_property(
        gobject_class, PROP_FEATURES,
        g_param_spec_string("features", "Features",
                            "Camera features set in this order at start, after the other "
                            "properties: \"Width=640,ExposureTime=5000\" (a command name alone executes it)",
                            NULL, rw));
    g_object_class_install_property(gobject_class, PROP_PACKET_SIZE,
                                    g_param_spec_uint("packet-size", "Packet size",
                                                      "GigE stream packet size in bytes (0: as configured)", 0, 65535,
                                                      0, rw));
    g_object_class_install_property(gobject_class, PROP_PACKET_RESEND,
                                    g_param_spec_enum("packet-resend", "Packet resend",
                                                      "GigE: ask the camera for lost packets again",
                                                      zv_resend_get_type(), ZV_RESEND_DEFAULT, rw));
    g_object_class_install_property(gobject_class, PROP_RECONNECT,
                                    g_param_spec_boolean("reconnect", "Reconnect",
                                                         "Open a lost camera again when it answers, instead of "
                                                         "ending with an error",
                                                         FALSE, rw));
    g_object_class_install_property(
        gobject_class, PROP_TIMEOUT,
        g_param_spec_int("timeout", "Timeout",
                         "Error when no frame comes for this many milliseconds (0: wait as "
                         "long as it takes; -1: three frame periods, at least 5 s, in free run, else no limit)",
                         -1, G_MAXINT, -1, rw));
    g_object_class_install_property(
        gobject_class, PROP_ZERO_COPY,
        g_param_spec_boolean("zero-copy", "Zero copy",
                             "Pass a camera frame downstream without a copy while no other "
                             "one is held downstream (frames meanwhile are copied); off: copy every frame",
                             TRUE, rw));
    g_object_class_install_property(
        gobject_class, PROP_FRAMES,
        g_param_spec_uint64("frames", "Frames", "Frames pushed since start", 0, G_MAXUINT64, 0, ro));
    g_object_class_install_property(gobject_class, PROP_LOST_FRAMES,
                                    g_param_spec_uint64("lost-frames", "Lost frames",
                                                        "Gaps in the camera's frame ids since start", 0, G_MAXUINT64, 0,
                                                        ro));
    g_object_class_install_property(gobject_class, PROP_LOST_PACKETS,
                                    g_param_spec_uint64("lost-packets", "Lost packets",
                                                        "GigE: packets missing from delivered frames", 0, G_MAXUINT64,
                                                        0, ro));
    g_object_class_install_property(gobject_class, PROP_RESENT_PACKETS,
                                    g_param_spec_uint64("resent-packets", "Resent packets",
                                                        "GigE: packets that came back after a resend "
                                                        "request",
                                                        0, G_MAXUINT64, 0, ro));

    /* An action signal: an application emits "software-trigger" by name and gets the boolean from
       gst_zv_cam_src_software_trigger, which receives the element as its argument. */
    signals[SIGNAL_SOFTWARE_TRIGGER] =
        g_signal_new_class_handler("software-trigger", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION,
                                   G_CALLBACK(gst_zv_cam_src_software_trigger), NULL, NULL, NULL, G_TYPE_BOOLEAN, 0);

    gst_element_class_set_static_metadata(element_class, "ZvCam camera source", "Source/Video",
                                          "GigE Vision and USB3 cameras through libZvCamApi",
                                          "ZvCam SDK maintainers <sdk@zvcam.example.com>");
    gst_element_class_add_static_pad_template(element_class, &src_template);

    /* start and stop open and close the camera, get_caps, fixate and set_caps negotiate, unlock
       and unlock_stop end waits, and create takes the frames. */
    basesrc_class->start = gst_zv_cam_src_start;
    basesrc_class->stop = gst_zv_cam_src_stop;
    basesrc_class->get_caps = gst_zv_cam_src_get_caps;
    basesrc_class->fixate = gst_zv_cam_src_fixate;
    basesrc_class->set_caps = gst_zv_cam_src_set_caps;
    basesrc_class->unlock = gst_zv_cam_src_unlock;
    basesrc_class->unlock_stop = gst_zv_cam_src_unlock_stop;
    basesrc_class->query = gst_zv_cam_src_query;
    pushsrc_class->create = gst_zv_cam_src_create;

    /* class_init runs before any instance exists, so the category is ready before the first log
       call. */
    GST_DEBUG_CATEGORY_INIT(zvcamsrc_debug, "zvcamsrc", 0, "ZvCam camera source");
}

static gboolean plugin_init(GstPlugin* plugin)
{
    /* Rank NONE keeps autoplugging from choosing the element; pipelines name it explicitly. */
    return gst_element_register(plugin, "zvcamsrc", GST_RANK_NONE, GST_TYPE_ZV_CAM_SRC);
}

/* GST_PLUGIN_DEFINE reads PACKAGE, so it must be defined before it. */
#define PACKAGE "zvcam"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zvcam, "GigE Vision and USB3 cameras through libZvCamApi",
                  plugin_init, ZV_PLUGIN_VERSION, "Proprietary", "zvcam", "https://zvcam.example.com")
