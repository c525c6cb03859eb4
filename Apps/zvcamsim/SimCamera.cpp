#include "SimCamera.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"
#include "DeviceInstance/GigeDevice/Wire/Discovery.h"
#include "DeviceInstance/GigeDevice/Wire/Gvsp.h"
#include "DeviceInstance/GigeDevice/Wire/TestPattern.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <fstream>
#include <spdlog/spdlog.h>
#include <stdexcept>

extern char** environ;

namespace zvsim {

using namespace zv::gige;
namespace bs = zv::gige::bootstrap;

namespace {

constexpr uint32_t kXmlAddress = 0x00100000;
constexpr uint32_t kManifestUrlAddress = 0x0000A000;
constexpr uint32_t kUserRegisterBase = 0x00010000;
constexpr size_t kMaxAnswerCache = 8;
constexpr uint32_t kMaxTriggerBacklog = 16;
const Endpoint kOtherHost{0xA9FEFEFE, 3956};  // 169.254.254.254, the application that takes control by fault

std::vector<uint8_t> textBytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string blockText(std::span<const uint8_t> b)
{
    size_t n = 0;
    while (n < b.size() && b[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(b.data()), n);
}

uint32_t floatBits(double v) { return std::bit_cast<uint32_t>(static_cast<float>(v)); }
double bitsFloat(uint32_t v) { return std::bit_cast<float>(v); }

int prefixLength(uint32_t mask) { return std::popcount(mask); }

// Runs `ip` with fixed arguments (no shell); true when it exits with 0.
bool runIp(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::vector<std::string> all{"ip"};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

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

SimCamera::~SimCamera() { stop(); }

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
        if (n.address < kUserRegisterBase)
            continue;  // bootstrap registers are defined by the bootstrap map itself
        if (n.length == 4)
            m_memory.defineRegister(n.address, 0, n.access);
        else
            m_memory.defineBlock(n.address, {}, n.length, n.access);
    }
    if (!patternFormat(m_config.pixelFormat) || m_config.width < 16 || m_config.width % 4 || m_config.height < 1)
        throw std::runtime_error("unsupported image geometry or pixel format");
    m_memory.set(m_regs.width, m_config.width);
    m_memory.set(m_regs.height, m_config.height);
    m_memory.set(m_regs.pixelFormat, m_config.pixelFormat);
    m_memory.set(m_regs.sensorWidth, std::max<uint32_t>(2048, m_config.width));
    m_memory.set(m_regs.sensorHeight, std::max<uint32_t>(2048, m_config.height));
    m_memory.set(m_regs.frameRate, floatBits(m_config.frameRate));
    m_memory.set(m_regs.exposureTime, floatBits(10000.0));
    m_memory.set(m_regs.gain, floatBits(0.0));
    m_memory.set(m_regs.temperature, 4500);
}

void SimCamera::openSockets(uint32_t ip)
{
    m_gvcp = UdpSocket::bind(ip, kGvcpPort, true, true);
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
    m.defineRegister(bs::Version, (uint32_t{c.versionMajor} << 16) | c.versionMinor, RO);
    m.defineRegister(bs::DeviceMode, 0x80000001, RO);  // big-endian registers, UTF-8 texts
    m.defineRegister(bs::MacHigh, (uint32_t{c.mac[0]} << 8) | c.mac[1], RO);
    m.defineRegister(bs::MacLow, (uint32_t{c.mac[2]} << 24) | (uint32_t{c.mac[3]} << 16) | (uint32_t{c.mac[4]} << 8) |
                                     c.mac[5], RO);
    m.defineRegister(bs::NetworkCapability, bs::IpConfigPersistent | bs::IpConfigDhcp | bs::IpConfigLinkLocal, RO);
    m.defineRegister(bs::CurrentIpConfig, bs::IpConfigLinkLocal, RW);
    m.defineRegister(bs::CurrentIp, c.ip, RO);
    m.defineRegister(bs::CurrentSubnetMask, c.subnetMask, RO);
    m.defineRegister(bs::CurrentGateway, c.gateway, RO);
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
                    bs::CapHeartbeatDisable | bs::CapSerialNumber | bs::CapUserDefinedName;
    if (c.manifestTable)
        caps |= bs::CapManifestTable;
    caps = (caps | c.gvcpCapabilitySet) & ~c.gvcpCapabilityClear;
    m.defineRegister(bs::GvcpCapability, caps, RO);
    m.defineRegister(bs::HeartbeatTimeout, c.heartbeatTimeoutMs, RW);
    m.defineRegister(bs::TimestampFrequencyHigh, 0, RO);
    m.defineRegister(bs::TimestampFrequencyLow, 1000000000, RO);  // 1 tick = 1 ns
    m.defineRegister(bs::TimestampControl, 0, WO);
    m.defineRegister(bs::TimestampValueHigh, 0, RO);
    m.defineRegister(bs::TimestampValueLow, 0, RO);
    m.defineRegister(bs::DiscoveryAckDelay, 0, RO);
    m.defineRegister(bs::GvcpConfiguration, 0, RW);
    m.defineRegister(bs::PendingTimeout, 200, RO);
    if (v2)
        m.defineRegister(bs::GvspConfiguration, c.extendedIds ? bs::GvspConfigExtendedIds : 0, RW);
    m.defineRegister(bs::Ccp, 0, RW);
    m.defineRegister(bs::PrimaryApplicationPort, 0, RO);
    m.defineRegister(bs::PrimaryApplicationIp, 0, RO);
    m.defineRegister(bs::Mcp, 0, RW);
    m.defineRegister(bs::Mcda, 0, RW);
    m.defineRegister(bs::Mctt, 300, RW);
    m.defineRegister(bs::Mcrc, 2, RW);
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
        m.defineRegister(bs::ManifestEntry0 + 4, kManifestUrlAddress, RO);
        m.defineBlock(kManifestUrlAddress, {}, bs::UrlSize, RO);
    }
}

void SimCamera::defineDescriptionFile()
{
    const std::string& xml = builtinDescription();
    std::string url;
    if (m_config.xmlServing == XmlServing::File) {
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
        std::snprintf(text, sizeof text, "Local:%s;%X;%08zX", zipped ? "ZvCamSim.zip" : "ZvCamSim.xml", kXmlAddress,
                      bytes.size());
        url = text;
    }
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

void SimCamera::updatePayloadSize()
{
    const size_t size = patternImageSize(m_memory.get(m_regs.pixelFormat), m_memory.get(m_regs.width),
                                         m_memory.get(m_regs.height));
    m_memory.set(m_regs.payloadSize, static_cast<uint32_t>(size));
}

void SimCamera::start()
{
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

void SimCamera::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void SimCamera::post(std::function<void(SimCamera&)> task)
{
    std::lock_guard lock(m_taskMutex);
    m_tasks.push_back(std::move(task));
}

std::string SimCamera::status() const
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "ip=%s ccp=%u commands=%llu frames=%llu skipped=%llu packets=%llu bytes=%llu resent=%llu "
                  "dropped=%llu test=%llu",
                  ipToString(m_currentIp).c_str(), m_ccpValue.load(), (unsigned long long)m_commands.load(),
                  (unsigned long long)m_framesSent.load(), (unsigned long long)m_framesSkipped.load(),
                  (unsigned long long)m_packetsSent.load(), (unsigned long long)m_bytesSent.load(),
                  (unsigned long long)m_packetsResent.load(), (unsigned long long)m_packetsDropped.load(),
                  (unsigned long long)m_testPackets.load());
    return text;
}

// ---------------------------------------------------------------------------------------------------------------
// Loop

void SimCamera::run()
{
    spdlog::info("func:{} camera {} serial {} up", __func__, ipToString(m_currentIp), m_config.serial);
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
    checkHeartbeat(now);
    produceFrames(now);
    auto wake = now + std::chrono::milliseconds(20);
    if (auto next = m_stream->service(now, m_faults))
        wake = std::min(wake, *next);
    if (m_acquiring && m_memory.get(m_regs.triggerMode) == 0)
        wake = std::min(wake, m_nextFrame);
    if (m_pendingTriggers && !m_stream->busy())
        wake = now;
    if (!m_timers.empty())
        wake = std::min(wake, m_timers.begin()->first);

    const StreamStats& s = m_stream->stats();
    m_framesSent = s.framesSent;
    m_packetsSent = s.packetsSent;
    m_bytesSent = s.bytesSent;
    m_packetsResent = s.packetsResent;
    m_packetsDropped = s.packetsDropped;
    m_testPackets = s.testPackets;

    pollfd fds[4] = {{m_gvcp.fd(), POLLIN, 0}, {m_broadcast.fd(), POLLIN, 0}, {m_message.fd(), POLLIN, 0},
                     {m_stream->fd(), POLLIN, 0}};
    const auto waitNs = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count());
    timespec ts{static_cast<time_t>(waitNs / 1000000000), static_cast<long>(waitNs % 1000000000)};
    if (ppoll(fds, 4, &ts, nullptr) <= 0)
        return;
    if (fds[0].revents & POLLIN)
        receiveAll(m_gvcp, Via::Unicast);
    if (fds[1].revents & POLLIN)
        receiveAll(m_broadcast, Via::Broadcast);
    if (fds[2].revents & POLLIN) {
        uint8_t buf[1500];
        Endpoint from;
        for (int i = 0; i < 64 && m_message.receiveFrom(buf, from) >= 0; ++i) {
            // Event acknowledges and firewall traversal packets need no action.
        }
    }
    if (fds[3].revents & POLLIN)
        m_stream->drainIncoming();
}

void SimCamera::receiveAll(const UdpSocket& socket, Via via)
{
    uint8_t buf[9000];
    Endpoint from;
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
    while (!m_timers.empty() && m_timers.begin()->first <= now) {
        auto action = std::move(m_timers.begin()->second.action);
        m_timers.erase(m_timers.begin());
        action();
    }
}

void SimCamera::checkHeartbeat(Clock::time_point now)
{
    const bool disabled = (gvcpCapability() & bs::CapHeartbeatDisable) &&
                          (m_memory.get(bs::GvcpConfiguration) & bs::GvcpConfigHeartbeatDisable);
    if (m_access.expire(now, m_memory.get(bs::HeartbeatTimeout), disabled)) {
        spdlog::info("func:{} camera {}: heartbeat timeout, control released", __func__, ipToString(m_currentIp));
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
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_tickBase)
                                     .count());
}

StreamConfig SimCamera::streamConfig() const
{
    StreamConfig sc;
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
    if (sc.destination.port == 0 || sc.destination.ip == 0)
        return;
    const bool triggered = m_memory.get(m_regs.triggerMode) == 1;
    if (triggered) {
        if (m_pendingTriggers == 0 || m_stream->busy())
            return;
        --m_pendingTriggers;
    } else {
        if (now < m_nextFrame)
            return;
        const double fps = std::clamp(bitsFloat(m_memory.get(m_regs.frameRate)), 0.1, 1000.0);
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
        m_nextFrame += period;
        if (m_nextFrame < now - period)
            m_nextFrame = now + period;  // after a long stall start over instead of catching up
        if (m_stream->busy()) {
            // The link cannot carry this frame in time: the device drops it, and the next leader says so.
            ++m_framesSkipped;
            ++m_nextBlockId;
            m_droppedSinceLast = true;
            return;
        }
    }
    m_stream->setConfig(sc);
    FrameSpec spec;
    const uint64_t counter = m_nextBlockId++;
    spec.blockId = sc.extendedIds ? counter : ((counter - 1) % 0xFFFF) + 1;
    spec.timestamp = ticks();
    spec.pixelFormat = m_memory.get(m_regs.pixelFormat);
    spec.width = m_memory.get(m_regs.width);
    spec.height = m_memory.get(m_regs.height);
    spec.offsetX = m_memory.get(m_regs.offsetX);
    spec.offsetY = m_memory.get(m_regs.offsetY);
    spec.previousDropped = m_droppedSinceLast;
    m_droppedSinceLast = false;
    m_stream->startFrame(spec);
}

// ---------------------------------------------------------------------------------------------------------------
// Operations requested from outside

void SimCamera::softwareTrigger()
{
    if (m_acquiring && m_memory.get(m_regs.triggerMode) == 1 && m_pendingTriggers < kMaxTriggerBacklog)
        ++m_pendingTriggers;
}

void SimCamera::stealControl(uint32_t privilege)
{
    m_access.takeOver(kOtherHost, privilege, Clock::now());
    m_memory.set(bs::Ccp, m_access.ccp());
    m_memory.set(bs::PrimaryApplicationIp, kOtherHost.ip);
    m_memory.set(bs::PrimaryApplicationPort, kOtherHost.port);
    m_ccpValue = m_access.ccp();
}

void SimCamera::sendEvent(uint16_t eventId, const std::vector<uint8_t>& data)
{
    if (!(gvcpCapability() & (data.empty() ? bs::CapEvent : bs::CapEventData)))
        return;
    const Endpoint to{m_memory.get(bs::Mcda), static_cast<uint16_t>(m_memory.get(bs::Mcp) & 0xFFFF)};
    if (to.ip == 0 || to.port == 0)
        return;
    if (++m_eventRequestId == 0)
        m_eventRequestId = 1;
    EventMessage e;
    e.eventId = eventId;
    e.blockId = m_nextBlockId > 1 ? m_nextBlockId - 1 : 0;
    e.timestamp = ticks();
    e.data = data;
    e.extendedIds = extendedIds();
    uint8_t buf[kGvcpMaxDatagram];
    if (const size_t n = packEventCmd(buf, m_eventRequestId, e))
        m_message.sendTo(std::span<const uint8_t>(buf, n), to);
}

// ---------------------------------------------------------------------------------------------------------------
// GVCP

void SimCamera::handleDatagram(std::span<const uint8_t> datagram, const Endpoint& from, Via via)
{
    refreshFaults();  // a fault set just before this request applies to it
    if (Clock::now() < m_faults.muteUntil)
        return;
    auto cmd = parseCommand(datagram);
    if (!cmd)
        return;  // not GVCP, or shorter than its header claims: a device stays silent
    ++m_commands;
    const uint16_t code = cmd->header.command;
    if (code == gvcp::Discovery) {
        handleDiscovery(*cmd, from);
        return;
    }
    if (code == gvcp::ForceIp) {
        handleForceIp(*cmd, from);
        return;
    }
    if (via == Via::Broadcast && code != gvcp::Action)
        return;  // register access is never broadcast
    m_access.heard(from, Clock::now());
    for (const auto& last : m_lastAnswers) {
        if (last.from == from && std::equal(last.request.begin(), last.request.end(), datagram.begin(),
                                            datagram.end())) {
            m_gvcp.sendTo(last.answer, from);  // a retry of a request already executed
            return;
        }
    }
    switch (code) {
    case gvcp::ReadReg: handleReadReg(*cmd, from); break;
    case gvcp::WriteReg: handleWriteReg(*cmd, from); break;
    case gvcp::ReadMem: handleReadMem(*cmd, from); break;
    case gvcp::WriteMem: handleWriteMem(*cmd, from); break;
    case gvcp::Action: handleAction(*cmd, from); break;
    case gvcp::PacketResend:
        if ((gvcpCapability() & bs::CapPacketResend) && m_access.mayRead(from))
            if (auto r = parsePacketResendCmd(*cmd))
                m_stream->requestResend(*r);
        break;
    default: answerStatus(*cmd, datagram, gvstatus::NotImplemented, from); break;
    }
}

void SimCamera::answer(const GvcpCommandView& cmd, std::span<const uint8_t> request, std::span<uint8_t> ack,
                       const Endpoint& to, uint32_t address)
{
    if (!(cmd.header.flags & kFlagAckRequired))
        return;
    LastAnswer entry{to, std::vector<uint8_t>(request.begin(), request.end()),
                     std::vector<uint8_t>(ack.begin(), ack.end())};
    auto same = std::find_if(m_lastAnswers.begin(), m_lastAnswers.end(), [&](auto& a) { return a.from == to; });
    if (same != m_lastAnswers.end())
        *same = std::move(entry);
    else if (m_lastAnswers.size() < kMaxAnswerCache)
        m_lastAnswers.push_back(std::move(entry));
    else
        m_lastAnswers[m_commands % kMaxAnswerCache] = std::move(entry);

    uint32_t delayMs = m_faults.ackDelayMs;
    if (m_faults.foreignAck) {
        std::vector<uint8_t> foreign(ack.begin(), ack.end());
        putU16(&foreign[6], static_cast<uint16_t>(cmd.header.requestId ^ 0x5A5A));
        m_gvcp.sendTo(foreign, to);
    }
    const bool pendingEnabled = (gvcpCapability() & bs::CapPendingAck) &&
                                (m_memory.get(bs::GvcpConfiguration) & bs::GvcpConfigPendingAck);
    const bool slow = m_faults.pendingCommands.count(cmd.header.command) ||
                      m_faults.pendingAddresses.count(address);
    if (m_faults.pendingMs && pendingEnabled && slow) {
        uint8_t pending[12];
        packPendingAck(pending, cmd.header.requestId, static_cast<uint16_t>(m_faults.pendingMs));
        m_gvcp.sendTo(pending, to);
        delayMs += m_faults.pendingMs / 2;  // done well within the announced time
    }
    if (delayMs)
        sendLater(std::vector<uint8_t>(ack.begin(), ack.end()), to, delayMs);
    else
        m_gvcp.sendTo(ack, to);
}

void SimCamera::answerStatus(const GvcpCommandView& cmd, std::span<const uint8_t> request, uint16_t status,
                             const Endpoint& to)
{
    uint8_t ack[kGvcpHeaderSize];
    packEmptyAck(ack, static_cast<uint16_t>(cmd.header.command + 1), status, cmd.header.requestId);
    answer(cmd, request, ack, to, 0xFFFFFFFF);
}

void SimCamera::sendLater(std::vector<uint8_t> bytes, const Endpoint& to, uint32_t delayMs)
{
    schedule(Clock::now() + std::chrono::milliseconds(delayMs),
             [this, bytes = std::move(bytes), to] { m_gvcp.sendTo(bytes, to); });
}

DiscoveryInfo SimCamera::discoveryInfo() const
{
    DiscoveryInfo d;
    const uint32_t version = m_memory.get(bs::Version);
    d.versionMajor = static_cast<uint16_t>(version >> 16);
    d.versionMinor = static_cast<uint16_t>(version);
    d.deviceMode = m_memory.get(bs::DeviceMode);
    d.mac = m_config.mac;
    d.ipConfigOptions = m_memory.get(bs::NetworkCapability);
    d.ipConfigCurrent = m_memory.get(bs::CurrentIpConfig);
    d.ip = m_memory.get(bs::CurrentIp);
    d.subnetMask = m_memory.get(bs::CurrentSubnetMask);
    d.gateway = m_memory.get(bs::CurrentGateway);
    d.manufacturer = blockText(m_memory.block(bs::ManufacturerName));
    d.model = blockText(m_memory.block(bs::ModelName));
    d.deviceVersion = blockText(m_memory.block(bs::DeviceVersion));
    d.manufacturerInfo = blockText(m_memory.block(bs::ManufacturerInfo));
    d.serialNumber = blockText(m_memory.block(bs::SerialNumber));
    d.userDefinedName = blockText(m_memory.block(bs::UserDefinedName));
    return d;
}

void SimCamera::handleDiscovery(const GvcpCommandView& cmd, const Endpoint& from)
{
    if (!(cmd.header.flags & kFlagAckRequired))
        return;
    uint8_t ack[kDiscoveryAckSize];
    size_t n = packDiscoveryAck(ack, gvstatus::Success, cmd.header.requestId, discoveryInfo());
    if (m_faults.truncateDiscovery)
        n = kGvcpHeaderSize + kDiscoveryAckPayloadSize / 2;  // the header still announces 248 bytes
    Endpoint to = from;
    const uint32_t mask = m_memory.get(bs::CurrentSubnetMask);
    const bool sameSubnet = ((from.ip ^ m_currentIp) & mask) == 0;
    if ((cmd.header.flags & kFlagBroadcastAck) && !sameSubnet)
        to.ip = 0xFFFFFFFF;  // the host cannot reach us by unicast, but it accepts a broadcast answer
    std::vector<uint8_t> bytes(ack, ack + n);
    if (m_faults.ackDelayMs)
        sendLater(std::move(bytes), to, m_faults.ackDelayMs);
    else
        m_gvcp.sendTo(bytes, to);
}

void SimCamera::handleForceIp(const GvcpCommandView& cmd, const Endpoint& from)
{
    auto r = parseForceIpCmd(cmd);
    if (!r || r->mac != m_config.mac)
        return;
    const bool ack = (cmd.header.flags & kFlagAckRequired) != 0;
    if (r->ip == 0) {
        // Restart the IP configuration: the persistent address when enabled, else the start address.
        const bool persistent = (m_memory.get(bs::CurrentIpConfig) & bs::IpConfigPersistent) &&
                                m_memory.get(bs::PersistentIp) != 0;
        if (persistent)
            changeAddress(m_memory.get(bs::PersistentIp), m_memory.get(bs::PersistentSubnetMask),
                          m_memory.get(bs::PersistentGateway), from, cmd.header.requestId, ack);
        else
            changeAddress(m_config.ip, m_config.subnetMask, m_config.gateway, from, cmd.header.requestId, ack);
        return;
    }
    changeAddress(r->ip, r->subnetMask, r->gateway, from, cmd.header.requestId, ack);
}

void SimCamera::changeAddress(uint32_t ip, uint32_t mask, uint32_t gateway, const Endpoint& ackTo, uint16_t ackId,
                              bool ack)
{
    const uint32_t oldIp = m_currentIp;
    const uint32_t oldMask = m_memory.get(bs::CurrentSubnetMask);
    uint8_t answer[kGvcpHeaderSize];
    if (ip != oldIp) {
        if (m_config.netdev.empty() ||
            !runIp({"addr", "add", ipToString(ip) + "/" + std::to_string(prefixLength(mask)), "dev", m_config.netdev})) {
            spdlog::warn("func:{} camera {} cannot move to {}", __func__, ipToString(oldIp), ipToString(ip));
            packEmptyAck(answer, gvcp::ForceIpAck, gvstatus::Error, ackId);
            if (ack)
                m_gvcp.sendTo(answer, ackTo);
            return;
        }
        releaseChannels();
        m_access.release();
        m_gvcp.close();
        openSockets(ip);
        m_memory.set(bs::Mcsp, m_message.localPort());
        m_memory.set(bs::Scsp0, m_stream->sourcePort());
    }
    m_memory.set(bs::CurrentIp, ip);
    m_memory.set(bs::CurrentSubnetMask, mask);
    m_memory.set(bs::CurrentGateway, gateway);
    packEmptyAck(answer, gvcp::ForceIpAck, gvstatus::Success, ackId);
    if (ack)
        m_gvcp.sendTo(answer, ackTo);
    if (ip != oldIp)
        runIp({"addr", "del", ipToString(oldIp) + "/" + std::to_string(prefixLength(oldMask)), "dev",
               m_config.netdev});
    spdlog::info("func:{} camera moved from {} to {}", __func__, ipToString(oldIp), ipToString(ip));
}

void SimCamera::handleReadReg(const GvcpCommandView& cmd, const Endpoint& from)
{
    const auto request = std::span<const uint8_t>(cmd.payload.data() - kGvcpHeaderSize,
                                                  kGvcpHeaderSize + cmd.payload.size());
    auto count = readRegCount(cmd);
    constexpr size_t kMaxCount = (1500 - kGvcpHeaderSize) / 4;
    if (!count || *count > kMaxCount)
        return answerStatus(cmd, request, gvstatus::InvalidParameter, from);
    if (*count > 1 && !(gvcpCapability() & bs::CapConcatenation))
        return answerStatus(cmd, request, gvstatus::NotImplemented, from);
    if (!m_access.mayRead(from))
        return answerStatus(cmd, request, gvstatus::AccessDenied, from);
    uint32_t values[kMaxCount];
    size_t done = 0;
    uint16_t status = gvstatus::Success;
    uint32_t slowAddress = 0xFFFFFFFF;
    for (; done < *count; ++done) {
        const uint32_t a = readRegAddress(cmd, done);
        if (m_faults.pendingAddresses.count(a))
            slowAddress = a;
        if ((status = readRegister(a, values[done])) != gvstatus::Success)
            break;
    }
    uint8_t ack[kGvcpHeaderSize + 4 * kMaxCount];
    const size_t n = packReadRegAck(ack, status, cmd.header.requestId, std::span<const uint32_t>(values, done));
    answer(cmd, request, std::span<uint8_t>(ack, n), from, slowAddress);
}

void SimCamera::handleWriteReg(const GvcpCommandView& cmd, const Endpoint& from)
{
    const auto request = std::span<const uint8_t>(cmd.payload.data() - kGvcpHeaderSize,
                                                  kGvcpHeaderSize + cmd.payload.size());
    auto count = writeRegCount(cmd);
    if (!count)
        return answerStatus(cmd, request, gvstatus::InvalidParameter, from);
    if (*count > 1 && !(gvcpCapability() & bs::CapConcatenation))
        return answerStatus(cmd, request, gvstatus::NotImplemented, from);
    uint16_t status = gvstatus::Success;
    size_t done = 0;
    uint32_t slowAddress = 0xFFFFFFFF;
    for (; done < *count; ++done) {
        const RegisterWrite w = writeRegPair(cmd, done);
        if (m_faults.pendingAddresses.count(w.address))
            slowAddress = w.address;
        if ((status = writeRegister(w.address, w.value, from)) != gvstatus::Success)
            break;
    }
    uint8_t ack[12];
    packWriteAck(ack, gvcp::WriteRegAck, status, cmd.header.requestId, static_cast<uint16_t>(done));
    answer(cmd, request, ack, from, slowAddress);
}

void SimCamera::handleReadMem(const GvcpCommandView& cmd, const Endpoint& from)
{
    const auto request = std::span<const uint8_t>(cmd.payload.data() - kGvcpHeaderSize,
                                                  kGvcpHeaderSize + cmd.payload.size());
    auto r = parseReadMemCmd(cmd);
    if (!r)
        return answerStatus(cmd, request, gvstatus::InvalidParameter, from);
    if (r->count > kGvcpMaxMemChunk || r->count == 0)
        return answerStatus(cmd, request, gvstatus::InvalidParameter, from);
    if (r->address % 4 || r->count % 4)
        return answerStatus(cmd, request, gvstatus::BadAlignment, from);
    if (!m_access.mayRead(from))
        return answerStatus(cmd, request, gvstatus::AccessDenied, from);
    uint8_t data[kGvcpMaxMemChunk];
    // The live registers (CCP, timestamps) are read like READREG does.
    uint16_t status = m_memory.readBytes(r->address, std::span<uint8_t>(data, r->count));
    uint8_t ack[kGvcpHeaderSize + 4 + kGvcpMaxMemChunk];
    const size_t n = packReadMemAck(ack, status, cmd.header.requestId, r->address,
                                    std::span<const uint8_t>(data, status == gvstatus::Success ? r->count : 0));
    const bool slow = m_faults.pendingAddresses.count(r->address) != 0;
    answer(cmd, request, std::span<uint8_t>(ack, n), from, slow ? r->address : 0xFFFFFFFF);
}

void SimCamera::handleWriteMem(const GvcpCommandView& cmd, const Endpoint& from)
{
    const auto request = std::span<const uint8_t>(cmd.payload.data() - kGvcpHeaderSize,
                                                  kGvcpHeaderSize + cmd.payload.size());
    if (!(gvcpCapability() & bs::CapWriteMem))
        return answerStatus(cmd, request, gvstatus::NotImplemented, from);
    auto w = parseWriteMemCmd(cmd);
    if (!w || w->data.empty() || w->data.size() > kGvcpMaxMemChunk)
        return answerStatus(cmd, request, gvstatus::InvalidParameter, from);
    if (w->address % 4 || w->data.size() % 4)
        return answerStatus(cmd, request, gvstatus::BadAlignment, from);
    uint16_t status = gvstatus::Success;
    size_t done = 0;
    for (; done < w->data.size(); done += 4)
        if ((status = writeRegister(w->address + static_cast<uint32_t>(done), getU32(&w->data[done]), from)) !=
            gvstatus::Success)
            break;
    uint8_t ack[12];
    packWriteAck(ack, gvcp::WriteMemAck, status, cmd.header.requestId, static_cast<uint16_t>(done));
    const bool slow = m_faults.pendingAddresses.count(w->address) != 0;
    answer(cmd, request, ack, from, slow ? w->address : 0xFFFFFFFF);
}

void SimCamera::handleAction(const GvcpCommandView& cmd, const Endpoint& from)
{
    const auto request = std::span<const uint8_t>(cmd.payload.data() - kGvcpHeaderSize,
                                                  kGvcpHeaderSize + cmd.payload.size());
    if (!(gvcpCapability() & bs::CapAction))
        return answerStatus(cmd, request, gvstatus::NotImplemented, from);
    auto a = parseActionCmd(cmd);
    if (!a)
        return answerStatus(cmd, request, gvstatus::InvalidParameter, from);
    // An action that is not for this device is ignored without an answer.
    if (a->deviceKey != m_memory.get(bs::ActionDeviceKey) || a->groupKey != m_memory.get(bs::ActionGroupKey0) ||
        (a->groupMask & m_memory.get(bs::ActionGroupMask0)) == 0)
        return;
    auto fire = [this] {
        if (m_memory.get(m_regs.triggerSource) == 1)
            softwareTrigger();
        sendEvent(0x0002, {});
    };
    const uint64_t now = ticks();
    if (a->actionTime && *a->actionTime > now)
        schedule(Clock::now() + std::chrono::nanoseconds(std::min<uint64_t>(*a->actionTime - now, 60'000'000'000ull)),
                 fire);
    else
        fire();
    uint8_t ack[kGvcpHeaderSize];
    packEmptyAck(ack, gvcp::ActionAck, gvstatus::Success, cmd.header.requestId);
    answer(cmd, request, ack, from, 0xFFFFFFFF);
}

// ---------------------------------------------------------------------------------------------------------------
// Registers

uint16_t SimCamera::readRegister(uint32_t address, uint32_t& value)
{
    return m_memory.readWord(address, value);
}

uint16_t SimCamera::writeRegister(uint32_t address, uint32_t value, const Endpoint& from)
{
    const auto now = Clock::now();
    if (address == bs::Ccp) {
        if (!m_access.writeCcp(from, value, now))
            return gvstatus::AccessDenied;
        if (!m_access.held())
            releaseChannels();
        m_memory.set(bs::Ccp, m_access.ccp());
        m_memory.set(bs::PrimaryApplicationIp, m_access.held() ? from.ip : 0);
        m_memory.set(bs::PrimaryApplicationPort, m_access.held() ? from.port : 0);
        m_ccpValue = m_access.ccp();
        return gvstatus::Success;
    }
    if (!m_access.mayWrite(from))
        return gvstatus::AccessDenied;
    switch (address) {
    case bs::TimestampControl:
        if (value & bs::TimestampControlReset)
            m_tickBase = now;
        if (value & bs::TimestampControlLatch) {
            const uint64_t t = ticks();
            m_memory.set(bs::TimestampValueHigh, static_cast<uint32_t>(t >> 32));
            m_memory.set(bs::TimestampValueLow, static_cast<uint32_t>(t));
        }
        return gvstatus::Success;
    case bs::Scps0: {
        const uint32_t size = value & bs::ScpsSizeMask;
        if (size < kIpUdpOverhead + 8)
            return gvstatus::InvalidParameter;
        m_memory.set(bs::Scps0, value & ~bs::ScpsFireTestPacket);
        if (value & bs::ScpsFireTestPacket) {
            m_stream->setConfig(streamConfig());
            m_stream->fireTestPacket(size, (value & bs::ScpsDoNotFragment) != 0);
        }
        return gvstatus::Success;
    }
    case bs::Scp0:
        m_memory.set(bs::Scp0, value & 0xFFFF);
        return gvstatus::Success;
    case bs::HeartbeatTimeout:
        m_memory.set(bs::HeartbeatTimeout, std::max<uint32_t>(value, 500));
        return gvstatus::Success;
    case bs::CurrentIpConfig:
        m_memory.set(bs::CurrentIpConfig,
                     (value & (bs::IpConfigPersistent | bs::IpConfigDhcp)) | bs::IpConfigLinkLocal);
        return gvstatus::Success;
    default:
        break;
    }
    if (address >= kUserRegisterBase)
        return writeImageRegister(address, value);
    return m_memory.writeWord(address, value);
}

uint16_t SimCamera::writeImageRegister(uint32_t address, uint32_t value)
{
    const ImageRegisters& r = m_regs;
    if (address == r.width || address == r.height || address == r.offsetX || address == r.offsetY ||
        address == r.pixelFormat) {
        if (m_acquiring)
            return gvstatus::Busy;
        uint32_t w = m_memory.get(r.width), h = m_memory.get(r.height);
        uint32_t ox = m_memory.get(r.offsetX), oy = m_memory.get(r.offsetY), pf = m_memory.get(r.pixelFormat);
        (address == r.width ? w : address == r.height ? h : address == r.offsetX ? ox : address == r.offsetY ? oy : pf) =
            value;
        const uint64_t sw = m_memory.get(r.sensorWidth), sh = m_memory.get(r.sensorHeight);
        const bool ok = patternFormat(pf) && w >= 16 && w % 4 == 0 && ox % 4 == 0 && h >= 1 &&
                        uint64_t{w} + ox <= sw && uint64_t{h} + oy <= sh;
        if (!ok)
            return gvstatus::InvalidParameter;
        m_memory.set(address, value);
        updatePayloadSize();
        return gvstatus::Success;
    }
    if (address == r.acquisitionStart) {
        if (!m_acquiring)
            m_nextFrame = Clock::now();
        m_acquiring = true;
        return gvstatus::Success;
    }
    if (address == r.acquisitionStop) {
        m_acquiring = false;
        m_pendingTriggers = 0;
        return gvstatus::Success;
    }
    if (address == r.triggerSoftware) {
        if (m_memory.get(r.triggerSource) == 0)
            softwareTrigger();
        return gvstatus::Success;
    }
    if (address == r.frameRate) {
        const double fps = bitsFloat(value);
        if (!(fps >= 0.1 && fps <= 1000.0))
            return gvstatus::InvalidParameter;
    }
    if ((address == r.triggerMode || address == r.triggerSource) && value > 1)
        return gvstatus::InvalidParameter;
    if (address == r.acquisitionMode && value != 0)
        return gvstatus::InvalidParameter;
    return m_memory.writeWord(address, value);
}

} // namespace zvsim
