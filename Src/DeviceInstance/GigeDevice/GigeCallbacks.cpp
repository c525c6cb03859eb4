// What the host library reports to a device: its log lines (which also carry the loss of a camera), message
// channel events and memory-transfer progress; and the check that tells a lost camera from a slow heartbeat.
#include "DeviceInstance/GigeDevice/GigeDevice.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include <spdlog/spdlog.h>

#include "DeviceInstance/GigeDevice/GigeCameraTable.h"
#include "DeviceInstance/GigeDevice/GigeStatus.h"

namespace {
constexpr int kCheckRounds = 50;
constexpr auto kCheckInterval = std::chrono::milliseconds(20);

bool contains(const char* text, const char* what)
{
    return text != nullptr && std::strstr(text, what) != nullptr;
}
} // namespace

void GigeDevice::loc_ctrl_channel_cb(uint8_t cam_nr, const char* text, uint32_t level)
{
    GigeCameraTable& table = GigeCameraTable::instance();
    if (level == GEV_LOG_WARNING && contains(text, "Captured img packet")) {
        table.markPacket(cam_nr);
        return;
    }
    const char* line = text != nullptr ? text : "";
    const bool known = table.withDevice(cam_nr, [&](GigeDevice& dev) {
        if (level == GEV_LOG_WARNING && contains(line, "CCP lost"))
            dev.processCCPLostEvent();
        else if (level == GEV_LOG_ERROR && contains(line, "CCP connection failure"))
            dev.processOffline();
        spdlog::debug("dev:{}, func:{}, {}", dev.devName(), "loc_ctrl_channel_cb", line);
    });
    if (!known)
        spdlog::debug("cam_nr={}, func:{}, {}", cam_nr, "loc_ctrl_channel_cb", line);
}

void GigeDevice::loc_msg_channel_cb(uint8_t cam_nr, MESSAGECHANNEL_PARAMETER parameter)
{
    const std::string event = gigeEventText(parameter.event_id);
    const bool known = GigeCameraTable::instance().withDevice(cam_nr, [&](GigeDevice& dev) {
        const std::string name = dev.devName();
        if (parameter.data != nullptr && parameter.data_length > 0) {
            spdlog::trace("dev:{}, func:{}, Event len:{}", name, "loc_msg_channel_cb", parameter.data_length);
            std::printf("Event: len: %d\n", static_cast<int>(parameter.data_length));
            for (uint32_t i = 0; i < parameter.data_length; ++i)
                spdlog::trace("dev:{}, func:{}, Event data:{:02X}", name, "loc_msg_channel_cb", parameter.data[i]);
        }
        spdlog::info("dev:{}, func:{}, [INFO] -{}", name, "loc_msg_channel_cb", event);
        dev.deliverEvent(parameter);
    });
    if (!known)
        spdlog::info("cam_nr={}, func:{}, [INFO] -{}", cam_nr, "loc_msg_channel_cb", event);
}

uint32_t GigeDevice::registerEventCallBack(ZV_EVENT_CALLBACK cb, void* user)
{
    std::lock_guard<std::mutex> lock(m_eventMutex);
    m_eventCb = cb;
    m_eventUser = user;
    return ZV_OK;
}

void GigeDevice::deliverEvent(const MESSAGECHANNEL_PARAMETER& event)
{
    ZV_EVENT_CALLBACK cb = nullptr;
    void* user = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        cb = m_eventCb;
        user = m_eventUser;
    }
    if (cb == nullptr)
        return;
    // No lock held: the application may call back into the library, also to unregister or disconnect.
    m_eventGate.run([&] { cb(event.event_id, event.timestamp, event.data, event.data_length, user); });
}

void GigeDevice::loc_mem_read_write_cb(uint8_t cam_nr, uint32_t /*percent*/)
{
    GigeCameraTable::instance().markTransfer(cam_nr);
}

void GigeDevice::processCCPLostEvent()
{
    if (m_isDevOffline) {
        spdlog::debug("func:{}, m_isDevOffline={}", __func__, m_isDevOffline.load());
        return;
    }
    // Not grabbing is no reason to trust one missed heartbeat more: the camera may have been busy for a moment.
    std::lock_guard<std::mutex> lock(m_checkMutex);
    // One check at a time: a running one already watches this loss.
    if (m_lostCheck.valid() && m_lostCheck.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    m_stopLostCheck = false;
    m_lostCheck = std::async(std::launch::async, [this] { lostCameraCheck(); }).share();
}

// Alive when image packets or memory transfers still come through, or when the camera still answers a register
// read after a second of silence (a lost camera also ends in the heartbeat's own connection failure report).
void GigeDevice::lostCameraCheck()
{
    {
        std::lock_guard<std::mutex> lock(m_checkMutex);
        m_lostCheckThread = std::this_thread::get_id();
    }
    GigeCameraTable& table = GigeCameraTable::instance();
    const uint8_t id = m_cameraId;
    const auto timePoint = table.lastPacket(id);
    const uint64_t transfers = table.transfers(id);
    const bool grabbing = !m_isAcquisitionStopped;
    for (int round = 0; round < kCheckRounds; ++round) {
        std::this_thread::sleep_for(kCheckInterval);
        if (m_stopLostCheck)
            return;
        if (table.lastPacket(id) != timePoint) {
            spdlog::info("func:{}, tmpTimePoint != g_capturePacketTimePointMap[m_cameraId]", "processCCPLostEvent");
            return;
        }
        if (table.transfers(id) != transfers) {
            spdlog::info("func:{}, tmpGvcpCmdIndex != g_gvcpSuccessCmdIndexMap[m_cameraId]", "processCCPLostEvent");
            return;
        }
        if (grabbing && m_isAcquisitionStopped)
            return;
    }
    uint32_t timeoutMs = 0;
    if ((GEVGetHeartbeatRate(id, &timeoutMs) & 0xFFFFu) != 0)
        processOffline();
}

void GigeDevice::dropLostCameraCheck()
{
    // Only told to stop: the check may be the caller (its offline callback disconnects), or be inside an offline
    // callback that waits for the handle the caller holds. joinLostCameraCheck collects it.
    std::lock_guard<std::mutex> lock(m_checkMutex);
    m_stopLostCheck = true;
}

void GigeDevice::joinLostCameraCheck()
{
    std::shared_future<void> check;
    {
        std::lock_guard<std::mutex> lock(m_checkMutex);
        if (m_lostCheckThread == std::this_thread::get_id())
            return;
        check = m_lostCheck;
    }
    if (check.valid())
        check.wait();
}

void GigeDevice::waitCallbacksIdle()
{
    GigeCameraTable::instance().waitIdle(this);
    m_eventGate.waitIdle();
    joinLostCameraCheck();
    DeviceBase::waitCallbacksIdle();
}
