// The asynchronous hand-over of log lines: LogRing alone and behind AsyncLogger. Nothing is lost or reordered
// under concurrent writers, a full ring blocks instead of dropping, shutdown drains everything, and flushes happen
// after the lines logged before them.

#include "Tools/AsyncLogger.h"
#include "Tools/LogRing.h"

#include <gtest/gtest.h>
#include <spdlog/details/os.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using spdlog::details::log_msg;

// Waits up to 5 s for pred.
template <typename Pred> bool eventually(Pred pred)
{
    // Polls every 1 ms and gives up once the deadline has passed, even if pred would turn true
    // later.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Lines as "<writer> <index>"; checks that each writer's lines arrive complete and in order.
class OrderCheck {
public:
    explicit OrderCheck(int writers) : m_next(writers, 0) {}
    void see(const std::string& text)
    {
        const auto space = text.find(' ');
        // Each text must hold a space, and at() throws for a writer number outside the count
        // given.
        const int writer = std::stoi(text.substr(0, space));
        const int index = std::stoi(text.substr(space + 1));
        // A gap counts once and the expected index then follows the line seen, so seeing 0, 1, 3,
        // 4 gives one error and a next index of 5.
        if (index != m_next.at(writer))
            ++m_outOfOrder;
        m_next.at(writer) = index + 1;
    }
    int outOfOrder() const { return m_outOfOrder; }
    int next(int writer) const { return m_next.at(writer); }

private:
    std::vector<int> m_next;
    int m_outOfOrder = 0;
};

log_msg lineMsg(const std::string& text, spdlog::level::level_enum level = spdlog::level::info)
{
    return log_msg("ring", level, text);
}

// Drains ring on a thread of its own into a list of texts (a flush shows as "FLUSH").
class Drainer {
public:
    explicit Drainer(LogRing& ring)
        : m_thread([this, &ring] {
              // The loop ends only when drain returns false, so every test closes the ring before
              // its Drainer is joined or destroyed.
              while (ring.drain([this](const LogRing::Entry& e) {
                  // Guarded because texts() copies the list from the test thread while draining
                  // continues.
                  std::lock_guard<std::mutex> lock(m_mutex);
                  m_texts.emplace_back(e.kind == LogRing::Kind::Flush ? std::string("FLUSH")
                                                                      : std::string(e.text.data(), e.text.size()));
              })) {
              }
          })
    {
    }
    ~Drainer() { join(); }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    std::vector<std::string> texts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
    std::thread m_thread;
};

void concurrentWriters(size_t capacity)
{
    constexpr int kWriters = 4;
    // Four writers of 3000 lines each give 12000 entries to check.
    constexpr int kLines = 3000;
    LogRing ring(capacity);
    Drainer drainer(ring);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&ring, w] {
            for (int i = 0; i < kLines; ++i)
                ASSERT_TRUE(ring.pushLine(lineMsg(std::to_string(w) + " " + std::to_string(i)), i % 1000 == 0));
        });
    for (auto& t : writers)
        t.join();
    // Closing before the join lets drain return false once the queue is empty, which ends the
    // drainer thread.
    ring.close();
    drainer.join();
    const auto texts = drainer.texts();
    // The count is checked first, so a lost line shows as a size mismatch rather than as order
    // errors.
    ASSERT_EQ(texts.size(), size_t(kWriters * kLines));
    OrderCheck order(kWriters);
    for (const auto& t : texts)
        order.see(t);
    EXPECT_EQ(order.outOfOrder(), 0);
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(order.next(w), kLines);
}

TEST(LogRing, ConcurrentWritersLoseNothingAndKeepTheirOrder)
{
    // Small rings, so that the writers fill them and wait for slots again and again.
    for (const size_t capacity : {size_t(2), size_t(64)}) {
        SCOPED_TRACE(capacity);
        concurrentWriters(capacity);
    }
}

TEST(LogRing, EntryKeepsLevelTimeThreadAndLongText)
{
    LogRing ring(4);
    // 1003 characters, so a shortened copy of the text fails the compare below.
    const std::string longText = std::string(1000, 'x') + "end";
    log_msg msg = lineMsg(longText, spdlog::level::warn);
    msg.thread_id = 4242;
    ASSERT_TRUE(ring.pushLine(msg, false));
    ASSERT_TRUE(ring.pushFlush());
    std::vector<std::string> seen;
    ASSERT_TRUE(ring.drain([&](const LogRing::Entry& e) {
        if (e.kind == LogRing::Kind::Flush) {
            seen.push_back("FLUSH");
            return;
        }
        // The rebuilt message carries level, time and thread id from the pushed one and takes its
        // logger name from the argument.
        const log_msg out = e.message("name");
        EXPECT_EQ(out.level, spdlog::level::warn);
        EXPECT_EQ(out.time, msg.time);
        EXPECT_EQ(out.thread_id, 4242u);
        EXPECT_EQ(out.logger_name, spdlog::string_view_t("name"));
        seen.emplace_back(out.payload.data(), out.payload.size());
    }));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], longText);
    EXPECT_EQ(seen[1], "FLUSH");
}

TEST(LogRing, FullRingBlocksThePusherUntilThereIsRoom)
{
    LogRing ring(3);
    ASSERT_EQ(ring.capacity(), 4u); // rounded up to a power of two
    // Four lines fill every slot of the rounded-up ring.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(ring.pushLine(lineMsg("0 " + std::to_string(i)), false));
    std::atomic<bool> pushed{false};
    auto fifth = std::async(std::launch::async, [&] {
        const bool ok = ring.pushLine(lineMsg("0 4"), false);
        pushed = true;
        return ok;
    });
    // Gives the fifth push 50 ms; a flag still false shows it is blocked rather than refused.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(pushed.load()) << "a full ring must not take a fifth line";
    std::vector<std::string> texts;
    const auto collect = [&](const LogRing::Entry& e) { texts.emplace_back(e.text.data(), e.text.size()); };
    // One drain frees slots, which lets the blocked push finish and return true.
    ASSERT_TRUE(ring.drain(collect));
    EXPECT_TRUE(fifth.get());
    ring.close();
    // After close, draining until false collects what is left: four lines plus the fifth, which
    // comes last.
    while (ring.drain(collect)) {
    }
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts.back(), "0 4");
}

TEST(LogRing, CloseDrainsWhatIsQueuedAndRefusesMore)
{
    LogRing ring(16);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(ring.pushLine(lineMsg("0 " + std::to_string(i)), false));
    ring.close();
    // After close both kinds of push return false, yet the ten queued lines still drain below.
    EXPECT_FALSE(ring.pushLine(lineMsg("0 10"), false));
    EXPECT_FALSE(ring.pushFlush());
    Drainer drainer(ring);
    drainer.join();
    const auto texts = drainer.texts();
    ASSERT_EQ(texts.size(), 10u);
    EXPECT_EQ(texts.front(), "0 0");
    EXPECT_EQ(texts.back(), "0 9");
}

TEST(LogRing, SleepingWriterIsWokenByTheFirstLine)
{
    LogRing ring(16);
    Drainer drainer(ring);
    // Long enough for the writer to give up its nap and wait for a wake.
    std::this_thread::sleep_for(3 * LogRing::kNap + 20ms);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ring.pushLine(lineMsg("0 0"), false));
    ASSERT_TRUE(eventually([&] { return drainer.texts().size() == 1; }));
    // Without the wake the line would wait for the end of the writer's idle wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(LogRing::kIdleWait) / 2);
    ring.close();
}

// Records what reaches the sink: lines as "<level letter>|<thread>|<text>" and flushes as "FLUSH".
class RecordingSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> events()
    {
        // mutex_ is the base_sink mutex that sink_it_ and flush_ run under, so the copy never sees
        // a half-written list.
        std::lock_guard<std::mutex> lock(mutex_);
        return m_events;
    }

protected:
    void sink_it_(const log_msg& msg) override
    {
        m_events.push_back(std::string(spdlog::level::to_short_c_str(msg.level)) + "|" + std::to_string(msg.thread_id) +
                           "|" + std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override { m_events.emplace_back("FLUSH"); }

private:
    std::vector<std::string> m_events;
};

std::string textOf(const std::string& event)
{
    // Keeps what follows the second bar: "I|17|0 5" gives "0 5", and a bar inside the text itself
    // is kept.
    return event.substr(event.find('|', event.find('|') + 1) + 1);
}

TEST(AsyncLogger, ConcurrentWritersReachTheSinkInOrderAndShutdownDrains)
{
    constexpr int kWriters = 4;
    constexpr int kLines = 3000;
    auto sink = std::make_shared<RecordingSink>();
    // Each writer records its own id so the check below shows the sink gets the id of the thread
    // that logged, not of the thread that writes.
    std::vector<size_t> threadIds(kWriters);
    {
        // Destroying the logger at the end of this block drains the queue; the events are read
        // only after it.
        AsyncLogger logger("test", sink, 128);
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&logger, &threadIds, w] {
                threadIds[w] = spdlog::details::os::thread_id();
                for (int i = 0; i < kLines; ++i)
                    logger.info("{} {}", w, i);
            });
        for (auto& t : writers)
            t.join();
        logger.flush();
        // The flush is queued after all 12000 lines and this line after it, so 12002 events arrive
        // with FLUSH at index 12000 and writer 0 ending at 3001.
        logger.info("{} {}", 0, kLines); // after the flush request
    }
    const auto events = sink->events();
    ASSERT_EQ(events.size(), size_t(kWriters * kLines + 2));
    EXPECT_EQ(events[kWriters * kLines], "FLUSH");
    OrderCheck order(kWriters);
    for (size_t i = 0; i < events.size(); ++i) {
        if (i == size_t(kWriters * kLines))
            continue;
        const std::string text = textOf(events[i]);
        order.see(text);
        const int writer = std::stoi(text);
        // The thread check skips the last line, which was logged from the test thread and has no
        // entry in threadIds.
        if (i < size_t(kWriters * kLines)) {
            EXPECT_EQ(events[i].substr(0, events[i].size() - text.size()),
                      "I|" + std::to_string(threadIds[writer]) + "|");
        }
    }
    EXPECT_EQ(order.outOfOrder(), 0);
    EXPECT_EQ(order.next(0), kLines + 1);
}

TEST(AsyncLogger, LinesAtTheFlushLevelAreWrittenAndFlushedWithoutWaiting)
{
    auto sink = std::make_shared<RecordingSink>();
    AsyncLogger logger("test", sink, 64);
    logger.flush_on(spdlog::level::err);
    logger.info("before");
    // Below the logger's level, so it never reaches the sink; that leaves exactly three events.
    logger.debug("below the level");
    logger.error("failed");
    // No flush() is called: the error line alone makes the writer flush the sink.
    ASSERT_TRUE(eventually([&] { return sink->events().size() >= 3; }));
    const auto events = sink->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(textOf(events[0]), "before");
    EXPECT_EQ(events[1].substr(0, 2), "E|");
    EXPECT_EQ(textOf(events[1]), "failed");
    EXPECT_EQ(events[2], "FLUSH");
}

TEST(AsyncLogger, CloneWritesToTheSameSinks)
{
    auto sink = std::make_shared<RecordingSink>();
    {
        AsyncLogger logger("test", sink, 16);
        logger.set_level(spdlog::level::warn);
        auto copy = logger.clone("copy");
        // The clone is itself an AsyncLogger, not a plain spdlog logger.
        ASSERT_NE(dynamic_cast<AsyncLogger*>(copy.get()), nullptr);
        EXPECT_EQ(copy->level(), spdlog::level::warn);
        copy->warn("from the copy");
        // Dropped by the warn level the clone kept, so only one event reaches the shared sink once
        // both loggers are destroyed.
        copy->info("below the level");
    }
    const auto events = sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(textOf(events[0]), "from the copy");
}

} // namespace
