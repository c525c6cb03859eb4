/*
 * Exercises MySpdlog, which keeps a rotating log and its config.json in a ZvCamSdk-Log folder,
 * installs its logger as the spdlog default and frames each run with critical "app start" and "app
 * end" lines. Each test starts from a fresh TempDir, so no config exists unless writeConfig wrote
 * one. Asynchronous output is checked in one of three ways: after an explicit flush, by polling
 * with waitForText, or once the MySpdlog has been destroyed.
 */
#include "Tools/MySpdlog.h"

#include "TempDir.h"
#include "Tools/AsyncLogger.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using nlohmann::json;

// The asynchronous logger writes on its own thread: poll the file for a bounded time.
bool waitForText(const std::string& path, const std::string& text)
{
    // Five seconds bound a stalled writer thread; with a 5 ms pause between tries, the file is
    // read at most about a thousand times.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (readText(path).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A line "[yymmdd HH:MM:SS.mmm] [<level>] [t<id>] <message>".
bool hasLine(const std::string& text, const std::string& level, const std::string& message)
{
    std::istringstream in(text);
    std::string line;
    const std::string middle = " [" + level + "] [t";
    const std::string tail = "] " + message;
    while (std::getline(in, line)) {
        // The timestamp prefix is 21 characters, so the level part must start at index 21. For
        // level "I" and message "app start", middle is 7 characters and tail is 11, so any line
        // shorter than 39 characters is skipped before comparing.
        if (line.size() < 21 + middle.size() + tail.size() || line.compare(21, middle.size(), middle) != 0 ||
            line.compare(line.size() - tail.size(), tail.size(), tail) != 0 ||
            !hasShape(line.substr(0, 21), "[dddddd dd:dd:dd.ddd]")) {
            continue;
        }
        // The thread id is whatever lies between "[t" and the tail. It must be one or more digits,
        // so "[t] " or "[tabc] " is not a match.
        const std::string id = line.substr(21 + middle.size(), line.size() - tail.size() - 21 - middle.size());
        if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) {
            return true;
        }
    }
    return false;
}

// Returns the last line without its newline. getline yields no extra empty line after a final
// "\n", and empty text gives an empty string.
std::string lastLine(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        last = line;
    }
    return last;
}

class MySpdlogTest : public ::testing::Test {
protected:
    std::string logDir() const { return dir.file("ZvCamSdk-Log"); }
    std::string configFile() const { return logDir() + "/config.json"; }
    std::string logFile() const { return logDir() + "/rotating_log.txt"; }
    void writeConfig(const std::string& text) const
    {
        std::filesystem::create_directories(logDir());
        std::ofstream(configFile(), std::ios::binary) << text;
    }
    // TempDir clears any leftover folder of this name and removes it again in its destructor, so
    // config and log never carry over between tests.
    TempDir dir{"my_spdlog"};
};

TEST_F(MySpdlogTest, FirstRunWritesDefaultsBannerAndAppEnd)
{
    {
        MySpdlog log(logDir());
        ASSERT_TRUE(log.isDirWriteable());
        // With no config file, the defaults are written back with keys in alphabetical order, a
        // four-space indent and a closing newline; the comparison is byte for byte.
        EXPECT_EQ(readText(configFile()),
                  "{\n    \"async_enabled\": true,\n    \"file_size\": 10,\n    \"level\": \"info\"\n}\n");
        spdlog::info("func:{} visible", "test");
        spdlog::debug("func:{} hidden", "test");
        log.logger()->flush(); // info lines are otherwise flushed every 3 s
        ASSERT_TRUE(waitForText(logFile(), "func:test visible"));
        EXPECT_NE(dynamic_cast<AsyncLogger*>(log.logger().get()), nullptr);
        EXPECT_EQ(spdlog::default_logger(), log.logger());
    }
    // The MySpdlog was destroyed at the closing brace and must have written "app end". Polling
    // covers a writer thread that finishes late.
    ASSERT_TRUE(waitForText(logFile(), "app end"));
    const std::string text = readText(logFile());
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    for (const char* line : {"-----Instructions-----", "[T] -- trace", "[O] -- off", "[txxx] -- thread id",
                             "app start", "log params: level=info, async_enabled=true, file_size=10M"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(hasLine(text, "C", "app start"));
    EXPECT_TRUE(hasLine(text, "I", "func:test visible"));
    EXPECT_NE(lastLine(text).find("] [C] "), std::string::npos);
    EXPECT_EQ(lastLine(text).substr(lastLine(text).size() - 7), "app end");
}

// One configuration text and what MySpdlog must derive from it: the file size in MiB, the logger
// level, the flush level, whether the logger is asynchronous, and the level text in the rewritten
// file.
struct SettingsCase {
    const char* name;
    const char* configText;
    int fileSize;
    spdlog::level::level_enum level;
    spdlog::level::level_enum flushLevel;
    bool async;
    const char* rewrittenLevel;
};

// For file_size, 0 is raised to 1 and 1000 is capped at 256; a negative, fractional or text value
// falls back to 10. An unknown level name is kept in the file but leaves the logger at info with
// the flush level off. A malformed or non-object file gives all defaults.
const SettingsCase kSettings[] = {
    {"size 0 raised", R"({"file_size": 0})", 1, spdlog::level::info, spdlog::level::err, true, "info"},
    {"size 1000 capped", R"({"file_size": 1000})", 256, spdlog::level::info, spdlog::level::err, true, "info"},
    {"size 20", R"({"file_size": 20})", 20, spdlog::level::info, spdlog::level::err, true, "info"},
    {"negative size", R"({"file_size": -5})", 10, spdlog::level::info, spdlog::level::err, true, "info"},
    {"fractional size", R"({"file_size": 2.5})", 10, spdlog::level::info, spdlog::level::err, true, "info"},
    {"size as text", R"({"file_size": "20"})", 10, spdlog::level::info, spdlog::level::err, true, "info"},
    {"unknown level", R"({"level": "verbose"})", 10, spdlog::level::info, spdlog::level::off, true, "verbose"},
    {"short alias unknown", R"({"level": "warn"})", 10, spdlog::level::info, spdlog::level::off, true, "warn"},
    {"level error", R"({"level": "error"})", 10, spdlog::level::err, spdlog::level::err, true, "error"},
    {"level as number", R"({"level": 3})", 10, spdlog::level::info, spdlog::level::err, true, "info"},
    {"synchronous", R"({"level": "debug", "async_enabled": false})", 10, spdlog::level::debug,
     spdlog::level::debug, false, "debug"},
    {"async as text", R"({"async_enabled": "no"})", 10, spdlog::level::info, spdlog::level::err, true, "info"},
    {"malformed", R"({"level": "debug",)", 10, spdlog::level::info, spdlog::level::err, true, "info"},
    {"not an object", R"(["debug"])", 10, spdlog::level::info, spdlog::level::err, true, "info"},
};

TEST_F(MySpdlogTest, SettingsAreReadClampedAndWrittenBack)
{
    for (const SettingsCase& c : kSettings) {
        SCOPED_TRACE(c.name);
        writeConfig(c.configText);
        // Each pass builds a new MySpdlog in the same folder and destroys it before the next
        // config text is written.
        MySpdlog log(logDir());
        ASSERT_TRUE(log.isDirWriteable());
        EXPECT_EQ(log.maxFileSizeMiB(), c.fileSize);
        EXPECT_EQ(log.logger()->level(), c.level);
        EXPECT_EQ(log.logger()->flush_level(), c.flushLevel);
        EXPECT_EQ(dynamic_cast<AsyncLogger*>(log.logger().get()) != nullptr, c.async);
        // The rewritten file must parse even when the input was malformed or an array, so such
        // input is replaced rather than kept.
        const json rewritten = json::parse(readText(configFile()));
        EXPECT_EQ(rewritten.at("file_size"), c.fileSize);
        EXPECT_EQ(rewritten.at("async_enabled"), c.async);
        EXPECT_EQ(rewritten.at("level"), c.rewrittenLevel);
    }
}

TEST_F(MySpdlogTest, RewriteKeepsOtherKeysAndNonAsciiText)
{
    writeConfig(R"({"note": "Größe", "level": "error"})");
    MySpdlog log(logDir());
    const std::string text = readText(configFile());
    EXPECT_NE(text.find("\"note\": \"Größe\""), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(MySpdlogTest, RotationKeepsOneOlderFile)
{
    writeConfig(R"({"file_size": 1, "async_enabled": false})");
    {
        MySpdlog log(logDir());
        const std::string filler(200, 'x');
        // This volume fills more than two 1 MiB files, so a rotating_log.2.txt would appear if
        // more than one older file were kept.
        for (int i = 0; i < 12000; ++i) { // about 2.6 MiB
            spdlog::info("{} {}", i, filler);
        }
    }
    EXPECT_TRUE(std::filesystem::exists(logDir() + "/rotating_log.1.txt"));
    EXPECT_FALSE(std::filesystem::exists(logDir() + "/rotating_log.2.txt"));
    EXPECT_LE(std::filesystem::file_size(logFile()), 1048576u);
    EXPECT_EQ(lastLine(readText(logFile())).substr(lastLine(readText(logFile())).size() - 7), "app end");
}

TEST_F(MySpdlogTest, UnwritableFolderMeansNoLogButNoFailure)
{
    // A path below a regular file cannot be created, not even by root.
    dir.write("plain", "x");
    const std::string blocked = dir.file("plain/ZvCamSdk-Log");
    {
        MySpdlog log(blocked);
        EXPECT_FALSE(log.isDirWriteable());
        // With no folder there is no logger, and the default logger sits at level off. The spdlog
        // calls below are therefore ignored instead of failing.
        EXPECT_EQ(log.logger(), nullptr);
        EXPECT_EQ(spdlog::default_logger()->level(), spdlog::level::off);
        EXPECT_NO_THROW(spdlog::error("func:{} not written", "test"));
    }
    EXPECT_FALSE(std::filesystem::exists(blocked));
}

TEST_F(MySpdlogTest, VanishedWorkingDirectoryMeansNoLog)
{
    // A working directory that no longer exists refuses every creation, for root as well: it stands in for a
    // read-only working directory.
    const auto previous = std::filesystem::current_path();
    const std::filesystem::path gone = dir.path() / "gone";
    std::filesystem::create_directories(gone);
    std::filesystem::current_path(gone);
    std::filesystem::remove(gone);
    bool writeable = true;
    {
        // The default constructor places its folder under the working directory; the exit test
        // below reads the log from there.
        MySpdlog log;
        writeable = log.isDirWriteable();
        spdlog::critical("func:{} not written", "test");
    }
    std::filesystem::current_path(previous);
    EXPECT_FALSE(writeable);
    EXPECT_FALSE(std::filesystem::exists(gone));
}

TEST_F(MySpdlogTest, ProcessExitDrainsTheQueueAndEndsWithAppEnd)
{
    // The threadsafe style starts the child by re-executing the test program. That copes with a
    // child that starts threads, as the async logger and the writers here do.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string workDir = dir.path().string();
    EXPECT_EXIT(
        {
            std::filesystem::current_path(workDir);
            MySpdlog::instance();
            std::vector<std::thread> writers;
            for (int t = 0; t < 4; ++t) {
                writers.emplace_back([t] {
                    for (int i = 0; i < 500; ++i) {
                        spdlog::info("writer {} line {}", t, i);
                    }
                });
            }
            for (auto& w : writers) {
                // std::exit runs static destruction and exit handlers but not the destructors of
                // locals. Only the instance's own exit path can therefore drain the queue and log
                // "app end".
                w.join();
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string text = readText(logFile());
    EXPECT_NE(text.find("writer 3 line 499"), std::string::npos);
    EXPECT_NE(text.find("writer 0 line 499"), std::string::npos);
    const std::string last = lastLine(text);
    ASSERT_GE(last.size(), 7u);
    EXPECT_EQ(last.substr(last.size() - 7), "app end");
}

} // namespace
