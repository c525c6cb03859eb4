/*
 * AsyncLogger's definitions. The calling thread hands each line or flush request to m_ring, and
 * writerLoop, running on m_writer, takes them out in order and passes them to writeToSinks or
 * flushSinks. When the ring refuses an entry, the calling thread does the same work itself. Both
 * paths share one sink loop, in which a throwing sink is reported and skipped.
 */
#include "Tools/AsyncLogger.h"

#include <spdlog/sinks/sink.h>

// Delegates to the vector constructor, so both forms build the ring and start the writer the same
// way.
AsyncLogger::AsyncLogger(std::string name, spdlog::sink_ptr sink, size_t queueSize)
    : AsyncLogger(std::move(name), std::vector<spdlog::sink_ptr>{std::move(sink)}, queueSize)
{
}

AsyncLogger::AsyncLogger(std::string name, std::vector<spdlog::sink_ptr> sinks, size_t queueSize)
    : spdlog::logger(std::move(name), sinks.begin(), sinks.end()), m_ring(queueSize), m_writer([this] { writerLoop(); })
{
}

AsyncLogger::~AsyncLogger()
{
    // The writer's loop runs until drain returns false, so the ring is closed before joining, or
    // the join could not return.
    m_ring.close();
    if (m_writer.joinable())
        m_writer.join();
}

std::shared_ptr<spdlog::logger> AsyncLogger::clone(std::string name)
{
    // The copy gets its own ring of the same capacity and its own writer thread, but shares the
    // sink objects, so both loggers write to the same files.
    auto copy = std::make_shared<AsyncLogger>(std::move(name), sinks_, m_ring.capacity());
    copy->set_level(level());
    copy->flush_on(flush_level());
    copy->custom_err_handler_ = custom_err_handler_;
    return copy;
}

void AsyncLogger::sink_it_(const spdlog::details::log_msg& msg)
{
    // Lines at the flush level must reach the file soon, as with a synchronous logger.
    if (!m_ring.pushLine(msg, should_flush_(msg)))
        writeToSinks(msg); // the writer has stopped: write it here rather than lose it
}

void AsyncLogger::flush_()
{
    // A flush goes through the ring as an entry, so it reaches the sinks only after every line
    // queued before it.
    if (!m_ring.pushFlush())
        flushSinks();
}

void AsyncLogger::writerLoop()
{
    // Each entry rebuilds its log_msg with this logger's name, so lines queued before a rename
    // keep no stale name pointer.
    const auto handle = [this](const LogRing::Entry& e) {
        if (e.kind == LogRing::Kind::Flush)
            flushSinks();
        else
            writeToSinks(e.message(name_));
    };
    // drain calls handle for the entries it takes; the body is empty because all work happens
    // inside handle.
    while (m_ring.drain(handle)) {
    }
}

void AsyncLogger::writeToSinks(const spdlog::details::log_msg& msg)
{
    for (auto& sink : sinks_) {
        if (!sink->should_log(msg.level))
            continue;
        try {
            // A throwing sink is reported through err_handler_ and does not stop the other sinks
            // or end the writer thread.
            sink->log(msg);
        } catch (const std::exception& ex) {
            err_handler_(ex.what());
        } catch (...) {
            err_handler_("unknown exception in log sink");
        }
    }
    // Also covers the direct path in sink_it_, so a flush-level line written without the ring is
    // still flushed.
    if (should_flush_(msg))
        flushSinks();
}

void AsyncLogger::flushSinks()
{
    for (auto& sink : sinks_) {
        try {
            sink->flush();
        } catch (const std::exception& ex) {
            err_handler_(ex.what());
        } catch (...) {
            err_handler_("unknown exception in log sink");
        }
    }
}
