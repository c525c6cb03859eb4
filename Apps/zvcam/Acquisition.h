#pragma once
// Grabbing on a connected camera for the grabbing subcommands: Ctrl-C handling, starting and stopping, and taking
// frames one at a time with bounded waits.
#include "GrabOptions.h"

#include "zvcam/ZvCamApi.h"

#include <cstdint>

namespace zvcam {

// Exit status of a run that Ctrl-C (or SIGTERM) ended early: 128 + SIGINT, as shells report it.
constexpr int kExitInterrupted = 130;

// While one lives, SIGINT and SIGTERM only raise a flag that the frame loop reads; a second signal ends the
// process the usual way, so a stuck run can still be killed.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
    static bool requested();
};

// A frame lent by the library, given back on every path out.
class LentFrame {
public:
    explicit LentFrame(void* handle) : m_handle(handle) {}
    ~LentFrame();
    LentFrame(const LentFrame&) = delete;
    LentFrame& operator=(const LentFrame&) = delete;
    ZV_FRAME_OUT_INFO& info() { return m_info; }
    const ZV_FRAME_OUT_INFO& info() const { return m_info; }
    bool held() const { return m_held; }
    void markHeld() { m_held = true; }

private:
    void* m_handle;
    ZV_FRAME_OUT_INFO m_info{};
    bool m_held = false;
};

// Grabbing started on a connected handle (after the resend setting, which the library refuses while grabbing);
// stopped at the end.
// Packet resend as the library applies it to a running acquisition (GigE cameras only).
struct ResendState {
    bool known = false;
    bool enabled = false;
    unsigned percent = 0;
    unsigned timeoutMs = 0;
};

class Grabbing {
public:
    Grabbing(void* handle, const ResendOption& resend);
    ~Grabbing();
    Grabbing(const Grabbing&) = delete;
    Grabbing& operator=(const Grabbing&) = delete;

    // Waits for the next frame. False when an interrupt was requested first; CommandError when no frame came within
    // noFrameLimitMs(), the camera was lost or the library failed.
    bool next(LentFrame& frame);
    uint32_t noFrameLimitMs() const { return m_noFrameLimitMs; }
    const ResendState& resend() const { return m_resend; }

private:
    void* m_handle;
    uint32_t m_noFrameLimitMs;
    ResendState m_resend;
};

// The camera's AcquisitionFrameRate, 0 when it has none.
double cameraFrameRate(void* handle);

} // namespace zvcam
