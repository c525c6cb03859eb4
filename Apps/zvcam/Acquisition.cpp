#include "Acquisition.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>

namespace zvcam {

namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read and written from a signal handler");
// Set by the library's offline callback; a flag of its own rather than a member, so that a late callback never
// reaches a stopped run.
std::atomic<bool> g_cameraLost{false};

void onSignal(int)
{
    g_interrupted.store(true);
}

void onOffline(void*)
{
    g_cameraLost.store(true);
}

// Short slices keep Ctrl-C responsive while a frame is awaited.
constexpr uint32_t kWaitSliceMs = 200;
// Without a known frame rate, or when frames come fast, a camera that sends nothing for this long is reported.
constexpr uint32_t kMinNoFrameLimitMs = 3000;

// Switching resend off still passes valid figures: the current ones.
void setPacketResend(void* handle, const ResendOption& resend)
{
    bool enabled = false;
    unsigned char percent = resend.percent;
    unsigned short timeout = resend.timeoutMs;
    if (!resend.enable && ZV_GIGE_GetPacketResend(handle, &enabled, &percent, &timeout) != ZV_OK) {
        percent = 100;
        timeout = 200;
    }
    check(ZV_GIGE_SetPacketResend(handle, resend.enable, percent, timeout), "packet resend");
}

struct sigaction g_previousInt;
struct sigaction g_previousTerm;

} // namespace

InterruptGuard::InterruptGuard()
{
    g_interrupted.store(false);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &g_previousInt);
    sigaction(SIGTERM, &action, &g_previousTerm);
}

InterruptGuard::~InterruptGuard()
{
    sigaction(SIGINT, &g_previousInt, nullptr);
    sigaction(SIGTERM, &g_previousTerm, nullptr);
}

bool InterruptGuard::requested()
{
    return g_interrupted.load();
}

LentFrame::~LentFrame()
{
    if (m_held)
        ZV_FreeFrame(m_handle, &m_info);
}

double cameraFrameRate(void* handle)
{
    ZV_XML_FLOATVALUE rate{};
    if (ZV_XML_GetFloatValue(handle, "AcquisitionFrameRate", &rate) != ZV_OK || !(rate.fCurValue > 0.0f))
        return 0.0;
    return rate.fCurValue;
}

Grabbing::Grabbing(void* handle, const ResendOption& resend) : m_handle(handle)
{
    if (resend.given)
        setPacketResend(handle, resend);
    // Three frame periods, so that a slow camera is not taken for a silent one.
    const double rate = cameraFrameRate(handle);
    const double periods = rate > 0.0 ? 3000.0 / rate : 0.0;
    m_noFrameLimitMs = static_cast<uint32_t>(std::clamp(periods, double(kMinNoFrameLimitMs), 3600000.0));
    g_cameraLost.store(false);
    check(ZV_RegisterOfflineCallBack(handle, onOffline, nullptr), "offline callback");
    const uint32_t status = ZV_StartGrabbing(handle);
    if (status != ZV_OK) {
        ZV_RegisterOfflineCallBack(handle, nullptr, nullptr);
        check(status, "start grabbing");
    }
    bool enabled = false;
    unsigned char percent = 0;
    unsigned short timeout = 0;
    if (ZV_GIGE_GetPacketResend(handle, &enabled, &percent, &timeout) == ZV_OK)
        m_resend = ResendState{true, enabled, percent, timeout};
}

Grabbing::~Grabbing()
{
    ZV_StopGrabbing(m_handle);
    ZV_RegisterOfflineCallBack(m_handle, nullptr, nullptr);
}

bool Grabbing::next(LentFrame& frame)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_noFrameLimitMs);
    for (;;) {
        if (InterruptGuard::requested())
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            throw CommandError(kExitFailed, fmt::format("no frame within {} ms: {} (0x{:08x})", m_noFrameLimitMs,
                                                        statusName(ZV_E_TIMEOUT), ZV_E_TIMEOUT));
        const uint32_t wait = static_cast<uint32_t>(std::min<long long>(left, kWaitSliceMs));
        const uint32_t status = ZV_GetFrame(m_handle, &frame.info(), wait);
        if (status == ZV_OK) {
            frame.markHeld();
            return true;
        }
        // A lost camera ends the wait with ZV_E_STATE, possibly before its offline callback has run.
        if (g_cameraLost.load() || status == ZV_E_STATE)
            throw CommandError(kExitFailed, "camera lost while grabbing");
        if (status != ZV_E_TIMEOUT)
            check(status, "get frame");
    }
}

} // namespace zvcam
