#include "base/DispatchQueue.h"

#include <future>
#include <pthread.h>

namespace base {

DispatchQueue::DispatchQueue(std::string label)
    : m_label(std::move(label))
{
    m_thread = std::thread([this] { run(); });
    // Thread names are limited to 15 characters; keep the end, which tells queues apart.
    const std::string name = m_label.size() > 15 ? m_label.substr(m_label.size() - 15) : m_label;
    pthread_setname_np(m_thread.native_handle(), name.c_str());
}

DispatchQueue::~DispatchQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

void DispatchQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void DispatchQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_delayed.emplace(std::chrono::steady_clock::now() + delay, std::move(work));
    }
    m_wake.notify_one();
}

void DispatchQueue::sync(const std::function<void()>& work)
{
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    async([&] {
        work();
        done.set_value();
    });
    finished.wait();
}

bool DispatchQueue::isCurrent() const
{
    return m_thread.get_id() == std::this_thread::get_id();
}

void DispatchQueue::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        while (!m_delayed.empty() && m_delayed.begin()->first <= now) {
            m_work.push_back(std::move(m_delayed.begin()->second));
            m_delayed.erase(m_delayed.begin());
        }
        if (!m_work.empty()) {
            auto work = std::move(m_work.front());
            m_work.pop_front();
            lock.unlock();
            work();
            lock.lock();
            continue;
        }
        // Delayed work that has not come due is dropped when the queue goes away.
        if (m_stopping)
            return;
        if (m_delayed.empty())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, m_delayed.begin()->first);
    }
}

} // namespace base
