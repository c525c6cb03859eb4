// MySpdlog: the library's log set-up.
//
// Creates the rotating log file "ZvCamSdk-Log/rotating_log.txt" below the working directory, configured by
// "ZvCamSdk-Log/config.json" (read, completed with defaults and written back), and installs it as the default
// logger of the library's logging instance. When the log folder is not writable the library logs nothing and
// otherwise works normally.
//
// Life time: instance() is created once, by the device registry's construction, and destroyed at process exit
// after the registry, so that "app end" is the last line. spdlog's registry (which owns the periodic flusher and
// holds the logger) is created during this constructor and therefore outlives this object; its destruction joins
// the flusher and releases the logger, whose destruction drains its queue and joins its writer (AsyncLogger).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

class MySpdlog {
public:
    static constexpr const char* kLogDir = "ZvCamSdk-Log";
    static constexpr const char* kLoggerName = "ZvCamSdk-Log";
    static constexpr const char* kConfigFileName = "config.json";
    static constexpr const char* kLogFileName = "rotating_log.txt";
    static constexpr const char* kPattern = "[%C%m%d %H:%M:%S.%e] [%L] [t%t] %v";
    static constexpr int kDefaultFileSizeMiB = 10;
    static constexpr int kMinFileSizeMiB = 1;
    static constexpr int kMaxFileSizeMiB = 256;
    static constexpr size_t kQueueSize = 16384;

    // The process-wide set-up on "ZvCamSdk-Log" of the working directory.
    static MySpdlog& instance();

    // Sets the log up in logDir (a relative path is taken from the working directory). A later object replaces
    // the logger of an earlier one.
    explicit MySpdlog(const std::string& logDir = kLogDir);
    // Writes "app end" at critical level and flushes, when the folder was writable.
    ~MySpdlog();
    MySpdlog(const MySpdlog&) = delete;
    MySpdlog& operator=(const MySpdlog&) = delete;

    bool isDirWriteable() const { return m_isDirWriteable; }
    // Size of one log file in MiB after clamping.
    int maxFileSizeMiB() const { return m_maxFileSize; }
    // The installed logger; null when the folder was not writable.
    const std::shared_ptr<spdlog::logger>& logger() const { return m_logger; }

private:
    struct Settings;
    Settings readSettings(const std::string& configPath);
    void createLogger(const std::string& logDir, const Settings& s);
    void writeBanner(const Settings& s);

    std::shared_ptr<spdlog::logger> m_logger;
    int m_maxFileSize = kDefaultFileSizeMiB;
    bool m_isDirWriteable = false;
};
