#include "Tools/MySpdlog.h"

#include "Tools/AsyncLogger.h"
#include "Tools/CommonFunc.h"
#include "Tools/LineFormatter.h"

#include <nlohmann/json.hpp>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <array>
#include <chrono>
#include <fstream>
#include <string_view>

namespace {

using nlohmann::json;

constexpr size_t kBytesPerMiB = 1048576;
// "rotating_log.txt" plus one older file.
constexpr size_t kRotatedFiles = 1;
constexpr auto kFlushInterval = std::chrono::seconds(3);

json readObject(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return json::object();
    }
    json doc = json::parse(in, nullptr, false, false);
    // Only an object can hold the settings; anything else is rewritten from the defaults.
    return (doc.is_discarded() || !doc.is_object()) ? json::object() : doc;
}

// Only the seven names of the configuration file are accepted (spdlog also knows "warn" and "err").
bool parseLevel(const std::string& text, spdlog::level::level_enum& level)
{
    static constexpr std::array<std::string_view, 7> kNames = {"trace", "debug", "info", "warning",
                                                                 "error", "critical", "off"};
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (text == kNames[i]) {
            level = static_cast<spdlog::level::level_enum>(i);
            return true;
        }
    }
    return false;
}

int clampFileSize(const json& v)
{
    if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<int64_t>() < 0)) {
        return MySpdlog::kDefaultFileSizeMiB;
    }
    const auto n = v.get<uint64_t>();
    if (n < static_cast<uint64_t>(MySpdlog::kMinFileSizeMiB)) {
        return MySpdlog::kMinFileSizeMiB;
    }
    if (n > static_cast<uint64_t>(MySpdlog::kMaxFileSizeMiB)) {
        return MySpdlog::kMaxFileSizeMiB;
    }
    return static_cast<int>(n);
}

void writeObject(const std::string& path, const json& doc)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
        out << doc.dump(4, ' ', false, json::error_handler_t::replace) << '\n';
    }
    // A failed write-back is of no consequence: the next run uses the defaults again.
}

} // namespace

struct MySpdlog::Settings {
    json doc;
    std::string levelText = "info";
    spdlog::level::level_enum level = spdlog::level::info;
    bool levelKnown = true;
    bool asyncEnabled = true;
    int fileSize = kDefaultFileSizeMiB;
};

MySpdlog& MySpdlog::instance()
{
    static MySpdlog log;
    return log;
}

MySpdlog::MySpdlog(const std::string& logDir)
{
    m_isDirWriteable = CommonFunc::isDirWriteable(logDir);
    if (!m_isDirWriteable) {
        spdlog::warn("Dir:{} is not writeable!", logDir);
        spdlog::set_level(spdlog::level::off);
        return;
    }
    const std::string configPath = logDir + "/" + kConfigFileName;
    const Settings s = readSettings(configPath);
    m_maxFileSize = s.fileSize;
    try {
        createLogger(logDir, s);
    } catch (const spdlog::spdlog_ex& e) {
        // The folder passed the probe but the log file cannot be opened: log nothing, as for a read-only folder.
        spdlog::warn("Dir:{} is not writeable! {}", logDir, e.what());
        spdlog::set_level(spdlog::level::off);
        m_isDirWriteable = false;
        m_logger.reset();
        return;
    }
    writeBanner(s);
    m_logger->set_level(s.level);
    spdlog::flush_every(kFlushInterval);
    writeObject(configPath, s.doc);
}

MySpdlog::~MySpdlog()
{
    if (!m_isDirWriteable || !m_logger) {
        return;
    }
    m_logger->set_level(spdlog::level::critical);
    m_logger->critical("app end");
    m_logger->flush();
}

MySpdlog::Settings MySpdlog::readSettings(const std::string& configPath)
{
    Settings s;
    s.doc = readObject(configPath);
    if (const auto it = s.doc.find("level"); it != s.doc.end() && it->is_string()) {
        s.levelText = it->get<std::string>();
        s.levelKnown = parseLevel(s.levelText, s.level);
        if (!s.levelKnown) {
            s.level = spdlog::level::info;
        }
    }
    if (const auto it = s.doc.find("async_enabled"); it != s.doc.end() && it->is_boolean()) {
        s.asyncEnabled = it->get<bool>();
    }
    if (const auto it = s.doc.find("file_size"); it != s.doc.end()) {
        s.fileSize = clampFileSize(*it);
    }
    s.doc["level"] = s.levelText;
    s.doc["async_enabled"] = s.asyncEnabled;
    s.doc["file_size"] = s.fileSize;
    return s;
}

void MySpdlog::createLogger(const std::string& logDir, const Settings& s)
{
    // A logger of an earlier set-up in this process gives way to this one.
    spdlog::drop(kLoggerName);
    const std::string file = logDir + "/" + kLogFileName;
    const size_t maxBytes = static_cast<size_t>(s.fileSize) * kBytesPerMiB;
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file, maxBytes, kRotatedFiles, false);
    if (s.asyncEnabled) {
        // One writer thread behind a queue of kQueueSize lines; a full queue blocks the caller.
        m_logger = std::make_shared<AsyncLogger>(kLoggerName, std::move(sink), kQueueSize);
        if (s.levelKnown) {
            m_logger->flush_on(spdlog::level::err);
        }
    } else {
        m_logger = std::make_shared<spdlog::logger>(kLoggerName, std::move(sink));
        spdlog::register_logger(m_logger);
        m_logger->flush_on(s.level);
    }
    spdlog::set_default_logger(m_logger);
    // kPattern, written without spdlog's pattern interpreter (same text, less work per line).
    m_logger->set_formatter(std::make_unique<LineFormatter>());
}

void MySpdlog::writeBanner(const Settings& s)
{
    m_logger->set_level(spdlog::level::critical);
    for (const char* line : {"-----Instructions-----", "[T] -- trace", "[D] -- debug", "[I] -- info",
                             "[W] -- warning", "[E] -- error", "[C] -- critical", "[O] -- off",
                             "[txxx] -- thread id", "----------------------", "app start"}) {
        m_logger->critical(line);
    }
    m_logger->critical("log params: level={}, async_enabled={}, file_size={}M",
                       spdlog::level::to_string_view(s.level), s.asyncEnabled, s.fileSize);
    m_logger->flush();
}
