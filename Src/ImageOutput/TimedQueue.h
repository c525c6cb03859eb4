// TimedQueue: a FIFO of owned objects with its own mutex and condition. put appends and wakes a waiter;
// take waits at most the given time (0: not at all), logging "cv.wait_for timeout" under the queue's name
// when nothing came. wakeAll ends the waits early once the given stop flag is set.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include <spdlog/spdlog.h>

template <typename T>
class TimedQueue {
public:
    using Item = std::unique_ptr<T>;

    explicit TimedQueue(const char* takeName) : m_takeName(takeName) {}

    void put(Item item)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(std::move(item));
        }
        // One item, one taker: waking every waiter would only send the others back to sleep.
        m_cv.notify_one();
    }

    // Waits up to timeoutMs for an item; stops waiting early when *stop becomes true (after wakeAll).
    // onTake runs under the queue's lock with the item taken, so that numbering can follow queue order.
    template <typename OnTake>
    Item take(int timeoutMs, const std::atomic<bool>* stop, OnTake onTake)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto ready = [&] { return !m_items.empty() || (stop != nullptr && stop->load()); };
        if (!m_cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), ready) ||
            m_items.empty()) {
            if (stop == nullptr || !stop->load()) {
                spdlog::error("func:{}, cv.wait_for timeout", m_takeName);
            }
            return nullptr;
        }
        Item item = std::move(m_items.front());
        m_items.pop_front();
        onTake();
        return item;
    }

    Item take(int timeoutMs, const std::atomic<bool>* stop = nullptr)
    {
        return take(timeoutMs, stop, [] {});
    }

    void wakeAll()
    {
        { std::lock_guard<std::mutex> lock(m_mutex); }
        m_cv.notify_all();
    }

    // The newest item, or null; the queue keeps it.
    const T* back() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.empty() ? nullptr : m_items.back().get();
    }

    size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.clear();
    }

    // Moves every item to another queue; returns how many were moved.
    size_t moveAllTo(TimedQueue& other)
    {
        std::deque<Item> items;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            items.swap(m_items);
        }
        const size_t n = items.size();
        for (Item& item : items) {
            other.put(std::move(item));
        }
        return n;
    }

private:
    const char* m_takeName;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Item> m_items;
};
