// DeviceBase: the transport-independent camera device.
//
// It owns what GigE and USB3 devices share: connection and acquisition flags, a pool of 3 frame buffers, the inner
// frame queue between the acquisition thread of the derived class and the application, the output thread that
// feeds the image callback, the offline notification, the description file buffer and the control protocol.
//
// Frame flow: the derived acquisition thread takes a buffer with getImgBuffer(), fills it, and hands it over with
// queueFrame(); the application takes it with getFrame() (or the output thread passes it to the image callback) and
// returns it with freeFrame(). Frames are passed by pointer, never copied.
//
// Threads: the derived class owns its acquisition thread (stored in m_acqFuture); DeviceBase owns the output thread.
// A derived destructor must stop its acquisition thread (stopWorkers()) before DeviceBase's destructor runs,
// because that thread runs code of the derived class.
#pragma once

#include "zvcam/ZvCamApi.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Tools/CallbackGate.h"

class FeatureBase;
class ProtocolBase;

// One buffer of the pool. Owned by the pool; data comes from the C heap.
struct ImgBufferDesc {
    unsigned char* data = nullptr;
    int32_t size = 0;
    bool held = false;   // lent to the application by getFrame, not yet returned
    bool filled = false; // carries a frame that is queued or lent out
};

// A queued frame: the buffer and the frame record whose pBufAddr is the buffer's data.
struct InnerFrame {
    ImgBufferDesc* buffer = nullptr;
    ZV_FRAME_OUT_INFO info{};
};

class DeviceBase {
public:
    static constexpr int kPoolSize = 3;
    static constexpr uint32_t kOutputFrameTimeoutMs = 1000;

    DeviceBase();
    DeviceBase(const DeviceBase&) = delete;
    DeviceBase& operator=(const DeviceBase&) = delete;

    // ---- virtual operations, in slot order ----

    // Frees the protocol, stops and joins the worker threads, frees the pool and the description buffer.
    virtual ~DeviceBase();
    // Opens the camera with the access mode; on success sets m_isConnected, loads the description file
    // (setXmlData or readXmlData) and clears m_isDevOffline.
    virtual uint32_t connectDevice(_ZV_ACCESS_MODE_ mode) = 0;
    // Closes the camera and clears m_isConnected.
    virtual uint32_t disconnectDevice() = 0;
    // Starts acquisition (see prepareGrabbing() for the shared steps); returns 0 when it already runs.
    virtual uint32_t startGrabbing(FeatureBase* feature) = 0;
    // Sets m_isAcquisitionStopped and waits, with a time limit, for the acquisition thread to end.
    virtual uint32_t stopGrabbing() = 0;
    // Reads length bytes at address through the given port into buffer.
    virtual uint32_t readMemory(void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_ port) = 0;
    // Writes length bytes from buffer at address through the given port.
    virtual uint32_t writeMemory(const void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_ port) = 0;
    // Raw read channel for transports that have one; *length is in/out. None here: false.
    virtual bool readMemoryCb(void* buffer, int* length);
    // Raw write channel for transports that have one. None here: false.
    virtual bool writeMemoryCb(void* buffer, int length);
    // Size of the description file buffer (file length plus trailing zeros); needs a connected device.
    virtual uint32_t getGenICamXMLSize(unsigned int* size);
    // Copies the description file buffer into buffer when size is large enough; needs a connected device.
    virtual uint32_t getGenICamXML(unsigned char* buffer, unsigned int size);

    // ---- state ----
    void setDevInfo(const ZV_DEVICE_INFO* info) { m_devInfo = info; }
    const ZV_DEVICE_INFO* getDevInfo() const { return m_devInfo; }
    bool isConnected() const { return m_isConnected.load(); }
    bool isGrabbingStarted() const { return !m_isAcquisitionStopped.load(); }
    bool isUsingImgOutputCB() const { return m_imageCb != nullptr; }
    const unsigned char* getXmlBuffer() const { return m_xmlBuffer.get(); }
    ProtocolBase* getProtocol() const { return m_protocol.get(); }

    // ---- callbacks ----
    // Only while grabbing is stopped (else ZV_E_CALLORDER); a null callback unregisters.
    uint32_t registerImageCallBack(ZV_IMAGE_CALLBACK cb, void* user);
    uint32_t registerOfflineCallBack(ZV_OFFLINE_CALLBACK cb, void* user);

    // ---- frame pool and queue ----
    // Sizes the pool to kPoolSize buffers of size bytes (size <= 0 frees it). Keeps the pool when the size is
    // unchanged; otherwise queued frames are dropped and a frame still lent out becomes invalid (freeFrame then
    // reports ZV_E_UNKNOWN). False on allocation failure, keeping the buffers allocated so far.
    bool setImgBufferSize(int32_t size);
    // A buffer for the next frame: the oldest queued frame's buffer when the queue is full (3, or 2 while a frame
    // is lent out), else a free buffer, else the oldest queued frame's buffer (two frames lent out), else null.
    // Called by the acquisition thread.
    ImgBufferDesc* getImgBuffer();
    // Appends a filled buffer when the frame matches the expected width, height and pixel format (false
    // otherwise, the buffer stays free). Sets pBufAddr; signals one waiter. Called by the acquisition thread.
    bool queueFrame(ImgBufferDesc* buffer, const ZV_FRAME_OUT_INFO& info);
    // Takes the oldest frame, waiting up to timeoutMs while the queue is empty or grabbing is stopped.
    uint32_t getFrame(ZV_FRAME_OUT_INFO* frame, uint32_t timeoutMs);
    // Counts the stops of grabbing; read it while grabbing runs and pass it to getFrameWhileGrabbing.
    uint64_t stopCount();
    // getFrame for an application that saw grabbing running when the count was stopCount: a stop since then ends
    // the wait at once with ZV_E_CALLORDER, the loss of the device with ZV_E_STATE (queued frames still come first).
    uint32_t getFrameWhileGrabbing(ZV_FRAME_OUT_INFO* frame, uint32_t timeoutMs, uint64_t stopCount);
    // Returns a frame taken by getFrame; ZV_E_UNKNOWN when pBufAddr is not a pool buffer.
    uint32_t freeFrame(const ZV_FRAME_OUT_INFO* frame);
    // Drops every queued frame.
    uint32_t clearInnerFrameQueue();
    // Starts the output thread that feeds the registered image callback until grabbing stops.
    void startOutputImgLoop();

    // ---- device loss and description file ----
    // Marks the device offline, ends the waits for frames and calls the offline callback; only the first call has
    // an effect.
    void processOffline();

    // ---- callbacks and threads ----
    // Waits, holding no lock of the library, until no application callback of this device runs on another thread:
    // the offline callback, and the image callback once grabbing is stopped. For the calls that end callbacks, after
    // they released the handle's lock.
    virtual void waitCallbacksIdle();
    // True when an application callback of this device runs on the calling thread (the caller is that callback).
    virtual bool callbackRunsOnThisThread() const;
    // Loads a host description file; the stored size includes kXmlPadding trailing zero bytes.
    uint32_t readXmlData(const std::string& path);

    static constexpr uint32_t kXmlPadding = 4096;

protected:
    // The shared first steps of startGrabbing in a derived class: waits for the previous threads, empties the
    // queue, sets the expected frame geometry and sizes the pool. ZV_E_RESOURCE when the pool cannot be
    // allocated. The caller then clears m_isAcquisitionStopped, starts its thread into m_acqFuture and, with an
    // image callback registered, calls startOutputImgLoop().
    uint32_t prepareGrabbing(uint32_t width, uint32_t height, uint32_t pixelFormat, int32_t payloadSize);
    // Waits up to timeoutMs for the acquisition thread to end; true when it ended (or none runs).
    bool waitAcquisitionEnd(uint32_t timeoutMs);
    // Waits up to timeoutMs for the output thread to end; true when it ended (or none runs, or the caller is the
    // output thread itself, which must not wait for itself).
    bool waitOutputEnd(uint32_t timeoutMs);
    // Sets m_isAcquisitionStopped and wakes the output thread, so that it ends at once instead of after its frame
    // time-out. For stopGrabbing in derived classes.
    void requestStop();
    // requestStop(), then joins both threads. For derived destructors.
    void stopWorkers();
    // Gives a pool buffer that the acquisition thread holds (taken with getImgBuffer, neither queued nor lent out)
    // other memory of the same size from the C heap, owned by the pool from now on: for transports that hand over
    // filled memory instead of copying it.
    void replaceBufferData(ImgBufferDesc* buffer, unsigned char* data);
    // Replaces the description file buffer (owned from now on).
    void setXmlData(std::unique_ptr<unsigned char[]> data, uint32_t size);
    void setProtocol(std::shared_ptr<ProtocolBase> protocol) { m_protocol = std::move(protocol); }
    uint32_t expectedWidth() const { return m_imageWidth; }
    uint32_t expectedHeight() const { return m_imageHeight; }
    uint32_t expectedPixelFormat() const { return m_imagePixelFormat; }

    std::atomic<bool> m_isDevOffline{false};
    std::atomic<bool> m_isConnected{false};
    std::atomic<bool> m_isAcquisitionStopped{true};
    std::future<void> m_acqFuture; // the derived class's acquisition thread

private:
    // The inner frame queue: a ring of at most kPoolSize frames (each queued frame owns a distinct pool buffer),
    // so queueing never allocates.
    class FrameRing {
    public:
        bool empty() const { return m_count == 0; }
        size_t size() const { return m_count; }
        bool full() const { return m_count == kPoolSize; }
        void push(const InnerFrame& f);
        InnerFrame pop();
        void clear() { m_count = 0; m_head = 0; }

    private:
        std::array<InnerFrame, kPoolSize> m_slots{};
        size_t m_head = 0;
        size_t m_count = 0;
    };

    void freePoolLocked();
    uint32_t waitFrame(ZV_FRAME_OUT_INFO* frame, uint32_t timeoutMs, bool endOnStop, const uint64_t* stopCount);
    void takeFrontLocked(ZV_FRAME_OUT_INFO* frame);
    void outputImgLoop(ZV_IMAGE_CALLBACK cb, void* user);
    static bool waitFuture(std::future<void>& f, uint32_t timeoutMs);
    static bool waitFuture(std::shared_future<void> f, uint32_t timeoutMs);

    const ZV_DEVICE_INFO* m_devInfo = nullptr;
    ZV_IMAGE_CALLBACK m_imageCb = nullptr;
    void* m_imageCbUser = nullptr;
    std::mutex m_offlineMutex; // keeps the offline callback and its user pointer consistent
    ZV_OFFLINE_CALLBACK m_devOfflineCb = nullptr;
    void* m_devOfflineUser = nullptr;

    CallbackGate m_offlineGate;
    CallbackGate m_imageGate;

    std::mutex m_frameMutex; // guards the pool, the queue and m_frameOut; m_stopCount changes under it
    std::vector<ImgBufferDesc> m_bufferPool;
    FrameRing m_frameQueue;
    bool m_frameOut = false;
    std::condition_variable m_frameCond;
    std::atomic<uint64_t> m_stopCount{0}; // read without the mutex by stopCount()

    std::mutex m_outputMutex; // m_outputFuture: stops wait for it without the handle's lock
    std::shared_future<void> m_outputFuture;
    std::atomic<std::thread::id> m_outputThreadId{};

    uint32_t m_xmlFileSize = 0;
    std::unique_ptr<unsigned char[]> m_xmlBuffer;
    std::shared_ptr<ProtocolBase> m_protocol; // shared_ptr: deletes through the creator's complete type

    uint32_t m_imageWidth = 0;
    uint32_t m_imageHeight = 0;
    uint32_t m_imagePixelFormat = 0;
};
