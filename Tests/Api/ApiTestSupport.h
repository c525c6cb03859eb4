/*
 * Test helpers for the C interface: builders for device-info records, scripted discovery fed to
 * the registry through its transport hooks, and a sink that records log messages. FakeTransports
 * answers each GigE discovery call from a list of prepared tries and can run a hook inside the
 * call. LogCapture swaps the default logger for one that writes into a CaptureSink, and puts the
 * previous logger back when it is destroyed.
 */
#pragma once
// Shared set-up of the C interface tests: fake transports in the registry and a log capture on the default logger.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "zvcam/ZvCamApi.h"
#include "DeviceProxy/DeviceProxyManager.h"
#include "FakeDevice.h"

namespace apitest {

// Fields not set here stay zero; snprintf cuts the texts to fit their arrays.
inline ZV_DEVICE_INFO gigeInfo(const char* serial, uint32_t ip, uint32_t accessStatus = ZV_ACCESS_STATUS_AVAILABLE)
{
    ZV_DEVICE_INFO info{};
    info.nTLayerType = ZV_TLAYER_GIGE;
    info.nAccessStatus = accessStatus;
    snprintf(info.chModelName, sizeof info.chModelName, "%s", "SimCam");
    snprintf(info.chSerialNumber, sizeof info.chSerialNumber, "%s", serial);
    info.SpecialInfo.stGigEInfo.nCurrentIp = ip;
    info.SpecialInfo.stGigEInfo.nAdapterIp = 0xA9FE0001;
    return info;
}

inline ZV_DEVICE_INFO usb3Info(const char* guid, uint32_t index, uint32_t accessStatus = ZV_ACCESS_STATUS_AVAILABLE)
{
    ZV_DEVICE_INFO info{};
    info.nTLayerType = ZV_TLAYER_USB3;
    info.nAccessStatus = accessStatus;
    snprintf(info.chModelName, sizeof info.chModelName, "%s", "UsbCam");
    // The serial number is the index written in decimal.
    snprintf(info.chSerialNumber, sizeof info.chSerialNumber, "%u", index);
    snprintf(info.SpecialInfo.stUsb3Info.chDeviceGUID, sizeof info.SpecialInfo.stUsb3Info.chDeviceGUID, "%s", guid);
    info.SpecialInfo.stUsb3Info.nDeviceIndex = index;
    return info;
}

// Scripted discovery: each GigE try returns the next entry of gigeTries (the last one repeats).
struct FakeTransports {
    std::mutex mutex;
    std::vector<std::deque<ZV_DEVICE_INFO>> gigeTries;
    std::deque<ZV_DEVICE_INFO> usb3;
    size_t tryIndex = 0;
    std::function<void()> duringTry; // runs inside every GigE try

    // The lambdas keep this pointer, so the object must outlive every discovery the registry runs
    // with them.
    void install()
    {
        DeviceProxyManager::instance().setTransports(
            [this](std::deque<ZV_DEVICE_INFO>& out, uint16_t) {
                // The hook is copied under the lock and run after it is released, so it can change
                // gigeTries or usb3 without deadlocking on mutex.
                std::function<void()> hook;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (!gigeTries.empty()) {
                        // With two tries the third and later calls repeat the second one.
                        const auto& t = gigeTries[std::min(tryIndex, gigeTries.size() - 1)];
                        out.insert(out.end(), t.begin(), t.end());
                    }
                    // Counts even when no tries are scripted.
                    ++tryIndex;
                    hook = duringTry;
                }
                if (hook)
                    hook();
            },
            [this](std::deque<ZV_DEVICE_INFO>& out) {
                std::lock_guard<std::mutex> lock(mutex);
                out.insert(out.end(), usb3.begin(), usb3.end());
            },
            [](const ZV_DEVICE_INFO&) { return std::make_unique<FakeDevice>(); });
    }
};

// Collects formatted log lines with their levels.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    struct Line {
        spdlog::level::level_enum level;
        std::string text;
    };
    // Returns a copy, so the caller can inspect lines while other threads keep logging.
    std::vector<Line> lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return m_lines;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        m_lines.clear();
    }

protected:
    // base_sink calls this with mutex_ held; only the raw payload is stored, without the formatted
    // prefix.
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        m_lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<Line> m_lines;
};

// Replaces the default logger by a synchronous capture for the test's lifetime.
class LogCapture {
public:
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace)
    {
        // m_previous then holds the logger that the registry installed, and the destructor
        // restores it.
        DeviceProxyManager::instance(); // the registry sets up its own logger first
        m_previous = spdlog::default_logger();
        m_sink = std::make_shared<CaptureSink>();
        auto logger = std::make_shared<spdlog::logger>("capture", m_sink);
        logger->set_level(level);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(m_previous); }
    CaptureSink& sink() { return *m_sink; }

private:
    std::shared_ptr<spdlog::logger> m_previous;
    std::shared_ptr<CaptureSink> m_sink;
};

} // namespace apitest
