#include "base/EventLoopThread.h"

#include "base/PollEventDispatcher.h"

namespace base {

std::string EventLoopThread::threadName(const std::string& name)
{
    return name.size() > 15 ? name.substr(name.size() - 15) : name;
}

std::shared_ptr<EventLoopThread> EventLoopThread::create(const std::string& name)
{
    return std::shared_ptr<EventLoopThread>(new EventLoopThread(name));
}

EventLoopThread::EventLoopThread(const std::string& name)
    : m_thread(std::make_unique<QThread>())
    , m_anchor(std::make_unique<QObject>())
{
    m_thread->setObjectName(QString::fromStdString(threadName(name)));
    m_anchor->moveToThread(m_thread.get());
}

EventLoopThread::~EventLoopThread()
{
    if (!m_thread->isRunning())
        return;
    m_thread->quit();
    if (!isCurrent()) {
        m_thread->wait();
        return;
    }
    // The last holder let go on the thread itself, which cannot wait for its own end: the
    // thread ends once this turn of its loop is over, and its QThread goes with the
    // thread that made it. The anchor goes with the thread's objects.
    m_anchor.release()->deleteLater();
    QThread* thread = m_thread.release();
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

void EventLoopThread::start()
{
    std::lock_guard lock(m_startMutex);
    if (m_thread->isRunning())
        return;
    // A socket event a turn: the loop must cost little more than the work itself. Set
    // only here: a dispatcher goes with a thread that ran, not with one that never started.
    m_thread->setEventDispatcher(new PollEventDispatcher);
    m_thread->start();
}

void EventLoopThread::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_anchor.get(), std::move(work), Qt::QueuedConnection);
}

void EventLoopThread::runAndWait(const std::function<void()>& work)
{
    if (isCurrent() || !m_thread->isRunning()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(m_anchor.get(), work, Qt::BlockingQueuedConnection);
}

} // namespace base
