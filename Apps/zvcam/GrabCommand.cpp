/*
 * Runs the grab subcommand: it parses its options, prepares the output directory, connects to the
 * selected camera with control access, takes frames one by one until the requested count is
 * reached or grabbing stops, and prints a summary. FrameSaver writes each frame through the
 * library and counts the files written, GrabStats gathers counts and timings and prints progress,
 * and printSummary reports both once the camera is released. Any failure surfaces as a
 * CommandError, which runCommand turns into one line on standard error and its exit status.
 */
#include "GrabCommand.h"

#include "Acquisition.h"
#include "CameraSession.h"
#include "GrabOptions.h"
#include "GrabStats.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

using namespace zvcam;

namespace {

const char* kUsage =
    "usage: zvcam grab [-n N] [--save DIR [--format bmp|jpeg|png|tiff|raw] [--depth 8|16]]\n"
    "                  [--resend PERCENT,TIMEOUT_MS|off]\n"
    "  -n N            frames to take [10]\n"
    "  --save DIR      save every frame as DIR/frame_00001.png, ... (DIR is created when missing)\n"
    "  --format F      file type of the saved frames [png]; raw files start with the 18-byte raw header;\n"
    "                  colour frames (Bayer, RGB, YUV) are saved in colour\n"
    "  --depth D       16: frames deeper than 8 bits as 16-bit grey PNG or TIFF, values unchanged [8]\n"
    "  --resend P,T    packet resend on: at most P percent of a frame's packets again, stream time-out T ms;\n"
    "                  off: packet resend off (default: on where the camera can resend; the summary says)\n"
    "options: --device SERIAL|IP|INDEX  --json  --timeout MS (discovery, default 500)\n"
    "Progress goes to standard error, the summary to standard output. Ctrl-C ends the run early (exit status 130).\n";

// Used when -n is not given, which GrabOptions marks with frames 0.
constexpr uint64_t kDefaultFrames = 10;
constexpr uint32_t kJpegQuality = 90;

// Writes frames as DIR/frame_NNNNN.EXT through ZV_SaveImageToFile.
class FrameSaver {
public:
    FrameSaver(const std::string& dir, uint32_t imageType, const std::string& extension, uint8_t depth)
        : m_dir(dir), m_type(imageType), m_extension(extension), m_depth(depth)
    {
        // With an error_code, create_directories reports failure in error instead of throwing and
        // leaves an existing directory alone; is_directory then catches a path that already exists
        // as a regular file.
        std::error_code error;
        std::filesystem::create_directories(m_dir, error);
        if (error || !std::filesystem::is_directory(m_dir))
            throw CommandError(kExitFailed, "cannot create directory " + dir + ": " +
                                                (error ? error.message() : std::string("not a directory")));
        // The library takes paths of at most 255 characters; the longest name this run writes must fit.
        if (path(99999).size() >= sizeof(ZV_SAVE_IMG_TO_FILE_PARAM::pImagePath))
            throw CommandError(kExitUsage, "--save directory path is too long");
    }

    void save(void* handle, const ZV_FRAME_OUT_INFO& frame, uint64_t number)
    {
        // The casts below narrow width and height to 16 bits, so a larger frame would be cut off
        // rather than saved.
        if (frame.nWidth > 0xFFFF || frame.nHeight > 0xFFFF)
            throw CommandError(kExitFailed,
                               fmt::format("frame of {}x{} is too large to save", frame.nWidth, frame.nHeight));
        ZV_SAVE_IMG_TO_FILE_PARAM param{};
        param.nPixelFormat = frame.enPixelType;
        param.pData = frame.pBufAddr;
        param.nDataLen = frame.nFrameLen;
        param.nWidth = static_cast<uint16_t>(frame.nWidth);
        param.nHeight = static_cast<uint16_t>(frame.nHeight);
        param.enImageType = static_cast<_ZV_SAVE_IAMGE_TYPE_>(m_type);
        param.nQuality = kJpegQuality;
        param.bRawHeaderEnabled = true;
        param.nOutputBitDepth = m_depth;
        // A USB3 camera's 12-bit stream comes as Mono16: the 8-bit picture is taken from its real top bits.
        param.nSrcBitDepth = static_cast<uint8_t>(frame.nBitsPerPixel < 16 ? frame.nBitsPerPixel : 0);
        const std::string file = path(number);
        // snprintf never writes past the buffer and always terminates the copied path.
        std::snprintf(param.pImagePath, sizeof param.pImagePath, "%s", file.c_str());
        // check throws before the count goes up, so saved() counts only files written, and a
        // failed save ends the run.
        check(ZV_SaveImageToFile(handle, &param), "save " + file);
        ++m_saved;
    }

    uint64_t saved() const { return m_saved; }
    const std::string& dir() const { return m_dir; }
    const std::string& extension() const { return m_extension; }

private:
    // Directory "out" and frame 7 in png give "out/frame_00007.png", joined with the platform's
    // separator.
    std::string path(uint64_t number) const
    {
        return (std::filesystem::path(m_dir) / frameFileName(number, m_extension)).string();
    }

    std::string m_dir;
    uint32_t m_type;
    std::string m_extension;
    uint8_t m_depth = 8;
    uint64_t m_saved = 0;
};

std::string resendText(const ResendState& resend)
{
    // An unknown resend state adds nothing to the summary line; every other result starts with ",
    // " so it can be appended.
    if (!resend.known)
        return "";
    if (!resend.enabled)
        return ", packet resend off";
    // For example 100 percent and 200 ms give ", packet resend on (100 %, 200 ms)".
    return ", packet resend on (" + std::to_string(resend.percent) + " %, " + std::to_string(resend.timeoutMs) + " ms)";
}

void printSummary(const GrabOptions& options, const ZV_DEVICE_INFO& info, const GrabStats& stats,
                  const FrameSaver* saver, bool interrupted, const ResendState& resend)
{
    // JSON output is one document; resend fields appear only when the state is known, save fields
    // only when --save was given.
    if (options.camera.json) {
        nlohmann::json doc = stats.summaryJson();
        if (resend.known) {
            doc["packetResend"] = resend.enabled;
            doc["resendPercent"] = resend.percent;
            doc["resendTimeoutMs"] = resend.timeoutMs;
        }
        doc["serial"] = info.chSerialNumber;
        doc["interrupted"] = interrupted;
        if (saver != nullptr) {
            doc["saved"] = saver->saved();
            doc["directory"] = saver->dir();
            doc["format"] = saver->extension();
        }
        std::printf("%s\n", doc.dump(2).c_str());
        return;
    }
    std::printf("%s: %s%s%s\n", info.chSerialNumber, stats.summaryText().c_str(), resendText(resend).c_str(),
                interrupted ? " (interrupted)" : "");
    // Saved files run from 1 to saved() without gaps, because each frame is saved under the
    // running frame count and a failed save ends the command; ten frames give frame_00001.png to
    // frame_00010.png.
    if (saver != nullptr && saver->saved() > 0)
        std::printf("saved %llu %s files to %s (%s to %s)\n", static_cast<unsigned long long>(saver->saved()),
                    saver->extension().c_str(), saver->dir().c_str(), frameFileName(1, saver->extension()).c_str(),
                    frameFileName(saver->saved(), saver->extension()).c_str());
}

} // namespace

int runGrabCommand(int argc, char** argv)
{
    return runCommand("grab", [&] {
        GrabOptions options = parseGrabOptions(argc, argv, GrabSyntax{true, 0, "", kUsage});
        // 0 can only mean -n was not given, since parseGrabOptions refuses an explicit 0.
        if (options.frames == 0)
            options.frames = kDefaultFrames;
        // The saver is built before the camera is searched for, so a directory that cannot be
        // created fails the command without touching the camera.
        std::optional<FrameSaver> saver;
        if (!options.saveDir.empty())
            saver.emplace(options.saveDir, options.imageType, options.formatName, options.depth);

        const ZV_DEVICE_INFO info = selectCamera(options.camera);
        GrabStats stats(options.frames);
        ResendState resend;
        {
            // The block destroys grabbing, the interrupt guard and the camera handle in reverse
            // order before the summary prints, so grabbing ends before the handle is disconnected
            // and deleted.
            CameraHandle camera(info, ZV_ACCESS_CONTROL);
            InterruptGuard interrupt;
            Grabbing grabbing(camera.get(), options.resend);
            resend = grabbing.resend();
            while (stats.frames() < options.frames) {
                // A fresh LentFrame each pass, destroyed at the end of the pass, so each frame's
                // lifetime ends before the next is requested.
                LentFrame frame(camera.get());
                if (!grabbing.next(frame))
                    break;
                stats.add(frame.info());
                if (saver)
                    saver->save(camera.get(), frame.info(), stats.frames());
                stats.progress("grab");
            }
        }
        // Any loop exit before the target counts as interrupted, not only Ctrl-C.
        const bool interrupted = stats.frames() < options.frames;
        printSummary(options, info, stats, saver ? &*saver : nullptr, interrupted, resend);
        return interrupted ? kExitInterrupted : kExitOk;
    });
}
