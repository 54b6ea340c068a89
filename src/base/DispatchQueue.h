#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QObject;

namespace base {

class EventLoopThread;

// A serial queue: one thread runs the submitted closures one at a time, in the order
// they were submitted. Destroying the queue runs what is already queued, then joins.
//
// The thread is the queue's own, or an event-loop thread it shares with the sockets and
// timers living there (and with other queues): work handed from the queue to an object
// on that thread is then taken at once, not a wake-up of another thread later.
class DispatchQueue {
public:
    explicit DispatchQueue(std::string label);
    // Runs the work on the loop's thread, which it starts if need be and keeps alive.
    DispatchQueue(std::string label, std::shared_ptr<EventLoopThread> loop);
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
    // On an event-loop thread: runs queued work, in order; `all` runs what is queued
    // meanwhile too, else what was queued when it began, and posts itself again for
    // the rest, so that the loop's sockets get their turn between bursts.
    void runQueued(bool all);
    void postRun();

    std::string m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> m_delayed;
    bool m_stopping = false;
    std::thread m_thread;

    std::shared_ptr<EventLoopThread> m_loop;
    // Lives on the loop's thread: the target of the queue's runs and the context of its
    // delayed work, which goes with it.
    QObject* m_context = nullptr;
    // A run is posted to the loop and has not begun taking work.
    bool m_runPosted = false;
};

} // namespace base
