// The hand-written line layout gives exactly what spdlog's pattern formatter gives for the library's pattern.

#include "Tools/LineFormatter.h"
#include "Tools/MySpdlog.h"

#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using spdlog::details::log_msg;

std::string formatWith(spdlog::formatter& f, const log_msg& msg)
{
    // A fresh buffer per call, so each result holds exactly one formatted line.
    spdlog::memory_buf_t out;
    f.format(msg, out);
    return std::string(out.data(), out.size());
}

TEST(LineFormatter, SameTextAsThePatternFormatter)
{
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(spdlog::log_clock::now());
    // Base is a whole second plus 7 ms, so base + 992 ms lands on .999 and base + 993 ms on .000
    // of the following second, testing millisecond padding and the second's rollover.
    const auto base = std::chrono::time_point_cast<std::chrono::seconds>(now) + 7ms;
    const std::string longText(600, 'y');
    struct Case {
        spdlog::log_clock::time_point time;
        spdlog::level::level_enum level;
        size_t thread;
        std::string text;
    };
    // Times in order, backwards and across seconds, minutes, days and years, as lines of several threads come.
    const Case cases[] = {
        {base, spdlog::level::info, 4711, "func:ZV_XML_GetIntValue start"},
        {base + 992ms, spdlog::level::err, 4711, "dev:SimCam(S1), func:f end, spent:0ms, ret:0x80000001"},
        {base + 993ms, spdlog::level::trace, 1, ""},
        {base - 5s, spdlog::level::debug, 123456789, "earlier"},
        {base + 61s, spdlog::level::warn, 0, longText},
        {base + 3600s * 24 + 1ms, spdlog::level::critical, 42, "app end"},
        {base + 3600s * 24 * 200, spdlog::level::off, 42, "next year"},
        {spdlog::log_clock::time_point(std::chrono::seconds(951782399)) + 999ms, spdlog::level::info, 5, "2000-02-29"},
        {base, spdlog::level::info, 4711, "back to the first second"},
    };
    LineFormatter ours;
    // The reference formatter uses the library's own pattern, so any difference in layout fails
    // the compare.
    spdlog::pattern_formatter reference(MySpdlog::kPattern);
    // The clone is checked against the same expected text for every case, so cloning must keep the
    // layout.
    auto cloned = ours.clone();
    for (const Case& c : cases) {
        // Name and empty source location are the same in every case; only time, level, thread id
        // and text vary.
        log_msg msg(c.time, spdlog::source_loc{}, "ZvCamSdk-Log", c.level, c.text);
        // Thread ids include 0, 1 and a nine-digit value, so the id field's width is compared too.
        msg.thread_id = c.thread;
        SCOPED_TRACE(c.text.substr(0, 40));
        const std::string expected = formatWith(reference, msg);
        EXPECT_EQ(formatWith(ours, msg), expected);
        EXPECT_EQ(formatWith(*cloned, msg), expected);
    }
}

} // namespace
