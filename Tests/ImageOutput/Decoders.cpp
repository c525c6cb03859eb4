/*
 * Runs outside decoders as shell child processes and turns their standard output into bytes or
 * fields. Every call goes through run, which collects the whole output and treats any exit other
 * than a normal exit with status 0 as failure. The Pillow readers parse a header line followed by
 * a hex dump. probeVideo parses ffprobe's key=value lines, and decodeAs splits ffmpeg's raw output
 * into equal frames. openCvConvert hands its input to Python through a temporary file. The two
 * Python availability checks are cached in function statics, so each starts an interpreter at most
 * once.
 */
#include "Decoders.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace Decoders {

namespace {

// Debian's interpreter, which has Pillow; a python3 first in PATH may be another installation.
constexpr const char* kPython = "/usr/bin/python3";

// Each pair of hex digits becomes one byte, so "0aff" gives {0x0a, 0xff}. A trailing odd digit is
// dropped, and a pair that is not hex makes stoul throw.
std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

} // namespace

// Output is read in 64 KiB chunks until end of file. pclose then waits for the child, so the
// status describes the finished command. Any output from a failed command is discarded.
std::optional<std::string> run(const std::string& command)
{
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string out;
    std::array<char, 65536> chunk;
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        out.append(chunk.data(), n);
    }
    const int status = pclose(pipe);
    // A child ended by a signal fails WIFEXITED, and any non-zero exit code also gives nullopt.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return out;
}

// Asked once per test program: each answer starts an interpreter.
bool havePillow()
{
    // Checking that the interpreter is executable first avoids starting a shell when it is
    // missing. The static is initialised once, even when called from several threads.
    static const bool have = access(kPython, X_OK) == 0 &&
                             run(std::string(kPython) + " -c 'import PIL.Image' 2>/dev/null").has_value();
    return have;
}

bool haveFfmpeg()
{
    // This is not cached, because it only makes two access checks and starts no process.
    return access("/usr/bin/ffprobe", X_OK) == 0 && access("/usr/bin/ffmpeg", X_OK) == 0;
}

namespace {

// Runs a Pillow script that prints "format mode width height" and then the pixels in hex.
std::optional<Picture> runPictureScript(const std::string& script, const std::string& path)
{
    // The script sits inside single quotes in the shell command, which is why the scripts use only
    // escaped double quotes. The path arrives in the script as sys.argv[1].
    const auto out = run(std::string(kPython) + " -c '" + script + "' '" + path + "' 2>/dev/null");
    if (!out) {
        return std::nullopt;
    }
    std::istringstream in(*out);
    Picture p;
    std::string hex;
    // The first four whitespace-separated tokens must parse. The hex dump that follows may be
    // missing, which leaves pixels empty rather than failing.
    if (!(in >> p.format >> p.mode >> p.width >> p.height)) {
        return std::nullopt;
    }
    in >> hex;
    p.pixels = fromHex(hex);
    return p;
}

} // namespace

std::optional<Picture> readPicture(const std::string& path)
{
    // format and mode are printed before the conversion, so they describe the file, while the
    // pixels are always converted to 8-bit grey.
    const std::string script =
        "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
        "print(im.format, im.mode, im.size[0], im.size[1]); print(im.convert(\"L\").tobytes().hex())";
    return runPictureScript(script, path);
}

std::optional<Picture> readPictureSamples(const std::string& path)
{
    // Modes beginning with "I" are written as little-endian 16-bit samples and all other modes as
    // bytes. An RGB array is height × width × 3, so its bytes come out interleaved.
    const std::string script =
        "import sys, numpy as np; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
        "a = np.asarray(im); a = a.astype(\"<u2\") if im.mode.startswith(\"I\") else a.astype(np.uint8); "
        "print(im.format, im.mode, im.size[0], im.size[1]); print(a.tobytes().hex())";
    return runPictureScript(script, path);
}

bool haveOpenCv()
{
    static const bool have =
        access(kPython, X_OK) == 0 && run(std::string(kPython) + " -c 'import cv2' 2>/dev/null").has_value();
    return have;
}

std::optional<std::vector<uint8_t>> openCvConvert(const std::vector<uint8_t>& src, uint32_t width, uint32_t height,
                                                  unsigned channels, const std::string& code)
{
    // mkstemp replaces the XXXXXX in place, so the name must be a writable array, not a string
    // literal.
    char name[] = "/tmp/zv_cvt_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        return std::nullopt;
    }
    // One write call must store the whole input; a short write skips the conversion. The
    // descriptor is closed before Python opens the file.
    const bool written = ::write(fd, src.data(), src.size()) == static_cast<ssize_t>(src.size());
    close(fd);
    std::optional<std::string> out;
    if (written) {
        // This is the numpy reshape shape, rows first: a 38 × 14 three-channel image gives
        // "14,38,3". A size that does not match makes Python fail, so run returns nullopt.
        const std::string shape = channels == 1 ? std::to_string(height) + "," + std::to_string(width)
                                                : std::to_string(height) + "," + std::to_string(width) + "," +
                                                      std::to_string(channels);
        const std::string script = "import sys, numpy as np, cv2; a = np.fromfile(sys.argv[1], np.uint8).reshape(" +
                                   shape + "); sys.stdout.buffer.write(cv2.cvtColor(a, cv2." + code + ").tobytes())";
        out = run(std::string(kPython) + " -c '" + script + "' '" + name + "' 2>/dev/null");
    }
    // The temporary file is removed whether or not the write or the conversion succeeded.
    unlink(name);
    if (!out) {
        return std::nullopt;
    }
    // The script writes through sys.stdout.buffer, so the output is the raw converted bytes with
    // no text encoding.
    return std::vector<uint8_t>(out->begin(), out->end());
}

std::optional<Video> probeVideo(const std::string& path)
{
    // -count_frames makes ffprobe decode the stream to fill nb_read_frames. The default writer
    // without wrappers prints one key=value line per field.
    const auto out = run("/usr/bin/ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                         "stream=codec_name,width,height,nb_read_frames,pix_fmt -of default=noprint_wrappers=1 '" +
                         path + "' 2>/dev/null");
    if (!out) {
        return std::nullopt;
    }
    Video v;
    std::istringstream in(*out);
    std::string line;
    // Lines without '=' and unknown keys are ignored, and missing keys keep their zero or empty
    // defaults. A non-numeric width or height makes stoul throw.
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "codec_name") {
            v.codec = value;
        } else if (key == "width") {
            v.width = static_cast<uint32_t>(std::stoul(value));
        } else if (key == "height") {
            v.height = static_cast<uint32_t>(std::stoul(value));
        } else if (key == "pix_fmt") {
            v.pixelFormat = value;
        } else if (key == "nb_read_frames") {
            // "N/A" for a file without frames
            v.frames = value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])) ? 0 : std::stoull(value);
        }
    }
    return v;
}

namespace {

std::optional<std::vector<std::vector<uint8_t>>> decodeAs(const std::string& path, size_t frameBytes,
                                                          const char* pixFmt)
{
    const auto out =
        run("/usr/bin/ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt " + pixFmt + " - 2>/dev/null");
    // frameBytes is tested before the modulo so that it never divides by zero. Empty output passes
    // the check and gives an empty list rather than nullopt.
    if (!out || frameBytes == 0 || out->size() % frameBytes != 0) {
        return std::nullopt;
    }
    std::vector<std::vector<uint8_t>> frames;
    // For a 96 × 64 grey video, each frame is 6144 bytes, so 20 frames come from 122880 bytes of
    // output.
    for (size_t off = 0; off < out->size(); off += frameBytes) {
        frames.emplace_back(out->begin() + static_cast<std::ptrdiff_t>(off),
                            out->begin() + static_cast<std::ptrdiff_t>(off + frameBytes));
    }
    return frames;
}

} // namespace

std::optional<std::vector<std::vector<uint8_t>>> decodeFrames(const std::string& path, uint32_t width,
                                                              uint32_t height)
{
    return decodeAs(path, static_cast<size_t>(width) * height, "gray");
}

std::optional<std::vector<std::vector<uint8_t>>> decodeFramesRgb(const std::string& path, uint32_t width,
                                                                 uint32_t height)
{
    // The rgb24 format gives 3 bytes a pixel, so a frame is three times the size of a grey one.
    return decodeAs(path, 3 * static_cast<size_t>(width) * height, "rgb24");
}

} // namespace Decoders
