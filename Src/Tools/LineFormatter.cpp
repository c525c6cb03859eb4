/*
 * Writes each line from a stamp cached per second plus the milliseconds, level, thread id, message
 * and end of line. buildStamp fills the fixed 16 characters only when the line's second differs
 * from the cached one.
 */
#include "Tools/LineFormatter.h"

#include <spdlog/details/fmt_helper.h>
#include <spdlog/details/os.h>

namespace {

namespace helper = spdlog::details::fmt_helper;

void put2(char* at, int value)
{
    // Keeps only the last two digits, e.g. 7 gives "07" and 123 gives "23".
    at[0] = static_cast<char>('0' + value / 10 % 10);
    at[1] = static_cast<char>('0' + value % 10);
}

} // namespace

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest)
{
    const auto second = std::chrono::duration_cast<std::chrono::seconds>(msg.time.time_since_epoch());
    // Lines of different threads may come slightly out of time order: rebuild on any other second.
    if (!m_haveStamp || second != m_second) {
        buildStamp(msg.time);
        m_second = second;
        m_haveStamp = true;
    }
    // m_stamp is not null-terminated; exactly kStampSize characters are copied.
    dest.append(m_stamp, m_stamp + kStampSize);
    dest.push_back('.');
    // The milliseconds within the second, zero-padded to three digits, e.g. 5 gives "005".
    helper::pad3(static_cast<uint32_t>(helper::time_fraction<std::chrono::milliseconds>(msg.time).count()), dest);
    helper::append_string_view("] [", dest);
    helper::append_string_view(spdlog::level::to_short_c_str(msg.level), dest);
    helper::append_string_view("] [t", dest);
    helper::append_int(msg.thread_id, dest);
    helper::append_string_view("] ", dest);
    helper::append_string_view(msg.payload, dest);
    helper::append_string_view(spdlog::details::os::default_eol, dest);
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const
{
    // A fresh formatter starts with no stamp and builds one on its first line.
    return std::make_unique<LineFormatter>();
}

void LineFormatter::buildStamp(spdlog::log_clock::time_point time)
{
    const std::tm tm = spdlog::details::os::localtime(spdlog::log_clock::to_time_t(time));
    char* p = m_stamp;
    *p++ = '[';
    // tm_year counts from 1900 and tm_mon from 0, hence % 100 and + 1.
    put2(p, tm.tm_year % 100);
    put2(p + 2, tm.tm_mon + 1);
    put2(p + 4, tm.tm_mday);
    // '[' plus six date digits, a space and "HH:MM:SS" fill exactly the 16 characters of
    // kStampSize.
    p += 6;
    *p++ = ' ';
    put2(p, tm.tm_hour);
    p[2] = ':';
    put2(p + 3, tm.tm_min);
    p[5] = ':';
    put2(p + 6, tm.tm_sec);
}
