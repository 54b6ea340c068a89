/*
 * Holds drawings queued by asynchronous views until the main event loop is about to wait, then
 * hands them all to its queue. Views add operations from the main thread under a mutex, and the
 * flush empties the list in one swap.
 */
#include "uikit/richtext/MK_RunTimeRuntimeObserver.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

MK_RunTimeRuntimeObserver& MK_RunTimeRuntimeObserver::shared()
{
    // Never destroyed: drawings may still run while the process exits.
    static auto* observer = new MK_RunTimeRuntimeObserver;
    return *observer;
}

MK_RunTimeRuntimeObserver::MK_RunTimeRuntimeObserver()
{
    QThread* mainThread = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : QThread::currentThread();
    // A direct connection runs the flush on the main thread each time its loop is about to block;
    // with no dispatcher, nothing is ever flushed.
    if (auto* dispatcher = QAbstractEventDispatcher::instance(mainThread))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &MK_RunTimeRuntimeObserver::flushPendingDrawOperations, Qt::DirectConnection);
}

void MK_RunTimeRuntimeObserver::addPendingDrawOperation(std::function<void()> operation)
{
    std::lock_guard lock(m_mutex);
    m_pending.push_back(std::move(operation));
}

void MK_RunTimeRuntimeObserver::flushPendingDrawOperations()
{
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard lock(m_mutex);
        // Swapped out under the lock and queued after it is released, so operations added
        // meanwhile wait for the next flush.
        ready.swap(m_pending);
    }
    for (auto& operation : ready)
        m_queue.async(std::move(operation));
}

size_t MK_RunTimeRuntimeObserver::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}
