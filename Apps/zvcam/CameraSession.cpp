/*
 * Provides the helpers shared by the subcommands: parsing the common options, turning library
 * status codes into CommandError, formatting and parsing IPv4 and MAC addresses, discovery with
 * retries, and lookup of one camera by --device. selectCamera calls enumerateCameras and
 * findCamera, and a command passes the returned record to CameraHandle, which owns a created and
 * optionally connected device handle. Failing library calls reported through check carry the
 * call's name plus the status as a name and in hex.
 */
#include "CameraSession.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

namespace zvcam {

namespace {

// Searched linearly by statusName; a code that is not in the table prints as hex only.
const std::pair<uint32_t, const char*> kStatusNames[] = {
    {ZV_OK, "ZV_OK"},
    {ZV_E_HANDLE, "ZV_E_HANDLE"},
    {ZV_E_PARAMETER, "ZV_E_PARAMETER"},
    {ZV_E_CALLORDER, "ZV_E_CALLORDER"},
    {ZV_E_SUPPORT, "ZV_E_SUPPORT"},
    {ZV_E_NO_FREE_BUFFER, "ZV_E_NO_FREE_BUFFER"},
    {ZV_E_RESOURCE, "ZV_E_RESOURCE"},
    {ZV_E_TIMEOUT, "ZV_E_TIMEOUT"},
    {ZV_E_STATE, "ZV_E_STATE"},
    {ZV_E_BUFFER_SMALL, "ZV_E_BUFFER_SMALL"},
    {ZV_E_UNKNOWN, "ZV_E_UNKNOWN"},
    {ZV_E_GENICAM, "ZV_E_GENICAM"},
    {ZV_E_GIGE_NOT_IMPLEMENTED, "ZV_E_GIGE_NOT_IMPLEMENTED"},
    {ZV_E_GIGE_INVALID_ADDRESS, "ZV_E_GIGE_INVALID_ADDRESS"},
    {ZV_E_GIGE_WRITE_PROTECT, "ZV_E_GIGE_WRITE_PROTECT"},
    {ZV_E_GIGE_ACCESS_DENIED, "ZV_E_GIGE_ACCESS_DENIED"},
    {ZV_E_GIGE_BUSY, "ZV_E_GIGE_BUSY"},
    {ZV_E_GIGE_PACKET, "ZV_E_GIGE_PACKET"},
    {ZV_E_GIGE_SUBNET, "ZV_E_GIGE_SUBNET"},
    {ZV_E_GIGE_SOCKET, "ZV_E_GIGE_SOCKET"},
    {ZV_E_GIGE_TIMEOUT, "ZV_E_GIGE_TIMEOUT"},
    {ZV_E_GIGE_UNKNOWN, "ZV_E_GIGE_UNKNOWN"},
    {ZV_E_USB, "ZV_E_USB"},
};

// Digits only: an empty string, a sign or a space makes it false, which guards the stoul calls
// below.
bool isNumber(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

// Options may appear anywhere among the arguments, and a later --device or --timeout overrides an
// earlier one. --help prints the usage to stdout and ends with kExitOk and an empty message. A
// lone -- or a single-dash word is kept as a positional argument, since only words longer than two
// characters that start with -- count as options.
CameraOptions parseOptions(int argc, char** argv, size_t minArgs, size_t maxArgs, const char* usage)
{
    CameraOptions options;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            throw CommandError(kExitOk, "");
        }
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--device" || arg == "--timeout") {
            if (i + 1 >= argc)
                throw CommandError(kExitUsage, arg + " needs a value");
            const std::string value = argv[++i];
            if (arg == "--device") {
                options.device = value;
            } else {
                // The range 1 to 65535 fits the uint16_t field; 0, 70000 and 5ms are all refused.
                if (!isNumber(value) || std::stoul(value) == 0 || std::stoul(value) > 65535)
                    throw CommandError(kExitUsage, "--timeout takes 1 to 65535 milliseconds");
                options.timeoutMs = static_cast<uint16_t>(std::stoul(value));
            }
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            throw CommandError(kExitUsage, "unknown option " + arg);
        } else {
            options.args.push_back(arg);
        }
    }
    if (options.args.size() < minArgs || options.args.size() > maxArgs) {
        std::fputs(usage, stderr);
        throw CommandError(kExitUsage, "wrong number of arguments");
    }
    return options;
}

std::string statusName(uint32_t status)
{
    for (const auto& [code, name] : kStatusNames)
        if (code == status)
            return name;
    return fmt::format("0x{:08x}", status);
}

// The message has the form what: NAME (0xHEX), with NAME taken from statusName.
void check(uint32_t status, const std::string& what)
{
    if (status != ZV_OK)
        throw CommandError(kExitFailed, fmt::format("{}: {} (0x{:08x})", what, statusName(status), status));
}

// The value is in host order, most significant byte first: 0x0A000001 prints as 10.0.0.1.
std::string ipText(uint32_t hostOrder)
{
    return fmt::format("{}.{}.{}.{}", hostOrder >> 24, (hostOrder >> 16) & 0xFF, (hostOrder >> 8) & 0xFF,
                       hostOrder & 0xFF);
}

// inet_pton yields network order, and ntohl converts it to the host order of the device records,
// so the result compares directly with nCurrentIp. Incomplete forms such as 1.2.3 are refused.
bool parseIp(const std::string& text, uint32_t& hostOrder)
{
    in_addr addr{};
    if (inet_pton(AF_INET, text.c_str(), &addr) != 1)
        return false;
    hostOrder = ntohl(addr.s_addr);
    return true;
}

std::string macText(const unsigned char* mac)
{
    return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

const char* accessStatusText(uint32_t status)
{
    switch (status) {
    case ZV_ACCESS_STATUS_AVAILABLE:
        return "available";
    case ZV_ACCESS_STATUS_READONLY:
        return "read-only";
    case ZV_ACCESS_STATUS_NOACCESS:
        return "no-access";
    default:
        return "unknown";
    }
}

std::vector<ZV_DEVICE_INFO*> enumerateCameras(const CameraOptions& options)
{
    ZV_DEVICE_INFO_LIST list{};
    check(ZV_EnumDevices(&list, 1, options.timeoutMs), "enumeration");
    // The vector holds pointers into the list the library filled; the records themselves are not
    // copied.
    return {list.pDeviceInfo, list.pDeviceInfo + list.nDeviceNum};
}

namespace {

// An empty --device picks the first camera. A serial number, a USB3 GUID or a GigE current IP is
// matched first. Only if none matches is the text read as an index, of at most three digits and
// below the camera count, so a camera whose serial is 1 wins over index 1.
const ZV_DEVICE_INFO* findCamera(const std::vector<ZV_DEVICE_INFO*>& cameras, const std::string& device)
{
    if (cameras.empty())
        return nullptr;
    if (device.empty())
        return cameras.front();
    uint32_t ip = 0;
    const bool byIp = parseIp(device, ip);
    for (const ZV_DEVICE_INFO* info : cameras) {
        if (device == info->chSerialNumber ||
            (info->nTLayerType == ZV_TLAYER_USB3 && device == info->SpecialInfo.stUsb3Info.chDeviceGUID) ||
            (byIp && info->nTLayerType == ZV_TLAYER_GIGE && info->SpecialInfo.stGigEInfo.nCurrentIp == ip))
            return info;
    }
    if (isNumber(device) && device.size() < 4 && std::stoul(device) < cameras.size())
        return cameras[std::stoul(device)];
    return nullptr;
}

} // namespace

ZV_DEVICE_INFO selectCamera(const CameraOptions& options)
{
    // A camera that answers discovery late (a busy host or camera) is looked for again with twice the wait,
    // twice over, before the command gives up: a command naming a camera should not fail on one slow answer.
    CameraOptions attempt = options;
    std::vector<ZV_DEVICE_INFO*> cameras;
    // With --timeout 500 the three rounds wait 500, 1000 and 2000 ms. The doubling is capped at
    // 60000 ms, so --timeout 40000 is followed by 60000 twice.
    for (int round = 0; round < 3; ++round) {
        cameras = enumerateCameras(attempt);
        if (const ZV_DEVICE_INFO* info = findCamera(cameras, options.device))
            return *info;
        attempt.timeoutMs = static_cast<uint16_t>(std::min<uint32_t>(attempt.timeoutMs * 2u, 60000u));
    }
    // The message depends on the last round only: either no camera answered at all, or none
    // matched --device.
    if (cameras.empty())
        throw CommandError(kExitNotFound, "no camera found");
    throw CommandError(kExitNotFound, "no camera '" + options.device + "'");
}

// A negative mode creates the handle without connecting it, which is what the ip command uses.
CameraHandle::CameraHandle(const ZV_DEVICE_INFO& info, int mode) : m_info(info)
{
    check(ZV_CreateDevice(&m_handle, &m_info), "create");
    if (mode < 0)
        return;
    // A USB3 camera is only ever opened exclusively; the access mode is a GigE notion.
    if (m_info.nTLayerType == ZV_TLAYER_USB3)
        mode = ZV_ACCESS_EXCLUSIVE;
    const uint32_t status = ZV_ConnectDevice(m_handle, static_cast<uint32_t>(mode));
    if (status != ZV_OK) {
        // A constructor that throws runs no destructor, so the handle is deleted here before check
        // throws.
        ZV_DeleteDevice(m_handle);
        m_handle = nullptr;
        check(status, fmt::format("connect {}", m_info.chSerialNumber));
    }
    m_connected = true;
}

CameraHandle::~CameraHandle()
{
    if (m_handle == nullptr)
        return;
    // Disconnects only after a successful connect, then deletes the handle in every case.
    if (m_connected)
        ZV_DisconnectDevice(m_handle);
    ZV_DeleteDevice(m_handle);
}

// Control access when the camera reports itself available, monitor access otherwise; for USB3 the
// CameraHandle constructor replaces either with exclusive access.
int readAccessMode(const ZV_DEVICE_INFO& info)
{
    return info.nAccessStatus == ZV_ACCESS_STATUS_AVAILABLE ? ZV_ACCESS_CONTROL : ZV_ACCESS_MONITOR;
}

} // namespace zvcam
