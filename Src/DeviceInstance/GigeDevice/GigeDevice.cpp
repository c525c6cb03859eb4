#include "DeviceInstance/GigeDevice/GigeDevice.h"

GigeDevice::~GigeDevice()
{
    disconnectDevice();
    stopWorkers();
}

// TODO(GigE host library): discovery on all adapters; without a transport there is nothing to find.
void GigeDevice::enumDevice(std::deque<ZV_DEVICE_INFO>& /*list*/, uint16_t /*timeoutMs*/) {}

// TODO(GigE device): connection over the host library.
uint32_t GigeDevice::connectDevice(_ZV_ACCESS_MODE_ /*mode*/) { return ZV_E_SUPPORT; }

uint32_t GigeDevice::disconnectDevice()
{
    m_isConnected = false;
    return ZV_OK;
}

// TODO(GigE grabbing): stream channel and acquisition thread.
uint32_t GigeDevice::startGrabbing(FeatureBase* /*feature*/) { return ZV_E_SUPPORT; }
uint32_t GigeDevice::stopGrabbing() { return ZV_OK; }

// TODO(GigE device): register and memory access over GVCP.
uint32_t GigeDevice::readMemory(void*, long, long, _ZV_PORT_DEVICE_TYPE_) { return ZV_E_SUPPORT; }
uint32_t GigeDevice::writeMemory(const void*, long, long, _ZV_PORT_DEVICE_TYPE_) { return ZV_E_SUPPORT; }

// TODO(GigE device): IP configuration, heartbeat, filter driver and packet resend settings.
uint32_t GigeDevice::gigeForceIp(uint32_t, uint32_t, uint32_t) { return ZV_E_SUPPORT; }
uint32_t GigeDevice::setIpConfig(_ZV_IP_CFG_TYPE_, uint32_t, uint32_t, uint32_t) { return ZV_E_SUPPORT; }
uint32_t GigeDevice::setHeartbeatTimeout(uint32_t) { return ZV_E_SUPPORT; }
uint32_t GigeDevice::setFilterDriver(bool) { return ZV_E_SUPPORT; }
uint32_t GigeDevice::getFilterDriver(bool*) { return ZV_E_SUPPORT; }
uint32_t GigeDevice::setPacketResend(bool, uint8_t, uint16_t) { return ZV_E_SUPPORT; }
uint32_t GigeDevice::getPacketResend(bool*, uint8_t*, uint16_t*) { return ZV_E_SUPPORT; }
