// VideoRecorder: records the frames an application passes in, one by one, either as Motion-JPEG AVI files or
// as one raw stream. AVI: write() fills a free grey (or, for colour formats, colour) image and returns at once; converter threads encode the
// images to JPEG in parallel and hand them to one writer thread in call order; the writer appends them to the
// current AVI file and moves on to the next numbered file before the AVI size limit. Images and JPEG buffers
// are pooled and kept across recordings of the same geometry. One per device handle; start, write and stop
// are called by one thread at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zvcam/ZvCamApi.h"
#include "ImageOutput/AviWriter.h"
#include "ImageOutput/GreyImage.h"
#include "ImageOutput/MemBuffer.h"
#include "ImageOutput/TimedQueue.h"

class VideoRecorder {
public:
    // A new file is started when fewer bytes than this remain below the AVI size limit.
    static constexpr int64_t kDefaultSplitMargin = 0x6400000;
    static constexpr int kJpegQuality = 90;

    VideoRecorder() = default;
    ~VideoRecorder();
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    // ZV_OK, ZV_E_PARAMETER, ZV_E_CALLORDER (already recording) or ZV_E_UNKNOWN (file or buffer failure).
    uint32_t start(const ZV_RECORD_PARAM* param);
    // ZV_OK, ZV_E_PARAMETER, ZV_E_UNKNOWN (not recording, raw write failure), ZV_E_NO_FREE_BUFFER (frame
    // dropped, the encoders are behind) or ZV_E_SUPPORT (frame cannot be converted).
    uint32_t write(const ZV_RECORD_FRAME_INFO* frame);
    // Writes every frame accepted so far, then closes the file. ZV_OK when nothing runs or all went well;
    // ZV_E_UNKNOWN when files could not be completed.
    uint32_t stop();

    // Frames written into AVI files by the current (or last) recording.
    uint64_t framesWritten() const { return m_framesWritten.load(); }
    size_t converterCount() const { return m_converterFutures.size(); }
    size_t freeImageCount() const { return m_freeImages.size(); }
    size_t freeBufferCount() const { return m_freeBuffers.size(); }
    // Lets tests split files after a few frames; the default is kDefaultSplitMargin.
    void setSplitMargin(int64_t bytes) { m_splitMargin = bytes; }

private:
    uint32_t startAvi();
    uint32_t startRaw();
    uint32_t writeAvi(const ZV_RECORD_FRAME_INFO& frame);
    uint32_t writeRaw(const ZV_RECORD_FRAME_INFO& frame);
    uint32_t stopAvi();
    uint32_t stopRaw();

    bool preparePools(size_t& converters);
    uint32_t createNewAviFile();
    std::string aviFileName(uint32_t index) const;
    bool copyMono8FrameData(const ZV_RECORD_FRAME_INFO& frame, GreyImage& image);
    bool copyColourFrameData(const ZV_RECORD_FRAME_INFO& frame, GreyImage& image);
    void convertLoop();
    std::unique_ptr<MemBuffer> encode(std::unique_ptr<GreyImage> image);
    void handOverInTurn(std::unique_ptr<MemBuffer> buffer, int32_t number);
    void writeImgLoop();
    void wakeWorkers();

    ZV_RECORD_PARAM m_param{};
    char m_path[256]{};
    std::atomic<bool> m_stopped{true};
    // Set by stop: the converters finish the queued images and end; then the writer finishes and ends.
    std::atomic<bool> m_draining{false};
    std::atomic<bool> m_convertersDone{false};
    // Colour source (Bayer, RGB, YUV): the JPEGs are colour.
    bool m_colour = false;
    // Converted rows of a frame before they go into an image; used by write() only.
    std::vector<uint8_t> m_scratch;
    std::atomic<int32_t> m_sequence{0};
    std::unique_ptr<std::ofstream> m_rawStream;
    std::atomic<bool> m_rawLengthWritten{false};
    avi_t* m_aviFile = nullptr;
    uint32_t m_aviFileIndex = 1;
    int64_t m_splitMargin = kDefaultSplitMargin;

    TimedQueue<GreyImage> m_freeImages{"popCxImage"};
    TimedQueue<GreyImage> m_imagesToConvert{"popCxImage"};
    TimedQueue<MemBuffer> m_freeBuffers{"popCxMemFile"};
    TimedQueue<MemBuffer> m_buffersToWrite{"popCxMemFile"};

    std::mutex m_orderMutex;
    std::condition_variable m_orderCv;
    std::deque<int32_t> m_orderList;

    std::vector<std::future<void>> m_converterFutures;
    std::future<void> m_writerFuture;
    // Set by the writer when the next file of the recording could not be opened.
    std::atomic<bool> m_writerFailed{false};
    std::atomic<uint64_t> m_framesWritten{0};
};
