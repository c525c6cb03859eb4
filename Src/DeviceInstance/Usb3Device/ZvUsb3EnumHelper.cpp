/*
 * Reads a USB3 camera's model value over the user protocol during enumeration and turns it into a
 * name through the model table. The constructor routes the protocol's read and write callbacks to
 * the manager's buffer calls on m_hDevice, so they only reach a camera between the open and the
 * close inside getModelName. The table file is loaded lazily on the first getModelName call,
 * guarded by the static s_isDone.
 */
#include "DeviceInstance/Usb3Device/ZvUsb3EnumHelper.h"

#include <chrono>
#include <thread>

#include <spdlog/spdlog.h>

#include "DeviceInstance/Usb3Device/ZvU3vApi.h"
#include "DeviceInstance/Usb3Device/ZvUsbManager.h"
#include "Tools/ZvSdkConfig.h"

bool ZvUsb3EnumHelper::s_isDone = false;

ZvUsb3EnumHelper& ZvUsb3EnumHelper::instance()
{
    static ZvUsb3EnumHelper helper;
    return helper;
}

ZvUsb3EnumHelper::ZvUsb3EnumHelper()
{
    registerCallBack([this](void* buffer, int* length) { return readMemoryCb(buffer, length); },
                     [this](void* buffer, int length) { return writeMemoryCb(buffer, length); });
}

void ZvUsb3EnumHelper::getConfigInfo()
{
    const std::string path = ZvSdkConfig::instance().getZvUsb3XmlPath() + ZvUsb3ModelTable::kFileName;
    if (!m_table.readFile(path))
        spdlog::error("func:{}, open {} failed.", "getConfigInfo", path);
}

bool ZvUsb3EnumHelper::getModelName(const std::string& devicePath, std::string& name, bool* busy)
{
    // s_isDone is set even when the file cannot be opened, so a missing file is not retried; the
    // table then keeps its default register and no models.
    if (!s_isDone) {
        getConfigInfo();
        s_isDone = true;
    }
    ZvUsbManager* manager = ZV_U3V_GetManager();
    bool inUse = false;
    m_hDevice = manager ? manager->OpenDevice(devicePath.c_str(), &inUse) : nullptr;
    if (busy)
        *busy = inUse;
    if (!m_hDevice) {
        // A camera another program holds keeps the name found before.
        if (!inUse || name.empty())
            name = "UnknowName";
        return false;
    }
    forgetOwedReplies(); // replies owed by another camera's channel are not coming on this one
    uint32_t value = 0;
    bool haveValue = false;
    // A read that fails or returns zero is retried after kAttemptPauseMs, with at most
    // kReadAttempts reads in all; only a non-zero value is looked up.
    for (int attempt = 0; attempt < kReadAttempts && !haveValue; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kAttemptPauseMs));
        haveValue = read(m_table.modelNameReg, &value, sizeof value, kReadBudgetMs) && value != 0;
    }
    bool found = false;
    if (!haveValue) {
        name = "UnknowName";
    } else {
        found = m_table.models.count(value) != 0;
        name = m_table.nameFor(value);
    }
    manager->CloseDevice(m_hDevice);
    m_hDevice = nullptr;
    return found;
}

bool ZvUsb3EnumHelper::readMemoryCb(void* buffer, int* length)
{
    return m_hDevice && ZV_U3V_GetManager()->CameraReadBuffer(m_hDevice, buffer, length, kChannelTimeoutMs);
}

bool ZvUsb3EnumHelper::writeMemoryCb(void* buffer, int length)
{
    return m_hDevice && length >= 0 &&
           ZV_U3V_GetManager()->CameraSendBuffer(m_hDevice, buffer, static_cast<uint32_t>(length), kChannelTimeoutMs);
}
