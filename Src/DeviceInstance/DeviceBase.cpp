#include "DeviceInstance/DeviceBase.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Generous bounds for joining worker threads whose own loops end within a second of being stopped.
constexpr uint32_t kJoinTimeoutMs = 5000;

const char* modelName(const ZV_DEVICE_INFO* info) { return info ? info->chModelName : ""; }
const char* serialNumber(const ZV_DEVICE_INFO* info) { return info ? info->chSerialNumber : ""; }

// Device information fields are fixed arrays that may lack a terminating NUL.
std::string_view fieldText(const char* field, size_t capacity)
{
    return std::string_view(field, ::strnlen(field, capacity));
}

// Closes a POSIX file descriptor on every path out of readXmlData.
struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

} // namespace

// ---------------------------------------------------------------- FrameRing

void DeviceBase::FrameRing::push(const InnerFrame& f)
{
    m_slots[(m_head + m_count) % kPoolSize] = f;
    ++m_count;
}

InnerFrame DeviceBase::FrameRing::pop()
{
    InnerFrame f = m_slots[m_head];
    m_head = (m_head + 1) % kPoolSize;
    --m_count;
    return f;
}

// ---------------------------------------------------------------- life cycle

DeviceBase::DeviceBase()
{
    m_bufferPool.reserve(kPoolSize); // the queue points into the pool: it must never reallocate
}

DeviceBase::~DeviceBase()
{
    // The workers go first: an acquisition thread may still use the protocol object.
    stopWorkers();
    m_protocol.reset();
    setImgBufferSize(0);
    m_xmlBuffer.reset();
}

bool DeviceBase::readMemoryCb(void*, int*) { return false; }

bool DeviceBase::writeMemoryCb(void*, int) { return false; }

// ---------------------------------------------------------------- description file

uint32_t DeviceBase::getGenICamXMLSize(unsigned int* size)
{
    if (!m_isConnected) {
        spdlog::error("func:{}, m_isConnected={}", __func__, m_isConnected.load());
        return ZV_E_STATE;
    }
    if (size == nullptr) {
        return ZV_E_PARAMETER;
    }
    *size = m_xmlFileSize;
    return ZV_OK;
}

uint32_t DeviceBase::getGenICamXML(unsigned char* buffer, unsigned int size)
{
    if (!m_isConnected) {
        spdlog::error("func:{}, m_isConnected={}", "getGenICamXMLSize", m_isConnected.load());
        return ZV_E_STATE;
    }
    if (size < m_xmlFileSize) {
        spdlog::error("func:{}, nDataSize < m_xmlFileSize", __func__);
        return ZV_E_BUFFER_SMALL;
    }
    if (buffer == nullptr) {
        return ZV_E_PARAMETER;
    }
    if (m_xmlFileSize > 0 && m_xmlBuffer) {
        std::memcpy(buffer, m_xmlBuffer.get(), m_xmlFileSize);
    }
    return ZV_OK;
}

uint32_t DeviceBase::readXmlData(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        spdlog::error("func:{}, open {} failed.", "readXmlData", path);
        return ZV_E_PARAMETER;
    }
    FdCloser closer{fd};
    // A directory opens fine but is no file; a file too large for the 32-bit size cannot be handed out.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > std::numeric_limits<uint32_t>::max() - kXmlPadding) {
        spdlog::error("func:{}, open {} failed.", "readXmlData", path);
        return ZV_E_PARAMETER;
    }
    const auto fileLen = static_cast<uint32_t>(st.st_size);
    const uint32_t total = fileLen + kXmlPadding;
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[total]());
    if (!data) {
        spdlog::error("func:{}, allocating {} bytes failed.", "readXmlData", total);
        return ZV_E_RESOURCE;
    }
    uint32_t done = 0;
    while (done < fileLen) {
        const ssize_t n = ::read(fd, data.get() + done, fileLen - done);
        if (n <= 0) {
            spdlog::error("func:{}, reading {} failed.", "readXmlData", path);
            return ZV_E_PARAMETER;
        }
        done += static_cast<uint32_t>(n);
    }
    setXmlData(std::move(data), total);
    return ZV_OK;
}

void DeviceBase::setXmlData(std::unique_ptr<unsigned char[]> data, uint32_t size)
{
    m_xmlBuffer = std::move(data);
    m_xmlFileSize = m_xmlBuffer ? size : 0;
}

// ---------------------------------------------------------------- callbacks and device loss

uint32_t DeviceBase::registerImageCallBack(ZV_IMAGE_CALLBACK cb, void* user)
{
    if (!m_isAcquisitionStopped) {
        spdlog::error("func:{}, m_isAcquisitionStopped={}", __func__, m_isAcquisitionStopped.load());
        return ZV_E_CALLORDER;
    }
    m_imageCb = cb;
    m_imageCbUser = user;
    return ZV_OK;
}

uint32_t DeviceBase::registerOfflineCallBack(ZV_OFFLINE_CALLBACK cb, void* user)
{
    std::lock_guard<std::mutex> lock(m_offlineMutex);
    m_devOfflineCb = cb;
    m_devOfflineUser = user;
    return ZV_OK;
}

void DeviceBase::processOffline()
{
    ZV_OFFLINE_CALLBACK cb = nullptr;
    void* user = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_offlineMutex);
        cb = m_devOfflineCb;
        user = m_devOfflineUser;
    }
    // exchange: two threads reporting the loss at once still give exactly one notification.
    if (m_isDevOffline.exchange(true)) {
        spdlog::info("func:{} called, m_isDevOffline is already true", __func__);
        return;
    }
    {
        // An application thread waiting for a frame learns of the loss now, not at the end of its time-out.
        std::lock_guard<std::mutex> lock(m_frameMutex);
    }
    m_frameCond.notify_all();
    spdlog::info("func:{} called, m_devOfflineCb={:p}, m_isAcquisitionStopped={}", __func__,
                 reinterpret_cast<const void*>(cb), m_isAcquisitionStopped.load());
    if (cb != nullptr) {
        m_offlineGate.run([&] { cb(user); }); // no lock held: the application may call back into the library
    }
}

void DeviceBase::waitCallbacksIdle()
{
    m_offlineGate.waitIdle();
    if (m_isAcquisitionStopped)
        waitOutputEnd(std::numeric_limits<uint32_t>::max());
}

bool DeviceBase::callbackRunsOnThisThread() const
{
    return m_offlineGate.insideOnThisThread() || m_imageGate.insideOnThisThread() ||
           m_outputThreadId.load() == std::this_thread::get_id();
}

// ---------------------------------------------------------------- pool and queue

void DeviceBase::freePoolLocked()
{
    m_frameQueue.clear(); // queued frames point into the pool
    for (ImgBufferDesc& b : m_bufferPool) {
        std::free(b.data);
    }
    m_bufferPool.clear(); // capacity stays: no reallocation later
    m_frameOut = false;
}

bool DeviceBase::setImgBufferSize(int32_t size)
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    if (size <= 0) {
        freePoolLocked();
        return true;
    }
    if (!m_bufferPool.empty() && m_bufferPool.front().size == size) {
        return true;
    }
    freePoolLocked();
    for (int i = 0; i < kPoolSize; ++i) {
        auto* data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
        if (data == nullptr) {
            spdlog::error("func:{}, allocating {} bytes failed", __func__, size);
            return false;
        }
        m_bufferPool.push_back(ImgBufferDesc{data, size, false, false});
    }
    return true;
}

ImgBufferDesc* DeviceBase::getImgBuffer()
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    if (m_bufferPool.empty()) {
        spdlog::warn("func:{}, didn't allocate img buffer!!!", __func__);
        return nullptr;
    }
    const size_t limit = m_frameOut ? kPoolSize - 1 : kPoolSize;
    if (m_frameQueue.size() >= limit) {
        // The application fell behind: recycle the oldest undelivered frame rather than allocate.
        InnerFrame oldest = m_frameQueue.pop();
        oldest.buffer->filled = false;
        return oldest.buffer;
    }
    for (ImgBufferDesc& b : m_bufferPool) {
        if (!b.held && !b.filled) {
            return &b;
        }
    }
    // Two frames lent out leave one buffer, which carries a queued frame: the next frame replaces it, so that the
    // camera keeps delivering the newest frame rather than ending its acquisition.
    if (!m_frameQueue.empty()) {
        InnerFrame oldest = m_frameQueue.pop();
        oldest.buffer->filled = false;
        return oldest.buffer;
    }
    return nullptr;
}

void DeviceBase::replaceBufferData(ImgBufferDesc* buffer, unsigned char* data)
{
    // freeFrame compares data pointers under this lock.
    std::lock_guard<std::mutex> lock(m_frameMutex);
    buffer->data = data;
}

bool DeviceBase::queueFrame(ImgBufferDesc* buffer, const ZV_FRAME_OUT_INFO& info)
{
    if (buffer == nullptr || info.nWidth != m_imageWidth || info.nHeight != m_imageHeight ||
        info.enPixelType != m_imagePixelFormat) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        if (m_frameQueue.full()) {
            InnerFrame oldest = m_frameQueue.pop();
            oldest.buffer->filled = false;
        }
        buffer->filled = true;
        InnerFrame frame{buffer, info};
        frame.info.pBufAddr = buffer->data;
        m_frameQueue.push(frame);
    }
    m_frameCond.notify_one();
    return true;
}

void DeviceBase::takeFrontLocked(ZV_FRAME_OUT_INFO* frame)
{
    const InnerFrame front = m_frameQueue.pop();
    front.buffer->held = true;
    *frame = front.info;
    m_frameOut = true;
}

uint32_t DeviceBase::waitFrame(ZV_FRAME_OUT_INFO* frame, uint32_t timeoutMs, bool endOnStop,
                               const uint64_t* stopCount)
{
    std::unique_lock<std::mutex> lock(m_frameMutex);
    if (m_frameQueue.empty()) {
        const bool stoppedSince = stopCount && *stopCount != m_stopCount;
        if (stoppedSince || (stopCount && m_isDevOffline)) {
            return stoppedSince ? ZV_E_CALLORDER : ZV_E_STATE;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        const auto ready = [&] {
            return (!m_frameQueue.empty() && !m_isAcquisitionStopped) || (endOnStop && m_isAcquisitionStopped) ||
                   (stopCount && (*stopCount != m_stopCount || m_isDevOffline));
        };
        const bool woken = m_frameCond.wait_until(lock, deadline, ready);
        if (woken && m_frameQueue.empty() && stopCount) {
            return *stopCount != m_stopCount ? ZV_E_CALLORDER : ZV_E_STATE;
        }
        if (!woken || m_frameQueue.empty()) {
            return ZV_E_TIMEOUT;
        }
    }
    takeFrontLocked(frame);
    return ZV_OK;
}

uint32_t DeviceBase::getFrame(ZV_FRAME_OUT_INFO* frame, uint32_t timeoutMs)
{
    if (frame == nullptr) {
        return ZV_E_PARAMETER;
    }
    return waitFrame(frame, timeoutMs, false, nullptr);
}

uint64_t DeviceBase::stopCount()
{
    return m_stopCount.load();
}

uint32_t DeviceBase::getFrameWhileGrabbing(ZV_FRAME_OUT_INFO* frame, uint32_t timeoutMs, uint64_t stopCount)
{
    if (frame == nullptr) {
        return ZV_E_PARAMETER;
    }
    return waitFrame(frame, timeoutMs, false, &stopCount);
}

uint32_t DeviceBase::freeFrame(const ZV_FRAME_OUT_INFO* frame)
{
    if (frame == nullptr) {
        return ZV_E_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(m_frameMutex);
    for (ImgBufferDesc& b : m_bufferPool) {
        if (b.data != frame->pBufAddr) {
            continue;
        }
        // A buffer that is not lent out was already returned; it may meanwhile carry a queued frame, whose
        // flags must stay as they are.
        if (b.held) {
            b.held = false;
            b.filled = false;
            m_frameOut = false;
            for (const ImgBufferDesc& other : m_bufferPool) {
                m_frameOut = m_frameOut || other.held;
            }
        }
        return ZV_OK;
    }
    return ZV_E_UNKNOWN;
}

uint32_t DeviceBase::clearInnerFrameQueue()
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    while (!m_frameQueue.empty()) {
        InnerFrame f = m_frameQueue.pop();
        f.buffer->held = false;
        f.buffer->filled = false;
    }
    return ZV_OK;
}

// ---------------------------------------------------------------- threads

void DeviceBase::startOutputImgLoop()
{
    if (m_imageCb == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_outputMutex);
    // A previous loop may still be ending (grabbing restarted from inside its own callback): the new one starts
    // delivering after it, so image callbacks never overlap.
    std::shared_future<void> previous = m_outputFuture;
    // The callback is captured here: re-registering later never races with a running loop.
    m_outputFuture = std::async(std::launch::async,
                                [this, previous, cb = m_imageCb, user = m_imageCbUser] {
                                    if (previous.valid()) {
                                        previous.wait();
                                    }
                                    outputImgLoop(cb, user);
                                })
                         .share();
}

void DeviceBase::outputImgLoop(ZV_IMAGE_CALLBACK cb, void* user)
{
    m_outputThreadId = std::this_thread::get_id();
    // Forget the id on the way out: a later thread may be given the same id.
    struct ForgetId {
        std::atomic<std::thread::id>& id;
        ~ForgetId() { id = std::thread::id{}; }
    } forget{m_outputThreadId};
    while (!m_isAcquisitionStopped) {
        ZV_FRAME_OUT_INFO frame;
        if (waitFrame(&frame, kOutputFrameTimeoutMs, true, nullptr) != ZV_OK) {
            continue;
        }
        if (spdlog::default_logger_raw()->should_log(spdlog::level::debug)) {
            spdlog::debug("dev:{}({}), func:startOutputImgLoop, nFrameIndex={}, nLostPacket={}",
                          fieldText(modelName(m_devInfo), sizeof(m_devInfo->chModelName)),
                          fieldText(serialNumber(m_devInfo), sizeof(m_devInfo->chSerialNumber)),
                          frame.nFrameIndex, frame.nLostPacket);
        }
        // The buffer goes back to the pool even when the callback throws.
        struct Return {
            DeviceBase* self;
            const ZV_FRAME_OUT_INFO* frame;
            ~Return() { self->freeFrame(frame); }
        } giveBack{this, &frame};
        m_imageGate.run([&] { cb(&frame, user); });
    }
}

namespace {

// Waits for a thread's future (a plain one or a shared one) up to the time-out, the maximum meaning without limit.
template <typename Future>
bool waitForThread(Future& f, uint32_t timeoutMs)
{
    if (!f.valid()) {
        return true;
    }
    if (timeoutMs == std::numeric_limits<uint32_t>::max()) {
        f.wait();
    } else if (f.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::timeout) {
        return false;
    }
    try {
        f.get(); // a deferred task runs here; its loop ends at once because acquisition is stopped
    } catch (...) {
        // The thread's failure ends with it; the owner only needs to know it ended.
    }
    return true;
}

} // namespace

bool DeviceBase::waitFuture(std::future<void>& f, uint32_t timeoutMs) { return waitForThread(f, timeoutMs); }

bool DeviceBase::waitFuture(std::shared_future<void> f, uint32_t timeoutMs) { return waitForThread(f, timeoutMs); }

bool DeviceBase::waitAcquisitionEnd(uint32_t timeoutMs)
{
    return waitFuture(m_acqFuture, timeoutMs);
}

bool DeviceBase::waitOutputEnd(uint32_t timeoutMs)
{
    if (m_outputThreadId.load() == std::this_thread::get_id()) {
        return true;
    }
    std::shared_future<void> output;
    {
        std::lock_guard<std::mutex> lock(m_outputMutex);
        output = m_outputFuture;
    }
    // The wait itself holds no lock: a second stopper may wait beside this one.
    return waitFuture(std::move(output), timeoutMs);
}

void DeviceBase::requestStop()
{
    m_isAcquisitionStopped = true;
    {
        // Taking the mutex orders the flag before a waiter's next check: the notify cannot be lost.
        std::lock_guard<std::mutex> lock(m_frameMutex);
        ++m_stopCount;
    }
    m_frameCond.notify_all();
}

void DeviceBase::stopWorkers()
{
    requestStop();
    if (!waitAcquisitionEnd(kJoinTimeoutMs)) {
        spdlog::error("func:{}, the acquisition thread did not end within {}ms", __func__, kJoinTimeoutMs);
        m_acqFuture.wait(); // it still uses this object: freeing under it would be worse than waiting
        waitAcquisitionEnd(0);
    }
    if (!waitOutputEnd(kJoinTimeoutMs)) {
        spdlog::error("func:{}, the output thread did not end within {}ms", __func__, kJoinTimeoutMs);
        waitOutputEnd(std::numeric_limits<uint32_t>::max()); // an image callback is still running
    }
    m_offlineGate.waitIdle();
}

uint32_t DeviceBase::prepareGrabbing(uint32_t width, uint32_t height, uint32_t pixelFormat, int32_t payloadSize)
{
    if (!waitAcquisitionEnd(kJoinTimeoutMs) || !waitOutputEnd(kJoinTimeoutMs)) {
        spdlog::error("func:{}, the previous acquisition has not ended", __func__);
        return ZV_E_CALLORDER;
    }
    clearInnerFrameQueue();
    m_imageWidth = width;
    m_imageHeight = height;
    m_imagePixelFormat = pixelFormat;
    if (!setImgBufferSize(payloadSize)) {
        return ZV_E_RESOURCE;
    }
    return ZV_OK;
}
