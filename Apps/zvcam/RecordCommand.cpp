/*
 * Implements the record subcommand, which grabs N frames and hands each one to the library's
 * recorder. The file extension picks AVI or raw output. The file's folder is created and any older
 * file of that name is removed before the camera is opened. A Recording is started from the first
 * grabbed frame's geometry, and a busy recorder gets the same frame again until it takes it. After
 * the stop, the written files are read back to count the frames and bytes they hold. That count,
 * the grab statistics and an interruption decide the summary and the exit status.
 */
#include "RecordCommand.h"

#include "Acquisition.h"
#include "AviFile.h"
#include "CameraSession.h"
#include "GrabOptions.h"
#include "GrabStats.h"
#include "StateFolder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

using namespace zvcam;
namespace fs = std::filesystem;

namespace {

const char* kUsage =
    "usage: zvcam record FILE.avi|FILE.raw -n N [--resend PERCENT,TIMEOUT_MS|off]\n"
    "  FILE.avi        Motion-JPEG AVI (8-bit grey); a file of nearly 2 GB continues in FILE_2.avi, ...\n"
    "  FILE.raw        the frames' bytes behind the raw stream header\n"
    "  -n N            frames to record\n"
    "  --resend P,T    packet resend on: at most P percent of a frame's packets again, stream time-out T ms;\n"
    "                  off: packet resend off\n"
    "options: --device SERIAL|IP|INDEX  --json  --timeout MS (discovery, default 500)\n"
    "Progress goes to standard error, the summary to standard output. Ctrl-C ends the run early (exit status 130).\n";

using Clock = std::chrono::steady_clock;

// The recorder answers "no free buffer" (and logs it) while its encoders are behind; a frame is offered again
// this often, for at most this long, so that every grabbed frame is recorded.
constexpr auto kRetryPause = std::chrono::milliseconds(10);
constexpr auto kRecorderStall = std::chrono::seconds(5);
// Without a frame rate from the camera the file still needs one.
constexpr float kFallbackFrameRate = 25.0f;
// Raw stream header plus the frame length field that precedes the first frame.
constexpr uint64_t kRawStreamHeaderBytes = 18 + 4;

// The output file and its kind; the defaults describe AVI, and parseTarget switches them to raw
// for a .raw path.
struct Target {
    std::string path;
    uint32_t format = ZV_RECORD_FMT_AVI;
    const char* name = "AVI";
};

Target parseTarget(const std::string& path)
{
    // The extension is compared in lower case, so "clip.AVI" and "clip.Raw" are accepted as well.
    std::string extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    Target target{path};
    if (extension == ".raw") {
        target.format = ZV_RECORD_FMT_RAW;
        target.name = "raw";
    } else if (extension != ".avi") {
        // Any other extension, or none at all as in "clip", is a usage error before any camera is
        // touched.
        throw CommandError(kExitUsage, "'" + path + "' must end in .avi or .raw");
    }
    // The recorder keeps at most 255 characters of the path.
    if (path.size() > 255)
        throw CommandError(kExitUsage, "file path is too long (255 characters at most)");
    return target;
}

// Makes room for the file: its folder exists and an older file of that name is gone (the AVI writer overwrites
// in place, so an older, longer file would leave stale chunks behind the new ones until the end).
void prepareFile(const Target& target)
{
    // One error_code serves both steps: a failed create_directories skips the removal. A file that
    // does not exist yet makes remove return false without setting the error, so a first run
    // passes.
    std::error_code error;
    const fs::path parent = fs::path(target.path).parent_path();
    if (!parent.empty())
        fs::create_directories(parent, error);
    if (!error)
        fs::remove(target.path, error);
    if (error)
        throw CommandError(kExitFailed, "cannot prepare " + target.path + ": " + error.message());
}

// The files of an AVI recording: FILE.avi, then FILE_2.avi, FILE_3.avi, ... as long as they were written by this
// recording (not older than its start).
std::vector<std::string> aviFiles(const std::string& path, fs::file_time_type started)
{
    std::vector<std::string> files{path};
    // Cuts the four characters of the extension, so "out/clip.avi" gives the continuation names
    // "out/clip_2.avi", "out/clip_3.avi" and so on. parseTarget guarantees those last four
    // characters are an extension of that length.
    const std::string stem = path.substr(0, path.size() - 4);
    for (unsigned n = 2;; ++n) {
        const std::string next = fmt::format("{}_{}.avi", stem, n);
        std::error_code error;
        const auto written = fs::last_write_time(next, error);
        // The search stops at the first name that is missing or older than the start. A leftover
        // "clip_3.avi" from an earlier, longer run is therefore not counted unless "clip_2.avi"
        // was rewritten, and even then only if it is no older than this start.
        if (error || written < started)
            return files;
        files.push_back(next);
    }
}

class Recording {
public:
    // The start time is taken before ZV_StartRecord, so every file this recording creates is at
    // least as new as m_started.
    Recording(void* handle, const Target& target, const ZV_FRAME_OUT_INFO& first, float frameRate)
        : m_handle(handle), m_target(target), m_started(fs::file_time_type::clock::now())
    {
        // ZV_RECORD_PARAM holds width and height as 16-bit fields, so anything above 65535 would
        // be truncated by the casts below.
        if (first.nWidth > 0xFFFF || first.nHeight > 0xFFFF)
            throw CommandError(kExitFailed,
                               fmt::format("frames of {}x{} are too large to record", first.nWidth, first.nHeight));
        ZV_RECORD_PARAM param{};
        param.enPixelType = first.enPixelType;
        param.nWidth = static_cast<uint16_t>(first.nWidth);
        param.nHeight = static_cast<uint16_t>(first.nHeight);
        param.nBpp = static_cast<uint16_t>(first.nBitsPerPixel != 0 ? first.nBitsPerPixel : 8);
        param.fFrameRate = frameRate;
        param.enRecordFmtType = target.format;
        // Points into the member copy m_target rather than the caller's target, so the text lives
        // as long as this Recording.
        param.strFilePath = m_target.path.c_str();
        param.bRawHeaderEnabled = true;
        check(ZV_StartRecord(handle, &param), "start recording " + target.path);
        m_running = true;
    }
    ~Recording()
    {
        if (m_running)
            ZV_StopRecord(m_handle);
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Hands one frame to the recorder, again while its encoders are busy. False when interrupted first.
    bool write(const ZV_FRAME_OUT_INFO& frame)
    {
        // Keeps offering the same frame while the recorder answers ZV_E_NO_FREE_BUFFER, pausing
        // kRetryPause between tries. It gives up with an error once kRecorderStall has passed
        // without success. An interruption seen between tries returns false, so the frame is not
        // counted.
        ZV_RECORD_FRAME_INFO record{frame.pBufAddr, frame.nFrameLen};
        const auto deadline = Clock::now() + kRecorderStall;
        for (;;) {
            const uint32_t status = ZV_RecordFrame(m_handle, &record);
            if (status == ZV_OK) {
                ++m_accepted;
                m_frameLen = frame.nFrameLen;
                return true;
            }
            // Any status other than OK and "no free buffer" goes to check, which reports it as an
            // error.
            if (status != ZV_E_NO_FREE_BUFFER)
                check(status, "record frame");
            if (InterruptGuard::requested())
                return false;
            if (Clock::now() > deadline)
                throw CommandError(kExitFailed, "the recorder took no frame for 5 s");
            std::this_thread::sleep_for(kRetryPause);
        }
    }

    // The stop writes every accepted frame before it returns.
    void finish()
    {
        // Cleared before the stop call, so the destructor never calls ZV_StopRecord a second time
        // even when this stop reports a failure.
        m_running = false;
        check(ZV_StopRecord(m_handle), "stop recording");
    }

    uint64_t accepted() const { return m_accepted; }
    std::vector<std::string> files() const
    {
        return m_target.format == ZV_RECORD_FMT_AVI ? aviFiles(m_target.path, m_started)
                                                    : std::vector<std::string>{m_target.path};
    }

    // The frames the closed files hold, read back from them.
    uint64_t framesInFiles() const
    {
        if (m_target.format == ZV_RECORD_FMT_AVI)
            return aviFrames(&AviContents::totalFrames);
        std::error_code error;
        const uint64_t size = fs::file_size(m_target.path, error);
        if (error || m_frameLen == 0 || size < kRawStreamHeaderBytes)
            return 0;
        // Assumes all frames have the length of the last accepted one. For example, 1280x1024
        // Mono8 frames of 1310720 bytes and a file of 22 + 30 × 1310720 = 39321622 bytes give 30
        // frames.
        return (size - kRawStreamHeaderBytes) / m_frameLen;
    }

    uint64_t bytes() const
    {
        uint64_t total = 0;
        for (const std::string& file : files()) {
            std::error_code error;
            const uint64_t size = fs::file_size(file, error);
            // A file that cannot be sized counts as zero bytes instead of failing the summary.
            total += error ? 0 : size;
        }
        return total;
    }

private:
    // Sums one AviContents field, given as a member pointer, over every file of the recording as
    // readAvi reports it.
    template <typename Field> uint64_t aviFrames(Field field) const
    {
        uint64_t frames = 0;
        for (const std::string& file : files())
            frames += readAvi(file).*field;
        return frames;
    }

    void* m_handle;
    Target m_target;
    fs::file_time_type m_started;
    bool m_running = false;
    uint64_t m_accepted = 0;
    uint32_t m_frameLen = 0;
};

// What a finished recording left on disk.
struct RecordResult {
    uint64_t recorded = 0; // frames the recorder took
    uint64_t written = 0;  // frames the files hold
    uint64_t bytes = 0;
    std::vector<std::string> files;
};

// finish must come first: frames and bytes are only read back once the stop has closed the files.
RecordResult finishRecording(Recording& recording)
{
    recording.finish();
    return {recording.accepted(), recording.framesInFiles(), recording.bytes(), recording.files()};
}

void printSummary(const GrabOptions& options, const ZV_DEVICE_INFO& info, const Target& target, const GrabStats& stats,
                  const RecordResult& result, float frameRate, bool interrupted)
{
    // The JSON summary extends GrabStats' document with the recording's file, format, rate and
    // read-back counts.
    if (options.camera.json) {
        nlohmann::json doc = stats.summaryJson();
        doc["serial"] = info.chSerialNumber;
        doc["file"] = target.path;
        doc["files"] = result.files;
        doc["format"] = target.name;
        doc["frameRate"] = frameRate;
        doc["framesRecorded"] = result.recorded;
        doc["framesWritten"] = result.written;
        doc["bytes"] = result.bytes;
        doc["interrupted"] = interrupted;
        std::printf("%s\n", doc.dump(2).c_str());
        return;
    }
    std::printf("%s: %s%s\n", info.chSerialNumber, stats.summaryText().c_str(), interrupted ? " (interrupted)" : "");
    std::printf("recorded %llu frames to %s (%s, %s, %.3g fps): %llu frames written, %llu bytes\n",
                static_cast<unsigned long long>(result.recorded), target.path.c_str(), target.name,
                geometryText(stats.lastFrame()).c_str(), frameRate, static_cast<unsigned long long>(result.written),
                static_cast<unsigned long long>(result.bytes));
    // Starts at 1 because files[0] is the path the user named and is already printed above.
    for (size_t i = 1; i < result.files.size(); ++i)
        std::printf("continued in %s\n", result.files[i].c_str());
}

} // namespace

int runRecordCommand(int argc, char** argv)
{
    return runCommand("record", [&] {
        const GrabOptions options =
            parseGrabOptions(argc, argv, GrabSyntax{false, 1, "the file to record to (FILE.avi or FILE.raw)", kUsage});
        const Target target = parseTarget(userPath(options.camera.args[0]));
        // A value of 0 is taken to mean -n was not given, so zero frames cannot be requested.
        if (options.frames == 0)
            throw CommandError(kExitUsage, "missing -n N (the number of frames to record)");

        const ZV_DEVICE_INFO info = selectCamera(options.camera);
        prepareFile(target);
        GrabStats stats(options.frames);
        // Stays empty when the loop ends before a first frame arrives, because only that first
        // frame creates the Recording.
        std::optional<RecordResult> result;
        float frameRate = kFallbackFrameRate;
        {
            // This block closes the camera before the summary is printed. Objects declared later
            // in it, including the recording, are destroyed first, so a recording left running by
            // an exception is stopped while the camera handle is still open.
            CameraHandle camera(info, ZV_ACCESS_CONTROL);
            if (const double rate = cameraFrameRate(camera.get()); rate > 0.0)
                frameRate = static_cast<float>(rate);
            InterruptGuard interrupt;
            Grabbing grabbing(camera.get(), options.resend);
            std::optional<Recording> recording;
            while (stats.frames() < options.frames) {
                LentFrame frame(camera.get());
                if (!grabbing.next(frame))
                    break;
                // Started lazily, because the recorder needs the pixel format and size of a real
                // frame.
                if (!recording)
                    recording.emplace(camera.get(), target, frame.info(), frameRate);
                if (!recording->write(frame.info()))
                    break;
                // Counted only after the recorder accepted the frame, so stats.frames() equals the
                // number of frames handed over.
                stats.add(frame.info());
                stats.progress("record");
            }
            if (recording)
                result = finishRecording(*recording);
        }
        // Any early end of the loop counts here, whether from the interrupt or from grabbing.next
        // returning false.
        const bool interrupted = stats.frames() < options.frames;
        if (!result)
            throw CommandError(interrupted ? kExitInterrupted : kExitFailed, "no frame recorded");
        printSummary(options, info, target, stats, *result, frameRate, interrupted);
        // Checked after the summary is printed, so the user still sees both counts when the files
        // hold fewer frames than were handed over.
        if (result->written != result->recorded)
            throw CommandError(kExitFailed, fmt::format("{} of {} recorded frames reached {}", result->written,
                                                        result->recorded, target.path));
        return interrupted ? kExitInterrupted : kExitOk;
    });
}
