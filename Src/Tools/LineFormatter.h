// LineFormatter: the library's line layout, "[%C%m%d %H:%M:%S.%e] [%L] [t%t] %v" and the end of line, written
// directly instead of through spdlog's pattern interpreter. The text is the same as spdlog's pattern formatter
// gives for MySpdlog::kPattern (local time); the date and time up to the seconds are built once per second. The
// writer thread formats every line of the log, so this is a good part of its cost per line.
#pragma once

#include <spdlog/formatter.h>

#include <chrono>
#include <memory>

class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

private:
    // "[yymmdd HH:MM:SS" of m_second
    static constexpr size_t kStampSize = 16;
    void buildStamp(spdlog::log_clock::time_point time);

    std::chrono::seconds m_second{0};
    bool m_haveStamp = false;
    char m_stamp[kStampSize] = {};
};
