#include "DeviceInstance/Usb3Device/ZvUsb3Device.h"

ZvUsb3Device::~ZvUsb3Device()
{
    disconnectDevice();
    stopWorkers();
}

// TODO(USB3 transport): device list of the USB manager; without it there is nothing to find.
void ZvUsb3Device::enumDevice(std::deque<ZV_DEVICE_INFO>& /*list*/) {}

// TODO(USB3 device): connection, register frames and the user protocol.
uint32_t ZvUsb3Device::connectDevice(_ZV_ACCESS_MODE_ /*mode*/) { return ZV_E_SUPPORT; }

uint32_t ZvUsb3Device::disconnectDevice()
{
    m_isConnected = false;
    return ZV_OK;
}

// TODO(USB3 stream capture): bulk stream and frame assembly.
uint32_t ZvUsb3Device::startGrabbing(FeatureBase* /*feature*/) { return ZV_E_SUPPORT; }
uint32_t ZvUsb3Device::stopGrabbing() { return ZV_OK; }

// TODO(USB3 device): register frames and the user protocol.
uint32_t ZvUsb3Device::readMemory(void*, long, long, _ZV_PORT_DEVICE_TYPE_) { return ZV_E_SUPPORT; }
uint32_t ZvUsb3Device::writeMemory(const void*, long, long, _ZV_PORT_DEVICE_TYPE_) { return ZV_E_SUPPORT; }
