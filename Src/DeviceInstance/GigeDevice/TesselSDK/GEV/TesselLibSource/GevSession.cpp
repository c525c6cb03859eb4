// GEVInit and GEVClose with the rollback, and the session's status queries.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevSessionInternal.h"
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamState.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

using namespace zv::gige;

namespace {

// Defaults for a fresh row; the ack timeout may later be replaced by the device's pending timeout
// in learnCapabilities.
constexpr uint32_t kDefaultAckTimeout = 200;
constexpr uint8_t kDefaultRetries = 3;
constexpr uint32_t kDefaultScTimeout = 200;
constexpr uint32_t kDefaultImageWait = 1000;

void logLocalTime(uint8_t camNr, const char* format)
{
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    set_error_string(camNr, GEV_LOG_INFO, format, local.tm_hour, local.tm_min, local.tm_sec);
}

// The directory of the running program, for the saved description file.
void storeProgramDirectory(CAMERA_PARAM& cam)
{
    char path[sizeof cam.DllPath];
    // readlink does not terminate its result, so one byte is kept for the terminator added below;
    // n <= 0 leaves DllPath as it was.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        set_error_string(static_cast<uint8_t>(cam.cam_nr), GEV_LOG_ERROR, "[E] Can't get lib path.\n");
        return;
    }
    path[n] = '\0';
    // The program's own name is cut off at the last slash, leaving only its directory.
    char* slash = strrchr(path, '/');
    if (slash != nullptr)
        *slash = '\0';
    // Fits because path has the same size as DllPath.
    memcpy(cam.DllPath, path, strlen(path) + 1);
}

void setDefaults(CAMERA_PARAM& cam)
{
    cam.ack_timeout = kDefaultAckTimeout;
    cam.retries = kDefaultRetries;
    gev::setAckWait(cam, kDefaultAckTimeout);
    cam.sc_timeout = kDefaultScTimeout;
    cam.image_wait_timeout = kDefaultImageWait;
    // Request ids start at 1.
    cam.req_id = 1;
}

uint32_t openControlChannel(CAMERA_PARAM& cam)
{
    const uint8_t camNr = static_cast<uint8_t>(cam.cam_nr);
    set_error_string(camNr, GEV_LOG_INFO, "[I] Open control port.\n");
    const int sock = CreateSocket(cam.adapter_ip, cam.ctrl_port, 0, 0, 0);
    if (sock < 0) {
        set_error_string(camNr, GEV_LOG_ERROR, "[E] Create control port.\n");
        return gev::lib(GEV_STATUS_CANNOT_CREATE_SOCKET);
    }
    {
        // sock_ctrl is published under the transaction mutex, the same lock register transactions
        // hold.
        std::lock_guard lock(gev::transactionMutex(camNr));
        cam.sock_ctrl = sock;
    }
    // The port actually bound is recorded.
    cam.ctrl_port = gev::boundPort(sock);
    set_error_string(camNr, GEV_LOG_INFO, "[I] Control channel port: %d\n", cam.ctrl_port);
    return 0;
}

uint32_t takeControl(CAMERA_PARAM& cam)
{
    const uint8_t camNr = static_cast<uint8_t>(cam.cam_nr);
    uint32_t ccp = 0;
    // A failed CCP read is reported as ALREADY_OPEN. Open mode skips the read entirely.
    if (cam.control_mode != GEV_CONTROL_OPEN && GEVReadRegister(camNr, bootstrap::Ccp, 1, &ccp) != 0) {
        set_error_string(camNr, GEV_LOG_INFO, "[I] Device already opened.\n");
        return gev::lib(GEV_STATUS_ALREADY_OPEN);
    }
    // Set before the CCP write because GEVWriteRegister refuses a row whose status is
    // ACCESS_DENIED.
    gev::store(cam.connection_status, static_cast<uint8_t>(GEV_CONNECTION_OK));
    if (cam.control_mode == GEV_CONTROL_OPEN)
        return 0; // a monitor takes nothing
    const uint32_t mode = cam.control_mode;
    // Writing the control mode into CCP claims the device with that mode.
    return GEVWriteRegister(camNr, bootstrap::Ccp, 1, &mode);
}

uint32_t startHeartbeat(CAMERA_PARAM& cam)
{
    const uint8_t camNr = static_cast<uint8_t>(cam.cam_nr);
    set_error_string(camNr, GEV_LOG_INFO, "[I] Start heartbeat thread.\n");
    uint32_t timeout = 0;
    if (GEVReadRegister(camNr, bootstrap::HeartbeatTimeout, 1, &timeout) == 0)
        gev::store(cam.heartbeat_interval, timeout / 3);
    return LaunchHeartbeat(&cam, ThreadHeartbeatFunc);
}

void learnCapabilities(CAMERA_PARAM& cam)
{
    const uint8_t camNr = static_cast<uint8_t>(cam.cam_nr);
    uint32_t version = 0;
    if (GEVReadRegister(camNr, bootstrap::Version, 1, &version) == 0) {
        // The version register holds major in the high 16 bits and minor in the low 16: 0x00020001
        // reads as 2.1.
        cam.version_major = static_cast<uint16_t>(version >> 16);
        cam.version_minor = static_cast<uint16_t>(version);
    }
    set_error_string(camNr, GEV_LOG_INFO, "[I] GEV Version: %d.%d\n", cam.version_major, cam.version_minor);
    uint32_t pending = 0;
    // From major version 2 on, a nonzero pending timeout replaces the default ack timeout.
    if (cam.version_major >= 2 && GEVReadRegister(camNr, bootstrap::PendingTimeout, 1, &pending) == 0 && pending != 0) {
        std::lock_guard lock(gev::transactionMutex(camNr));
        cam.ack_timeout = pending;
        gev::setAckWait(cam, pending);
    }
    uint32_t cap = 0;
    if (GEVReadRegister(camNr, bootstrap::GvcpCapability, 1, &cap) != 0)
        return;
    // Pending acknowledges are switched on with a read-modify-write, so other configuration bits
    // are kept.
    if ((cap & bootstrap::CapPendingAck) && cam.control_mode != GEV_CONTROL_OPEN) { // a monitor may not configure
        uint32_t config = 0;
        uint32_t status = GEVReadRegister(camNr, bootstrap::GvcpConfiguration, 1, &config);
        if (status == 0) {
            config |= bootstrap::GvcpConfigPendingAck;
            status = GEVWriteRegister(camNr, bootstrap::GvcpConfiguration, 1, &config);
        }
        if (status != 0)
            set_error_string(camNr, GEV_LOG_WARNING,
                             "[W] Can't write to GVCP Configuration register to enable pending ack.\n");
    }
    cam.manifest_table = (cap & bootstrap::CapManifestTable) != 0;
    // action_flags: bit 0 for action commands, bit 1 for scheduled action commands.
    cam.action_flags = static_cast<uint8_t>(((cap & bootstrap::CapAction) ? 0x1 : 0) |
                                            ((cap & bootstrap::CapScheduledAction) ? 0x2 : 0));
    // Until this store, concatenation is 0, so every register access before it reads or writes a
    // single register.
    gev::store(cam.concatenation, static_cast<uint32_t>((cap & bootstrap::CapConcatenation) != 0));
}

void learnTimestampAndStream(CAMERA_PARAM& cam, uint32_t& status)
{
    const uint8_t camNr = static_cast<uint8_t>(cam.cam_nr);
    uint32_t high = 0, low = 0;
    // Stays 0 when the frequency cannot be read or is 0; otherwise a 125 MHz clock gives 8 ns per
    // tick.
    cam.ns_per_tick = 0;
    if (GEVReadRegister(camNr, bootstrap::TimestampFrequencyHigh, 1, &high) == 0 &&
        GEVReadRegister(camNr, bootstrap::TimestampFrequencyLow, 1, &low) == 0) {
        const uint64_t frequency = (uint64_t{high} << 32) | low;
        if (frequency != 0)
            cam.ns_per_tick = 1e9 / static_cast<double>(frequency);
    }
    uint32_t streams = 0;
    // Only this read sets status; its failure aborts GEVInit, whereas a device with no stream
    // channel is still accepted.
    status = GEVReadRegister(camNr, bootstrap::NumberOfStreamChannels, 1, &streams);
    if (status != 0)
        return;
    if (streams == 0) {
        set_error_string(camNr, GEV_LOG_INFO, "[I] Stream channel is not available.\n");
        return;
    }
    uint32_t scps = 0;
    if (GEVReadRegister(camNr, bootstrap::Scps0, 1, &scps) == 0) {
        // Major version 0 (some simulators report it) streams with the version 1 header.
        const uint32_t overhead = cam.version_major <= 1 ? 36 : 48;
        const uint32_t packet = scps & bootstrap::ScpsSizeMask;
        // A packet size at or below the header overhead gives 0. Example: 1500 with major version
        // 2 gives 1452.
        cam.payload_per_packet = packet > overhead ? packet - overhead : 0;
    }
    set_error_string(camNr, GEV_LOG_INFO, "[I] Stream channel is available.\n");
}

// Undoes an opening that failed after the row was set up.
void rollBack(uint8_t camNr, uint32_t status, bool heartbeatStarted, bool controlTaken)
{
    CAMERA_PARAM& cam = gev::row(camNr);
    printf("[I] Failed to initialize cam_nr=%d (error %x). Rolling back\n", camNr, status);
    // Teardown runs in reverse order of setup. Control is released with a CCP write before the
    // control socket is closed, which is the last register access.
    gev::streamClose(cam);
    if (heartbeatStarted)
        StopHeartbeat(&cam, 0);
    // The camera would stay ours until its heartbeat time-out: another try, or another host, could not take it.
    if (controlTaken) {
        const uint32_t zero = 0;
        GEVWriteRegister(camNr, bootstrap::Ccp, 1, &zero);
    }
    {
        std::lock_guard lock(gev::transactionMutex(camNr));
        CloseSocket(cam.sock_ctrl);
        cam.sock_ctrl = 0;
    }
    gev::store(vaduze_init[camNr - 1], uint8_t{0});
    // Cleared before stopMessageThreadIfUnused, so this camera no longer counts as receiving
    // events.
    gev::store(pshared_area->msg_available[camNr - 1], uint8_t{0});
    gev::stopMessageThreadIfUnused();
    gev::store(cam.log_cb, static_cast<GEV_LOG_CALLBACK>(nullptr));
}

uint32_t initSteps(uint8_t camNr, bool& heartbeatStarted, bool& controlTaken)
{
    CAMERA_PARAM& cam = gev::row(camNr);
    // The order matters: the control socket must exist before any register access, and control
    // must be taken before the heartbeat starts. Capabilities are learned before the message
    // channel so that pending acknowledges and concatenation are already configured.
    storeProgramDirectory(cam);
    SetVersionAndBuildToLog(camNr);
    uint32_t status = openControlChannel(cam);
    if (status != 0)
        return status;
    gev::store(cam.log_mask, static_cast<uint8_t>(GEV_LOG_INFO | GEV_LOG_WARNING | GEV_LOG_ERROR));
    gev::store(cam.traversal_interval_s, gev::kDefaultTraversalInterval);
    if ((status = takeControl(cam)) != 0)
        return status;
    // Recorded for rollBack, so a failure after this point releases CCP.
    controlTaken = cam.control_mode != GEV_CONTROL_OPEN;
    if (cam.control_mode != GEV_CONTROL_OPEN) {
        status = startHeartbeat(cam);
        if (status != 0)
            return status;
        heartbeatStarted = true;
    }
    learnCapabilities(cam);
    // Open mode skips the message channel; setupMessageChannel fails only on register read or
    // write errors.
    if (cam.control_mode != GEV_CONTROL_OPEN && (status = gev::setupMessageChannel(camNr, false)) != 0)
        return status;
    // The status from learnTimestampAndStream becomes the result of the whole initialisation.
    learnTimestampAndStream(cam, status);
    return status;
}

} // namespace

namespace gev {

int otherOpenCameras(uint8_t camNr)
{
    int n = 0;
    // Each other open camera adds 1; camNr itself is never counted.
    for (uint8_t i = 1; i <= GEV_MAX_CAMERAS; ++i)
        n += i != camNr && isOpen(i);
    return n;
}

} // namespace gev

extern "C" {

GEV_API uint32_t GEVInit(uint8_t cam_nr, const CONNECTION* con, GEV_LOG_CALLBACK log_callback, uint8_t save_xml,
                         uint8_t control_mode)
{
    // Camera numbers outside the valid range, a null connection, or a control mode above
    // GEV_CONTROL_CONTROL are refused before anything changes.
    if (!gev::validCam(cam_nr) || con == nullptr || control_mode > GEV_CONTROL_CONTROL)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    // The adapter and camera must agree on every bit the mask keeps. With mask 0xFFFFFF00, values
    // differing only in the low byte pass; a difference of 0x100 fails.
    if (((con->AdapterIP ^ con->IP_VADUze) & con->AdapterMask) != 0) {
        printf("[E] subnet mismatch: pc=%x, camera=%x, mask=%x\n", con->AdapterIP, con->IP_VADUze, con->AdapterMask);
        return gev::lib(GEV_STATUS_SUBNET_MISMATCH);
    }
    if (gev::isOpen(cam_nr)) {
        // A camera whose connection is lost for good may be opened again; a working session stays untouched.
        if (gev::load(gev::row(cam_nr).connection_status) != GEV_CONNECTION_ACCESS_DENIED)
            return gev::lib(GEV_STATUS_CAMERA_ALWAYS_INIT);
        // A session marked ACCESS_DENIED is closed fully before the row is rebuilt.
        GEVClose(cam_nr);
    }
    CAMERA_PARAM& cam = gev::row(cam_nr);
    {
        std::lock_guard rows(gev::rowsMutex());
        // Locks are taken rows first, then transaction, the same order GEVClose uses when it
        // resets the row.
        std::lock_guard lock(gev::transactionMutex(cam_nr));
        cam = CAMERA_PARAM{};
        cam.cam_nr = cam_nr;
        cam.stream_port = con->stream_port;
        cam.ctrl_port = con->control_port;
        cam.msg_port_wanted = con->message_port;
        cam.adapter_ip = con->AdapterIP;
        cam.adapter_mask = con->AdapterMask;
        cam.camera_ip = con->IP_VADUze;
        memcpy(cam.adapter_name, con->AdapterName, sizeof cam.adapter_name);
        // The last byte is forced to 0, so the copied name is always terminated.
        cam.adapter_name[sizeof cam.adapter_name - 1] = '\0';
        setDefaults(cam);
        cam.save_xml = save_xml;
        cam.control_mode = control_mode;
        cam.log_cb = log_callback;
        gev::store(cam.log_mask, static_cast<uint8_t>(GEV_LOG_INFO | GEV_LOG_WARNING | GEV_LOG_ERROR));
    }
    gev::streamInit(cam);
    gev::store(pshared_area->camera_ip[cam_nr - 1], con->IP_VADUze);
    // msg_cb is indexed by camera number, while camera_ip and msg_available use camera number - 1.
    gev::store(pshared_area->msg_cb[cam_nr], static_cast<GEV_MESSAGE_CALLBACK>(nullptr));
    gev::store(pshared_area->msg_available[cam_nr - 1], uint8_t{0});
    gev::store(vaduze_close[cam_nr - 1], uint8_t{0});
    gev::store(vaduze_init[cam_nr - 1], uint8_t{1});
    set_error_string(cam_nr, GEV_LOG_DEBUG, "[D] con->AdapterIP: %08X\n", con->AdapterIP);
    set_error_string(cam_nr, GEV_LOG_DEBUG, "[D] con->IP_VADUze: %08X\n", con->IP_VADUze);
    set_error_string(cam_nr, GEV_LOG_DEBUG, "[D] con->AdapterMask: %08X\n", con->AdapterMask);

    bool heartbeatStarted = false;
    bool controlTaken = false;
    const uint32_t status = initSteps(cam_nr, heartbeatStarted, controlTaken);
    if (status != 0) {
        // Only what initSteps reported as done is undone; the flags say whether the heartbeat and
        // CCP need reverting.
        rollBack(cam_nr, status, heartbeatStarted, controlTaken);
        return status;
    }
    // Set only on success; GEVGetConnectionStatus reports ready as 0 after this point and 2 before
    // it.
    gev::store(cam.init_complete, 1u);
    logLocalTime(cam_nr, "[I] Init device time: %02d:%02d:%02d\n");
    return 0;
}

GEV_API uint32_t GEVClose(uint8_t cam_nr)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    CAMERA_PARAM& cam = gev::row(cam_nr);
    uint32_t status = gev::streamStop(cam);
    uint32_t macHigh = 0, macLow = 0, mask = 0, gateway = 0;
    const bool netChanged = cam.net_config_changed != 0;
    // The network settings are read while control is still held, because they are needed to
    // reapply the IP after control is released.
    if (status == 0 && netChanged) {
        if ((status = GEVReadRegister(cam_nr, bootstrap::MacHigh, 1, &macHigh)) == 0 &&
            (status = GEVReadRegister(cam_nr, bootstrap::MacLow, 1, &macLow)) == 0 &&
            (status = GEVReadRegister(cam_nr, bootstrap::CurrentSubnetMask, 1, &mask)) == 0)
            status = GEVReadRegister(cam_nr, bootstrap::CurrentGateway, 1, &gateway);
    }
    // The heartbeat thread goes in any case: it must not outlive the session.
    if (gev::heartbeatRunning(cam_nr))
        StopHeartbeat(&cam, 0);
    if (status == 0) {
        if (gev::load(pshared_area->msg_available[cam_nr - 1])) {
            const uint32_t zero = 0;
            // ACCESS_DENIED is expected here in open mode, where GEVWriteRegister refuses every
            // write, so it is not printed.
            const uint32_t mcp = GEVWriteRegister(cam_nr, bootstrap::Mcp, 1, &zero);
            if (mcp != 0 && gev::low(mcp) != GEV_STATUS_ACCESS_DENIED)
                printf("[E] Can't write message channel port register.\n");
            gev::store(cam.msg_source_port, uint16_t{0});
        }
        const uint32_t zero = 0;
        // Writing 0 to CCP releases control; its status becomes the result of GEVClose.
        if (cam.control_mode != GEV_CONTROL_OPEN)
            status = GEVWriteRegister(cam_nr, bootstrap::Ccp, 1, &zero);
    }
    gev::streamClose(cam);
    {
        std::lock_guard lock(gev::transactionMutex(cam_nr));
        CloseSocket(cam.sock_ctrl);
        cam.sock_ctrl = 0;
        gev::store(vaduze_init[cam_nr - 1], uint8_t{0});
    }
    gev::store(pshared_area->msg_available[cam_nr - 1], uint8_t{0});
    logLocalTime(cam_nr, "[I] Close device time: %02d:%02d:%02d\n");
    gev::store(cam.log_cb, static_cast<GEV_LOG_CALLBACK>(nullptr));
    // Runs after msg_available is cleared, so this camera no longer keeps the shared thread alive.
    gev::stopMessageThreadIfUnused();
    if (netChanged && status == 0) {
        // The MAC is rebuilt from the two registers: the low 16 bits of macHigh supply the first
        // two bytes, and macLow supplies the last four, high byte first.
        const uint8_t mac[6] = {static_cast<uint8_t>(macHigh >> 8), static_cast<uint8_t>(macHigh),
                                static_cast<uint8_t>(macLow >> 24), static_cast<uint8_t>(macLow >> 16),
                                static_cast<uint8_t>(macLow >> 8), static_cast<uint8_t>(macLow)};
        // The address is forced again only when every register step above succeeded.
        GEVForceIp(0, htonl(mask), htonl(gateway), mac, cam.adapter_ip);
    }
    free(cam.xml_buffer);
    // The row is reset under both locks in the same order as GEVInit. The returned status is that
    // of the first failing step, or 0.
    gev::store(vaduze_close[cam_nr - 1], uint8_t{1});
    std::lock_guard rows(gev::rowsMutex());
    std::lock_guard lock(gev::transactionMutex(cam_nr));
    cam = CAMERA_PARAM{};
    return status;
}

GEV_API uint32_t GEVGetConnectionStatus(uint8_t cam_nr, uint8_t* status, uint8_t* ready)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (status == nullptr || ready == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    const CAMERA_PARAM& cam = gev::row(cam_nr);
    *status = gev::load(cam.connection_status);
    *ready = gev::load(cam.init_complete) ? 0 : 2;
    return 0;
}

GEV_API uint32_t GEVGetTimeOneTick(uint8_t cam_nr, double* ns)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (ns == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    *ns = gev::row(cam_nr).ns_per_tick;
    return 0;
}

GEV_API uint32_t GEVGetStreamPort(uint8_t cam_nr, uint16_t* port)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    if (port == nullptr)
        return gev::lib(GEV_STATUS_INVALID_PARAMETER);
    *port = gev::row(cam_nr).stream_port;
    return 0;
}

GEV_API uint32_t GEVSetSecureTransfer(uint8_t cam_nr, uint8_t on)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    // Turning secure transfer on always fails with DEPRECATED; turning it off is accepted.
    return on ? gev::lib(GEV_STATUS_DEPRECATED) : 0;
}

GEV_API uint32_t GEVGetSecureTransfer(uint8_t cam_nr, uint8_t* on)
{
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    // A null pointer is tolerated here, unlike the other getters.
    if (on != nullptr)
        *on = 0;
    return 0;
}

} // extern "C"
