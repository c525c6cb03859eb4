#pragma once
// A register space of the node map: forwards every access, with its port type, to a read or write function.
// Nothing is reported back to the node map; the owner learns the outcome through its functions.

#include <cstdint>
#include <functional>

#include "zvcam/ZvCamApi.h"
#include "GenICam/PortInterface.h"

class MyIPort : public ZvGenICam::PortInterface {
public:
    using ReadFn = std::function<void(void* buffer, int64_t address, int64_t length, _ZV_PORT_DEVICE_TYPE_ type)>;
    using WriteFn =
        std::function<void(const void* buffer, int64_t address, int64_t length, _ZV_PORT_DEVICE_TYPE_ type)>;

    MyIPort(_ZV_PORT_DEVICE_TYPE_ type, ReadFn readFn, WriteFn writeFn)
        : m_portType(type), m_readFn(std::move(readFn)), m_writeFn(std::move(writeFn))
    {
    }

    // The port itself never refuses: access rights are the device's business.
    _ZV_XML_ACCESS_MODE_ GetAccessMode() const { return AM_RW; }

    void read(void* buffer, int64_t address, int64_t length) override { m_readFn(buffer, address, length, m_portType); }
    void write(const void* buffer, int64_t address, int64_t length) override
    {
        m_writeFn(buffer, address, length, m_portType);
    }

private:
    _ZV_PORT_DEVICE_TYPE_ m_portType;
    ReadFn m_readFn;
    WriteFn m_writeFn;
};
