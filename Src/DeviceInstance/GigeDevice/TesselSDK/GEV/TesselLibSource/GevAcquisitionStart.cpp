// GEVAcquisitionStart: the acquisition start that takes its geometry from the camera's own description.
#include "DeviceInstance/GigeDevice/TesselSDK/GEV/TesselLibSource/GevStreamControl.h"

#include "GenICam/Node.h"
#include "GenICam/NodeMap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

// Register access of the description's "Device" port through the control channel.
class CameraPort : public ZvGenICam::PortInterface {
public:
    explicit CameraPort(uint8_t camNr) : m_camNr(camNr) {}
    // A 4-byte read is one register read, stored with the most significant byte first in the
    // buffer.
    void read(void* buffer, int64_t address, int64_t length) override
    {
        if (length == 4) {
            uint32_t value = 0;
            check(GEVReadRegister(m_camNr, static_cast<uint32_t>(address), 1, &value));
            const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                                      static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
            std::memcpy(buffer, bytes, 4);
            return;
        }
        // Memory reads come in whole words: read into a rounded buffer and copy the part asked for.
        const uint32_t begin = static_cast<uint32_t>(address) & ~3u;
        // For address 0x1002 and length 5, begin is 0x1000 and end is 0x1008. Eight bytes are read
        // and five are copied, starting at offset 2.
        const uint32_t end = (static_cast<uint32_t>(address + length) + 3u) & ~3u;
        std::vector<uint8_t> words(end - begin);
        check(GEVReadMemory(m_camNr, begin, end - begin, words.data()));
        std::memcpy(buffer, words.data() + (address - begin), static_cast<size_t>(length));
    }
    // Any node that writes through this port throws, which readGeometry's catch turns into false.
    void write(const void*, int64_t, int64_t) override { throw std::runtime_error("read only"); }

private:
    // A failing register or memory access throws instead of returning a status, so it aborts the
    // whole node evaluation.
    static void check(uint32_t status)
    {
        if (status != 0)
            throw std::runtime_error("register access failed");
    }
    uint8_t m_camNr;
};

struct Geometry {
    uint32_t payload = 0, width = 0, height = 0, pixelFormat = 0;
};

bool readGeometry(uint8_t camNr, Geometry& geo)
{
    uint32_t size = 0;
    // GEVGetXmlSizeEx fetches the description only when no size is known yet. A size of 0 means
    // the fetch failed.
    if (GEVGetXmlSizeEx(camNr, &size) != 0 || size == 0)
        return false;
    // The buffer is four bytes larger than size, but only size bytes are parsed.
    std::vector<uint8_t> text(size + 4);
    // GEVGetXmlFile also frees the library's held copy of the description.
    if (GEVGetXmlFile(camNr, text.data()) != 0)
        return false;
    try {
        auto map = ZvGenICam::NodeMap::fromText(std::string_view(reinterpret_cast<const char*>(text.data()), size));
        CameraPort port(camNr);
        if (!map || !map->connect(&port))
            return false;
        // A missing node throws with its name, and the catch below turns that into false.
        auto value = [&](const char* name) -> uint32_t {
            ZvGenICam::Node* n = map->node(name);
            if (n == nullptr)
                throw std::runtime_error(name);
            // The node's integer value is cut to 32 bits.
            return static_cast<uint32_t>(n->getIntValue());
        };
        geo.payload = value("PayloadSize");
        geo.width = value("Width");
        geo.height = value("Height");
        geo.pixelFormat = value("PixelFormat");
        // A PayloadSize of 0 counts as failure even when all four nodes could be read.
        return geo.payload != 0;
    } catch (...) {
        return false;
    }
}

} // namespace

extern "C" GEV_API uint32_t GEVAcquisitionStart(uint8_t cam_nr, uint32_t frame_count)
{
    // GEVInit must have opened the camera before this call.
    if (!gev::isOpen(cam_nr))
        return gev::lib(GEV_STATUS_CAMERA_NOT_INIT);
    Geometry geo;
    if (!readGeometry(cam_nr, geo)) {
        set_error_string(cam_nr, GEV_LOG_ERROR, "[E] Xml not supported\n");
        // Every failure inside readGeometry ends here, whether fetching, parsing, a missing node
        // or a register read, and all of them give GEV_STATUS_XML_NOT_INIT.
        return gev::lib(GEV_STATUS_XML_NOT_INIT);
    }
    gev::StreamControl& ctl = gev::streamControl(cam_nr);
    // Image memory is only ever grown. An existing block at least as large as PayloadSize is kept,
    // so 8 MB held for a 6 MB payload stays as it is.
    if (ctl.image_memory == nullptr || ctl.memory_size < geo.payload) {
        if (GEVSetMemorySize(cam_nr, geo.payload) != 0) {
            set_error_string(cam_nr, GEV_LOG_ERROR, "[E] Can't alloc memory. PayloadSize = %d\n", geo.payload);
            return gev::lib(GEV_STATUS_CANNOT_ALLOC_MEMORY);
        }
    }
    // Passing the width and height makes the receiver check each leader against these single
    // values. frame_count 0 means no limit.
    const uint32_t status =
        GEVAcquisitionStartEx(cam_nr, frame_count, geo.payload, geo.width, geo.height, geo.pixelFormat);
    // A failing start is printed and its status returned unchanged.
    if (status != 0)
        printf("[I] AcquisitionStartExInternal (0x%08X)\n", status);
    return status;
}
