/*
 * Separates the grabbing subcommands' own options from the argument list, checks each value as it
 * is read, and passes everything else to the common parseOptions. The positional count and the
 * rules tying options together are checked after the loop, so options may come in any order.
 */
#include "GrabOptions.h"

#include "StateFolder.h"

#include <fmt/format.h>

#include <cstdio>
#include <vector>

namespace zvcam {

namespace {

struct ImageFormat {
    const char* name;
    uint32_t type;
};

// jpg and jpeg, like tif and tiff, select the same type.
const ImageFormat kImageFormats[] = {
    {"bmp", ZV_IMAGE_BMP},   {"jpeg", ZV_IMAGE_JPEG}, {"jpg", ZV_IMAGE_JPEG}, {"png", ZV_IMAGE_PNG},
    {"tiff", ZV_IMAGE_TIFF}, {"tif", ZV_IMAGE_TIFF},  {"raw", ZV_IMAGE_RAW},
};

constexpr uint64_t kMaxFrames = 1000000000;

bool parseUnsigned(const std::string& text, uint64_t max, uint64_t& value)
{
    // Ten digits at most keeps stoull far from 64-bit overflow; empty text, signs and spaces fail,
    // so "-1" and "+5" are refused.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoull(text);
    // The digit test alone lets "1000000001" through; this bound then rejects it for -n.
    return value <= max;
}

void setFormat(GrabOptions& options, const std::string& name)
{
    for (const ImageFormat& f : kImageFormats) {
        if (name == f.name) {
            options.imageType = f.type;
            // One extension per type, whichever spelling was asked for.
            options.formatName = f.type == ZV_IMAGE_JPEG ? "jpeg" : f.type == ZV_IMAGE_TIFF ? "tiff" : f.name;
            return;
        }
    }
    throw CommandError(kExitUsage, "unknown format '" + name + "' (bmp, jpeg, png, tiff, raw)");
}

} // namespace

ResendOption parseResend(const std::string& text)
{
    ResendOption resend;
    resend.given = true;
    // "off" returns given but not enabled, which switches resend off instead of leaving the
    // current setting.
    if (text == "off")
        return resend;
    const size_t comma = text.find(',');
    uint64_t percent = 0, timeout = 0;
    // "100,200" gives 100 percent and 200 ms; "50" (no comma), "0,200", "101,200" and "50,70000"
    // are all refused.
    if (comma == std::string::npos || !parseUnsigned(text.substr(0, comma), 100, percent) || percent == 0 ||
        !parseUnsigned(text.substr(comma + 1), 65535, timeout) || timeout == 0)
        throw CommandError(kExitUsage,
                           "--resend takes PERCENT,TIMEOUT_MS (1 to 100 percent, for example 100,200) or off");
    resend.enable = true;
    resend.percent = static_cast<uint8_t>(percent);
    resend.timeoutMs = static_cast<uint16_t>(timeout);
    return resend;
}

GrabOptions parseGrabOptions(int argc, char** argv, const GrabSyntax& syntax)
{
    GrabOptions options;
    std::vector<char*> common;
    bool formatGiven = false;
    bool depthGiven = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // --save, --format and --depth are taken only when the syntax allows saving; otherwise
        // they pass to the common options unchanged.
        const bool ours = arg == "-n" || arg == "--resend" || (syntax.save && (arg == "--save" || arg == "--format" || arg == "--depth"));
        if (!ours) {
            common.push_back(argv[i]);
            continue;
        }
        // An option in the place of the value means the value was left out.
        if (i + 1 >= argc || std::string(argv[i + 1]).rfind("--", 0) == 0)
            throw CommandError(kExitUsage, arg + " needs a value");
        // Pre-increment consumes the value, so the loop does not read it as an option.
        const std::string value = argv[++i];
        if (arg == "-n") {
            if (!parseUnsigned(value, kMaxFrames, options.frames) || options.frames == 0)
                throw CommandError(kExitUsage, fmt::format("-n takes a number of frames from 1 to {}", kMaxFrames));
        } else if (arg == "--resend") {
            options.resend = parseResend(value);
        } else if (arg == "--save") {
            if (value.empty())
                throw CommandError(kExitUsage, "--save needs a directory");
            options.saveDir = userPath(value);
        } else if (arg == "--depth") {
            if (value != "8" && value != "16")
                throw CommandError(kExitUsage, "--depth takes 8 or 16");
            options.depth = static_cast<uint8_t>(std::stoi(value));
            depthGiven = true;
        } else {
            setFormat(options, value);
            formatGiven = true;
        }
    }
    // The common options (--device, --timeout, --json, --help); positional arguments are counted below so that a
    // missing one gets its own line.
    options.camera = parseOptions(static_cast<int>(common.size()), common.data(), 0, SIZE_MAX, syntax.usage);
    const size_t given = options.camera.args.size();
    if (given < syntax.positional)
        throw CommandError(kExitUsage, std::string("missing ") + syntax.positionalName);
    // The first surplus argument is named: with one expected and "a b" given, the line says
    // unexpected argument 'b'.
    if (given > syntax.positional)
        throw CommandError(kExitUsage, "unexpected argument '" + options.camera.args[syntax.positional] + "'");
    if (formatGiven && options.saveDir.empty())
        throw CommandError(kExitUsage, "--format needs --save DIR");
    if (depthGiven && options.saveDir.empty())
        throw CommandError(kExitUsage, "--depth needs --save DIR");
    // With the default png, "--save DIR --depth 16" passes; "--format jpeg --depth 16" is refused
    // whichever comes first.
    if (options.depth == 16 && options.imageType != ZV_IMAGE_PNG && options.imageType != ZV_IMAGE_TIFF)
        throw CommandError(kExitUsage, "--depth 16 needs --format png or tiff");
    return options;
}

std::string frameFileName(uint64_t number, const std::string& extension)
{
    // Five digits is a minimum width: frame 123456 gives "frame_123456.png".
    return fmt::format("frame_{:05d}.{}", number, extension);
}

} // namespace zvcam
