/*
 * What zvcamsrc adds between a frame and its buffer on the pad: the time from the element's ZV_GetFrame returning
 * (the buffer's timestamp, taken right after it) to the buffer leaving the source pad (a pad probe), for every frame
 * of a run, reported as median, 99th percentile and maximum; also the process's CPU per frame over the run after
 * the first 30 frames (the library's receive thread included), and the CPU per frame of the streaming thread alone
 * (the element's wait for a frame, its buffer and the push into fakesink), which is what the element adds to the
 * library's own work.
 *   gst_latency_bench FRAMES [element properties ...]
 */
#include <gst/gst.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

static GstClockTime* g_latency;
static guint g_count, g_capacity;
static double g_cpu_start;
static double g_thread_start, g_thread_last;

static double thread_cpu_seconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static double cpu_seconds(void)
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

static GstPadProbeReturn on_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer user)
{
    GstElement* src = user;
    GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
    GstClock* clock = gst_element_get_clock(src);
    if (clock && GST_BUFFER_PTS_IS_VALID(buf) && g_count < g_capacity) {
        const GstClockTime now = gst_clock_get_time(clock) - gst_element_get_base_time(src);
        g_latency[g_count++] = now - GST_BUFFER_PTS(buf);
        if (g_count == 30) {
            g_cpu_start = cpu_seconds();
            g_thread_start = thread_cpu_seconds();
        }
        g_thread_last = thread_cpu_seconds();
    }
    if (clock)
        gst_object_unref(clock);
    (void)pad;
    return GST_PAD_PROBE_OK;
}

static int compare(const void* a, const void* b)
{
    const GstClockTime x = *(const GstClockTime*)a, y = *(const GstClockTime*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    if (argc < 2) {
        fprintf(stderr, "usage: gst_latency_bench FRAMES [properties ...]\n");
        return 2;
    }
    g_capacity = (guint)atoi(argv[1]);
    g_latency = g_new0(GstClockTime, g_capacity);
    GString* desc = g_string_new("zvcamsrc name=src");
    g_string_append_printf(desc, " num-buffers=%u", g_capacity);
    for (int i = 2; i < argc; ++i)
        g_string_append_printf(desc, " %s", argv[i]);
    g_string_append(desc, " ! fakesink enable-last-sample=false");
    GError* error = NULL;
    GstElement* p = gst_parse_launch(desc->str, &error);
    if (!p) {
        fprintf(stderr, "%s\n", error->message);
        return 1;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(p), "src");
    GstPad* pad = gst_element_get_static_pad(src, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, src, NULL);
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(p);
    GstMessage* m = gst_bus_timed_pop_filtered(bus, 600 * GST_SECOND, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    const double cpu = cpu_seconds() - g_cpu_start;
    int status = 0;
    if (!m || GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR || g_count <= 30) {
        fprintf(stderr, "gst_latency_bench: the run did not end with EOS after %u frames\n", g_count);
        status = 1;
    } else {
        guint64 frames = 0, lost = 0;
        g_object_get(src, "frames", &frames, "lost-frames", &lost, NULL);
        qsort(g_latency, g_count, sizeof *g_latency, compare);
        printf("zvcamsrc: %u frames (%" G_GUINT64_FORMAT " lost); GetFrame return -> pad push: median %.1f us, "
               "p99 %.1f us, max %.1f us; CPU per frame: process %.1f us, streaming thread %.1f us\n",
               g_count, lost, g_latency[g_count / 2] / 1e3, g_latency[g_count * 99 / 100] / 1e3,
               g_latency[g_count - 1] / 1e3, cpu / (g_count - 30) * 1e6,
               (g_thread_last - g_thread_start) / (g_count - 31) * 1e6);
    }
    if (m)
        gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(pad);
    gst_object_unref(src);
    gst_object_unref(p);
    g_string_free(desc, TRUE);
    g_free(g_latency);
    return status;
}
