#pragma once
// The emulated USB bus: an umockdev testbed with one sysfs device and one /dev/bus/usb node per camera, each node
// answered by a UsbfsDevice. Plugging and unplugging send the uevents that libusb's hotplug monitor listens to.
// The process must run under umockdev's preload library (umockdev-wrapper); so must every process that is to see
// the cameras, which inherits the testbed's location through the environment (UMOCKDEV_DIR).
#include "CameraModel.h"
#include "UsbfsDevice.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace zvusbsim {

class UsbTestbed {
public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // True when this process runs under the preload library, without which the testbed is invisible.
    static bool preloaded();

    // Adds a camera (not yet plugged in) and returns its index.
    size_t addCamera(const CameraSettings& settings);
    size_t cameraCount() const { return m_slots.size(); }
    CameraModel& camera(size_t index) { return *m_slots.at(index).camera; }
    bool plugged(size_t index) const { return m_slots.at(index).plugged; }

    // Plugging in gives the device a new address (device number) on its bus, as a real re-plug does; the path
    // (bus and port) stays. Both return false when the camera is already in that state.
    bool plug(size_t index);
    bool unplug(size_t index);

    // Writes the kernel's usbfs memory parameter as the testbed's /sys shows it (what the host reads to size its
    // transfers); the limit itself is enforced per camera by its usbfs_mb fault.
    void setUsbfsMemoryParameter(unsigned megabytes);

    std::string rootDir() const { return m_root; }
    std::string devNode(size_t index) const; // current /dev/bus/usb node of the camera
    UsbfsStats usbfsStats(size_t index) const;

private:
    struct Node {
        std::string path;
        std::unique_ptr<UsbfsDevice> usbfs;
    };
    struct Slot {
        std::unique_ptr<CameraModel> camera;
        std::unique_ptr<UsbfsDevice> usbfs; // serves the current node
        std::string node;                   // its path
        std::vector<Node> old;              // nodes of earlier plug-ins, still served for handles left open
        std::string sysPath;
        unsigned devnum = 0;
        bool plugged = false;
    };

    // The hub at a sysfs name ("1-3"), added on first use: its sysfs path.
    std::string hub(const std::string& name, uint16_t bus, const std::string& parentSysPath);

    UMockdevTestbed* m_testbed = nullptr;
    std::map<std::string, std::string> m_hubs; // sysfs name -> sysfs path
    std::string m_root;
    std::vector<Slot> m_slots;
    unsigned m_nextDevnum = 2; // 1 is the root hub's on a real bus
};

// The descriptors a camera reports (device, configuration, interface, bulk IN endpoint with its companion).
// superSpeed false: a USB 2.0 HighSpeed link (512-byte bulk packets).
std::vector<uint8_t> cameraDescriptors(bool superSpeed = true);

} // namespace zvusbsim
