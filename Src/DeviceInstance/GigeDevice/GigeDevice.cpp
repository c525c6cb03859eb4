#include "DeviceInstance/GigeDevice/GigeDevice.h"

#include <arpa/inet.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "DeviceInstance/GigeDevice/GigeCameraTable.h"
#include "DeviceInstance/GigeDevice/GigeDescription.h"
#include "DeviceInstance/GigeDevice/GigeStatus.h"
#include "DeviceInstance/GigeDevice/GigeStreamHooks.h"
#include "Tools/ZvSdkConfig.h"

namespace {

constexpr uint32_t kXmlExtra = 5120; // room behind a fetched description
constexpr int kXmlAttempts = 3;
constexpr uint32_t kImageWaitTimeoutMs = 100;
constexpr uint32_t kReadXmlFailed = 0xFFFF8002u;

bool failed(uint32_t gevStatus)
{
    return (gevStatus & 0xFFFFu) != 0;
}

// A failure of a connect step after GEVInit: connectDevice undoes the connection and returns it.
void throwIfFailed(uint32_t gevStatus)
{
    if (failed(gevStatus))
        throw loc_transformToZvError(gevStatus);
}

} // namespace

GigeDevice::~GigeDevice()
{
    // The handle's feature object goes before its device: stopping must not reach the camera through it.
    m_pFeature = nullptr;
    disconnectDevice();
    dropLostCameraCheck();
    // Never on a callback thread of this device: a handle deleted from inside its callback is destroyed elsewhere.
    waitCallbacksIdle();
    stopWorkers();
}

std::string GigeDevice::devName() const
{
    const ZV_DEVICE_INFO* info = getDevInfo();
    if (info == nullptr)
        return "()";
    return std::string(info->chModelName) + "(" + info->chSerialNumber + ")";
}

uint32_t GigeDevice::assignCameraId(uint8_t& id)
{
    if (GigeCameraTable::instance().take(id))
        return ZV_OK;
    spdlog::error("func:{}, g_availableCamIndexList is empty", __func__);
    return ZV_E_RESOURCE;
}

void GigeDevice::releaseCameraId()
{
    const uint8_t id = m_cameraId.exchange(0);
    if (id == 0)
        return;
    GigeCameraTable::instance().detach(id);
    GigeCameraTable::instance().giveBack(id);
}

bool GigeDevice::createConnectionInfo(CONNECTION& connection) const
{
    const ZV_DEVICE_INFO* info = getDevInfo();
    if (info == nullptr || info->nTLayerType != ZV_TLAYER_GIGE)
        return false;
    const ZV_GIGE_DEVICE_INFO& gige = info->SpecialInfo.stGigEInfo;
    connection = CONNECTION{};
    connection.IP_VADUze = htonl(gige.nCurrentIp);
    connection.AdapterIP = htonl(gige.nAdapterIp);
    connection.AdapterMask = htonl(gige.nAdapterSubNetMask);
    std::snprintf(connection.AdapterName, sizeof connection.AdapterName, "%.*s",
                  static_cast<int>(sizeof gige.chAdapterName), gige.chAdapterName);
    return true;
}

uint32_t GigeDevice::connectDevice(_ZV_ACCESS_MODE_ mode)
{
    if (m_isConnected)
        return ZV_OK;
    uint8_t id = 0;
    if (const uint32_t ret = assignCameraId(id); ret != ZV_OK) {
        spdlog::error("func:{} assignCameraId failed.", __func__);
        return ret;
    }
    m_cameraId = id;
    GigeCameraTable::instance().attach(id, this);
    if (!createConnectionInfo(m_connection)) {
        releaseCameraId();
        return ZV_E_UNKNOWN;
    }
    const uint8_t controlMode = mode <= ZV_ACCESS_CONTROL ? static_cast<uint8_t>(mode) : GEV_CONTROL_EXCLUSIVE;
    uint32_t status = 0;
    {
        static std::mutex s_gevMtx;
        std::lock_guard<std::mutex> lock(s_gevMtx);
        status = GEVInit(id, &m_connection, loc_ctrl_channel_cb, 0, controlMode);
    }
    if (failed(status)) {
        spdlog::error("func:{}, GEVInit error:{}.", __func__, gigeStatusName(status));
        releaseCameraId(); // the number is not in use: hand it back
        return loc_transformToZvError(status);
    }
    m_isConnected = true;
    m_controlMode = controlMode;
    // The camera may have been power cycled since an earlier connection (its packet size back to the default).
    m_packetSize = 0;
    if ((GEVSetMessageChannelCallback(id, loc_msg_channel_cb) & 0xFFFFu) == GEV_STATUS_NOT_SUPPORTED)
        spdlog::info("func:{}, Message channel not Supported", __func__);
    try {
        status = GEVSetReadWriteMemoryCallback(id, loc_mem_read_write_cb);
        if (failed(status))
            spdlog::error("func:{}, GEVSetReadWriteMemoryCallback error: 0x{:04x}.", __func__, status & 0xFFFFu);
        throwIfFailed(status);
        throwIfFailed(getXmlData());
        adaptXmlData();
        setImageWaitTimeout();
    } catch (uint32_t ret) {
        disconnectDevice();
        return ret;
    }
    GigeCameraTable::instance().resetMarks(id);
    m_isDevOffline = false;
    setLogLevel();
    enableResendByDefault();
    return ZV_OK;
}

// Lost packets are asked for again unless the application says otherwise, as users of GigE cameras expect: a
// camera that can resend does so from the first frame of a new connection (a monitor asks nothing of the camera).
void GigeDevice::enableResendByDefault()
{
    if (isMonitor())
        return;
    uint8_t on = 0;
    const uint32_t status = gigehooks::getPacketResend(m_cameraId, &on);
    if ((status & 0xFFFFu) == GEV_STATUS_NOT_SUPPORTED || failed(status) || on != 0)
        return;
    if (failed(gigehooks::setPacketResend(m_cameraId, 1)))
        spdlog::warn("func:{}, packet resend could not be switched on", __func__);
}

uint32_t GigeDevice::getXmlData()
{
    const std::string path = ZvSdkConfig::instance().getGigeXmlFilePath();
    if (!path.empty()) {
        spdlog::info("func:{}, using gigeXmlFilePath = {}", __func__, path);
        return readXmlData(path) == ZV_OK ? 0 : kReadXmlFailed;
    }
    uint32_t status = 0;
    for (int i = 0; i < kXmlAttempts; ++i) {
        uint32_t size = 0;
        status = GEVGetXmlSizeEx(m_cameraId, &size);
        if (failed(status)) {
            spdlog::error("func:{}, GEVGetXmlSizeEx error: 0x{:04x}, i={}", __func__, status & 0xFFFFu, i);
            continue;
        }
        const uint32_t total = size + kXmlExtra;
        std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[total]());
        if (!data)
            return GEV_LIB_STATUS(GEV_STATUS_CANNOT_ALLOC_MEMORY);
        status = GEVGetXmlFile(m_cameraId, data.get());
        if (!failed(status)) {
            spdlog::info("func:{}, GEVGetXmlFile GEV_STATUS_SUCCESS, i={}", __func__, i);
            setXmlData(std::move(data), total);
            break;
        }
        spdlog::error("func:{}, GEVGetXmlFile error: 0x{:04x}, i={}", __func__, status & 0xFFFFu, i);
    }
    return status;
}

void GigeDevice::adaptXmlData()
{
    unsigned int size = 0;
    const auto* text = reinterpret_cast<const char*>(getXmlBuffer());
    if (text == nullptr || getGenICamXMLSize(&size) != ZV_OK)
        throw ZV_E_UNKNOWN;
    const std::string adapted = adaptDescriptionPorts(std::string(text, strnlen(text, size)));
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[adapted.size() + kXmlPadding]());
    if (!data)
        throw ZV_E_RESOURCE;
    std::memcpy(data.get(), adapted.data(), adapted.size());
    setXmlData(std::move(data), static_cast<uint32_t>(adapted.size()));
}

void GigeDevice::setImageWaitTimeout()
{
    CHANNEL_PARAMETER param{};
    uint32_t status = GEVGetChannelParameter(m_cameraId, &param);
    if (failed(status)) {
        spdlog::error("func:{}, GEVGetChannelParameter error: 0x{:04x}.", "connectDevice", status & 0xFFFFu);
        throwIfFailed(status);
    }
    param.image_wait_timeout = kImageWaitTimeoutMs;
    status = GEVSetChannelParameter(m_cameraId, param);
    if (failed(status)) {
        spdlog::error("func:{}, GEVSetChannelParameter error: 0x{:04x}.", "connectDevice", status & 0xFFFFu);
        throwIfFailed(status);
    }
}

uint32_t GigeDevice::disconnectDevice()
{
    if (!m_isConnected)
        return ZV_OK;
    stopGrabbing();
    // A lost camera answers nothing: resetting its channel settings would only wait for time-outs.
    if (!m_isDevOffline)
        setPacketResend(false, m_resendPercent, m_resendTimeout);
    if (m_filterDriverEnabled)
        setFilterDriver(false);
    dropLostCameraCheck();
    const uint8_t id = m_cameraId;
    // No callback may reach this device once the host library's camera is closed.
    GigeCameraTable::instance().detach(id);
    GEVClose(id);
    m_isStreamChannelOpen = false; // the host library closed the stream socket with the camera
    releaseCameraId();
    m_isConnected = false;
    return ZV_OK;
}

// What every register access checks first: a lost or unconnected camera, and a range that fits 32 bits.
uint32_t GigeDevice::checkAccess(const void* buffer, long address, long length, const char* func) const
{
    if (m_isDevOffline) {
        spdlog::debug("func:{}, m_isDevOffline={}", func, m_isDevOffline.load());
        return ZV_E_UNKNOWN;
    }
    if (!m_isConnected)
        return ZV_E_UNKNOWN;
    if (buffer == nullptr || address < 0 || length < 0 || address > 0xFFFFFFFFL || length > 0xFFFFFFFFL)
        return ZV_E_PARAMETER;
    return ZV_OK;
}

uint32_t GigeDevice::readMemory(void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_ /*port*/)
{
    if (const uint32_t ret = checkAccess(buffer, address, length, __func__); ret != ZV_OK || length == 0)
        return ret;
    uint32_t status = 0;
    if (length != 4 || (address & 3) != 0) {
        // Cameras answer READREG only at word addresses: anything else is read as memory over the covering words.
        status = readBlock(buffer, static_cast<uint32_t>(address), static_cast<uint32_t>(length));
    } else {
        uint32_t value = 0;
        status = GEVReadRegister(m_cameraId, static_cast<uint32_t>(address), 1, &value);
        if (!failed(status)) {
            const uint32_t bigEndian = htonl(value); // as the register sits in the camera
            std::memcpy(buffer, &bigEndian, 4);
        }
    }
    return loc_transformToZvError(status);
}

// The host library may fill whole words around an unaligned range; such a read goes through a buffer of ours.
uint32_t GigeDevice::readBlock(void* buffer, uint32_t address, uint32_t length)
{
    if (((address | length) & 3u) == 0)
        return GEVReadMemory(m_cameraId, address, length, buffer);
    std::vector<unsigned char> words(static_cast<size_t>(length) + 8);
    const uint32_t status = GEVReadMemory(m_cameraId, address, length, words.data());
    if (!failed(status))
        std::memcpy(buffer, words.data(), length);
    return status;
}

uint32_t GigeDevice::writeMemory(const void* buffer, long address, long length, _ZV_PORT_DEVICE_TYPE_ /*port*/)
{
    if (const uint32_t ret = checkAccess(buffer, address, length, __func__); ret != ZV_OK || length == 0)
        return ret;
    const auto at = static_cast<uint32_t>(address);
    const auto size = static_cast<uint32_t>(length);
    if (((at | size) & 3u) == 0)
        return loc_transformToZvError(writeWords(at, size, buffer));
    // A short or unaligned value: the covering words are read, the value put in, and the words written back, so
    // that the bytes beside it keep what the camera holds.
    const uint32_t first = at & ~3u;
    const uint32_t span = ((at + size + 3u) & ~3u) - first;
    std::vector<unsigned char> words(span);
    uint32_t status = GEVReadMemory(m_cameraId, first, span, words.data());
    if (!failed(status)) {
        std::memcpy(words.data() + (at - first), buffer, size);
        status = writeWords(first, span, words.data());
    }
    return loc_transformToZvError(status);
}

// Whole words at a word address: one register as WRITEREG, more as WRITEMEM.
uint32_t GigeDevice::writeWords(uint32_t address, uint32_t size, const void* bytes)
{
    if (size != 4)
        return GEVWriteMemory(m_cameraId, address, size, bytes);
    uint32_t bigEndian = 0;
    std::memcpy(&bigEndian, bytes, 4);
    const uint32_t value = ntohl(bigEndian);
    return GEVWriteRegister(m_cameraId, address, 1, &value);
}
