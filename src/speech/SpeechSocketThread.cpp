#include "speech/SpeechSocketThread.h"

#include "base/PollEventDispatcher.h"

SpeechSocketThread::SpeechSocketThread()
    : m_thread(std::make_unique<QThread>())
    , m_anchor(std::make_unique<QObject>())
{
    m_thread->setObjectName(QStringLiteral("SpeechSocket"));
    m_anchor->moveToThread(m_thread.get());
}

SpeechSocketThread::~SpeechSocketThread()
{
    if (m_thread->isRunning()) {
        m_thread->quit();
        m_thread->wait();
    }
}

std::shared_ptr<SpeechSocketThread> SpeechSocketThread::shared()
{
    static std::mutex mutex;
    static std::weak_ptr<SpeechSocketThread> current;
    std::lock_guard lock(mutex);
    std::shared_ptr<SpeechSocketThread> thread = current.lock();
    if (thread == nullptr) {
        thread.reset(new SpeechSocketThread);
        current = thread;
    }
    return thread;
}

void SpeechSocketThread::start()
{
    std::lock_guard lock(m_startMutex);
    if (m_thread->isRunning())
        return;
    // A frame a turn: the loop must cost little more than the writes themselves. Set only
    // here: a dispatcher goes with a thread that ran, not with one that never started.
    m_thread->setEventDispatcher(new PollEventDispatcher);
    m_thread->start();
}

void SpeechSocketThread::runAndWait(const std::function<void()>& work)
{
    if (!m_thread->isRunning()) {
        work();
        return;
    }
    Q_ASSERT(QThread::currentThread() != m_thread.get());
    QMetaObject::invokeMethod(m_anchor.get(), work, Qt::BlockingQueuedConnection);
}
