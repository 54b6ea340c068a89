#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace base {

// A serial queue: one thread runs the submitted closures one at a time, in the order
// they were submitted. Destroying the queue runs what is already queued, then joins.
class DispatchQueue {
public:
    explicit DispatchQueue(std::string label);
    ~DispatchQueue();

    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const { return m_label; }

    void async(std::function<void()> work);
    // Runs the work after the delay; later closures submitted with async do not wait for it.
    void asyncAfter(std::chrono::milliseconds delay, std::function<void()> work);
    // Runs the work on the queue and returns when it is done. Called from the queue's own
    // thread it runs the work at once, since waiting would never end.
    void sync(const std::function<void()>& work);

    // True when the caller runs on this queue's thread.
    bool isCurrent() const;

private:
    void run();

    std::string m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_delayed;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace base
