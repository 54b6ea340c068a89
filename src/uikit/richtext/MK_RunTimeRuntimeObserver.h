#pragma once

#include "base/DispatchQueue.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The rich-text kit's drawing machinery, made once with the first asynchronous view and
// kept for the life of the process: one serial drawing queue, and the drawings waiting
// for it. Waiting drawings go to the queue when the main loop is about to wait for
// events, so that a burst of changes in one turn of the loop is drawn after it.
class MK_RunTimeRuntimeObserver : public QObject {
    Q_OBJECT
public:
    static MK_RunTimeRuntimeObserver& shared();

    // Queues a drawing until the main loop next waits. Any thread.
    void addPendingDrawOperation(std::function<void()> operation);
    // Hands every waiting drawing to the drawing queue.
    void flushPendingDrawOperations();
    size_t pendingCount() const;

    base::DispatchQueue& asyncDrawQueue() { return m_queue; }

private:
    MK_RunTimeRuntimeObserver();

    mutable std::mutex m_mutex;
    std::vector<std::function<void()>> m_pending;
    base::DispatchQueue m_queue{"MK_AsyncDrawQueue"};
};
