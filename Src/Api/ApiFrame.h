#pragma once
// The frame around every exported function: start line, argument checks, handle lookup under the handle's lock,
// the forwarded call with thrown status codes caught, and the end line with the time spent.

#include <chrono>
#include <cstdint>
#include <exception>
#include <cstring>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "Api/ZvCamApi.h"
#include "DeviceProxy/DeviceProxyManager.h"

namespace zvapi {

using Level = spdlog::level::level_enum;

class ApiFrame {
public:
    ApiFrame(const char* func, const void* handle, Level level = Level::info)
        : m_func(func), m_handle(handle), m_level(level), m_start(std::chrono::system_clock::now())
    {
        spdlog::default_logger_raw()->log(m_level, "func:{} start", m_func);
    }

    // Looks the handle up and keeps its mutex locked in lock. Null for an unknown handle.
    DeviceProxy* lookup(HandleLock& lock)
    {
        DeviceProxy* proxy = DeviceProxyManager::instance().lockHandle(const_cast<void*>(m_handle), lock);
        if (proxy)
            m_devInfo = lock.devInfo();
        return proxy;
    }

    // Shows this record in the end line (device form) instead of the looked-up one.
    void useDevInfo(const ZV_DEVICE_INFO* info) { m_devInfo = info; }
    void useHandle(const void* handle) { m_handle = handle; }

    uint32_t end(uint32_t ret) { return end(ret, [] { return std::string(); }); }

    // extra() builds the row's extra text; it only runs when the line is written.
    template <typename Extra>
    uint32_t end(uint32_t ret, Extra&& extra)
    {
        const Level level = ret != ZV_OK ? Level::err : m_level;
        auto* logger = spdlog::default_logger_raw();
        if (!logger->should_log(level))
            return ret;
        const auto spent = spentMs();
        const std::string text = extra();
        if (m_devInfo) {
            const std::string_view model = field(m_devInfo->chModelName, sizeof m_devInfo->chModelName);
            const std::string_view serial = field(m_devInfo->chSerialNumber, sizeof m_devInfo->chSerialNumber);
            if (text.empty())
                logger->log(level, "dev:{}({}), func:{} end, spent:{}ms, ret:0x{:x}", model, serial, m_func, spent,
                            ret);
            else
                logger->log(level, "dev:{}({}), func:{} end, {}, spent:{}ms, ret:0x{:x}", model, serial, m_func,
                            text, spent, ret);
        } else {
            if (text.empty())
                logger->log(level, "handle:{:p}, func:{} end, spent:{}ms, ret:0x{:x}", m_handle, m_func, spent, ret);
            else
                logger->log(level, "handle:{:p}, func:{} end, {}, spent:{}ms, ret:0x{:x}", m_handle, m_func, text,
                            spent, ret);
        }
        return ret;
    }

    int64_t spentMs() const
    {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - m_start).count();
        return ns / 1000000;
    }

    const char* func() const { return m_func; }

    // Text fields may lack their NUL: never read past the field.
    static std::string_view field(const char* text, size_t size) { return {text, strnlen(text, size)}; }

private:
    const char* m_func;
    const void* m_handle;
    Level m_level;
    std::chrono::system_clock::time_point m_start;
    const ZV_DEVICE_INFO* m_devInfo = nullptr;
};

// Runs a forwarded operation; a status code thrown below becomes the result. Nothing else may cross the C
// boundary either: any other exception is logged and reported as ZV_E_UNKNOWN.
template <typename Body>
uint32_t guarded(const char* func, Body&& body)
{
    try {
        return body();
    } catch (uint32_t status) {
        return status;
    } catch (const std::exception& e) {
        spdlog::error("func:{}, exception: {}", func, e.what());
    } catch (...) {
        spdlog::error("func:{}, unknown exception", func);
    }
    return ZV_E_UNKNOWN;
}

inline const char* text(const char* s) { return s ? s : "(nullptr)"; }

} // namespace zvapi
