/*
 * SyntheticDevice stands in for a camera in the DeviceBase tests. startGrabbing sizes the pool for
 * a fixed 8 x 4 Mono8 image and runs acquisitionLoop via std::async; when an image callback is
 * registered, it also starts the output thread. produce raises a request count under m_mutex and
 * wakes the loop. The loop fills a buffer for each requested frame, queues it, counts it done and
 * notifies m_cond again, which is what waitProduced waits on. One mutex and one condition variable
 * therefore carry both the requests and the completions.
 */
#include "SyntheticDevice.h"

#include <cstring>
#include <thread>

SyntheticDevice::~SyntheticDevice()
{
    stopWorkers(); // the acquisition thread runs this class's code
}

uint32_t SyntheticDevice::connectDevice(_ZV_ACCESS_MODE_)
{
    m_isConnected = true;
    // Connecting clears the offline flag, so a later acquisition loop does not stop at once.
    m_isDevOffline = false;
    return ZV_OK;
}

uint32_t SyntheticDevice::disconnectDevice()
{
    m_isConnected = false;
    return ZV_OK;
}

uint32_t SyntheticDevice::startGrabbing(FeatureBase*)
{
    // A second start while grabbing is a no-op that answers ZV_OK.
    if (isGrabbingStarted()) {
        return ZV_OK;
    }
    if (const uint32_t st = prepareGrabbing(kWidth, kHeight, kPixelFormat, kPayload); st != ZV_OK) {
        return st;
    }
    // The stop flag is cleared before the thread starts, because the loop tests it on entry.
    m_isAcquisitionStopped = false;
    m_acqFuture = std::async(std::launch::async, &SyntheticDevice::acquisitionLoop, this);
    if (isUsingImgOutputCB()) {
        startOutputImgLoop();
    }
    return ZV_OK;
}

uint32_t SyntheticDevice::stopGrabbing()
{
    requestStop();
    // The notification wakes the loop out of its 20 ms wait. If the thread does not end within 2
    // s, the result is ZV_E_UNKNOWN.
    m_cond.notify_all();
    return waitAcquisitionEnd(2000) ? ZV_OK : ZV_E_UNKNOWN;
}

void SyntheticDevice::produce(uint64_t n, bool mismatch)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requested += n;
        // The mismatch choice applies to every frame made until the next produce call. For
        // example, produce(2, true) followed by produce(3) gives two rejected frames and then
        // three good ones.
        m_mismatch = mismatch;
    }
    m_cond.notify_all();
}

bool SyntheticDevice::waitProduced(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_done also counts frames that queueFrame refused, because makeFrame still reports success
    // for them.
    return m_cond.wait_for(lock, limit, [&] { return m_done >= m_requested; });
}

uint64_t SyntheticDevice::rejected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rejected;
}

void SyntheticDevice::setGrabbingFlag(bool running)
{
    if (running) {
        // The status of prepareGrabbing is not checked here.
        prepareGrabbing(kWidth, kHeight, kPixelFormat, kPayload);
    }
    m_isAcquisitionStopped = !running;
}

bool SyntheticDevice::makeFrame(uint64_t index, bool mismatch)
{
    ImgBufferDesc* buf = getImgBuffer();
    if (buf == nullptr) {
        return false;
    }
    // For example, index 258 fills every byte with 258 & 0xFF = 0x02.
    std::memset(buf->data, static_cast<int>(index & 0xFF), static_cast<size_t>(buf->size));
    ZV_FRAME_OUT_INFO info{};
    // A width one larger than the prepared geometry makes queueFrame refuse the frame.
    info.nWidth = mismatch ? kWidth + 1 : kWidth;
    info.nHeight = kHeight;
    info.enPixelType = kPixelFormat;
    info.nFrameLen = kPayload;
    info.nFrameIndex = index;
    info.nBitsPerPixel = 8;
    // A refused frame still returns true, so the loop counts it done and moves to the next index.
    if (!queueFrame(buf, info)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_rejected;
    }
    return true;
}

bool SyntheticDevice::pushDirect(uint64_t index)
{
    return makeFrame(index, false);
}

void SyntheticDevice::acquisitionLoop()
{
    while (!m_isAcquisitionStopped && !m_isDevOffline) {
        bool mismatch = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The wait wakes at least every 20 ms, so the loop condition, including the offline
            // flag, is rechecked even without a notification.
            if (!m_cond.wait_for(lock, std::chrono::milliseconds(20), [&] {
                    return m_done < m_requested || m_isAcquisitionStopped;
                }) || m_isAcquisitionStopped) {
                continue;
            }
            mismatch = m_mismatch;
        }
        // m_nextIndex is read and advanced only by this thread, so it is used outside the lock.
        if (!makeFrame(m_nextIndex, mismatch)) {
            // No free buffer: every buffer is lent out. Retry shortly, as a camera thread would.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ++m_nextIndex;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_done;
        }
        m_cond.notify_all();
    }
}

// Every one of nFrameLen bytes must equal the low byte of the index. For this device that is 32
// bytes.
bool SyntheticDevice::contentMatches(const ZV_FRAME_OUT_INFO& f)
{
    for (uint32_t i = 0; i < f.nFrameLen; ++i) {
        if (f.pBufAddr[i] != static_cast<unsigned char>(f.nFrameIndex & 0xFF)) {
            return false;
        }
    }
    return true;
}
