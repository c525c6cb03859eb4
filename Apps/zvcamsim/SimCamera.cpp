/*
 * Simulates one GigE Vision camera on its own thread: a register and memory map built from the
 * built-in description and the bootstrap layout, GVCP sockets for unicast and broadcast, a message
 * channel for events and a stream channel for frames. The constructor fills the map in a fixed
 * order, because the bootstrap needs the open sockets' ports and the URL registers must exist
 * before the description file's location is written into them. After start(), run() calls
 * pollOnce() repeatedly. Each pass takes in fault changes and posted tasks, fires timers, resends
 * events, checks the heartbeat, produces frames, and then sleeps in ppoll until the earliest
 * deadline or incoming traffic. Other threads change the camera only through post() and FaultPlan,
 * and they read it only through the atomic counters that status() formats.
 */
#include "SimCamera.h"
#include "SimCameraInternal.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"
#include "DeviceInstance/GigeDevice/Wire/Discovery.h"
#include "DeviceInstance/GigeDevice/Wire/Gvsp.h"
#include "DeviceInstance/GigeDevice/Wire/TestPattern.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <spdlog/spdlog.h>

namespace zvsim {

using namespace zv::gige;
using namespace zvsim::detail;
namespace bs = zv::gige::bootstrap;

// m_nodes is parsed in the initializer list because defineDescriptionRegisters() looks up register
// addresses in it. The fault version is recorded together with its snapshot, so refreshFaults()
// only copies again after a later change.
SimCamera::SimCamera(const CameraConfig& config)
    : m_config(config), m_nodes(parseRegisterNodes(builtinDescription()))
{
    m_startTime = m_tickBase = Clock::now();
    defineDescriptionRegisters();
    openSockets(m_config.ip);
    defineBootstrap();
    defineDescriptionFile();
    updatePayloadSize();
    m_faultVersion = m_faultPlan.version();
    m_faults = m_faultPlan.snapshot();
}

// Stopping first ensures the thread has ended before the members it uses are destroyed.
SimCamera::~SimCamera() { stop(); }

// Throws when the description has no node with this name, so a missing register aborts
// construction instead of mapping address 0.
uint32_t SimCamera::reg(const char* nodeName) const
{
    auto n = findNode(m_nodes, nodeName);
    if (!n)
        throw std::runtime_error(std::string("description lacks register node ") + nodeName);
    return n->address;
}

void SimCamera::defineDescriptionRegisters()
{
    m_regs = {reg("WidthReg"),        reg("HeightReg"),           reg("OffsetXReg"),
              reg("OffsetYReg"),      reg("PixelFormatReg"),      reg("PayloadSizeReg"),
              reg("SensorWidthReg"),  reg("SensorHeightReg"),     reg("TriggerModeReg"),
              reg("TriggerSourceReg"), reg("TriggerSoftwareReg"), reg("AcquisitionStartReg"),
              reg("AcquisitionStopReg"), reg("AcquisitionModeReg"), reg("AcquisitionFrameRateReg"),
              reg("ExposureTimeReg"), reg("GainReg"),             reg("TLParamsLockedReg"),
              reg("DeviceTemperatureReg")};
    // Every register node of the device-specific area becomes a register (or a byte block) of its access mode.
    for (const auto& n : m_nodes) {
        // Nodes below the user register base are skipped; defineBootstrap() defines those
        // addresses with their own values.
        if (n.address < kUserRegisterBase)
            continue;  // bootstrap registers are defined by the bootstrap map itself
        // A 4-byte node becomes a register; any other length becomes a zero-filled block of that
        // length.
        if (n.length == 4)
            m_memory.defineRegister(n.address, 0, n.access);
        else
            m_memory.defineBlock(n.address, {}, n.length, n.access);
    }
    // The width must be at least 16 and a multiple of 4, so 640 passes while 18 is rejected, as is
    // any pixel format without a test pattern.
    if (!patternFormat(m_config.pixelFormat) || m_config.width < 16 || m_config.width % 4 || m_config.height < 1)
        throw std::runtime_error("unsupported image geometry or pixel format");
    m_memory.set(m_regs.width, m_config.width);
    m_memory.set(m_regs.height, m_config.height);
    m_memory.set(m_regs.pixelFormat, m_config.pixelFormat);
    // The sensor reports at least 2048 in each direction, and more when the configured image is
    // larger.
    m_memory.set(m_regs.sensorWidth, std::max<uint32_t>(2048, m_config.width));
    m_memory.set(m_regs.sensorHeight, std::max<uint32_t>(2048, m_config.height));
    // Float features are stored as the raw bits of the value in a 32-bit register.
    m_memory.set(m_regs.frameRate, floatBits(m_config.frameRate));
    m_memory.set(m_regs.exposureTime, floatBits(10000.0));
    m_memory.set(m_regs.gain, floatBits(0.0));
    m_memory.set(m_regs.temperature, 4500);
}

void SimCamera::openSockets(uint32_t ip)
{
    m_gvcp = UdpSocket::bind(ip, kGvcpPort, true, true);
    // The broadcast socket is bound only once. Calling openSockets() again with a new address
    // replaces the unicast, message and stream sockets but keeps this one.
    if (!m_broadcast.valid())
        m_broadcast = UdpSocket::bind(0xFFFFFFFF, kGvcpPort, true, false);
    m_message = UdpSocket::bind(ip, 0, false, false);
    m_stream = std::make_unique<StreamChannel>(ip, m_config.resendFrames, m_config.rateMbps);
    m_currentIp = ip;
}

void SimCamera::defineBootstrap()
{
    const auto RO = Access::ReadOnly, RW = Access::ReadWrite, WO = Access::WriteOnly;
    const CameraConfig& c = m_config;
    DeviceMemory& m = m_memory;
    const bool v2 = c.versionMajor >= 2;
    // Major version in the high 16 bits and minor in the low 16 bits, so 2.1 reads 0x00020001.
    m.defineRegister(bs::Version, (uint32_t{c.versionMajor} << 16) | c.versionMinor, RO);
    m.defineRegister(bs::DeviceMode, 0x80000001, RO);  // big-endian registers, UTF-8 texts
    // The six MAC bytes are split across two registers: bytes 0 and 1 form the low half of
    // MacHigh, and bytes 2 to 5 fill MacLow, highest first.
    m.defineRegister(bs::MacHigh, (uint32_t{c.mac[0]} << 8) | c.mac[1], RO);
    m.defineRegister(bs::MacLow, (uint32_t{c.mac[2]} << 24) | (uint32_t{c.mac[3]} << 16) | (uint32_t{c.mac[4]} << 8) |
                                     c.mac[5], RO);
    m.defineRegister(bs::NetworkCapability, bs::IpConfigPersistent | bs::IpConfigDhcp | bs::IpConfigLinkLocal, RO);
    m.defineRegister(bs::CurrentIpConfig, bs::IpConfigLinkLocal, RW);
    m.defineRegister(bs::CurrentIp, c.ip, RO);
    m.defineRegister(bs::CurrentSubnetMask, c.subnetMask, RO);
    m.defineRegister(bs::CurrentGateway, c.gateway, RO);
    // Each text is cut one byte short of its block, so at least one byte after the text stays
    // zero; for example, a manufacturer name of 40 characters keeps its first 31.
    m.defineBlock(bs::ManufacturerName, textBytes(c.manufacturer.substr(0, 31)), 32, RO);
    m.defineBlock(bs::ModelName, textBytes(c.model.substr(0, 31)), 32, RO);
    m.defineBlock(bs::DeviceVersion, textBytes(c.deviceVersion.substr(0, 31)), 32, RO);
    m.defineBlock(bs::ManufacturerInfo, textBytes(c.manufacturerInfo.substr(0, 47)), 48, RO);
    m.defineBlock(bs::SerialNumber, textBytes(c.serial.substr(0, 15)), 16, RO);
    m.defineBlock(bs::UserDefinedName, textBytes(c.userName.substr(0, 15)), 16, RW);
    m.defineBlock(bs::FirstUrl, {}, bs::UrlSize, RO);
    m.defineBlock(bs::SecondUrl, {}, bs::UrlSize, RO);
    m.defineRegister(bs::NumberOfInterfaces, 1, RO);
    m.defineRegister(bs::PersistentIp, 0, RW);
    m.defineRegister(bs::PersistentSubnetMask, 0, RW);
    m.defineRegister(bs::PersistentGateway, 0, RW);
    m.defineRegister(bs::LinkSpeed, 1000, RO);
    m.defineRegister(bs::NumberOfMessageChannels, 1, RO);
    m.defineRegister(bs::NumberOfStreamChannels, 1, RO);
    m.defineRegister(bs::NumberOfActionSignals, 1, RO);
    m.defineRegister(bs::ActionDeviceKey, 0, WO);
    m.defineRegister(bs::GvspCapability, bs::GvspCapSourcePort | (v2 ? bs::GvspCapLegacyBlockId : 0), RO);
    m.defineRegister(bs::MessageChannelCapability, bs::McCapSourcePort, RO);
    uint32_t caps = bs::CapConcatenation | bs::CapWriteMem | bs::CapPacketResend | bs::CapEvent |
                    bs::CapEventData | bs::CapPendingAck | bs::CapAction | bs::CapTestData |
                    bs::CapHeartbeatDisable | bs::CapSerialNumber | bs::CapUserDefinedName |
                    bs::CapDiscoveryAckDelay | bs::CapWritableDiscoveryAckDelay;
    if (c.manifestTable)
        caps |= bs::CapManifestTable;
    // Configured set bits are added before configured clear bits are removed, so a bit named in
    // both lists ends up cleared.
    caps = (caps | c.gvcpCapabilitySet) & ~c.gvcpCapabilityClear;
    m.defineRegister(bs::GvcpCapability, caps, RO);
    m.defineRegister(bs::HeartbeatTimeout, c.heartbeatTimeoutMs, RW);
    // The 64-bit tick frequency is split across two registers, high word first.
    m.defineRegister(bs::TimestampFrequencyHigh, static_cast<uint32_t>(m_config.tickHz >> 32), RO);
    m.defineRegister(bs::TimestampFrequencyLow, static_cast<uint32_t>(m_config.tickHz), RO);
    m.defineRegister(bs::TimestampControl, 0, WO);
    m.defineRegister(bs::TimestampValueHigh, 0, RO);
    m.defineRegister(bs::TimestampValueLow, 0, RO);
    m.defineRegister(bs::DiscoveryAckDelay, c.discoveryAckDelayMs, RW);
    m.defineRegister(bs::GvcpConfiguration, 0, RW);
    m.defineRegister(bs::PendingTimeout, 200, RO);
    // The GVSP configuration register exists only for version 2 and above; extendedIds() checks
    // the version before reading it.
    if (v2)
        m.defineRegister(bs::GvspConfiguration, c.extendedIds ? bs::GvspConfigExtendedIds : 0, RW);
    m.defineRegister(bs::Ccp, 0, RW);
    m.defineRegister(bs::PrimaryApplicationPort, 0, RO);
    m.defineRegister(bs::PrimaryApplicationIp, 0, RO);
    m.defineRegister(bs::Mcp, 0, RW);
    m.defineRegister(bs::Mcda, 0, RW);
    m.defineRegister(bs::Mctt, 300, RW);
    m.defineRegister(bs::Mcrc, 2, RW);
    // The source ports can only be published here because openSockets() has already bound the
    // message and stream sockets.
    m.defineRegister(bs::Mcsp, m_message.localPort(), RO);
    m.defineRegister(bs::Scp0, 0, RW);
    m.defineRegister(bs::Scps0, c.packetSize, RW);
    m.defineRegister(bs::Scpd0, 0, RW);
    m.defineRegister(bs::Scda0, 0, RW);
    m.defineRegister(bs::Scsp0, m_stream->sourcePort(), RO);
    m.defineRegister(bs::Scc0, 0, RO);
    m.defineRegister(bs::Sccfg0, 0, RW);
    m.defineRegister(bs::ActionGroupKey0, 0, RW);
    m.defineRegister(bs::ActionGroupMask0, 0, RW);
    if (c.manifestTable) {
        m.defineRegister(bs::ManifestHeader, bs::manifestHeaderValue(1), RO);
        // XML version 1.0.0, schema 1.1.
        m.defineRegister(bs::ManifestEntry0, (1u << 26) | (0u << 20) | (0u << 10) | (1u << 5) | 1u, RO);
        // The entry's second word holds the address of the block that carries the manifest's URL.
        m.defineRegister(bs::ManifestEntry0 + 4, kManifestUrlAddress, RO);
        m.defineBlock(kManifestUrlAddress, {}, bs::UrlSize, RO);
    }
}

void SimCamera::defineDescriptionFile()
{
    const std::string& xml = builtinDescription();
    std::string url;
    if (m_config.xmlServing == XmlServing::File) {
        // Any path that contains ".zip" anywhere, not just at the end, gets the zipped file.
        const bool zipped = m_config.xmlFilePath.find(".zip") != std::string::npos;
        const auto bytes = zipped ? zipDescription("ZvCamSim.xml", xml) : textBytes(xml);
        std::ofstream out(m_config.xmlFilePath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write description file " + m_config.xmlFilePath);
        url = "File:" + m_config.xmlFilePath;
    } else {
        const bool zipped = m_config.xmlServing == XmlServing::Zip;
        const auto bytes = zipped ? zipDescription("ZvCamSim.xml", xml) : textBytes(xml);
        m_memory.defineBlock(kXmlAddress, bytes, static_cast<uint32_t>(bytes.size()), Access::ReadOnly);
        char text[128];
        // The URL lists the file name, the block address in hex and the size as 8 hex digits, so a
        // 4779-byte file shows up as "...;000012AB".
        std::snprintf(text, sizeof text, "Local:%s;%X;%08zX", zipped ? "ZvCamSim.zip" : "ZvCamSim.xml", kXmlAddress,
                      bytes.size());
        url = text;
    }
    // The URL must be shorter than the block, so that at least one zero byte follows it.
    if (url.size() >= bs::UrlSize)
        throw std::runtime_error("description URL too long");
    m_memory.setBlock(bs::FirstUrl, textBytes(url));
    m_memory.setBlock(bs::SecondUrl, textBytes(url));
    if (m_config.manifestTable) {
        // With a manifest table the first URL register names an outdated file, so a host must follow the table.
        m_memory.setBlock(bs::FirstUrl, textBytes("Local:Outdated.xml;0;00000000"));
        m_memory.setBlock(kManifestUrlAddress, textBytes(url));
    }
}

// The payload size follows the current format and geometry, so it has to be recomputed after any
// of those registers changes.
void SimCamera::updatePayloadSize()
{
    const size_t size = patternImageSize(m_memory.get(m_regs.pixelFormat), m_memory.get(m_regs.width),
                                         m_memory.get(m_regs.height));
    m_memory.set(m_regs.payloadSize, static_cast<uint32_t>(size));
}

void SimCamera::start()
{
    // m_stop is cleared before the thread starts, so a camera that was stopped can be started
    // again.
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

void SimCamera::stop()
{
    m_stop = true;
    // The joinable check makes stop() harmless when the camera was never started or was already
    // stopped, as happens when the destructor runs.
    if (m_thread.joinable())
        m_thread.join();
}

// The only way for another thread to change the camera: each task runs on the camera thread at the
// start of its next pass.
void SimCamera::post(std::function<void(SimCamera&)> task)
{
    std::lock_guard lock(m_taskMutex);
    m_tasks.push_back(std::move(task));
}

std::string SimCamera::status() const
{
    char text[512];
    // Reads only atomics, so it can be called from any thread; a slow camera thread can make the
    // copied stream counters up to one pass old.
    std::snprintf(text, sizeof text,
                  "ip=%s ccp=%u commands=%llu frames=%llu skipped=%llu packets=%llu bytes=%llu resent=%llu "
                  "dropped=%llu test=%llu blocked=%llu",
                  ipToString(m_currentIp).c_str(), m_ccpValue.load(), (unsigned long long)m_commands.load(),
                  (unsigned long long)m_framesSent.load(), (unsigned long long)m_framesSkipped.load(),
                  (unsigned long long)m_packetsSent.load(), (unsigned long long)m_bytesSent.load(),
                  (unsigned long long)m_packetsResent.load(), (unsigned long long)m_packetsDropped.load(),
                  (unsigned long long)m_testPackets.load(), (unsigned long long)m_sendBlocked.load());
    return text;
}

// ---------------------------------------------------------------------------------------------------------------
// Loop

void SimCamera::run()
{
    spdlog::info("func:{} camera {} serial {} up", __func__, ipToString(m_currentIp), m_config.serial);
    // An exception from one pass is logged, and the loop carries on with the next pass.
    while (!m_stop) {
        try {
            pollOnce();
        } catch (const std::exception& e) {
            spdlog::error("func:{} camera {}: {}", __func__, ipToString(m_currentIp), e.what());
        }
    }
}

void SimCamera::refreshFaults()
{
    // A single atomic load on each pass; the locked copy happens only when apply() has accepted a
    // change.
    const uint64_t v = m_faultPlan.version();
    if (v != m_faultVersion) {
        m_faultVersion = v;
        m_faults = m_faultPlan.snapshot();
    }
}

void SimCamera::pollOnce()
{
    refreshFaults();
    runTasks();
    Clock::time_point now = Clock::now();
    runTimers(now);
    resendEvents(now);
    checkHeartbeat(now);
    produceFrames(now);
    // The sleep lasts at most 20 ms and is cut short by whichever deadline comes first: stream
    // pacing, the next free-running frame, a waiting trigger, a timer or an event resend.
    auto wake = now + std::chrono::milliseconds(20);
    if (auto next = m_stream->service(now, m_faults))
        wake = std::min(wake, *next);
    if (m_acquiring && m_memory.get(m_regs.triggerMode) == 0)
        wake = std::min(wake, m_nextFrame);
    // A trigger that can be served right away turns the ppoll into a non-blocking check.
    if (m_pendingTriggers && !m_stream->busy())
        wake = now;
    if (!m_timers.empty())
        wake = std::min(wake, m_timers.begin()->first);
    for (const auto& e : m_unacknowledgedEvents)
        wake = std::min(wake, e.resendAt);

    // The stream counters are copied into atomics here because status() may read them from another
    // thread.
    const StreamStats& s = m_stream->stats();
    m_framesSent = s.framesSent;
    m_packetsSent = s.packetsSent;
    m_bytesSent = s.bytesSent;
    m_packetsResent = s.packetsResent;
    m_packetsDropped = s.packetsDropped;
    m_testPackets = s.testPackets;
    m_sendBlocked = s.sendBlocked;

    pollfd fds[4] = {{m_gvcp.fd(), POLLIN, 0}, {m_broadcast.fd(), POLLIN, 0}, {m_message.fd(), POLLIN, 0},
                     {m_stream->fd(), POLLIN, 0}};
    // A deadline already in the past gives a zero timeout instead of a negative one.
    const auto waitNs = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count());
    timespec ts{static_cast<time_t>(waitNs / 1000000000), static_cast<long>(waitNs % 1000000000)};
    // On a timeout or an error nothing is read; the next pass computes its deadlines again.
    if (ppoll(fds, 4, &ts, nullptr) <= 0)
        return;
    if (fds[0].revents & POLLIN)
        receiveAll(m_gvcp, Via::Unicast);
    if (fds[1].revents & POLLIN)
        receiveAll(m_broadcast, Via::Broadcast);
    if (fds[2].revents & POLLIN) {
        uint8_t buf[1500];
        Endpoint from;
        // Up to 64 datagrams are taken per pass, so the rest of the loop still runs while a flood
        // arrives.
        for (long n = 0, i = 0; i < 64 && (n = m_message.receiveFrom(buf, from)) >= 0; ++i)
            eventAcknowledged(std::span<const uint8_t>(buf, static_cast<size_t>(n)));  // or firewall traversal
    }
    if (fds[3].revents & POLLIN)
        m_stream->drainIncoming();
}

void SimCamera::receiveAll(const UdpSocket& socket, Via via)
{
    uint8_t buf[9000];
    Endpoint from;
    // Reads until the socket has no more data (a negative return) or 64 datagrams have been
    // handled, whichever comes first.
    for (int i = 0; i < 64; ++i) {
        const long n = socket.receiveFrom(buf, from);
        if (n < 0)
            break;
        handleDatagram(std::span<const uint8_t>(buf, static_cast<size_t>(n)), from, via);
    }
}

void SimCamera::runTasks()
{
    std::vector<std::function<void(SimCamera&)>> tasks;
    {
        std::lock_guard lock(m_taskMutex);
        // The queue is swapped out under the lock and run after it is released, so a task can call
        // post() without deadlocking.
        tasks.swap(m_tasks);
    }
    for (auto& t : tasks)
        t(*this);
}

void SimCamera::schedule(Clock::time_point when, std::function<void()> action)
{
    m_timers.emplace(when, Timer{std::move(action)});
}

void SimCamera::runTimers(Clock::time_point now)
{
    // The timers are kept in time order, so begin() is always the earliest one. Each action is
    // moved out and erased before it runs, so it can schedule new timers safely.
    while (!m_timers.empty() && m_timers.begin()->first <= now) {
        auto action = std::move(m_timers.begin()->second.action);
        m_timers.erase(m_timers.begin());
        action();
    }
}

void SimCamera::checkHeartbeat(Clock::time_point now)
{
    // The heartbeat counts as disabled only when the capability is advertised and the host has
    // also set the disable bit.
    const bool disabled = (gvcpCapability() & bs::CapHeartbeatDisable) &&
                          (m_memory.get(bs::GvcpConfiguration) & bs::GvcpConfigHeartbeatDisable);
    if (m_access.expire(now, m_memory.get(bs::HeartbeatTimeout), disabled)) {
        spdlog::info("func:{} camera {}: heartbeat timeout, control released", __func__, ipToString(m_currentIp));
        // A timeout ends acquisition and clears every channel and control register, so a new host
        // starts from a released device.
        releaseChannels();
    }
}

void SimCamera::releaseChannels()
{
    m_acquiring = false;
    m_pendingTriggers = 0;
    m_stream->abort();
    m_memory.set(bs::Scp0, 0);
    m_memory.set(bs::Mcp, 0);
    m_memory.set(m_regs.tlParamsLocked, 0);
    m_memory.set(bs::Ccp, 0);
    m_memory.set(bs::PrimaryApplicationIp, 0);
    m_memory.set(bs::PrimaryApplicationPort, 0);
    m_ccpValue = 0;
}

bool SimCamera::extendedIds() const
{
    return m_config.versionMajor >= 2 && (m_memory.get(bs::GvspConfiguration) & bs::GvspConfigExtendedIds);
}

uint64_t SimCamera::ticks() const
{
    const auto ns = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_tickBase).count());
    if (m_config.tickHz == 1000000000)
        return ns;
    // Nanoseconds are scaled to the tick rate through a 128-bit product that cannot overflow. For
    // example, 2.5 s at 125 MHz gives 2.5e9 × 1.25e8 / 1e9 = 312,500,000 ticks.
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * m_config.tickHz / 1000000000u);
}

StreamConfig SimCamera::streamConfig() const
{
    StreamConfig sc;
    // The destination port is the low 16 bits of SCP0, and the address comes from SCDA0.
    sc.destination = {m_memory.get(bs::Scda0), static_cast<uint16_t>(m_memory.get(bs::Scp0) & 0xFFFF)};
    const uint32_t scps = m_memory.get(bs::Scps0);
    sc.packetSize = scps & bs::ScpsSizeMask;
    sc.doNotFragment = (scps & bs::ScpsDoNotFragment) != 0;
    sc.extendedIds = extendedIds();
    sc.packetDelayTicks = m_memory.get(bs::Scpd0);
    return sc;
}

void SimCamera::produceFrames(Clock::time_point now)
{
    if (!m_acquiring)
        return;
    const StreamConfig sc = streamConfig();
    // No frame is produced until the host has set both the destination address and the destination
    // port.
    if (sc.destination.port == 0 || sc.destination.ip == 0)
        return;
    const bool triggered = m_memory.get(m_regs.triggerMode) == 1;
    if (triggered) {
        // In trigger mode, one stored trigger is used up per frame, and only once the previous
        // frame has been sent.
        if (m_pendingTriggers == 0 || m_stream->busy())
            return;
        --m_pendingTriggers;
    } else {
        if (now < m_nextFrame)
            return;
        // The rate is clamped to 0.1–1000 fps, so at 30 fps the period is about 33.3 ms.
        const double fps = std::clamp(bitsFloat(m_memory.get(m_regs.frameRate)), 0.1, 1000.0);
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
        m_nextFrame += period;
        // If the schedule is still more than one period behind after the step, it restarts one
        // period from now instead of sending a burst of late frames.
        if (m_nextFrame < now - period)
            m_nextFrame = now + period;  // after a long stall start over instead of catching up
        if (m_stream->busy()) {
            // The link cannot carry this frame in time: the device drops it, and the next leader says so.
            ++m_framesSkipped;
            // A skipped frame still uses up a block id, which leaves a gap the host can see.
            ++m_nextBlockId;
            m_droppedSinceLast = true;
            return;
        }
    }
    m_stream->setConfig(sc);
    FrameInfo info;
    const uint64_t counter = m_nextBlockId++;
    // Without extended ids the block id wraps within 16 bits and skips 0: counter 65535 gives
    // 65535, and 65536 gives 1.
    info.blockId = sc.extendedIds ? counter : ((counter - 1) % 0xFFFF) + 1;
    info.timestamp = ticks();
    info.pixelFormat = m_memory.get(m_regs.pixelFormat);
    info.width = m_memory.get(m_regs.width);
    info.height = m_memory.get(m_regs.height);
    info.offsetX = m_memory.get(m_regs.offsetX);
    info.offsetY = m_memory.get(m_regs.offsetY);
    // The flag carries a skip since the previous frame into this frame's leader and is then
    // cleared.
    info.previousDropped = m_droppedSinceLast;
    m_droppedSinceLast = false;
    m_stream->startFrame(info);
}

// ---------------------------------------------------------------------------------------------------------------
// Operations requested from outside

void SimCamera::softwareTrigger()
{
    // Triggers count only while acquiring in trigger mode, and the backlog stops growing at
    // kMaxTriggerBacklog.
    if (m_acquiring && m_memory.get(m_regs.triggerMode) == 1 && m_pendingTriggers < kMaxTriggerBacklog)
        ++m_pendingTriggers;
}

void SimCamera::stealControl(uint32_t privilege)
{
    // Gives control to kOtherHost, which the registers then report as the primary application.
    m_access.takeOver(kOtherHost, privilege, Clock::now());
    m_memory.set(bs::Ccp, m_access.ccp());
    m_memory.set(bs::PrimaryApplicationIp, kOtherHost.ip);
    m_memory.set(bs::PrimaryApplicationPort, kOtherHost.port);
    m_ccpValue = m_access.ccp();
}

void SimCamera::sendEvent(uint16_t eventId, const std::vector<uint8_t>& data)
{
    // An event without data needs the plain event capability, and one with data needs the
    // event-data capability; otherwise nothing is sent.
    if (!(gvcpCapability() & (data.empty() ? bs::CapEvent : bs::CapEventData)))
        return;
    const Endpoint to{m_memory.get(bs::Mcda), static_cast<uint16_t>(m_memory.get(bs::Mcp) & 0xFFFF)};
    if (to.ip == 0 || to.port == 0)
        return;
    // The request id skips 0 when it wraps, so every event has a nonzero id for
    // eventAcknowledged() to match.
    if (++m_eventRequestId == 0)
        m_eventRequestId = 1;
    EventMessage e;
    e.eventId = eventId;
    // Events refer to the last block id produced, or 0 before any frame has been produced.
    e.blockId = m_nextBlockId > 1 ? m_nextBlockId - 1 : 0;
    e.timestamp = ticks();
    e.data = data;
    e.extendedIds = extendedIds();
    uint8_t buf[kGvcpMaxDatagram];
    const size_t n = packEventCmd(buf, m_eventRequestId, e);
    postEvent(std::span<const uint8_t>(buf, n), to);
}

void SimCamera::sendEvents(const std::vector<uint16_t>& eventIds)
{
    if (!(gvcpCapability() & bs::CapEvent))
        return;
    const Endpoint to{m_memory.get(bs::Mcda), static_cast<uint16_t>(m_memory.get(bs::Mcp) & 0xFFFF)};
    if (to.ip == 0 || to.port == 0)
        return;
    if (++m_eventRequestId == 0)
        m_eventRequestId = 1;
    std::vector<EventMessage> events;
    for (uint16_t id : eventIds) {
        EventMessage e;
        e.eventId = id;
        e.blockId = m_nextBlockId > 1 ? m_nextBlockId - 1 : 0;
        e.timestamp = ticks();
        events.push_back(e);
    }
    uint8_t buf[kGvcpMaxDatagram];
    const size_t n = packEventsCmd(buf, m_eventRequestId, events, extendedIds());
    postEvent(std::span<const uint8_t>(buf, n), to);
}

void SimCamera::postEvent(std::span<const uint8_t> message, const Endpoint& to)
{
    const size_t n = message.size();
    const uint8_t* buf = message.data();
    if (n == 0)
        return;
    // The stray datagram goes out just before the real event, so the host sees a non-event
    // datagram first.
    if (m_faults.strayMessage) {
        static constexpr uint8_t kStray[8] = {'n', 'o', 't', ' ', 'g', 'v', 'c', 'p'};
        m_message.sendTo(std::span<const uint8_t>(kStray, sizeof kStray), to);
    }
    m_message.sendTo(std::span<const uint8_t>(buf, n), to);
    // Unanswered events go out again after MCTT, MCRC times at most; the oldest is forgotten when too many wait.
    if (m_unacknowledgedEvents.size() >= kMaxUnacknowledgedEvents)
        m_unacknowledgedEvents.erase(m_unacknowledgedEvents.begin());
    m_unacknowledgedEvents.push_back({m_eventRequestId, std::vector<uint8_t>(buf, buf + n), to,
                                      m_memory.get(bs::Mcrc),
                                      Clock::now() + std::chrono::milliseconds(m_memory.get(bs::Mctt))});
}

void SimCamera::eventAcknowledged(std::span<const uint8_t> datagram)
{
    auto ack = parseAck(datagram);
    // Anything other than an event acknowledge, including firewall traversal packets, is ignored.
    if (!ack || (ack->header.acknowledge != gvcp::EventAck && ack->header.acknowledge != gvcp::EventDataAck))
        return;
    std::erase_if(m_unacknowledgedEvents, [&](const auto& e) { return e.requestId == ack->header.ackId; });
}

// Each resend uses up one retry. With MCRC 2 and MCTT 300 ms, an event sent at 0 is resent at 300
// and 600 ms and forgotten at 900 ms. A timeout of 0 is raised to 1 ms between resends.
void SimCamera::resendEvents(Clock::time_point now)
{
    for (auto& e : m_unacknowledgedEvents) {
        if (e.resendAt > now || e.retriesLeft == 0)
            continue;
        m_message.sendTo(e.datagram, e.to);
        --e.retriesLeft;
        e.resendAt = now + std::chrono::milliseconds(std::max<uint32_t>(m_memory.get(bs::Mctt), 1));
    }
    std::erase_if(m_unacknowledgedEvents, [&](const auto& e) { return e.retriesLeft == 0 && e.resendAt <= now; });
}

} // namespace zvsim
