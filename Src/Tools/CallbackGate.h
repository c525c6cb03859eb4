#pragma once
// Where the library calls one kind of application callback (image, offline, node change, file progress), it passes
// through a gate that knows which threads are inside the callback right now. A call that removes the callback or
// ends what drives it waits with waitIdle() until the callback has returned, never holding a lock the callback could
// need, and never for the callback on its own thread: a callback that stops its own source must not wait for itself.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class CallbackGate {
public:
    // Runs fn as one callback call.
    template <typename Fn> void run(Fn&& fn)
    {
        enter();
        struct Leave {
            CallbackGate& gate;
            ~Leave() { gate.leave(); }
        } leave{*this};
        fn();
    }

    // Waits until no thread but this one is inside the callback.
    void waitIdle()
    {
        const auto self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [&] { return std::all_of(m_inside.begin(), m_inside.end(), [&](auto id) { return id == self; }); });
    }

    // True when this thread is inside the callback (perhaps further down its own stack).
    bool insideOnThisThread() const
    {
        const auto self = std::this_thread::get_id();
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_inside.begin(), m_inside.end(), self) != m_inside.end();
    }

private:
    void enter()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inside.push_back(std::this_thread::get_id());
    }

    void leave()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = std::find(m_inside.begin(), m_inside.end(), std::this_thread::get_id());
            if (it != m_inside.end())
                m_inside.erase(it);
        }
        m_idle.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::vector<std::thread::id> m_inside; // one entry per call in progress (a thread may be inside twice)
};
