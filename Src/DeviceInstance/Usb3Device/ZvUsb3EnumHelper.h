#pragma once
// Finds a USB3 camera's model name: opens the camera for a moment, reads its model register through the user
// protocol and looks the value up in the model table file. One instance serves every enumeration of the process
// (enumerations are serialised by the USB3 device's connected-set mutex).

#include <cstdint>
#include <string>

#include "DeviceInstance/Usb3Device/Protocol/ZvUsb3UserProtocol.h"
#include "DeviceInstance/Usb3Device/ZvUsb3ModelTable.h"

class ZvUsb3EnumHelper : public ZvUsb3UserProtocol {
public:
    static constexpr int kReadAttempts = 3;
    static constexpr int kReadBudgetMs = 300;
    static constexpr int kAttemptPauseMs = 33;
    static constexpr uint32_t kChannelTimeoutMs = 1000;

    static ZvUsb3EnumHelper& instance();

    // Reads the model table file of the USB3 description folder (once per process through getModelName).
    void getConfigInfo();
    // True when the model value was found in the table; name is the table entry, "UnknowName_0x<value>" or
    // "UnknowName" (camera not openable, or no non-zero value read).
    // *busy (when given) tells whether another program holds the camera.
    bool getModelName(const std::string& devicePath, std::string& name, bool* busy = nullptr);

    bool readMemoryCb(void* buffer, int* length);
    bool writeMemoryCb(void* buffer, int length);

    const ZvUsb3ModelTable& table() const { return m_table; }

private:
    ZvUsb3EnumHelper();

    void* m_hDevice = nullptr;
    ZvUsb3ModelTable m_table;
    static bool s_isDone;
};
