/*
 * Runs closures on the thread that owns the QCoreApplication by posting them as queued calls to
 * the application object, so they run in its event loop in posting order. Every entry point needs
 * an application object: without one, work is logged and dropped and isMainThread reports false.
 */
#include "base/MainQueue.h"

#include "base/SystemLog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>


namespace base {

void MainQueue::async(std::function<void()> work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        SystemLog::write("MainQueue: no application object, work dropped");
        return;
    }
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void MainQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> work)
{
    // Hops to the main thread first, so the timer is started there and fires in that thread's
    // loop.
    async([delay, work = std::move(work)]() mutable {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(work));
    });
}

void MainQueue::sync(const std::function<void()>& work)
{
    if (isMainThread()) {
        work();
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        SystemLog::write("MainQueue: no application object, work dropped");
        return;
    }
    // Capturing by reference holds because this thread stays blocked until the closure has
    // returned.
    QMetaObject::invokeMethod(app, [&work] { work(); }, Qt::BlockingQueuedConnection);
}

bool MainQueue::isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

} // namespace base
