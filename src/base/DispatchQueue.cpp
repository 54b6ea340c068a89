#include "base/DispatchQueue.h"

#include "base/EventLoopThread.h"

#include <QObject>
#include <QTimer>

#include <future>
#include <limits>
#include <pthread.h>

namespace base {

namespace {

// The queue whose work the calling thread runs, for queues on an event-loop thread
// (one thread runs many things there).
thread_local const DispatchQueue* t_running = nullptr;

class RunningScope {
public:
    explicit RunningScope(const DispatchQueue* queue)
        : m_outer(t_running)
    {
        t_running = queue;
    }
    ~RunningScope() { t_running = m_outer; }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

private:
    const DispatchQueue* m_outer;
};

} // namespace

DispatchQueue::DispatchQueue(std::string label)
    : m_label(std::move(label))
{
    m_thread = std::thread([this] { run(); });
    // Named as an event-loop thread of the same label would be: the end, which tells
    // queues apart, of at most 15 characters.
    pthread_setname_np(m_thread.native_handle(), EventLoopThread::threadName(m_label).c_str());
}

DispatchQueue::DispatchQueue(std::string label, std::shared_ptr<EventLoopThread> loop)
    : m_label(std::move(label))
    , m_loop(std::move(loop))
{
    m_loop->start();
    m_context = new QObject;
    m_context->moveToThread(m_loop->thread());
}

DispatchQueue::~DispatchQueue()
{
    if (m_loop) {
        m_loop->runAndWait([this] {
            runQueued(true);
            // Posted runs and delayed work that has not come due go with it.
            delete m_context;
        });
        return;
    }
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
    if (m_loop) {
        bool post = false;
        {
            std::lock_guard lock(m_mutex);
            m_work.push_back(std::move(work));
            post = !m_runPosted;
            m_runPosted = true;
        }
        if (post)
            postRun();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void DispatchQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> work)
{
    if (m_loop) {
        const auto due = std::chrono::steady_clock::now() + delay;
        QMetaObject::invokeMethod(
            m_context,
            [this, due, work = std::move(work)] {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
                // Precise: a coarse timer may fire up to 5 % early.
                QTimer::singleShot(std::max(left, std::chrono::milliseconds(0)), Qt::PreciseTimer, m_context,
                                   [this, work] { async(work); });
            },
            Qt::QueuedConnection);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_delayed.emplace(std::chrono::steady_clock::now() + delay, std::move(work));
    }
    m_wake.notify_one();
}

void DispatchQueue::sync(const std::function<void()>& work)
{
    if (m_loop && t_running != this && m_loop->isCurrent()) {
        // On the loop's thread outside the queue's work (a socket's handler, another
        // queue): the queue cannot run while this waits, so what is queued runs here
        // first, then the work.
        runQueued(true);
        RunningScope running(this);
        work();
        return;
    }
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
    if (m_loop)
        return m_loop->isCurrent();
    return m_thread.get_id() == std::this_thread::get_id();
}

void DispatchQueue::postRun()
{
    QMetaObject::invokeMethod(m_context, [this] { runQueued(false); }, Qt::QueuedConnection);
}

void DispatchQueue::runQueued(bool all)
{
    RunningScope running(this);
    std::unique_lock lock(m_mutex);
    size_t budget = std::numeric_limits<size_t>::max();
    if (!all) {
        m_runPosted = false;
        budget = m_work.size();
    }
    while (budget > 0 && !m_work.empty()) {
        --budget;
        auto work = std::move(m_work.front());
        m_work.pop_front();
        lock.unlock();
        work();
        lock.lock();
    }
    if (!m_work.empty() && !m_runPosted) {
        m_runPosted = true;
        lock.unlock();
        postRun();
    }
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
