#include "UsbTestbed.h"

#include "HostFeatures.h"

#include "DeviceInstance/Usb3Device/Wire/UsbControl.h"

#include <umockdev.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace zvusbsim {

namespace uc = zv::usb3::control;

std::vector<uint8_t> cameraDescriptors(bool superSpeed)
{
    const uint8_t vl = uc::VendorId & 0xFF, vh = uc::VendorId >> 8;
    const uint8_t pl = uc::ProductId & 0xFF, ph = uc::ProductId >> 8;
    if (!superSpeed) {
        return {
            // device: USB 2.1, 64-byte control packets
            18, 1, 0x10, 0x02, 0, 0, 0, 64, vl, vh, pl, ph, 0x00, 0x01, 0, 0, 0, 1,
            9, 2, 25, 0, 1, 1, 0, 0xC0, 0,
            9, 4, 0, 0, 1, 0xFF, 0, 0, 0,
            // bulk IN endpoint 0x81, 512-byte packets, no SuperSpeed companion
            7, 5, uc::StreamEndpoint, 2, 0x00, 0x02, 0,
        };
    }
    return {
        // device: USB 3.0, class from the interface, 512-byte control packets (2^9), one configuration
        18, 1, 0x00, 0x03, 0, 0, 0, 9, vl, vh, pl, ph, 0x00, 0x01, 0, 0, 0, 1,
        // configuration 1: one interface, self-powered
        9, 2, 31, 0, 1, 1, 0, 0xC0, 0,
        // interface 0: vendor-specific, one endpoint
        9, 4, 0, 0, 1, 0xFF, 0, 0, 0,
        // bulk IN endpoint 0x81, 1024-byte packets, and its SuperSpeed companion (bursts of 16)
        7, 5, uc::StreamEndpoint, 2, 0x00, 0x04, 0,
        6, 0x30, 15, 0, 0, 0,
    };
}

namespace {
// A USB 2.0 hub: device and configuration with one interface of class 9 and its interrupt endpoint.
const std::vector<uint8_t> HubDescriptors = {
    18, 1, 0x00, 0x02, 9, 0, 1, 64, 0x6B, 0x1D, 0x02, 0x00, 0x00, 0x01, 0, 0, 0, 1,
    9, 2, 25, 0, 1, 1, 0, 0xE0, 0,
    9, 4, 0, 0, 1, 9, 0, 0, 0,
    7, 5, 0x81, 3, 1, 0, 12,
};
} // namespace

std::string UsbTestbed::hub(const std::string& name, uint16_t bus, const std::string& parentSysPath)
{
    if (const auto it = m_hubs.find(name); it != m_hubs.end())
        return it->second;
    const std::string busnum = std::to_string(bus), devnum = std::to_string(m_nextDevnum++);
    gchar* sys = umockdev_testbed_add_device(m_testbed, "usb", name.c_str(),
                                             parentSysPath.empty() ? nullptr : parentSysPath.c_str(), "busnum",
                                             busnum.c_str(), "devnum", devnum.c_str(), "speed", "480",
                                             "bConfigurationValue", "1", "idVendor", "1d6b", "idProduct", "0002",
                                             "bDeviceClass", "09", nullptr, "DEVTYPE", "usb_device", nullptr);
    if (!sys)
        throw std::runtime_error("cannot add hub " + name);
    const std::string path = sys;
    g_free(sys);
    std::vector<uint8_t> descriptors = HubDescriptors;
    umockdev_testbed_set_attribute_binary(m_testbed, path.c_str(), "descriptors", descriptors.data(),
                                          static_cast<gint>(descriptors.size()));
    m_hubs[name] = path;
    return path;
}

bool UsbTestbed::preloaded()
{
    const char* p = std::getenv("LD_PRELOAD");
    return p && std::strstr(p, "libumockdev-preload");
}

UsbTestbed::UsbTestbed()
{
    if (!preloaded())
        throw std::runtime_error("umockdev's preload library is not loaded (run under umockdev-wrapper)");
    m_testbed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(m_testbed);
    m_root = root;
    g_free(root);
}

UsbTestbed::~UsbTestbed()
{
    // Handlers go before the testbed, so nothing is left attached to a handler that no longer exists.
    auto detach = [this](const std::string& node) {
        GError* error = nullptr;
        if (!umockdev_testbed_detach_ioctl(m_testbed, node.c_str(), &error))
            g_clear_error(&error);
    };
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].usbfs)
            detach(m_slots[i].node);
        for (const Node& n : m_slots[i].old)
            detach(n.path);
    }
    m_slots.clear();
    g_object_unref(m_testbed); // removes the testbed's directory
}

size_t UsbTestbed::addCamera(const CameraSettings& settings)
{
    Slot slot;
    slot.camera = std::make_unique<CameraModel>(settings);
    const char* fileDir = std::getenv("ZVUSBSIM_FILE_DIR");
    installHostFeatures(*slot.camera, fileDir ? fileDir : "");
    m_slots.push_back(std::move(slot));
    return m_slots.size() - 1;
}

std::string UsbTestbed::devNode(size_t index) const
{
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", m_slots.at(index).camera->settings().bus,
                  m_slots.at(index).devnum);
    return node;
}

UsbfsStats UsbTestbed::usbfsStats(size_t index) const
{
    const Slot& s = m_slots.at(index);
    return s.usbfs ? s.usbfs->stats() : UsbfsStats{};
}

bool UsbTestbed::plug(size_t index)
{
    Slot& s = m_slots.at(index);
    if (s.plugged)
        return false;
    const CameraSettings& cs = s.camera->settings();
    const bool superSpeed = !s.camera->faults().highSpeed;
    s.devnum = m_nextDevnum++;
    const std::string node = devNode(index);
    // Behind hubs the sysfs name grows by ".PORT" per hub ("1-3.1"), each hub the parent of the next.
    std::string name = std::to_string(cs.bus) + "-" + std::to_string(cs.port);
    std::string parent;
    for (const uint16_t hubPort : cs.hubPorts) {
        parent = hub(name, cs.bus, parent);
        name += "." + std::to_string(hubPort);
    }
    char bus[8], dev[8], product[32];
    std::snprintf(bus, sizeof bus, "%03u", cs.bus);
    std::snprintf(dev, sizeof dev, "%03u", s.devnum);
    std::snprintf(product, sizeof product, "%x/%x/100", uc::VendorId, uc::ProductId);
    const std::string busnum = std::to_string(cs.bus), devnum = std::to_string(s.devnum);
    gchar* sys = umockdev_testbed_add_device(
        m_testbed, "usb", name.c_str(), parent.empty() ? nullptr : parent.c_str(),
        // sysfs attributes libusb reads
        "busnum", busnum.c_str(), "devnum", devnum.c_str(), "speed", superSpeed ? "5000" : "480",
        "bConfigurationValue", "1",
        "idVendor", "04b4", "idProduct", "00f1", "bcdDevice", "0100", "bNumConfigurations", "1", nullptr,
        // udev properties (the hotplug monitor takes the address from DEVNAME when the device is gone)
        "DEVNAME", node.c_str(), "DEVTYPE", "usb_device", "BUSNUM", bus, "DEVNUM", dev, "PRODUCT", product, nullptr);
    if (!sys)
        return false;
    s.sysPath = sys;
    g_free(sys);
    std::vector<uint8_t> descriptors = cameraDescriptors(superSpeed);
    umockdev_testbed_set_attribute_binary(m_testbed, s.sysPath.c_str(), "descriptors", descriptors.data(),
                                          static_cast<gint>(descriptors.size()));
    // umockdev makes no node for an added device; libusb opens it before its first ioctl.
    const std::filesystem::path file = m_root + node;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream{file};

    if (s.usbfs)
        s.old.push_back({s.node, std::move(s.usbfs)});
    s.node = node;
    s.usbfs = std::make_unique<UsbfsDevice>(*s.camera);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(m_testbed, node.c_str(), s.usbfs->handler(), &error)) {
        std::fprintf(stderr, "zvusbsim: cannot serve %s: %s\n", node.c_str(), error ? error->message : "?");
        g_clear_error(&error);
        umockdev_testbed_remove_device(m_testbed, s.sysPath.c_str());
        return false;
    }
    s.plugged = true;
    umockdev_testbed_uevent(m_testbed, s.sysPath.c_str(), "add");
    return true;
}

void UsbTestbed::setUsbfsMemoryParameter(unsigned megabytes)
{
    const std::filesystem::path dir = m_root + "/sys/module/usbcore/parameters";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "usbfs_memory_mb") << megabytes << "\n";
}

bool UsbTestbed::unplug(size_t index)
{
    Slot& s = m_slots.at(index);
    if (!s.plugged)
        return false;
    s.plugged = false;
    // Handles still open on the node now get what the kernel gives them: URBs end, requests fail with ENODEV.
    s.usbfs->disconnect();
    // The event is built from the device's sysfs entry, so it goes out before the entry is removed.
    umockdev_testbed_uevent(m_testbed, s.sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(m_testbed, s.sysPath.c_str());
    return true;
}

} // namespace zvusbsim
