// AsyncLogger: the library's asynchronous logger. The calling thread formats the message and hands it to a LogRing;
// one writer thread owned by the logger passes the lines to the sinks in the order they were logged and flushes
// them on flush requests and after lines at the flush level. Destruction drains the ring and joins the writer,
// so every line logged before reaches the sinks.
#pragma once

#include "Tools/LogRing.h"

#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

class AsyncLogger final : public spdlog::logger {
public:
    AsyncLogger(std::string name, spdlog::sink_ptr sink, size_t queueSize);
    AsyncLogger(std::string name, std::vector<spdlog::sink_ptr> sinks, size_t queueSize);
    ~AsyncLogger() override;
    AsyncLogger(const AsyncLogger&) = delete;
    AsyncLogger& operator=(const AsyncLogger&) = delete;

    std::shared_ptr<spdlog::logger> clone(std::string name) override;

    size_t queueSize() const { return m_ring.capacity(); }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void writerLoop();
    void writeToSinks(const spdlog::details::log_msg& msg);
    void flushSinks();

    LogRing m_ring;
    std::thread m_writer; // last member: starts when the ring is ready
};
