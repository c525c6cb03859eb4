// GVCP commands of SimCamera: discovery, FORCEIP, register and memory access, actions, acknowledges.
#include "SimCamera.h"
#include "SimCameraInternal.h"

#include "DeviceInstance/GigeDevice/Wire/Bootstrap.h"
#include "DeviceInstance/GigeDevice/Wire/Discovery.h"
#include "DeviceInstance/GigeDevice/Wire/Gvsp.h"
#include "DeviceInstance/GigeDevice/Wire/TestPattern.h"
#include "InterfaceAddress.h"

#include <algorithm>
#include <spdlog/spdlog.h>

namespace zvsim {

using namespace zv::gige;
using namespace zvsim::detail;
namespace bs = zv::gige::bootstrap;

// Checks run in a fixed order: mute fault, parse, count, discovery and FORCEIP, broadcast filter,
// access bookkeeping, answer cache, dispatch. Discovery and FORCEIP are handled before the
// broadcast filter and before m_access.heard(), so they are answered on both sockets and are never
// replayed from the cache.
void SimCamera::handleDatagram(std::span<const uint8_t> datagram, const Endpoint& from, Via via)
{
    refreshFaults();  // a fault set just before this request applies to it
    // While the mute fault lasts, every datagram is dropped before parsing, discovery included,
    // and m_commands is not counted.
    if (Clock::now() < m_faults.muteUntil)
        return;
    auto cmd = parseCommand(datagram);
    if (!cmd)
        return;  // not GVCP, or shorter than its header claims: a device stays silent
    // Only parsed commands are counted; answer() also uses this counter to pick which cache slot
    // to overwrite.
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
    // The sender is recorded before the cache lookup, so a retried request is noted as heard even
    // though it is not executed again.
    m_access.heard(from, Clock::now());
    // A cached answer is replayed only for the same endpoint and a byte-identical datagram,
    // request id included; a new request from the same host with a fresh id misses and is
    // executed.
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
    // PACKETRESEND never gets an acknowledge on any path. A missing capability, a sender without
    // read access or an unparsable request drops it silently.
    case gvcp::PacketResend:
        if ((gvcpCapability() & bs::CapPacketResend) && m_access.mayRead(from))
            if (auto r = parsePacketResendCmd(*cmd))
                m_stream->requestResend(*r);
        break;
    // Unknown commands go through answer(), so the NotImplemented status is sent only when the
    // request asks for an acknowledge.
    default: answerStatus(*cmd, datagram, gvstatus::NotImplemented, from); break;
    }
}

// Sends, delays or withholds the acknowledge and stores it in the answer cache. The address is the
// one the pending-ack fault is keyed on; callers pass 0xFFFFFFFF when no address is slow.
void SimCamera::answer(const GvcpCommandView& cmd, std::span<const uint8_t> request, std::span<uint8_t> ack,
                       const Endpoint& to, uint32_t address)
{
    // Without the acknowledge flag nothing is sent and nothing is cached, so a repeat of the same
    // request is executed again.
    if (!(cmd.header.flags & kFlagAckRequired))
        return;
    // A pending acknowledge needs both the device capability bit and the host's enable bit in the
    // GVCP configuration register; otherwise the pending faults only fall through to the normal
    // path.
    const bool pendingEnabled = (gvcpCapability() & bs::CapPendingAck) &&
                                (m_memory.get(bs::GvcpConfiguration) & bs::GvcpConfigPendingAck);
    const bool slow = m_faults.pendingCommands.count(cmd.header.command) ||
                      m_faults.pendingAddresses.count(address);
    // The handler has already executed the command, so the effect stays in place even though the
    // host only ever sees the pending acknowledge.
    if (m_faults.pendingMs && pendingEnabled && slow && m_faults.pendingSilent) {
        // Announced, then never answered: a retry is not answered from the cache either.
        uint8_t pending[12];
        packPendingAck(pending, cmd.header.requestId, static_cast<uint16_t>(m_faults.pendingMs));
        m_gvcp.sendTo(pending, to);
        return;
    }
    // The cache keeps one entry per endpoint: a newer answer to the same host replaces the older
    // one. With eight hosts cached, slot m_commands % 8 is overwritten; for example, the 21st
    // command evicts slot 5.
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
    // The copy carries a different request id in bytes 6 and 7 and is sent before the real
    // acknowledge. The host must discard it and keep waiting.
    if (m_faults.foreignAck) {
        std::vector<uint8_t> foreign(ack.begin(), ack.end());
        putU16(&foreign[6], static_cast<uint16_t>(cmd.header.requestId ^ 0x5A5A));
        m_gvcp.sendTo(foreign, to);
    }
    // Example: with pendingMs 400 and ackDelayMs 0, the pending acknowledge goes out now and the
    // real acknowledge goes out 200 ms later.
    if (m_faults.pendingMs && pendingEnabled && slow) {
        uint8_t pending[12];
        packPendingAck(pending, cmd.header.requestId, static_cast<uint16_t>(m_faults.pendingMs));
        m_gvcp.sendTo(pending, to);
        delayMs += m_faults.pendingMs / 2;  // done well within the announced time
    }
    // A delayed acknowledge is already in the cache, so a retry that arrives before the timer
    // fires is answered at once from the cache.
    if (delayMs)
        sendLater(std::vector<uint8_t>(ack.begin(), ack.end()), to, delayMs);
    else
        m_gvcp.sendTo(ack, to);
}

void SimCamera::answerStatus(const GvcpCommandView& cmd, std::span<const uint8_t> request, uint16_t status,
                             const Endpoint& to)
{
    uint8_t ack[kGvcpHeaderSize];
    // The acknowledge code is the command code plus one. The address 0xFFFFFFFF means only the
    // per-command pending fault can make this answer slow.
    packEmptyAck(ack, static_cast<uint16_t>(cmd.header.command + 1), status, cmd.header.requestId);
    answer(cmd, request, ack, to, 0xFFFFFFFF);
}

void SimCamera::sendLater(std::vector<uint8_t> bytes, const Endpoint& to, uint32_t delayMs)
{
    // The bytes and the endpoint are captured by value, so the timer does not depend on the
    // caller's buffers once it fires.
    schedule(Clock::now() + std::chrono::milliseconds(delayMs),
             [this, bytes = std::move(bytes), to] { m_gvcp.sendTo(bytes, to); });
}

// Every field is read from live bootstrap memory, so FORCEIP moves and name writes appear in later
// discovery answers. The version register holds major in its high 16 bits and minor in its low 16
// bits; for example, 0x00020001 gives 2.1.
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
    // Discovery is answered without an access check and without the answer cache. Its status comes
    // from the discovery status fault.
    if (!(cmd.header.flags & kFlagAckRequired))
        return;
    uint8_t ack[kDiscoveryAckSize];
    size_t n = packDiscoveryAck(ack, m_faults.discoveryStatus, cmd.header.requestId, discoveryInfo());
    if (m_faults.truncateDiscovery)
        n = kGvcpHeaderSize + kDiscoveryAckPayloadSize / 2;  // the header still announces 248 bytes
    Endpoint to = from;
    const uint32_t mask = m_memory.get(bs::CurrentSubnetMask);
    const bool sameSubnet = ((from.ip ^ m_currentIp) & mask) == 0;
    if ((cmd.header.flags & kFlagBroadcastAck) && !sameSubnet)
        to.ip = 0xFFFFFFFF;  // the host cannot reach us by unicast, but it accepts a broadcast answer
    std::vector<uint8_t> bytes(ack, ack + n);
    uint32_t delayMs = m_faults.ackDelayMs;
    // The random spread runs from 0 to the register value inclusive and is added on top of the ack
    // delay fault. A register value of 100 adds 0 to 100 ms.
    if (const uint32_t spread = m_memory.get(bs::DiscoveryAckDelay))
        delayMs += static_cast<uint32_t>(m_random() % (spread + 1));
    if (delayMs)
        sendLater(std::move(bytes), to, delayMs);
    else
        m_gvcp.sendTo(bytes, to);
}

void SimCamera::handleForceIp(const GvcpCommandView& cmd, const Endpoint& from)
{
    auto r = parseForceIpCmd(cmd);
    // FORCEIP is matched only by MAC address; no access check or answer cache applies. A different
    // MAC or a malformed command gets no answer.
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

// The new address is added to the interface first, so a failure leaves everything as it was and
// answers Error. A real move releases the stream and message channels and control, reopens the
// sockets on the new address and republishes their source ports. If only the mask or gateway
// changes, the sockets are kept. The acknowledge goes out from the reopened socket before the old
// interface address is removed.
void SimCamera::changeAddress(uint32_t ip, uint32_t mask, uint32_t gateway, const Endpoint& ackTo, uint16_t ackId,
                              bool ack)
{
    const uint32_t oldIp = m_currentIp;
    const uint32_t oldMask = m_memory.get(bs::CurrentSubnetMask);
    uint8_t answer[kGvcpHeaderSize];
    if (ip != oldIp) {
        if (!addInterfaceAddress(m_config.netdev, ip, mask)) {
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
        m_gvcp.sendTo(answer, m_faults.forceIpBroadcast ? Endpoint{0xFFFFFFFF, ackTo.port} : ackTo);
    if (ip != oldIp)
        removeInterfaceAddress(m_config.netdev, oldIp, oldMask);
    spdlog::info("func:{} camera moved from {} to {}", __func__, ipToString(oldIp), ipToString(ip));
}

void SimCamera::handleReadReg(const GvcpCommandView& cmd, const Endpoint& from)
{
    // The request bytes are rebuilt from the payload pointer, relying on the payload following the
    // header in the received buffer. The rebuilt bytes are what the cache compares and stores.
    const auto request = std::span<const uint8_t>(cmd.payload.data() - kGvcpHeaderSize,
                                                  kGvcpHeaderSize + cmd.payload.size());
    auto count = readRegCount(cmd);
    // This limit keeps the acknowledge, header plus one word per address, within 1500 bytes.
    constexpr size_t kMaxCount = (1500 - kGvcpHeaderSize) / 4;
    if (!count || *count > kMaxCount)
        return answerStatus(cmd, request, gvstatus::InvalidParameter, from);
    if (*count > 1 && !(gvcpCapability() & bs::CapConcatenation))
        return answerStatus(cmd, request, gvstatus::NotImplemented, from);
    if (!m_access.mayRead(from))
        return answerStatus(cmd, request, gvstatus::AccessDenied, from);
    // The fault applies only when the first address is CCP. No answer and no cache entry are
    // produced, so the host's heartbeat read times out.
    if (readRegAddress(cmd, 0) == bs::Ccp && m_faultPlan.takeCcpMiss())
        return; // a missed heartbeat
    uint32_t values[kMaxCount];
    size_t done = 0;
    uint16_t status = gvstatus::Success;
    // When several listed addresses are slow, the last one read before any failure decides.
    uint32_t slowAddress = 0xFFFFFFFF;
    for (; done < *count; ++done) {
        const uint32_t a = readRegAddress(cmd, done);
        if (m_faults.pendingAddresses.count(a))
            slowAddress = a;
        // Reading stops at the first failure. The acknowledge carries only the values read before
        // it, plus that status; with three addresses and the second failing, it holds one value.
        if ((status = readRegister(a, values[done])) != gvstatus::Success)
            break;
    }
    uint8_t ack[kGvcpHeaderSize + 4 * kMaxCount];
    const size_t n = packReadRegAck(ack, status, cmd.header.requestId, std::span<const uint32_t>(values, done));
    answer(cmd, request, std::span<uint8_t>(ack, n), from, slowAddress);
}

// Access is checked per address inside writeRegister(), so a host without control can still take
// CCP in a concatenated write.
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
        // The fault rejects the listed address before it is written. Earlier pairs stay written,
        // and the acknowledge index reports how many succeeded; with pair 2 failing, it is 2.
        if (m_faults.failWrites.count(w.address)) {
            status = gvstatus::WriteProtect;
            break;
        }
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
    // The count must be 1 to kGvcpMaxMemChunk and a multiple of 4, and the address 4-aligned.
    // Range errors are reported before alignment errors.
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
    // Only the start address is checked against the pending fault, not the addresses inside the
    // block.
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
    // Each word goes through writeRegister(), so CCP, timestamp and image registers inside a block
    // behave as they do for WRITEREG. The index is counted in bytes, and writing stops at the
    // first failing word.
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
    // The trigger fires only when the trigger source register is 1; event 0x0002 is sent either
    // way.
    auto fire = [this] {
        if (m_memory.get(m_regs.triggerSource) == 1)
            softwareTrigger();
        sendEvent(0x0002, {});
    };
    const uint64_t now = ticks();
    // The tick difference is used as nanoseconds and capped at 60 s. An absent or past action time
    // fires immediately, before the acknowledge is sent.
    if (a->actionTime && *a->actionTime > now)
        schedule(Clock::now() + std::chrono::nanoseconds(std::min<uint64_t>(*a->actionTime - now, 60'000'000'000ull)),
                 fire);
    else
        fire();
    // The acknowledge reports success whether the action fired now or was scheduled.
    uint8_t ack[kGvcpHeaderSize];
    packEmptyAck(ack, gvcp::ActionAck, gvstatus::Success, cmd.header.requestId);
    answer(cmd, request, ack, from, 0xFFFFFFFF);
}

} // namespace zvsim
