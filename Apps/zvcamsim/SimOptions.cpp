/*
 * Turns command-line arguments into SimOptions holding a base CameraConfig, and derives the
 * configuration of each simulated camera from it. parseOptions walks argv once; an option that
 * takes a value consumes the next argument through a small helper. The number, real, IP, MAC and
 * pixel-format parsers reject bad text with std::invalid_argument naming the option. Range checks
 * that involve defaults run after the loop. cameraConfig then copies the base and counts address,
 * MAC, serial and description file up by the camera index.
 */
#include "SimOptions.h"

#include "UdpSocket.h"

#include "DeviceInstance/GigeDevice/Wire/TestPattern.h"

#include <cstdio>
#include <stdexcept>

namespace zvsim {

namespace {

// Base 0 lets stoul accept hex with 0x and octal with a leading 0, so "0x10" gives 16. The whole
// text must be consumed and must not exceed max, so "12ab" is rejected. Every parse exception
// becomes the same invalid_argument message.
unsigned long number(const std::string& name, const std::string& value, unsigned long max)
{
    try {
        size_t used = 0;
        const unsigned long v = std::stoul(value, &used, 0);
        if (used == value.size() && v <= max)
            return v;
    } catch (...) {
    }
    throw std::invalid_argument("bad value for " + name + ": " + value);
}

double real(const std::string& name, const std::string& value)
{
    try {
        return std::stod(value);
    } catch (...) {
        throw std::invalid_argument("bad value for " + name + ": " + value);
    }
}

// parseIp comes from UdpSocket.h; any text it refuses becomes an invalid_argument naming the
// option.
uint32_t ip(const std::string& name, const std::string& value)
{
    uint32_t v = 0;
    if (!parseIp(value, v))
        throw std::invalid_argument("bad address for " + name + ": " + value);
    return v;
}

// Names are matched exactly and case-sensitively; these are the formats listed in usage().
uint32_t pixelFormatByName(const std::string& value)
{
    using namespace zv::gige::pixel_format;
    if (value == "Mono8") return Mono8;
    if (value == "Mono10") return Mono10;
    if (value == "Mono12") return Mono12;
    if (value == "Mono12Packed") return Mono12Packed;
    if (value == "Mono16") return Mono16;
    if (value == "Mono12p") return Mono12p;
    if (value == "BayerRG8") return BayerRG8;
    if (value == "BayerGR8") return BayerGR8;
    if (value == "BayerGB8") return BayerGB8;
    if (value == "BayerBG8") return BayerBG8;
    if (value == "RGB8") return RGB8;
    if (value == "YUV422_8") return YUV422_8;
    throw std::invalid_argument("unknown pixel format " + value);
}

zv::gige::MacAddress mac(const std::string& value)
{
    unsigned b[6];
    // Six colon-separated hex fields are required.
    if (std::sscanf(value.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        throw std::invalid_argument("bad MAC address " + value);
    zv::gige::MacAddress m;
    for (int i = 0; i < 6; ++i)
        m[i] = static_cast<uint8_t>(b[i]);
    return m;
}

} // namespace

const char* usage()
{
    return "zvcamsim [options]: GigE Vision camera simulator (run it inside the network test bench)\n"
           "  --cameras N            cameras in this process (addresses, MACs and serials count up) [1]\n"
           "  --ip A.B.C.D           first camera address [169.254.10.1]\n"
           "  --mask A.B.C.D         subnet mask [255.255.0.0]\n"
           "  --gateway A.B.C.D      default gateway [0.0.0.0]\n"
           "  --netdev IF            interface whose address FORCEIP may change\n"
           "  --mac XX:XX:XX:XX:XX:XX  first MAC address [02:5a:56:00:00:01]\n"
           "  --serial TEXT          first serial number [SIM0001]\n"
           "  --user-name TEXT       user-defined name\n"
           "  --version MAJOR.MINOR  GigE Vision version [2.0]\n"
           "  --gvcp-cap-set HEX / --gvcp-cap-clear HEX   switch GVCP capability bits\n"
           "  --extended-ids 0|1     64-bit block ids at start (2.x only) [1]\n"
           "  --width N --height N --pixel-format Mono8|Mono10|Mono12|Mono12Packed|Mono16|Mono12p|\n"
           "      BayerRG8|BayerGR8|BayerGB8|BayerBG8|RGB8|YUV422_8 (colour formats show eight colour bars) --fps F\n"
           "  --packet-size N        SCPS0 packet size at start [1500]\n"
           "  --heartbeat-ms N       heartbeat timeout at start [3000]\n"
           "  --discovery-delay-ms N answers to discovery wait a random time up to N ms [0]\n"
           "  --xml local|zip|file:PATH   how the description is served [zip]\n"
           "  --manifest             provide a manifest table\n"
           "  --rate-mbps R          stream line rate [1000]\n"
           "  --resend-frames N      frames kept for packet resend [4]\n"
           "  --control-port N       UDP control channel port [0 = none]\n"
           "  --control-address A.B.C.D  address of the control channel [127.0.0.1]\n"
           "  --run-seconds S        exit after S seconds [0 = run until SIGINT/SIGTERM]\n"
           "  --tick-hz N            timestamp ticks per second [1000000000]\n"
           "  --fault KEY=VALUE      start with a fault (keys as on the control channel), repeatable\n"
           "  --daemon               keep running in the background after the starting process (shell, script)\n"
           "                         ends; without it the simulator stops together with its parent, so that no\n"
           "                         camera outlives the bench that started it. Stop a daemon with SIGTERM.\n"
           "  --print-xml            print the built-in description and exit\n";
}

SimOptions parseOptions(int argc, char** argv)
{
    SimOptions o;
    CameraConfig& c = o.base;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The helper advances i, so the loop skips the consumed value. A value missing at the end
        // of argv throws with the option name. A repeated option overwrites the earlier one,
        // except --fault, which accumulates.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument("missing value for " + a);
            return argv[++i];
        };
        if (a == "--help" || a == "-h") o.help = true;
        else if (a == "--print-xml") o.printXml = true;
        else if (a == "--daemon") o.daemon = true;
        else if (a == "--cameras") o.cameras = static_cast<int>(number(a, value(), 254));
        else if (a == "--ip") c.ip = ip(a, value());
        else if (a == "--mask") c.subnetMask = ip(a, value());
        else if (a == "--gateway") c.gateway = ip(a, value());
        else if (a == "--netdev") c.netdev = value();
        else if (a == "--mac") c.mac = mac(value());
        else if (a == "--serial") c.serial = value();
        else if (a == "--user-name") c.userName = value();
        else if (a == "--version") {
            const std::string v = value();
            unsigned major = 0, minor = 0;
            // The major version must be 1 or 2; the minor can be any number.
            if (std::sscanf(v.c_str(), "%u.%u", &major, &minor) != 2 || major < 1 || major > 2)
                throw std::invalid_argument("bad version " + v);
            c.versionMajor = static_cast<uint16_t>(major);
            c.versionMinor = static_cast<uint16_t>(minor);
        }
        else if (a == "--gvcp-cap-set") c.gvcpCapabilitySet = static_cast<uint32_t>(number(a, value(), 0xFFFFFFFF));
        else if (a == "--gvcp-cap-clear") c.gvcpCapabilityClear = static_cast<uint32_t>(number(a, value(), 0xFFFFFFFF));
        else if (a == "--extended-ids") c.extendedIds = number(a, value(), 1) != 0;
        else if (a == "--width") c.width = static_cast<uint32_t>(number(a, value(), 16384));
        else if (a == "--height") c.height = static_cast<uint32_t>(number(a, value(), 16384));
        else if (a == "--pixel-format") c.pixelFormat = pixelFormatByName(value());
        else if (a == "--fps") c.frameRate = real(a, value());
        else if (a == "--tick-hz") c.tickHz = static_cast<uint64_t>(number(a, value(), 4000000000));
        else if (a == "--packet-size") c.packetSize = static_cast<uint32_t>(number(a, value(), 16000));
        else if (a == "--discovery-delay-ms") c.discoveryAckDelayMs = static_cast<uint32_t>(number(a, value(), 10000));
        else if (a == "--heartbeat-ms") c.heartbeatTimeoutMs = static_cast<uint32_t>(number(a, value(), 600000));
        else if (a == "--xml") {
            const std::string v = value();
            if (v == "local") c.xmlServing = XmlServing::Local;
            else if (v == "zip") c.xmlServing = XmlServing::Zip;
            else if (v.rfind("file:", 0) == 0 && v.size() > 5) {
                c.xmlServing = XmlServing::File;
                c.xmlFilePath = v.substr(5);
            } else
                throw std::invalid_argument("bad --xml " + v);
        }
        else if (a == "--manifest") c.manifestTable = true;
        else if (a == "--rate-mbps") c.rateMbps = real(a, value());
        else if (a == "--resend-frames") c.resendFrames = static_cast<uint32_t>(number(a, value(), 64));
        else if (a == "--control-address") o.controlAddress = ip(a, value());
        else if (a == "--control-port") o.controlPort = static_cast<uint16_t>(number(a, value(), 65535));
        else if (a == "--run-seconds") o.runSeconds = real(a, value());
        else if (a == "--fault") {
            const std::string v = value();
            // The split is at the first '=', so the value may itself contain '='. Key and value
            // are not checked here.
            const auto eq = v.find('=');
            if (eq == std::string::npos)
                throw std::invalid_argument("--fault needs KEY=VALUE: " + v);
            o.faults.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        }
        else
            throw std::invalid_argument("unknown option " + a);
    }
    // The upper limit of 254 is enforced by number(); this check supplies the lower one.
    if (o.cameras < 1)
        throw std::invalid_argument("--cameras must be at least 1");
    // These checks run after every option, so they cover defaults and repeated options. The
    // comparisons are written so that NaN fails.
    if (!(c.frameRate >= 0.1 && c.frameRate <= 1000.0) || !(c.rateMbps >= 1.0 && c.rateMbps <= 100000.0))
        throw std::invalid_argument("frame rate or line rate out of range");
    return o;
}

CameraConfig cameraConfig(const SimOptions& options, int index)
{
    CameraConfig c = options.base;
    c.ip += static_cast<uint32_t>(index);
    // The MAC is treated as a 48-bit big-endian number, so carries propagate: 02:5a:56:00:00:ff
    // plus 1 gives 02:5a:56:00:01:00.
    uint64_t m = 0;
    for (auto b : c.mac)
        m = (m << 8) | b;
    m += static_cast<uint64_t>(index);
    for (int i = 5; i >= 0; --i, m >>= 8)
        c.mac[i] = static_cast<uint8_t>(m);
    // Serial numbers count up in their trailing digits, keeping the width: SIM0001, SIM0002, ...
    size_t digits = c.serial.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(c.serial[digits - 1])))
        --digits;
    // Camera 0 keeps the serial unchanged. A number that outgrows its width simply gets longer:
    // SIM9 at index 1 becomes SIM10.
    if (digits < c.serial.size() && index > 0) {
        const std::string prefix = c.serial.substr(0, digits);
        const std::string numberText = c.serial.substr(digits);
        const unsigned long long n = std::stoull(numberText) + static_cast<unsigned long long>(index);
        std::string text = std::to_string(n);
        if (text.size() < numberText.size())
            text.insert(0, numberText.size() - text.size(), '0');
        c.serial = prefix + text;
    } else if (index > 0) {
        c.serial += "-" + std::to_string(index);
    }
    // Every camera after the first gets its own description file path with the index appended, for
    // example desc.xml.1.
    if (c.xmlServing == XmlServing::File && index > 0)
        c.xmlFilePath += "." + std::to_string(index);
    return c;
}

} // namespace zvsim
