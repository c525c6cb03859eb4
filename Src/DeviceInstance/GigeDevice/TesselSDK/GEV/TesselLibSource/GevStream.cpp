// Stream channel, acquisition start and stop, and the grab thread.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamControl.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamProcess.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamReceive.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"
#include "DeviceInstance/GigeDevice/Wire/Gvcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace bootstrap = zv::gige::bootstrap;

namespace gev {

namespace {

// One control block per camera number. Camera numbers are 1-based, so camera n uses
// g_control[n-1]. It holds the acquisition and buffer mutexes, the grab thread, the receive
// source, the stop flag and the buffer indices kept across a stop.
StreamControl g_control[GEV_MAX_CAMERAS];

// An sc_timeout of exactly this value selects end-of-frame resend instead of a plain wait timeout.
// startLocked and grabLoop both compare against it.
constexpr uint32_t kEndOfFrameTimeout = 65535;
// In end-of-frame mode, this is the pause after a resend burst before the next one. It is also the
// grab loop's wait when sc_timeout is 0 or 65535.
constexpr uint32_t kEndOfFrameWaitMs = 200;
// A burst whose first missing run equals the previous burst's counts as one retry. After more than
// this many retries, the image is delivered with its holes.
constexpr uint32_t kMaxEndOfFrameRetries = 10;
// Minimum gap in ticks between two "Captured img packet" lines, so a busy stream does not flood
// the log.
constexpr uint32_t kCaptureReportMs = 100;
// GVSP packet format code, read from the low nibble of datagram byte 4, that marks a trailer
// packet.
constexpr uint8_t kFormatTrailer = 2;
// The stream socket's receive buffer: room for a few frames at 10 Gb/s rates.
constexpr int kStreamReceiveBuffer = 16 << 20;
// Bit of the GvspCapability register that is checked before Scsp0 is read for the camera's stream
// source port.
constexpr uint32_t kGvspCapSourcePort = 0x80000000;
// Bit of GvspCapability tested in headerOverhead. A GEV 2 camera keeps the short header only when
// this bit is set and the configuration bit below is clear.
constexpr uint32_t kGvspCapLegacyIds = 0x40000000;
// Same bit value as the capability bit, but tested in the GvspConfiguration register.
constexpr uint32_t kGvspConfig64BitIds = 0x40000000;

#define CLOG(camNr, level, ...) set_error_string(camNr, level, __VA_ARGS__)

// Single-register helpers. They return the library status, 0 on success. readReg fills value only
// as far as GEVReadRegister writes it, so callers test the status before using value.
uint32_t readReg(uint8_t camNr, uint32_t address, uint32_t& value) { return GEVReadRegister(camNr, address, 1, &value); }
uint32_t writeReg(uint8_t camNr, uint32_t address, uint32_t value) { return GEVWriteRegister(camNr, address, 1, &value); }

// The format must take hour, minute and second as three ints. localtime_r fills a local tm, so the
// grab thread and caller threads do not share the static result of localtime.
void logLocalTime(uint8_t camNr, const char* format)
{
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    set_error_string(camNr, GEV_LOG_INFO, format, local.tm_hour, local.tm_min, local.tm_sec);
}

// Sends four zero bytes from the stream socket to the camera's stream source port.
// GEVOpenStreamChannel calls it once, and only when the camera reports a non-zero source port.
void sendTraversal(int sock, uint32_t cameraIp, uint16_t port)
{
    const uint8_t data[4] = {0, 0, 0, 0};
    sendTo(sock, data, sizeof data, cameraIp, port);
}

// Drains the socket without blocking and returns the number of bytes thrown away. It stops at the
// first failed recv, which includes an empty queue. The 64 KiB scratch buffer holds any UDP
// datagram whole.
int flushSocket(int sock)
{
    std::vector<uint8_t> scratch(0x10000);
    int total = 0;
    // Bounded: a camera that keeps sending cannot keep us here.
    for (int i = 0; i < 100000; ++i) {
        const ssize_t n = recv(sock, scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (n < 0)
            break;
        total += static_cast<int>(n);
    }
    return total;
}

// Removes img from whichever of the three in-flight slots hold it before it is delivered, so no
// slot still refers to a handed-over buffer.
void clearSlot(GRAB_STATE& g, IMAGE_BUFFER* img)
{
    if (g.previous == img)
        g.previous = nullptr;
    if (g.current == img)
        g.current = nullptr;
    if (g.next == img)
        g.next = nullptr;
}

// End-of-frame resend (sc_timeout 65535): after an image's trailer, missing packets are requested in bursts.
void endOfFrameResend(GRAB_STATE& g, uint32_t burstLimit)
{
    // Works on the oldest image in flight: previous, else current, else next. Nothing is done
    // until that image's trailer has arrived.
    IMAGE_BUFFER* img = g.previous != nullptr ? g.previous : (g.current != nullptr ? g.current : g.next);
    if (img == nullptr || !img->trailer_seen)
        return;
    const uint8_t camNr = static_cast<uint8_t>(g.cam_nr);
    // Every packet is in. The ids requested in all bursts are added to resend_charged, and the
    // image is delivered complete.
    if (img->missing_packets == 0) {
        img->resend_charged += img->eof_burst_count;
        CLOG(camNr, GEV_LOG_DEBUG, "[D] resend finished, ResendReceiveCount:%d, multi_resend_packet_count:%d\n",
             img->resend_received, img->eof_burst_count);
        clearSlot(g, img);
        deliverImage(g, img);
        return;
    }
    // lastArrived means the final id of the previous burst is now received, so the camera has
    // answered the burst and the next one need not wait out the 200 ms.
    const uint32_t now = GetTickCount();
    const bool lastArrived =
        img->eof_burst_end != 0 && img->packet_state[img->eof_burst_end - 1] == PKT_RECEIVED;
    // eof_burst_tick 0 means no burst has been sent for this image yet, so the first burst goes
    // out at once.
    if (img->eof_burst_tick != 0 && now - img->eof_burst_tick < kEndOfFrameWaitMs && !lastArrived)
        return;
    if (img->eof_burst_tick == 0)
        CLOG(camNr, GEV_LOG_DEBUG, "[D] block %d, receive trailer, last_packet_id=%d\n",
             static_cast<int>(img->block_id), img->last_packet_id);
    CAMERA_PARAM& cam = row(camNr);
    // resend_in_progress is raised only while this burst's requests are being sent, and is guarded
    // by validCam.
    if (validCam(camNr))
        store(cam.resend_in_progress, 1u);
    CLOG(camNr, GEV_LOG_DEBUG, "[D] block %d, s_resend_some_packet start\n", static_cast<int>(img->block_id));
    uint32_t requested = 0;
    uint32_t firstRun = 0, firstRunEnd = 0;
    // Ids are 1-based (packet_state[id-1]). Each run of ids not yet received becomes one resend
    // request, until burstLimit ids are asked for. Example: states R,M,M,R,M with limit 10 give
    // requests (2,3) and (5,5), requested 3, eof_burst_end 5. Ids already REQUESTED are asked for
    // again, but only MISSING ones add to resend_marked.
    for (uint32_t id = 1; id <= g.packets_per_block && requested < burstLimit;) {
        if (img->packet_state[id - 1] == PKT_RECEIVED) {
            ++id;
            continue;
        }
        const uint32_t start = id;
        while (id <= g.packets_per_block && img->packet_state[id - 1] != PKT_RECEIVED && requested < burstLimit) {
            if (img->packet_state[id - 1] == PKT_MISSING)
                ++img->resend_marked;
            img->packet_state[id - 1] = PKT_REQUESTED;
            ++requested;
            ++id;
        }
        // Only the burst's first run is remembered; comparing it with the last burst's first run
        // detects an unanswered request.
        if (firstRun == 0) {
            firstRun = start;
            firstRunEnd = id - 1;
        }
        sendResend(g, img->block_id, start, id - 1);
        img->eof_burst_end = id - 1;
    }
    img->eof_burst_count += requested;
    if (validCam(camNr))
        store(cam.resend_in_progress, 0u);
    CLOG(camNr, GEV_LOG_DEBUG, "[D] block %d, s_resend_some_packet end\n", static_cast<int>(img->block_id));
    // Tick 0 is reserved for "no burst yet", so a GetTickCount of exactly 0 is stored as 1.
    img->eof_burst_tick = now == 0 ? 1 : now;
    if (firstRun == img->eof_first && firstRunEnd == img->eof_last)
        ++img->eof_retries;
    img->eof_first = firstRun;
    img->eof_last = firstRunEnd;
    // Example: the same first run requested on 11 bursts in a row pushes eof_retries to 11, and
    // the image is delivered with missing packets.
    if (img->eof_retries > kMaxEndOfFrameRetries) {
        CLOG(camNr, GEV_LOG_WARNING, "[W] try_resend_times:%d\n", img->eof_retries);
        img->resend_charged += img->eof_burst_count;
        clearSlot(g, img);
        deliverImage(g, img);
    }
}

// A frameCount of 0 means no limit. With count_error_images off, incomplete frames do not count.
// Example: frame_counter 12, missing_frames_total 2, limit 10 gives counted 10, so the limit is
// reached.
bool frameLimitReached(const GRAB_STATE& g, uint32_t frameCount)
{
    if (frameCount == 0)
        return false;
    const uint32_t counted = load(g.count_error_images) ? g.frame_counter : g.frame_counter - g.missing_frames_total;
    return counted >= frameCount;
}

// Takes the datagrams of one receive call into the packet processor.
class GrabSink final : public DatagramSink {
public:
    // major is the camera's GEV major version, with 0 already mapped to 1 by grabLoop. It only
    // feeds the version-mismatch warning.
    GrabSink(uint8_t camNr, StreamControl& ctl, GRAB_STATE& g, uint16_t major)
        : m_camNr(camNr), m_ctl(ctl), m_g(g), m_major(major)
    {
    }
    // Set by onDatagram when grabLoop must end after this receive call, on a stop request or on
    // the frame limit.
    bool leave = false;
    bool accepted = false;  // a datagram of this receive call went into an image

    // The sign of life, at most every 100 ms: looked at once per receive call, not per packet.
    void reportCapture()
    {
        if (!accepted)
            return;
        accepted = false;
        const uint32_t now = GetTickCount();
        if (now - m_g.last_capture_report > kCaptureReportMs) {
            m_g.last_capture_report = now;
            CLOG(m_camNr, GEV_LOG_WARNING, "[W] Captured img packet\n");
        }
    }

    // The return value tells the source whether to keep handing over datagrams from the same
    // receive call. It returns false on stop, on the frame limit, and right after a trailer in
    // end-of-frame mode. Datagrams under 8 bytes, shorter than a GVSP header, are skipped but do
    // not end the call.
    bool onDatagram(const uint8_t* data, uint32_t n) override
    {
        // The length is logged only when it changes, so a steady stream logs once.
        if (static_cast<int>(n) != m_lastLength) {
            CLOG(m_camNr, GEV_LOG_VERBOSE, "[V] recieve length : %d\n", static_cast<int>(n));
            m_lastLength = static_cast<int>(n);
        }
        if (m_ctl.stopped.load(std::memory_order_relaxed)) {
            if (m_g.packet_number_warning)
                CLOG(m_camNr, GEV_LOG_INFO, "[I] Acknowledge kill request with PacketLarger\n");
            leave = true;
            return false;
        }
        if (n < 8)
            return true;
        if (gev_process(&m_g, data, n) != 0)
            accepted = true;
        // block_id_mode 0 means not yet known, and 2 means the stream uses extended IDs. The
        // warning appears once per grab thread when that disagrees with a GEV major version of 2
        // or more.
        if (!m_mismatchLogged && m_g.block_id_mode != 0 && (m_g.block_id_mode == 2) != (m_major >= 2)) {
            m_mismatchLogged = true;
            CLOG(m_camNr, GEV_LOG_WARNING, "[W] Version mismatch. GEV Version: %d, GVSP Version (Extended ID): %d\n",
                 m_major, m_g.block_id_mode == 2 ? 1 : 0);
        }
        // stopped is set as well, so the loop ends. running stays true until stopLocked joins the
        // thread.
        if (frameLimitReached(m_g, m_ctl.frame_count)) {
            m_ctl.stopped.store(true);
            leave = true;
            return false;
        }
        // End-of-frame resend asks for an image's missing packets right after its trailer, before the packets of
        // later images (which may already be waiting) push it out.
        return !(m_g.resend_mode == RESEND_END_OF_FRAME && (data[4] & 0x0F) == kFormatTrailer);
    }

private:
    uint8_t m_camNr;
    StreamControl& m_ctl;
    GRAB_STATE& m_g;
    uint16_t m_major;
    bool m_mismatchLogged = false;
    int m_lastLength = -1;
};

// Body of the grab thread. startLocked creates ctl.source before starting it, and stopLocked
// resets the source only after the join, so the reference stays valid. After the loop,
// deliverRemaining hands over what is still in flight.
void grabLoop(uint8_t camNr)
{
    StreamControl& ctl = g_control[camNr - 1];
    GRAB_STATE& g = streamState(camNr);
    CAMERA_PARAM& cam = row(camNr);
    PacketSource& source = *ctl.source;
    const int sock = load(cam.sock_stream);
    // Largest datagram expected: packet payload plus 100 bytes for headers. openSource uses the
    // same figure.
    const uint32_t bufferSize = g.packet_payload_size + 100u;
    // Caps one resend burst near 1 MiB of requested data. Example: payload 8964 gives 9064 per
    // packet and 115 ids per burst. The cap is never below 1.
    const uint32_t burstLimit = std::max<uint32_t>(1, 1048576u / bufferSize);
    const uint32_t scTimeout = cam.sc_timeout;
    const uint32_t waitMs = scTimeout == kEndOfFrameTimeout || scTimeout == 0 ? kEndOfFrameWaitMs : scTimeout;
    // resend_mode is derived again from resend_enabled and sc_timeout as the thread starts.
    g.resend_mode = load(g.resend_enabled) ? (scTimeout == kEndOfFrameTimeout ? RESEND_END_OF_FRAME : RESEND_ON)
                                     : RESEND_OFF;
    CLOG(camNr, GEV_LOG_VERBOSE, "[V] Entering grab_func loop with rcvbuf_size = %d, bufs=(%x, %x, %x)\n",
         ctl.rcvbuf_size, 0xDEADu, 0xDEADu, 0xDEADu);
    GrabSink sink(camNr, ctl, g, cam.version_major == 0 ? 1 : cam.version_major);
    while (!sink.leave && !ctl.stopped.load(std::memory_order_acquire)) {
        if (g.resend_mode == RESEND_END_OF_FRAME)
            endOfFrameResend(g, burstLimit);
        // wait returns below 0 on error, 0 on timeout, and above 0 when data is ready.
        const int r = source.wait(waitMs);
        if (r < 0) {
            // The socket went away under us (closed channel): nothing more will arrive.
            if (ctl.stopped.load())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Outside end-of-frame mode, a quiet stream ends the images in flight. previous and then
        // current are delivered in age order, and next stays. In end-of-frame mode,
        // endOfFrameResend handles them on the next pass.
        if (r == 0) {
            if (g.resend_mode != RESEND_END_OF_FRAME) {
                if (g.previous != nullptr) {
                    CLOG(camNr, GEV_LOG_DEBUG, "[D] select() returned %d, pushing previous buffer\n", r);
                    IMAGE_BUFFER* p = g.previous;
                    g.previous = nullptr;
                    deliverImage(g, p);
                }
                if (g.current != nullptr) {
                    CLOG(camNr, GEV_LOG_DEBUG, "[D] select() returned %d, pushing image buffer\n", r);
                    IMAGE_BUFFER* c = g.current;
                    g.current = nullptr;
                    deliverImage(g, c);
                }
            }
            if (ctl.stopped.load()) {
                CLOG(camNr, GEV_LOG_INFO, "[I] Acknowledge kill request\n");
                break;
            }
            continue;
        }
        // Only with debug logging on and a non-ring method is the socket's queued amount (as
        // FIONREAD reports it) compared against 0xFFFFF.
        if ((load(cam.log_mask) & GEV_LOG_DEBUG) != 0 && source.method() != ReceiveMethod::Ring) {
            int pending = 0;
            if (ioctl(sock, FIONREAD, &pending) == 0 && pending > 0xFFFFF)
                CLOG(camNr, GEV_LOG_DEBUG, "[D] There are too much pending data:%u, whereas rcvbuf_size:%d\n",
                     static_cast<unsigned>(pending), ctl.rcvbuf_size);
        }
        // reportCapture follows each receive call, so the capture log line is checked once per
        // call rather than per packet.
        source.receive(sink);
        sink.reportCapture();
    }
    CLOG(camNr, GEV_LOG_INFO, "[I] GrabFunc leaving main loop\n");
    deliverRemaining(g);
}

// Bytes of each stream packet taken by headers, which startLocked subtracts from the Scps0 packet
// size. GEV 1, and a version of 0, always give 36. GEV 2 gives 36 only when both register reads
// succeed, the legacy-ID capability is set and 64-bit IDs are off. Anything else, including a
// failed read, gives 48.
uint32_t headerOverhead(uint8_t camNr, const CAMERA_PARAM& cam)
{
    const uint16_t major = cam.version_major == 0 ? 1 : cam.version_major;
    if (major == 1)
        return 36;
    uint32_t cap = 0, config = 0;
    if (readReg(camNr, bootstrap::GvspCapability, cap) == 0 && (cap & kGvspCapLegacyIds) != 0 &&
        readReg(camNr, bootstrap::GvspConfiguration, config) == 0 && (config & kGvspConfig64BitIds) == 0)
        return 36;
    return 48;
}

// Called at each start before the new geometry is set. It clears the counters, the in-flight slots
// and the block-id tracking. It also resets the fps window under fps_mutex, with a window length
// of 1000.
void resetCounters(GRAB_STATE& g)
{
    g.frame_counter = g.missing_frames_total = g.lost_packets_total = g.discarded_blocks = 0;
    g.current = g.previous = g.next = nullptr;
    g.current_block_id = g.last_leader_block_id = g.next_expected_block_id = 0;
    g.block_id_mode = 0;
    g.header_length = 8;
    g.block_id_mask = 0xFFFF;
    g.last_timestamp = 0;
    g.first_block_after_discard = 0;
    g.packet_size_warning = g.packet_number_warning = g.variable_size = false;
    g.geometry_dropped = 0;
    IMAGE_QUEUE& q = *g.queue;
    std::lock_guard lock(q.fps_mutex);
    q.window_start = q.last_tick = q.elapsed = 0;
    q.window_frames = q.last_window_frames = q.last_window_ticks = 0;
    q.window_length = 1000;
}

// Process-wide and shared by all cameras. exchange lets only the first too-small grant print the
// warning, even when two starts race.
std::atomic<bool> g_bufferWarned{false};

// Asks for the stream buffer; a kernel that grants less is named once per process with the setting to raise.
int applyStreamBuffer(uint8_t camNr, int sock)
{
    bool forced = false;
    const int granted = requestReceiveBuffer(sock, kStreamReceiveBuffer, forced);
    // The kernel reports twice what it grants for data.
    if (granted / 2 < kStreamReceiveBuffer && !g_bufferWarned.exchange(true))
        CLOG(camNr, GEV_LOG_WARNING,
             "[W] Stream channel receive buffer: asked for %d bytes, the kernel granted %d. Raise net.core.rmem_max "
             "to at least %d (sysctl -w net.core.rmem_max=%d) to avoid lost packets at high data rates.\n",
             kStreamReceiveBuffer, granted / 2, kStreamReceiveBuffer, kStreamReceiveBuffer);
    return granted;
}

// A negative rcvbuf_size is taken as the socket's first use. Then the buffer is requested and its
// size cached, or 0x100000 when the request fails. Later starts drain the previous acquisition's
// leftovers first and then restore the buffer that stopLocked shrank. The cached size is kept from
// first use.
void prepareSocket(uint8_t camNr, StreamControl& ctl, int sock)
{
    if (ctl.rcvbuf_size < 0) {
        const int granted = applyStreamBuffer(camNr, sock);
        ctl.rcvbuf_size = granted > 0 ? granted : 0x100000;
        CLOG(camNr, GEV_LOG_VERBOSE, "[V] First socket use. %d of network stack buffers (err=%d)\n", ctl.rcvbuf_size,
             granted > 0 ? 0 : -1);
        return;
    }
    // Draining before the restore keeps stale datagrams of the last acquisition out of the new
    // images.
    const int flushed = flushSocket(sock);
    CLOG(camNr, GEV_LOG_INFO, "[I] Flush stream channel socket [len = %d].\n", flushed);
    // The stop shrank the buffer to discard what was left; it gets its full size again.
    const int granted = applyStreamBuffer(camNr, sock);
    CLOG(camNr, GEV_LOG_VERBOSE, "[V] Reusing socket. forcing %d of network stack buffers (err=%d)\n",
         ctl.rcvbuf_size, granted > 0 ? 0 : -1);
}

// Picks the receive method for this start and says which, once.
void openSource(uint8_t camNr, StreamControl& ctl, const CAMERA_PARAM& cam, int sock, const GRAB_STATE& g,
                uint32_t packetSize)
{
    // Packets arrive at the multicast group when one is set, otherwise at the adapter address. The
    // port is the one the socket is bound to. A non-empty why is logged; ctl.source is then
    // dereferenced without a null check.
    ReceiveTarget target;
    target.udpSocket = sock;
    target.ip = cam.stream_dest_ip != 0 ? cam.stream_dest_ip : cam.adapter_ip;
    target.port = boundPort(sock);
    target.maxDatagram = g.packet_payload_size + 100u;
    target.packetSize = packetSize;
    target.multicast = cam.stream_dest_ip != 0;
    target.resend = g.resend_mode != RESEND_OFF;
    std::string why;
    ctl.source = openPacketSource(target, receiveMethodLimit(), why);
    if (!why.empty())
        CLOG(camNr, GEV_LOG_INFO, "[I] Stream receive: %s\n", why.c_str());
    CLOG(camNr, GEV_LOG_INFO, "[I] Stream receive method: %s (%s)\n", receiveMethodName(ctl.source->method()),
         ctl.source->description().c_str());
}

// Declared ahead because startLocked stops a running acquisition before starting again.
uint32_t stopLocked(uint8_t camNr, StreamControl& ctl);

// The caller holds ctl.acquisition. Steps run in order: stop any running acquisition, make sure a
// socket exists, derive the packet geometry from the registers, prepare the socket, open the
// source, allocate buffers, then start the thread. Failures after the source opens undo the
// source, and undo the buffers too when the thread cannot start.
uint32_t startLocked(uint8_t camNr, StreamControl& ctl, uint32_t frameCount, uint32_t payloadSize, uint32_t width,
                     uint32_t height, uint32_t pixelFormat)
{
    CAMERA_PARAM& cam = row(camNr);
    GRAB_STATE& g = streamState(camNr);
    if (ctl.running.load())
        stopLocked(camNr, ctl);
    int sock = load(cam.sock_stream);
    // With open access and a multicast group but no socket, the socket is made here, joined to the
    // group, and stored in sock_stream for stopLocked to close.
    if (sock <= 0 && cam.stream_dest_ip != 0) {
        // Open access with a multicast group: the socket is made here, bound to the group and port.
        sock = CreateSocket(cam.stream_dest_ip, cam.stream_port, 0, 1, 1);
        if (sock < 0)
            return lib(GEV_STATUS_CANNOT_CREATE_SOCKET);
        ip_mreq mreq{};
        mreq.imr_multiaddr.s_addr = cam.stream_dest_ip;
        mreq.imr_interface.s_addr = cam.adapter_ip;
        if (setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
            CloseSocket(sock);
            return lib(GEV_STATUS_CANNOT_SET_SOCKET_OPT);
        }
        store(cam.sock_stream, sock);
    }
    // A socket of 0 or less means no stream channel is open, so GEVOpenStreamChannel must come
    // first.
    if (sock <= 0)
        return lib(GEV_STATUS_SOCKET_ERROR);
    if (payloadSize == 0)
        return lib(GEV_STATUS_INVALID_PARAMETER);
    g.payload_size = payloadSize;
    resetCounters(g);
    uint32_t overhead = headerOverhead(camNr, cam);
    uint32_t scc = 0, sccfg = 0;
    // Multi-part applies only when both reads succeed and both registers have bit 0x80 set. It
    // adds 19 bytes of overhead per packet and one extra packet per block.
    g.multi_part = readReg(camNr, bootstrap::Scc0, scc) == 0 && (scc & 0x80) != 0 &&
                   readReg(camNr, bootstrap::Sccfg0, sccfg) == 0 && (sccfg & 0x80) != 0;
    if (g.multi_part)
        overhead += 19;
    uint32_t scps = 0;
    uint32_t status = readReg(camNr, bootstrap::Scps0, scps);
    if (status != 0)
        return status;
    // Example: an Scps0 packet size of 1500 with 36 bytes of overhead gives a payload of 1464. A
    // 2073600-byte image then needs ceil(2073600 / 1464) = 1417 packets.
    const uint32_t packetSize = scps & 0xFFFF;
    if (packetSize <= overhead)
        return lib(GEV_STATUS_INVALID_PARAMETER);
    g.packet_payload_size = static_cast<uint16_t>(packetSize - overhead);
    g.packets_per_block = (payloadSize + g.packet_payload_size - 1) / g.packet_payload_size + (g.multi_part ? 1 : 0);
    cam.payload_per_packet = g.packet_payload_size;
    g.width = width;
    g.height = height;
    g.pixel_format = pixelFormat;
    g.bytes_per_pixel = static_cast<uint8_t>(bytesPerPixel(pixelFormat));
    // Without a width or height, the payload size is what gets checked.
    g.check_payload_size = width == 0 || height == 0;
    g.resend_mode = load(g.resend_enabled) ? (cam.sc_timeout == kEndOfFrameTimeout ? RESEND_END_OF_FRAME : RESEND_ON)
                                     : RESEND_OFF;
    // Callback hooks are cleared, so none from an earlier start carries over.
    g.send_resend = nullptr;
    g.on_deliver = nullptr;
    CLOG(camNr, GEV_LOG_INFO, "[I] Width: %d\n", width);
    CLOG(camNr, GEV_LOG_INFO, "[I] Height: %d\n", height);
    CLOG(camNr, GEV_LOG_INFO, "[I] PixelFormat: 0x%08X\n", pixelFormat);
    CLOG(camNr, GEV_LOG_INFO, "[I] BitsPerPixel: %d\n", (pixelFormat >> 16) & 0xFF);
    CLOG(camNr, GEV_LOG_INFO, "[I] PayloadSize: %d\n", payloadSize);
    CLOG(camNr, GEV_LOG_INFO, "[I] PayloadPacketSize: %d\n", g.packet_payload_size);
    CLOG(camNr, GEV_LOG_INFO, "[I] Number of payload packets: %d\n", g.packets_per_block);
    uint32_t delay = 0;
    if (readReg(camNr, bootstrap::Scpd0, delay) == 0)
        CLOG(camNr, GEV_LOG_INFO, "[I] PacketDelay: %d\n", delay);
    // The socket is prepared before the source is opened on it.
    prepareSocket(camNr, ctl, sock);
    openSource(camNr, ctl, cam, sock, g, packetSize);
    CLOG(camNr, GEV_LOG_INFO, "[I] Allocate ring buffer for %d images. (ring=%d)\n", g.buffer_count, g.ring_count);
    {
        // Indices that stopLocked kept from the caller's queued buffers are put back on the free
        // list. An index is skipped when it no longer fits a smaller ring.
        std::lock_guard lock(ctl.buffers);
        if (!allocateImageBuffers(g)) {
            ctl.source.reset();
            return lib(GEV_STATUS_CANNOT_ALLOC_MEMORY);
        }
        CLOG(camNr, GEV_LOG_INFO, "[I] Allocate index buffer for images.\n");
        for (uint16_t index : ctl.deferred) {
            if (index < g.ring_count) {
                CLOG(camNr, GEV_LOG_VERBOSE, "[V] Queueing deferred buffer %d\n", index);
                dequePushBack(g.queue->free_list, &g.buffers[index]);
            }
        }
        ctl.deferred.clear();
    }
    // frame_count and stopped are set before the thread starts, because the thread reads them at
    // once.
    ctl.frame_count = frameCount;
    ctl.stopped.store(false);
    try {
        ctl.thread = std::thread(grabLoop, camNr);
    } catch (...) {
        std::lock_guard lock(ctl.buffers);
        freeImageBuffers(g);
        ctl.stopped.store(true);
        ctl.source.reset();
        return lib(GEV_STATUS_CANNOT_START_THREAD);
    }
    // running is set only once a thread exists. stopLocked and GEVGetImageFPS rely on it.
    ctl.running.store(true);
    CLOG(camNr, GEV_LOG_DEBUG, "[D] Launched grab thread %p\n", static_cast<void*>(&ctl.thread));
    logLocalTime(camNr, "[I] Start acquisition time: %02d:%02d:%02d\n");
    return 0;
}

// Percentages are computed in hundredths with integer math. Example: 3 errors in 400 frames give
// 3*10000/400 = 75, printed as "0.75 %". The packet count is frames times packets_per_block. The
// fps is rounded to tenths, so 29.97 is printed as "30.0".
void logStatistics(uint8_t camNr, const GRAB_STATE& g, double fps)
{
    const uint32_t frames = g.frame_counter;
    const uint32_t errors = g.missing_frames_total;
    const uint32_t framePct = frames > 0 ? static_cast<uint32_t>(uint64_t{errors} * 10000 / frames) : 0;
    CLOG(camNr, GEV_LOG_INFO, "[I] Frames: %d, Errors: %d Lost: %d.%02d %%\n", frames, errors, framePct / 100,
         framePct % 100);
    const unsigned long long packets = static_cast<unsigned long long>(frames) * g.packets_per_block;
    const uint32_t packetPct =
        packets > 0 ? static_cast<uint32_t>(static_cast<unsigned long long>(g.lost_packets_total) * 10000 / packets)
                    : 0;
    CLOG(camNr, GEV_LOG_INFO, "[I] Packets: %llu Errors: %d Lost: %d.%02d %%\n", packets, g.lost_packets_total,
         packetPct / 100, packetPct % 100);
    if (g.discarded_blocks != 0)
        CLOG(camNr, GEV_LOG_INFO, "[I] Data blocks discarded on device side: %d\n", g.discarded_blocks);
    const long tenths = static_cast<long>(fps * 10.0 + 0.5);
    CLOG(camNr, GEV_LOG_INFO, "[I] %ld.%ld fps\n", tenths / 10, tenths % 10);
    logLocalTime(camNr, "[I] Stop acquisition time: %02d:%02d:%02d\n");
}

// The caller holds ctl.acquisition. stopped is set and the thread joined first, so nothing touches
// the source or the buffers afterwards. Then the source is dropped, the socket emptied, the fps
// captured, the buffers freed under ctl.buffers, running cleared, and the statistics logged. It
// always returns 0.
uint32_t stopLocked(uint8_t camNr, StreamControl& ctl)
{
    CAMERA_PARAM& cam = row(camNr);
    GRAB_STATE& g = streamState(camNr);
    if (!ctl.running.load()) {
        CLOG(camNr, GEV_LOG_VERBOSE, "[V] acquisition already stopped\n");
        return 0;
    }
    CLOG(camNr, GEV_LOG_VERBOSE, "[V] Ready to set KillGrab (currently %d)\n", ctl.stopped.load() ? 1 : 0);
    ctl.stopped.store(true);
    if (ctl.thread.joinable()) {
        CLOG(camNr, GEV_LOG_DEBUG, "[D] joining thread %p\n", static_cast<void*>(&ctl.thread));
        ctl.thread.join();
    }
    // Gives the stream back to the socket (the ring's filter on it goes).
    if (ctl.source != nullptr) {
        if (const std::string stats = ctl.source->statistics(); !stats.empty())
            CLOG(camNr, GEV_LOG_INFO, "[I] Stream receive: %s\n", stats.c_str());
        ctl.source.reset();
    }
    const int sock = load(cam.sock_stream);
    if (sock > 0) {
        // SO_RCVBUF 0 lets the kernel fall back to its minimum, so the flush discards the
        // leftovers and little piles up until the next start restores the size. With a cached size
        // of 0 or less, both steps are skipped.
        if (ctl.rcvbuf_size > 0) {
            int zero = 0;
            const int err = setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &zero, sizeof zero);
            flushSocket(sock);
            CLOG(camNr, GEV_LOG_VERBOSE, "[V] Discarded remaining buffers (cached size %d): err=%d\n",
                 ctl.rcvbuf_size, err);
        } else {
            CLOG(camNr, GEV_LOG_WARNING, "[W] Cowardly refusing to discard buffers with cached size of %d\n",
                 ctl.rcvbuf_size);
        }
    }
    // Captured while the buffers still exist. GEVGetImageFPS returns it once running is false.
    g.fps_at_stop = imageFps(g);
    {
        std::lock_guard lock(ctl.buffers);
        if (g.ring_count > 0 && g.buffers != nullptr) {
            CLOG(camNr, GEV_LOG_DEBUG, "[D] Cancelling ongoing buffers: prev=%d, curr=%d, next=%d\n",
                 g.previous ? g.previous->index : -1, g.current ? g.current->index : -1, g.next ? g.next->index : -1);
            // Buffers the caller had queued stay queued for the next start.
            while (IMAGE_BUFFER* b = dequePopFront(g.queue->free_list))
                if (b->index < g.ring_count)
                    ctl.deferred.push_back(b->index);
        }
        CLOG(camNr, GEV_LOG_INFO, "[I] Free index buffer for images.\n");
        CLOG(camNr, GEV_LOG_INFO, "[I] Free ring buffer for images.\n");
        freeImageBuffers(g);
        // extra holds buffers owned by the control block. Each one's packet_state is released with
        // std::free, and the buffer itself with delete.
        for (IMAGE_BUFFER* b : ctl.extra) {
            std::free(b->packet_state);
            delete b;
        }
        ctl.extra.clear();
    }
    ctl.running.store(false);
    // The socket that startLocked made for open access with a multicast group is closed here, so
    // the next start creates a fresh one.
    if (cam.control_mode == GEV_CONTROL_OPEN && cam.stream_dest_ip != 0 && sock > 0) {
        CloseSocket(sock);
        store(cam.sock_stream, 0);
    }
    logStatistics(camNr, g, g.fps_at_stop);
    return 0;
}

bool isMulticast(uint32_t hostOrderIp) { return hostOrderIp >= 0xE0000000u && hostOrderIp <= 0xEFFFFFFFu; }

} // namespace

// There is no range check. camNr must be between 1 and GEV_MAX_CAMERAS.
StreamControl& streamControl(uint8_t camNr) { return g_control[camNr - 1]; }

// Builds a GVCP packet resend command and sends it to the camera's control port. The request id
// wraps from 0xFFFF to 1, skipping 0. The last request is recorded in RESEND_STATE. It returns 0
// only when the whole datagram was sent.
uint32_t sendPacketResendCommand(GRAB_STATE& g, uint64_t block, uint32_t first, uint32_t last)
{
    const uint8_t camNr = static_cast<uint8_t>(g.cam_nr);
    if (!validCam(camNr) || g.resend == nullptr)
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    CAMERA_PARAM& cam = row(camNr);
    RESEND_STATE& r = *g.resend;
    zv::gige::PacketResendRequest req;
    req.blockId = block;
    req.firstPacketId = first;
    req.lastPacketId = last;
    req.extendedIds = g.block_id_mode == 2;
    uint8_t datagram[32];
    const uint16_t id = r.request_id;
    r.request_id = static_cast<uint16_t>(id == 0xFFFF ? 1 : id + 1);
    const size_t size = zv::gige::packPacketResendCmd(datagram, id, req);
    r.last_block_id = block;
    r.first_packet = first;
    r.last_packet = last;
    // No acknowledge comes back, so the request does not wait for a register transaction in progress: a datagram
    // send on the control socket is safe beside it and keeps the grab thread from stalling.
    const int sock = load(cam.sock_ctrl);
    if (sock <= 0 || size == 0)
        return lib(GEV_STATUS_SOCKET_ERROR);
    return sendTo(sock, datagram, size, cam.camera_ip, zv::gige::kGvcpPort) == static_cast<long>(size)
               ? 0
               : lib(GEV_STATUS_SEND_ERROR);
}

// Same effect as GEVAcquisitionStopEx, reached from a CAMERA_PARAM, and also serialized on the
// acquisition lock.
uint32_t streamStop(CAMERA_PARAM& cam)
{
    const uint8_t camNr = static_cast<uint8_t>(cam.cam_nr);
    StreamControl& ctl = g_control[camNr - 1];
    std::lock_guard lock(ctl.acquisition);
    return stopLocked(camNr, ctl);
}

// Forgets the stream socket, the source port and the multicast group on the host side only. No
// camera register is written.
void streamClose(CAMERA_PARAM& cam)
{
    const int sock = load(cam.sock_stream);
    store(cam.sock_stream, 0);
    if (sock > 0)
        CloseSocket(sock);
    store(cam.stream_source_port, uint16_t{0});
    cam.stream_dest_ip = 0;
}

} // namespace gev

using namespace gev;

extern "C" {

// A monitor (open control mode) takes its port and multicast group from the camera's registers
// instead of from the caller. multicast_group and group are in network byte order, since they go
// straight into ip_mreq.
GEV_API uint32_t GEVOpenStreamChannel(uint8_t cam_nr, uint32_t adapter_ip, uint16_t port, uint32_t multicast_group)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    CAMERA_PARAM& cam = row(cam_nr);
    const bool monitor = cam.control_mode == GEV_CONTROL_OPEN;
    uint16_t hostPort = port;
    uint32_t value = 0;
    if (monitor && readReg(cam_nr, bootstrap::Scp0, value) == 0)
        hostPort = static_cast<uint16_t>(value & 0xFFFF);
    uint32_t group = multicast_group;
    if (monitor) {
        group = 0;
        // Scda0 is read in host byte order. Only a multicast destination is joined; a unicast
        // destination leaves the monitor bound to the adapter address.
        if (readReg(cam_nr, bootstrap::Scda0, value) == 0 && isMulticast(value))
            group = htonl(value);
    }
    if (adapter_ip != 0)
        cam.adapter_ip = adapter_ip;
    const uint32_t bindIp = group != 0 ? group : cam.adapter_ip;
    char text[INET_ADDRSTRLEN] = "";
    in_addr a{bindIp};
    inet_ntop(AF_INET, &a, text, sizeof text);
    CLOG(cam_nr, GEV_LOG_INFO, "[I] Open stream channel.\n");
    CLOG(cam_nr, GEV_LOG_INFO, "[I] Stream channel IP: %s\n", text);
    // A channel opened again replaces the old socket.
    streamClose(cam);
    const int sock = CreateSocket(bindIp, hostPort, 0, group != 0 ? 1 : 0, 1);
    if (sock < 0)
        return lib(GEV_STATUS_CANNOT_CREATE_SOCKET);
    // Every failure after the socket exists clears sock_stream and closes the socket.
    auto fail = [&](uint32_t status) {
        store(cam.sock_stream, 0);
        CloseSocket(sock);
        return status;
    };
    if (group != 0) {
        ip_mreq mreq{};
        mreq.imr_multiaddr.s_addr = group;
        mreq.imr_interface.s_addr = cam.adapter_ip;
        if (setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0)
            return fail(lib(GEV_STATUS_CANNOT_SET_SOCKET_OPT));
    }
    // The port the socket actually got is what the camera is told and what cam.stream_port keeps.
    const uint16_t bound = boundPort(sock);
    cam.stream_port = bound;
    uint32_t status = 0;
    // A monitor may not write the channel registers: the controlling application owns them.
    if (!monitor) {
        // Scda0 takes the address in host byte order, hence ntohl. A failed write here is only
        // logged; a failed Scp0 write ends the call.
        if (writeReg(cam_nr, bootstrap::Scda0, ntohl(group != 0 ? group : cam.adapter_ip)) != 0)
            CLOG(cam_nr, GEV_LOG_WARNING, "[W] Can't write to GevSCDA register to set stream channel ip address.\n");
        CLOG(cam_nr, GEV_LOG_INFO, "[I] Stream channel port: %d\n", bound);
        status = writeReg(cam_nr, bootstrap::Scp0, bound);
        if (status != 0)
            return fail(status);
    } else {
        CLOG(cam_nr, GEV_LOG_INFO, "[I] Stream channel port: %d\n", bound);
    }
    store(cam.sock_stream, sock);
    cam.stream_dest_ip = group;
    // The source port is read only when the capability bit says Scsp0 exists.
    uint32_t cap = 0;
    if (readReg(cam_nr, bootstrap::GvspCapability, cap) == 0 && (cap & kGvspCapSourcePort) != 0 &&
        readReg(cam_nr, bootstrap::Scsp0, value) == 0) {
        const uint16_t source = static_cast<uint16_t>(value & 0xFFFF);
        CLOG(cam_nr, GEV_LOG_INFO, "[I] Stream channel source port: %d\n", source);
        store(cam.stream_source_port, source);
        if (source != 0)
            sendTraversal(sock, cam.camera_ip, source);
    }
    // A monitor on a multicast group closes its socket again. startLocked opens and joins its own
    // at acquisition start, using stream_port and stream_dest_ip kept here.
    if (monitor && group != 0) {
        store(cam.sock_stream, 0);
        CloseSocket(sock);
    }
    return 0;
}

// Non-monitors write 0 to Scp0. The socket is closed even when that write fails, and the write's
// status is returned.
GEV_API uint32_t GEVCloseStreamChannel(uint8_t cam_nr)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    CAMERA_PARAM& cam = row(cam_nr);
    store(cam.stream_source_port, uint16_t{0});
    const uint32_t status = cam.control_mode == GEV_CONTROL_OPEN ? 0 : writeReg(cam_nr, bootstrap::Scp0, 0);
    const int sock = load(cam.sock_stream);
    store(cam.sock_stream, 0);
    if (sock > 0)
        CloseSocket(sock);
    return status;
}

// The acquisition lock serializes start and stop for the same camera.
GEV_API uint32_t GEVAcquisitionStartEx(uint8_t cam_nr, uint32_t frame_count, uint32_t payload_size, uint32_t width,
                                       uint32_t height, uint32_t pixel_format)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    StreamControl& ctl = g_control[cam_nr - 1];
    std::lock_guard lock(ctl.acquisition);
    return startLocked(cam_nr, ctl, frame_count, payload_size, width, height, pixel_format);
}

// mode is only logged; the stop is the same for any value.
GEV_API uint32_t GEVAcquisitionStopEx(uint8_t cam_nr, uint32_t mode)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    CLOG(cam_nr, GEV_LOG_VERBOSE, "[V] GEVAcquisitionStopEx(%d, %d)\n", cam_nr, mode);
    StreamControl& ctl = g_control[cam_nr - 1];
    std::lock_guard lock(ctl.acquisition);
    return stopLocked(cam_nr, ctl);
}

GEV_API uint32_t GEVAcquisitionStop(uint8_t cam_nr) { return GEVAcquisitionStopEx(cam_nr, 0); }

// The flag is stored only. It takes effect at the next acquisition start, where startLocked and
// grabLoop derive resend_mode from it.
GEV_API uint32_t GEVSetPacketResend(uint8_t cam_nr, uint8_t on)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    uint32_t cap = 0;
    const uint32_t status = readReg(cam_nr, bootstrap::GvcpCapability, cap);
    if (status != 0)
        return status;
    if ((cap & bootstrap::CapPacketResend) == 0)
        return lib(GEV_STATUS_NOT_SUPPORTED);
    GRAB_STATE& g = streamState(cam_nr);
    store(g.resend_enabled, static_cast<uint8_t>(on != 0 ? 1 : 0));
    return 0;
}

// When the camera lacks packet resend, *on is set to 0 and NOT_SUPPORTED is returned.
GEV_API uint32_t GEVGetPacketResend(uint8_t cam_nr, uint8_t* on)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (on == nullptr)
        return lib(GEV_STATUS_INVALID_PARAMETER);
    uint32_t cap = 0;
    const uint32_t status = readReg(cam_nr, bootstrap::GvcpCapability, cap);
    if (status != 0)
        return status;
    if ((cap & bootstrap::CapPacketResend) == 0) {
        *on = 0;
        return lib(GEV_STATUS_NOT_SUPPORTED);
    }
    *on = load(streamState(cam_nr).resend_enabled);
    return 0;
}

// Packet ids are 1-based, so 0 is rejected, as is a range that runs backwards.
GEV_API uint32_t GEVPacketResend(uint8_t cam_nr, uint64_t block_id, uint32_t first_packet, uint32_t last_packet)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (first_packet == 0 || last_packet < first_packet)
        return lib(GEV_STATUS_INVALID_PARAMETER);
    return sendPacketResendCommand(streamState(cam_nr), block_id, first_packet, last_packet);
}

GEV_API uint32_t GEVSetPacketsOutOfOrder(uint8_t cam_nr, uint8_t count)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    store(streamState(cam_nr).out_of_order_tolerance, count);
    return 0;
}

GEV_API uint32_t GEVGetPacketsOutOfOrder(uint8_t cam_nr, uint8_t* count)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (count == nullptr)
        return lib(GEV_STATUS_INVALID_PARAMETER);
    *count = load(streamState(cam_nr).out_of_order_tolerance);
    return 0;
}

// Decides whether frames with missing data count toward the frame limit of GEVAcquisitionStartEx.
GEV_API uint32_t GEVCountErrorImages(uint8_t cam_nr, uint8_t on)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    store(streamState(cam_nr).count_error_images, static_cast<uint8_t>(on != 0 ? 1 : 0));
    return 0;
}

// While running, the rate is current; after a stop, it is the value captured in stopLocked.
GEV_API uint32_t GEVGetImageFPS(uint8_t cam_nr, double* fps)
{
    if (!isOpen(cam_nr))
        return lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (fps == nullptr)
        return lib(GEV_STATUS_INVALID_PARAMETER);
    StreamControl& ctl = g_control[cam_nr - 1];
    GRAB_STATE& g = streamState(cam_nr);
    *fps = ctl.running.load() ? imageFps(g) : g.fps_at_stop;
    return 0;
}

} // extern "C"
