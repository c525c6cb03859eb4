#include "ImageOutput/VideoRecorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <spdlog/spdlog.h>

#include "ImageOutput/ColourKernels.h"
#include "ImageOutput/JpegEncoder.h"
#include "ImageOutput/PixelFormatConverter.h"
#include "ImageOutput/RawHeader.h"

namespace {

constexpr int kTakeTimeoutMs = 1000;
constexpr auto kTurnTimeout = std::chrono::seconds(1);
constexpr size_t kImagePoolSize = 4;

// fFrameRate x 100 for the raw header, saturating instead of overflowing on absurd rates.
uint32_t frameRateField(float fps)
{
    const double v = std::trunc(static_cast<double>(fps) * 100.0);
    if (!(v == v)) {
        return 0;
    }
    return static_cast<uint32_t>(static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0)));
}

} // namespace

VideoRecorder::~VideoRecorder()
{
    stop();
}

uint32_t VideoRecorder::start(const ZV_RECORD_PARAM* param)
{
    if (!m_stopped.load()) {
        spdlog::error("func:{}, m_stopped=", "start");
        return ZV_E_CALLORDER;
    }
    if (param == nullptr || param->enPixelType == 0 ||
        (param->enRecordFmtType != ZV_RECORD_FMT_AVI && param->enRecordFmtType != ZV_RECORD_FMT_RAW) ||
        param->fFrameRate == 0 || param->nBpp == 0 || param->nHeight == 0 || param->nWidth == 0 ||
        param->strFilePath == nullptr || param->strFilePath[0] == '\0') {
        return ZV_E_PARAMETER;
    }
    // The path copy holds 255 characters; a longer path would be cut and write to another file.
    if (strnlen(param->strFilePath, sizeof m_path) >= sizeof m_path) {
        spdlog::error("func:{}, strFilePath has {} or more characters", "start", sizeof m_path);
        return ZV_E_PARAMETER;
    }
    m_sequence = 0;
    m_param = *param;
    std::memcpy(m_path, param->strFilePath, std::strlen(param->strFilePath) + 1);
    m_param.strFilePath = nullptr;
    uint32_t status;
    if (m_param.enRecordFmtType == ZV_RECORD_FMT_AVI) {
        const ColourKernels::Kind kind = ColourKernels::describe(m_param.enPixelType).kind;
        m_colour = kind == ColourKernels::Kind::Bayer || kind == ColourKernels::Kind::Rgb ||
                   kind == ColourKernels::Kind::Yuv;
        m_param.nBpp = m_colour ? 24 : 8;
        status = startAvi();
    } else {
        status = startRaw();
    }
    if (status == ZV_OK) {
        m_stopped = false;
    }
    return status;
}

uint32_t VideoRecorder::write(const ZV_RECORD_FRAME_INFO* frame)
{
    if (frame == nullptr || frame->pData == nullptr || frame->nDataLen == 0) {
        return ZV_E_PARAMETER;
    }
    if (m_stopped.load()) {
        spdlog::error("func:{}, m_stopped={}", "write", m_stopped.load());
        return ZV_E_UNKNOWN;
    }
    return m_param.enRecordFmtType == ZV_RECORD_FMT_AVI ? writeAvi(*frame) : writeRaw(*frame);
}

uint32_t VideoRecorder::stop()
{
    if (m_stopped.load()) {
        return ZV_OK;
    }
    if (m_param.enRecordFmtType == ZV_RECORD_FMT_AVI) {
        return stopAvi();
    }
    if (m_param.enRecordFmtType == ZV_RECORD_FMT_RAW) {
        return stopRaw();
    }
    return ZV_E_UNKNOWN;
}

// ---------------------------------------------------------------- AVI

uint32_t VideoRecorder::startAvi()
{
    m_aviFileIndex = 1;
    m_writerFailed = false;
    m_framesWritten = 0;
    m_draining = false;
    m_convertersDone = false;
    if (createNewAviFile() != ZV_OK) {
        return ZV_E_UNKNOWN;
    }
    size_t converters = 3;
    if (!preparePools(converters)) {
        // The recording does not start, so its file must not stay open until the next one.
        AVI_close(m_aviFile);
        m_aviFile = nullptr;
        return ZV_E_UNKNOWN;
    }
    // Running before the workers start: they end as soon as they see the recording stopped.
    m_stopped = false;
    m_converterFutures.clear();
    for (size_t i = 0; i < converters; ++i) {
        m_converterFutures.push_back(std::async(std::launch::async, [this] { convertLoop(); }));
    }
    m_writerFuture = std::async(std::launch::async, [this] { writeImgLoop(); });
    return ZV_OK;
}

bool VideoRecorder::preparePools(size_t& converters)
{
    const uint32_t width = m_param.nWidth;
    const uint32_t height = m_param.nHeight;
    const GreyImage* newest = m_freeImages.back();
    if (newest != nullptr && newest->isValid() && newest->width() == width && newest->height() == height &&
        newest->bitsPerPixel() == m_param.nBpp) {
        converters = 3;
        return true;
    }
    // A new geometry replaces both pools: buffers sized (and grown) for the old one would only pile up.
    m_freeImages.clear();
    m_freeBuffers.clear();
    for (size_t i = 0; i < kImagePoolSize; ++i) {
        auto image = std::make_unique<GreyImage>();
        if (!image->create(width, height, m_param.nBpp / 8u)) {
            spdlog::error("func:{}, Create CxImage failed, err:{}", "startAvi", "cannot allocate the image");
            m_freeImages.clear();
            return false;
        }
        m_freeImages.put(std::move(image));
    }
    converters = width % 4 == 0 ? 3 : 6;
    const size_t capacity = static_cast<size_t>(width) * height * ((m_param.nBpp + 7u) / 8u);
    for (size_t i = 0; i < converters + 1; ++i) {
        auto buffer = std::make_unique<MemBuffer>();
        if (!buffer->open(capacity)) {
            spdlog::error("func:{}, mem->Open() failed", "startAvi");
            m_freeImages.clear();
            return false;
        }
        m_freeBuffers.put(std::move(buffer));
    }
    return true;
}

std::string VideoRecorder::aviFileName(uint32_t index) const
{
    if (index <= 1) {
        return m_path;
    }
    const size_t length = std::strlen(m_path);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%u.avi", index);
    if (length <= 4) {
        return std::string(m_path) + suffix;
    }
    return std::string(m_path, length - 4) + suffix;
}

uint32_t VideoRecorder::createNewAviFile()
{
    if (m_aviFile != nullptr) {
        if (AVI_close(m_aviFile) != 0) {
            spdlog::error("func:{}, AVI_close failed for file {}", "createNewAviFile", m_aviFileIndex - 1);
        }
        m_aviFile = nullptr;
    }
    const std::string name = aviFileName(m_aviFileIndex);
    m_aviFile = AVI_open_output_file(name.c_str());
    if (m_aviFile == nullptr) {
        spdlog::error("func:{}, AVI_open_output_file failed", "createNewAviFile");
        return ZV_E_UNKNOWN;
    }
    AVI_set_video(m_aviFile, m_param.nWidth, m_param.nHeight, m_param.fFrameRate, "MJPG");
    ++m_aviFileIndex;
    return ZV_OK;
}

uint32_t VideoRecorder::writeAvi(const ZV_RECORD_FRAME_INFO& frame)
{
    if (m_stopped.load()) {
        spdlog::error("func:{}, m_stopped={}", "writeAvi", m_stopped.load());
        return ZV_E_CALLORDER;
    }
    // A Mono8 frame is copied as it is; it must hold the whole picture.
    if (m_param.enPixelType == ZV_PIXEL_MONO8 &&
        frame.nDataLen < static_cast<uint64_t>(m_param.nWidth) * m_param.nHeight) {
        return ZV_E_PARAMETER;
    }
    auto image = m_freeImages.take(0);
    if (!image) {
        return ZV_E_NO_FREE_BUFFER;
    }
    if (!copyMono8FrameData(frame, *image)) {
        m_freeImages.put(std::move(image));
        return ZV_E_SUPPORT;
    }
    m_imagesToConvert.put(std::move(image));
    return ZV_OK;
}

bool VideoRecorder::copyMono8FrameData(const ZV_RECORD_FRAME_INFO& frame, GreyImage& image)
{
    const uint32_t width = m_param.nWidth;
    const uint32_t height = m_param.nHeight;
    if (m_colour) {
        return copyColourFrameData(frame, image);
    }
    if (m_param.enPixelType == ZV_PIXEL_MONO8) {
        // One pass: the rows go in reversed, which is the copy followed by the vertical flip.
        return image.createFromArray(frame.pData, width, height, width, true);
    }
    const PixelFormatConverter::Source source{m_param.nWidth, m_param.nHeight, m_param.enPixelType, frame.pData,
                                              frame.nDataLen};
    const uint32_t bytes = width * height;
    if (width % 4 == 0) {
        if (PixelFormatConverter::getInstance()->convert(source, ZV_PIXEL_MONO8, image.bits(), bytes) != ZV_OK) {
            return false;
        }
        image.flip();
        return true;
    }
    // The recorder's own scratch rows, not a JPEG buffer: write() must never wait for the encoders, and a busy
    // pool is no reason to call a frame unconvertible.
    if (m_scratch.size() < bytes) {
        m_scratch.resize(bytes);
    }
    return PixelFormatConverter::getInstance()->convert(source, ZV_PIXEL_MONO8, m_scratch.data(), bytes) == ZV_OK &&
           image.createFromArray(m_scratch.data(), width, height, width, true);
}

bool VideoRecorder::copyColourFrameData(const ZV_RECORD_FRAME_INFO& frame, GreyImage& image)
{
    const uint32_t width = m_param.nWidth;
    const uint32_t height = m_param.nHeight;
    const PixelFormatConverter::Source source{m_param.nWidth, m_param.nHeight, m_param.enPixelType, frame.pData,
                                              frame.nDataLen};
    const uint32_t bytes = 3 * width * height;
    if (m_scratch.size() < bytes) {
        m_scratch.resize(bytes);
    }
    return PixelFormatConverter::getInstance()->convert(source, ZV_PIXEL_BGR8, m_scratch.data(), bytes) == ZV_OK &&
           image.createFromArray(m_scratch.data(), width, height, 3 * size_t{width}, true, 3);
}

// Runs until the recording is stopping and no image waits any more: every accepted frame is encoded.
void VideoRecorder::convertLoop()
{
    for (;;) {
        int32_t number = -1;
        // The number is drawn under the queue's lock, so numbers follow the order of write() calls.
        auto image = m_imagesToConvert.take(kTakeTimeoutMs, &m_draining, [this, &number] {
            std::lock_guard<std::mutex> lock(m_orderMutex);
            number = m_sequence++;
            m_orderList.push_back(number);
        });
        if (!image) {
            if (m_draining.load()) {
                return;
            }
            continue;
        }
        auto buffer = encode(std::move(image));
        if (buffer) {
            handOverInTurn(std::move(buffer), number);
        }
        {
            std::lock_guard<std::mutex> lock(m_orderMutex);
            m_orderList.erase(std::find(m_orderList.begin(), m_orderList.end(), number));
        }
        m_orderCv.notify_all();
    }
}

// Encodes the image into a free buffer and returns the image to its pool at once, so that write() can reuse
// it while the JPEG waits for its turn. Null only when encoding failed. A free buffer always comes: there is one
// more buffer than converters, and the writer returns each after writing it.
std::unique_ptr<MemBuffer> VideoRecorder::encode(std::unique_ptr<GreyImage> image)
{
    std::unique_ptr<MemBuffer> buffer;
    while (!(buffer = m_freeBuffers.take(kTakeTimeoutMs))) {
    }
    buffer->rewind();
    if (!encodeJpeg(*image, kJpegQuality, *buffer)) {
        spdlog::warn("func:{}, JPEG encoding failed, the frame is not written", "encode");
        m_freeBuffers.put(std::move(buffer));
    }
    m_freeImages.put(std::move(image));
    return buffer;
}

// Hands the JPEG to the writer once every older frame is handed over or given up. Every older frame is in the
// hands of a converter that will finish it, so the wait ends; a long one (a loaded machine) is only logged.
void VideoRecorder::handOverInTurn(std::unique_ptr<MemBuffer> buffer, int32_t number)
{
    std::unique_lock<std::mutex> lock(m_orderMutex);
    while (!m_orderCv.wait_until(lock, std::chrono::steady_clock::now() + kTurnTimeout,
                                 [&] { return m_orderList.front() == number; })) {
        spdlog::warn("func:{}, frame {} waits for its turn", "handOverInTurn", number);
    }
    m_buffersToWrite.put(std::move(buffer));
}

// Runs until the converters have ended and every JPEG they handed over is written.
void VideoRecorder::writeImgLoop()
{
    for (;;) {
        auto buffer = m_buffersToWrite.take(kTakeTimeoutMs, &m_convertersDone);
        if (!buffer) {
            if (m_convertersDone.load()) {
                return;
            }
            continue;
        }
        // After a failed switch to the next file there is nothing to write to; frames are dropped until stop.
        if (m_aviFile != nullptr) {
            if (AVI_write_frame(m_aviFile, reinterpret_cast<const char*>(buffer->data()),
                                static_cast<long>(buffer->length()), 1) != 0) {
                spdlog::warn("func:{}, AVI_write_frame failed, err=={}", "writeImgLoop", AVI_strerror(m_aviFile));
            } else {
                ++m_framesWritten;
            }
            if (AVI_bytes_remain(m_aviFile) < m_splitMargin && createNewAviFile() != ZV_OK) {
                m_writerFailed = true;
                spdlog::error("func:{}, no AVI file to continue in, frames are dropped until stop", "writeImgLoop");
            }
        }
        m_freeBuffers.put(std::move(buffer));
    }
}

void VideoRecorder::wakeWorkers()
{
    m_imagesToConvert.wakeAll();
    m_freeBuffers.wakeAll();
    m_buffersToWrite.wakeAll();
    { std::lock_guard<std::mutex> lock(m_orderMutex); }
    m_orderCv.notify_all();
}

// Writes every accepted frame before it returns: the converters empty their queue, then the writer its own.
uint32_t VideoRecorder::stopAvi()
{
    m_stopped = true;
    m_draining = true;
    wakeWorkers();
    for (auto& f : m_converterFutures) {
        f.wait();
    }
    m_convertersDone = true;
    m_buffersToWrite.wakeAll();
    if (m_writerFuture.valid()) {
        m_writerFuture.wait();
    }
    uint32_t status = m_writerFailed.load() ? ZV_E_UNKNOWN : ZV_OK;
    if (m_aviFile != nullptr) {
        if (AVI_close(m_aviFile) != 0) {
            spdlog::error("func:{}, AVI_close failed", "stopAvi");
            status = ZV_E_UNKNOWN;
        }
        m_aviFile = nullptr;
    }
    return status;
}

// ---------------------------------------------------------------- raw

uint32_t VideoRecorder::startRaw()
{
    m_rawLengthWritten = false;
    try {
        auto stream = std::make_unique<std::ofstream>();
        stream->exceptions(std::ios_base::failbit | std::ios_base::badbit);
        stream->open(m_path, std::ios_base::binary | std::ios_base::out | std::ios_base::trunc);
        if (m_param.bRawHeaderEnabled) {
            const RawHeader::Bytes header = RawHeader::make(m_param.enPixelType, m_param.nWidth, m_param.nHeight,
                                                            frameRateField(m_param.fFrameRate));
            // The data length of the first frame follows with that frame (writeRaw).
            stream->write(reinterpret_cast<const char*>(header.data()), header.size());
        }
        m_rawStream = std::move(stream);
    } catch (const std::ios_base::failure& e) {
        spdlog::error("func:{}, std::ios_base::failure={}", "startRaw", e.what());
        return ZV_E_UNKNOWN;
    }
    return ZV_OK;
}

uint32_t VideoRecorder::writeRaw(const ZV_RECORD_FRAME_INFO& frame)
{
    try {
        if (m_param.bRawHeaderEnabled && !m_rawLengthWritten.load()) {
            uint8_t length[4];
            RawHeader::putBigEndian32(length, frame.nDataLen);
            m_rawStream->write(reinterpret_cast<const char*>(length), sizeof length);
            m_rawLengthWritten = true;
        }
        m_rawStream->write(reinterpret_cast<const char*>(frame.pData), frame.nDataLen);
        m_rawStream->flush();
    } catch (const std::ios_base::failure& e) {
        spdlog::error("func:{}, std::ios_base::failure={}", "writeRaw", e.what());
        return ZV_E_UNKNOWN;
    }
    return ZV_OK;
}

uint32_t VideoRecorder::stopRaw()
{
    m_stopped = true;
    uint32_t status = ZV_OK;
    try {
        m_rawStream->flush();
        m_rawStream->close();
    } catch (const std::ios_base::failure& e) {
        spdlog::error("func:{}, std::ios_base::failure={}", "stopRaw", e.what());
        status = ZV_E_UNKNOWN;
    }
    m_rawStream.reset();
    return status;
}
