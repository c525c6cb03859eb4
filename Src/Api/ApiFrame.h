#pragma once
// The frame around every exported function: start line, argument checks, handle lookup under the handle's lock,
// the forwarded call with thrown status codes caught, and the end line with the time spent.

#include <chrono>
#include <cstdint>
#include <exception>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/compile.h>
#include <spdlog/spdlog.h>

#include "zvcam/ZvCamApi.h"
#include "DeviceProxy/DeviceProxyManager.h"

namespace zvapi {

using Level = spdlog::level::level_enum;
// A log line is built here, on the stack; only an unusually long one allocates.
using LineBuffer = spdlog::memory_buf_t;

class ApiFrame {
public:
    ApiFrame(const char* func, const void* handle, Level level = Level::info)
        : m_func(func), m_handle(handle), m_level(level), m_start(std::chrono::system_clock::now())
    {
        auto* logger = spdlog::default_logger_raw();
        if (!logger->should_log(m_level))
            return;
        // "func:{} start", put together without a format pass; the frame's start time is the line's time.
        LineBuffer line;
        append(line, "func:");
        append(line, m_func);
        append(line, " start");
        logger->log(m_start, spdlog::source_loc{}, m_level, view(line));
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

    uint32_t end(uint32_t ret)
    {
        return end(ret, [](LineBuffer&) {});
    }

    // extra gives the row's extra text and only runs when the line is written: either it appends the text to the
    // LineBuffer it is given, or it returns it as a string. Nothing appended (or an empty string) means the form
    // without extra text.
    template <typename Extra>
    uint32_t end(uint32_t ret, Extra&& extra)
    {
        const Level level = ret != ZV_OK ? Level::err : m_level;
        auto* logger = spdlog::default_logger_raw();
        if (!logger->should_log(level))
            return ret;
        const auto now = std::chrono::system_clock::now();
        const int64_t spent = spentMs(now);
        // Formats are compiled: the hot calls pay no format-string parsing. A failure to build the line (out of
        // memory) costs the line, never the call.
        try {
            LineBuffer line;
            const auto out = std::back_inserter(line);
            if (m_devInfo)
                fmt::format_to(out, FMT_COMPILE("dev:{}({}), "),
                               field(m_devInfo->chModelName, sizeof m_devInfo->chModelName),
                               field(m_devInfo->chSerialNumber, sizeof m_devInfo->chSerialNumber));
            else
                fmt::format_to(out, FMT_COMPILE("handle:{:p}, "), m_handle);
            append(line, "func:");
            append(line, m_func);
            append(line, " end, ");
            const size_t extraStart = line.size();
            appendExtra(line, extra);
            if (line.size() == extraStart)
                line.resize(extraStart - 2); // no extra text: drop its ", "
            fmt::format_to(out, FMT_COMPILE(", spent:{}ms, ret:0x{:x}"), spent, ret);
            logger->log(now, spdlog::source_loc{}, level, view(line));
        } catch (const std::exception&) {
        }
        return ret;
    }

    int64_t spentMs() const { return spentMs(std::chrono::system_clock::now()); }

    const char* func() const { return m_func; }

    // Text fields may lack their NUL: never read past the field.
    static std::string_view field(const char* text, size_t size) { return {text, strnlen(text, size)}; }

private:
    int64_t spentMs(std::chrono::system_clock::time_point now) const
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_start).count() / 1000000;
    }

    template <typename Extra>
    static void appendExtra(LineBuffer& line, Extra& extra)
    {
        if constexpr (std::is_invocable_v<Extra&, LineBuffer&>) {
            extra(line);
        } else {
            const auto text = extra();
            append(line, std::string_view(text));
        }
    }

    static void append(LineBuffer& line, std::string_view text) { line.append(text.data(), text.data() + text.size()); }
    static spdlog::string_view_t view(const LineBuffer& line) { return {line.data(), line.size()}; }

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
