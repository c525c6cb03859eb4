// Camera tables, the shared area, sockets, ticks and the logging sink.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevCamera.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

extern "C" {

// One record per camera, indexed by camera number minus 1.
CAMERA_PARAM vaduze_param[GEV_MAX_CAMERAS];
SHARED_AREA refactor_me;
// The open and close pointers start on the in-process area; attach_shared_memory re-reads them
// from pshared_area so they follow it if it is redirected.
SHARED_AREA* pshared_area = &refactor_me;
uint8_t* vaduze_init = refactor_me.init;
uint8_t* vaduze_close = refactor_me.close;

int attach_shared_memory(void)
{
    vaduze_init = pshared_area->init;
    vaduze_close = pshared_area->close;
    return 0;
}

void detach_shared_memory(void) {}

// ip is in network order and port in host order, converted with htons. Any failure after socket()
// closes the descriptor and returns -1. With reuse, SO_REUSEADDR is set before bind so a second
// socket can bind the same port, as the discovery broadcast listener does.
int CreateSocket(uint32_t ip, uint16_t port, int broadcast, int reuse, int big_receive_buffer)
{
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (sock < 0)
        return -1;
    const int on = 1;
    bool ok = true;
    if (reuse)
        ok = setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ip;
    addr.sin_port = htons(port);
    ok = ok && bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (ok && broadcast)
        ok = setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
    if (ok && big_receive_buffer) {
        int size = 0x100000;
        socklen_t len = sizeof size;
        // Both the request and the read-back must succeed, or the socket is discarded.
        ok = setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0 &&
             getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, &len) == 0;
    }
    if (!ok) {
        close(sock);
        return -1;
    }
    return sock;
}

void CloseSocket(int sock)
{
    // Descriptor 0 counts as no socket, matching the records' 0-when-none fields; negative values
    // are ignored too.
    if (sock <= 0)
        return;
    shutdown(sock, SHUT_WR);
    close(sock);
}

uint32_t GetTickCount(void)
{
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0)
        return 0;
    // Milliseconds since the epoch truncated to 32 bits, so the value wraps about every 49.7 days;
    // callers compare differences, not absolute values. Returns 0 if the clock cannot be read.
    return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u);
}

int getErrorCode(void) { return errno; }

void set_error_string(uint8_t cam_nr, uint32_t level, const char* format, ...)
{
    if (!gev::validCam(cam_nr))
        return;
    CAMERA_PARAM& cam = gev::row(cam_nr);
    const GEV_LOG_CALLBACK cb = gev::load(cam.log_cb);
    const uint8_t mask = gev::load(cam.log_mask);
    // A message passes only when a callback is set, level is nonzero and every bit of level is in
    // the mask; e.g. mask 0x06 passes level 0x04 but not 0x05.
    if (cb == nullptr || level == 0 || (mask & level) != level)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text longer than 1023 characters is cut there by vsnprintf.
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return;
    size_t len = strnlen(text, sizeof text);
    // Trailing newlines, carriage returns, spaces and tabs are stripped, because the formats end
    // in a newline while the callback receives bare lines.
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r' || text[len - 1] == ' ' || text[len - 1] == '\t'))
        text[--len] = '\0';
    cb(cam_nr, text, level);
}

void SetVersionAndBuildToLog(uint8_t cam_nr)
{
    set_error_string(cam_nr, GEV_LOG_INFO, "[I] TesselLib Version: 2.7.2\n");
    set_error_string(cam_nr, GEV_LOG_INFO, "[I] TesselLib Build Date: %s\n", __DATE__);
}

// Debug print hooks: deliberately silent.
void odprintf(const char*, ...) {}
void odprintf1(const char*, ...) {}

// Only the open state is checked; 0 means the camera is open.
uint32_t debug_info(uint8_t cam_nr) { return gev::isOpen(cam_nr) ? 0 : gev::lib(GEV_STATUS_CAMERA_NOT_INIT); }

} // extern "C"

namespace gev {

namespace {
// Indexed like vaduze_param. transactionMutex does no range check, so callers must pass a valid
// camera number.
std::mutex g_transactionMutex[GEV_MAX_CAMERAS];
std::mutex g_rowsMutex;
}

std::mutex& rowsMutex() { return g_rowsMutex; }

// Reads the open flag atomically through vaduze_init, since another thread may set or clear it.
bool isOpen(uint8_t camNr) { return validCam(camNr) && load(vaduze_init[camNr - 1]) != 0; }

std::mutex& transactionMutex(uint8_t camNr) { return g_transactionMutex[camNr - 1]; }

uint16_t nextRequestId(CAMERA_PARAM& cam)
{
    // Unlike nextActionId this takes no lock of its own; the caller's transaction mutex guards
    // req_id. Values outside 1..65535 restart at 1, and 65535 wraps to 1.
    uint32_t id = cam.req_id;
    if (id == 0 || id > 0xFFFF)
        id = 1;
    cam.req_id = id == 0xFFFF ? 1 : id + 1;
    return static_cast<uint16_t>(id);
}

void setAckWait(CAMERA_PARAM& cam, uint32_t ms)
{
    // Splits ms into seconds and microseconds; e.g. 2500 ms gives 2 s and 500000 us, which
    // ackWaitMs recombines to 2500.
    cam.ack_wait_s = ms / 1000;
    cam.ack_wait_us = (ms % 1000) * 1000;
}

int waitReadable(int sock, uint32_t ms)
{
    // select cannot watch descriptors at or above FD_SETSIZE, so those are reported as an error
    // instead of being set in the fd_set.
    if (sock < 0 || sock >= FD_SETSIZE)
        return -1;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(sock, &set);
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    for (;;) {
        const int r = select(sock + 1, &set, nullptr, nullptr, &tv);
        // An interrupted select is retried with the same set and timeval.
        if (r < 0 && errno == EINTR)
            continue;
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
}

long sendTo(int sock, const void* data, size_t size, uint32_t ip, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip;
    to.sin_port = htons(port);
    return sendto(sock, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

uint16_t boundPort(int sock)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    // Converted back to host order; 0 also results when getsockname fails.
    return ntohs(addr.sin_port);
}

} // namespace gev
