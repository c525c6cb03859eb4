#pragma once
// A readers/writer lock that lets a waiting writer in before new readers. The manager's operations hold it shared
// for as long as a device call waits (up to its time-out); with a reader-preferring lock, back-to-back calls of
// several grabbing devices could keep a rescan or a close out for good.
#include <condition_variable>
#include <mutex>

namespace zv::usb3 {

class WriterFirstSharedMutex {
public:
    void lock()
    {
        std::unique_lock<std::mutex> l(m_mutex);
        ++m_writersWaiting;
        m_cond.wait(l, [this] { return !m_writer && m_readers == 0; });
        --m_writersWaiting;
        m_writer = true;
    }
    void unlock()
    {
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_writer = false;
        }
        m_cond.notify_all();
    }
    void lock_shared()
    {
        std::unique_lock<std::mutex> l(m_mutex);
        m_cond.wait(l, [this] { return !m_writer && m_writersWaiting == 0; });
        ++m_readers;
    }
    void unlock_shared()
    {
        bool last = false;
        {
            std::lock_guard<std::mutex> l(m_mutex);
            last = --m_readers == 0;
        }
        if (last)
            m_cond.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_readers = 0;
    int m_writersWaiting = 0;
    bool m_writer = false;
};

} // namespace zv::usb3
