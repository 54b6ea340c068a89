#pragma once

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace base {

// A worker thread running an event loop on the lean poll dispatcher: the sockets and
// timers of the objects that live on it, and work posted to it, one wake-up a turn.
//
// Shared by whoever needs it (queues and sockets that are to run together, so that
// handing work from one to the other costs no wake-up of another thread); the thread
// ends when the last holder lets go of it.
class EventLoopThread {
public:
    // Thread names are limited to 15 characters; the end of a longer name is kept.
    static std::shared_ptr<EventLoopThread> create(const std::string& name);

    ~EventLoopThread();
    EventLoopThread(const EventLoopThread&) = delete;
    EventLoopThread& operator=(const EventLoopThread&) = delete;

    QThread* thread() const { return m_thread.get(); }
    // Starts the thread if it is not running yet. Any thread.
    void start();
    bool isRunning() const { return m_thread->isRunning(); }
    bool isCurrent() const { return QThread::currentThread() == m_thread.get(); }
    // Runs work on the thread after what was posted before it. Any thread.
    void post(std::function<void()> work);
    // Runs work on the thread and returns once it is done; at once when called on the
    // thread itself or when the thread is not running.
    void runAndWait(const std::function<void()>& work);

    // The thread's name as the system shows it.
    static std::string threadName(const std::string& name);

private:
    explicit EventLoopThread(const std::string& name);

    std::unique_ptr<QThread> m_thread;
    // Lives on the thread: the target of work posted to it.
    std::unique_ptr<QObject> m_anchor;
    std::mutex m_startMutex;
};

} // namespace base
