/*
 * zvcamsrc in a program's own pipelines, beside the camera of the bench or the USB3 emulator:
 *   errors   a camera that is not there, and one that another handle holds, end the pipeline with an error
 *            message that names the camera and the status;
 *   cycles   NULL <-> READY <-> PAUSED <-> PLAYING in every order, repeated; frames flow after each start, and
 *            afterwards the camera is free again (an exclusive connect succeeds) and the process has no more
 *            threads than after the first cycle;
 *   trigger  with trigger=software no frame comes until the software-trigger action asks for one (GigE only);
 *   clock    each buffer carries the camera's own timestamp as a reference timestamp meta, rising frame by frame
 *            (GigE only: the USB3 camera sends none).
 * Object leaks are found by GStreamer's leak tracer (GST_TRACERS=leaks), which reports at gst_deinit(); the
 * script that runs this program fails on its report.
 *   gst_element_test gige|usb
 */
#include <gst/gst.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zvcam/ZvCamApi.h"

static int g_failures;

#define CHECK(cond, ...)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond);                                            \
            fprintf(stderr, __VA_ARGS__);                                                                              \
            fprintf(stderr, "\n");                                                                                     \
            ++g_failures;                                                                                              \
        }                                                                                                              \
    } while (0)

static gint g_handoffs;
/* The camera timestamps of the buffers handed off while g_camera_clock is set (0: the buffer had none). */
static GstCaps* g_camera_clock;
static guint64 g_camera_ns[32];
static gint g_camera_n;

static void on_handoff(GstElement* sink, GstBuffer* buf, GstPad* pad, gpointer user)
{
    (void)sink, (void)pad, (void)user;
    if (g_camera_clock && g_camera_n < (gint)G_N_ELEMENTS(g_camera_ns)) {
        GstReferenceTimestampMeta* meta = gst_buffer_get_reference_timestamp_meta(buf, g_camera_clock);
        g_camera_ns[g_camera_n++] = meta ? meta->timestamp : 0;
    }
    g_atomic_int_inc(&g_handoffs);
}

static GstElement* make_pipeline(const char* description)
{
    GError* error = NULL;
    GstElement* p = gst_parse_launch(description, &error);
    if (!p) {
        fprintf(stderr, "parse %s: %s\n", description, error ? error->message : "?");
        exit(1);
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "sink");
    if (sink) {
        g_signal_connect(sink, "handoff", G_CALLBACK(on_handoff), NULL);
        gst_object_unref(sink);
    }
    return p;
}

/* The text of the first error on the bus within the deadline (NULL when none came). */
static gchar* wait_error(GstElement* p, guint seconds)
{
    GstBus* bus = gst_element_get_bus(p);
    GstMessage* m = gst_bus_timed_pop_filtered(bus, seconds * GST_SECOND, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (!m)
        return NULL;
    GError* error = NULL;
    gchar* debug = NULL;
    gst_message_parse_error(m, &error, &debug);
    gchar* text = g_strdup_printf("%s | %s", error->message, debug ? debug : "");
    g_error_free(error);
    g_free(debug);
    gst_message_unref(m);
    return text;
}

/* Frames arrive: the handoff count grows by n within the deadline; an error on the bus fails at once. */
static gboolean wait_frames(GstElement* p, gint n, guint seconds)
{
    const gint start = g_atomic_int_get(&g_handoffs);
    const gint64 deadline = g_get_monotonic_time() + (gint64)seconds * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < deadline) {
        if (g_atomic_int_get(&g_handoffs) - start >= n)
            return TRUE;
        gchar* error = wait_error(p, 0);
        if (error) {
            fprintf(stderr, "error while waiting for frames: %s\n", error);
            g_free(error);
            return FALSE;
        }
        g_usleep(10000);
    }
    return FALSE;
}

static gboolean set_state(GstElement* p, GstState state)
{
    GstStateChangeReturn r = gst_element_set_state(p, state);
    if (r == GST_STATE_CHANGE_ASYNC)
        r = gst_element_get_state(p, NULL, NULL, 20 * GST_SECOND);
    return r != GST_STATE_CHANGE_FAILURE;
}

static int thread_count(void)
{
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    for (struct dirent* e; d && (e = readdir(d));)
        n += e->d_name[0] != '.';
    if (d)
        closedir(d);
    return n;
}

/* The camera the element picks by default, opened exclusively by this program. */
static void* open_first_camera(void)
{
    ZV_DEVICE_INFO_LIST list;
    memset(&list, 0, sizeof list);
    if (ZV_EnumDevices(&list, 1, 1000) != ZV_OK || list.nDeviceNum == 0)
        return NULL;
    void* h = NULL;
    if (ZV_CreateDevice(&h, list.pDeviceInfo[0]) != ZV_OK)
        return NULL;
    if (ZV_ConnectDevice(h, ZV_ACCESS_EXCLUSIVE) != ZV_OK) {
        ZV_DeleteDevice(h);
        return NULL;
    }
    return h;
}

static void close_camera(void* h)
{
    ZV_DisconnectDevice(h);
    ZV_DeleteDevice(h);
}

static void test_errors(void)
{
    GstElement* p = make_pipeline("zvcamsrc camera=NO-SUCH-CAMERA ! fakesink");
    gst_element_set_state(p, GST_STATE_PLAYING);
    gchar* error = wait_error(p, 30);
    CHECK(error && strstr(error, "NO-SUCH-CAMERA") && strstr(error, "not found"), "%s", error ? error : "no error");
    g_free(error);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);

    void* holder = open_first_camera();
    CHECK(holder, "cannot open the camera");
    if (!holder)
        return;
    ZV_DEVICE_INFO info;
    ZV_GetDeviceInfo(holder, &info);
    p = make_pipeline("zvcamsrc ! fakesink");
    gst_element_set_state(p, GST_STATE_PLAYING);
    error = wait_error(p, 30);
    CHECK(error && strstr(error, info.chSerialNumber) && strstr(error, "busy: ZV_E_"), "%s",
          error ? error : "no error");
    g_free(error);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    close_camera(holder);
}

static void test_cycles(void)
{
    /* Each row: the state to leave PLAYING for, then back to PLAYING. */
    static const GstState downs[] = {GST_STATE_NULL, GST_STATE_READY, GST_STATE_PAUSED,
                                     GST_STATE_NULL, GST_STATE_READY, GST_STATE_NULL};
    GstElement* p = make_pipeline("zvcamsrc ! fakesink name=sink signal-handoffs=true");
    int threads_after_first = -1;
    for (guint i = 0; i < G_N_ELEMENTS(downs); ++i) {
        CHECK(set_state(p, GST_STATE_PLAYING), "cycle %u: to PLAYING", i);
        CHECK(wait_frames(p, 3, 30), "cycle %u: no frames", i);
        CHECK(set_state(p, downs[i]), "cycle %u: to %s", i, gst_element_state_get_name(downs[i]));
        if (downs[i] == GST_STATE_NULL && threads_after_first < 0)
            threads_after_first = thread_count();
    }
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    const int threads = thread_count();
    CHECK(threads <= threads_after_first, "threads grew from %d to %d", threads_after_first, threads);
    void* h = open_first_camera();
    CHECK(h, "camera not free after the pipeline went to NULL");
    if (h)
        close_camera(h);
}

static void test_software_trigger(void)
{
    GstElement* p = make_pipeline("zvcamsrc name=src trigger=software ! fakesink name=sink signal-handoffs=true");
    GstElement* src = gst_bin_get_by_name(GST_BIN(p), "src");
    CHECK(set_state(p, GST_STATE_PLAYING), "to PLAYING");
    const gint before = g_atomic_int_get(&g_handoffs);
    /* Nothing without a trigger (a free-running camera would deliver several frames meanwhile). */
    g_usleep(500000);
    CHECK(g_atomic_int_get(&g_handoffs) == before, "frames without a trigger");
    /* A triggered frame whose last packets a loaded machine drops stays incomplete until the next frame comes
     * (the receiver retires a block on the next leader): such a trigger is repeated once, and then the frames
     * must still not outnumber the triggers. */
    gint triggers = 0;
    for (int i = 0; i < 3; ++i) {
        gboolean got = FALSE;
        for (int attempt = 0; attempt < 2 && !got; ++attempt) {
            gboolean ok = FALSE;
            g_signal_emit_by_name(src, "software-trigger", &ok);
            CHECK(ok, "software-trigger action %d", i);
            ++triggers;
            got = wait_frames(p, 1, 10);
            if (!got)
                fprintf(stderr, "no frame within 10 s of trigger %d (attempt %d)\n", i, attempt);
        }
        CHECK(got, "no frame for trigger %d", i);
    }
    g_usleep(300000);
    guint64 frames = 0;
    g_object_get(src, "frames", &frames, NULL);
    CHECK(frames >= 3 && frames <= (guint64)triggers, "frames property %" G_GUINT64_FORMAT " for %d triggers", frames,
          triggers);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(p);
}

static void test_camera_clock(void)
{
    g_camera_clock = gst_caps_new_empty_simple("timestamp/x-zvcam-camera");
    g_camera_n = 0;
    GstElement* p = make_pipeline("zvcamsrc num-buffers=10 ! fakesink name=sink signal-handoffs=true");
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(p);
    GstMessage* m = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    CHECK(m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS, "no end of stream after 10 buffers");
    if (m)
        gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    CHECK(g_camera_n == 10, "%d buffers", g_camera_n);
    for (gint i = 0; i < g_camera_n; ++i) {
        CHECK(g_camera_ns[i] != 0, "buffer %d has no camera timestamp", i);
        if (i > 0)
            CHECK(g_camera_ns[i] > g_camera_ns[i - 1], "camera timestamp %d: %" G_GUINT64_FORMAT " after %" G_GUINT64_FORMAT,
                  i, g_camera_ns[i], g_camera_ns[i - 1]);
    }
    gst_caps_unref(g_camera_clock);
    g_camera_clock = NULL;
}

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    const gboolean gige = argc > 1 && !strcmp(argv[1], "gige");
    test_errors();
    test_cycles();
    if (gige) {
        test_software_trigger();
        test_camera_clock();
    }
    gst_deinit();
    if (g_failures)
        fprintf(stderr, "gst_element_test: %d failures\n", g_failures);
    else
        printf("gst_element_test: ok\n");
    return g_failures ? 1 : 0;
}
