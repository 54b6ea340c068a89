#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>

#include <map>
#include <string>

// Counts the timer events the main thread delivers while it is installed, by receiver:
// every wakeup a timer causes there (QTimer, QBasicTimer, startTimer) passes through the
// application's event filters as a QEvent::Timer to an object of that thread. Each
// receiver is named by class, object name and its parents' chain, so that a failure or a
// report says which timer still fires.
class TimerCensus : public QObject {
public:
    TimerCensus() { QCoreApplication::instance()->installEventFilter(this); }
    ~TimerCensus() override { QCoreApplication::instance()->removeEventFilter(this); }

    void reset()
    {
        m_fired.clear();
        m_total = 0;
    }
    int total() const { return m_total; }

    // Counts afresh while the main thread sleeps in its event loop for the given time
    // (the census's own single wakeup at the end is not counted).
    void observe(int ms)
    {
        reset();
        QEventLoop loop;
        m_loop = &loop;
        const int id = startTimer(ms, Qt::PreciseTimer);
        loop.exec();
        killTimer(id);
        m_loop = nullptr;
    }
    // Receiver description -> timer events it took.
    const std::map<std::string, int>& fired() const { return m_fired; }

    // One line per firing receiver, the busiest first.
    std::string report() const
    {
        std::multimap<int, std::string, std::greater<>> byCount;
        for (const auto& [name, count] : m_fired)
            byCount.emplace(count, name);
        std::string text;
        for (const auto& [count, name] : byCount)
            text += "  " + std::to_string(count) + "x " + name + "\n";
        return text.empty() ? std::string("  (no timer fired)\n") : text;
    }

    static std::string describe(const QObject* object)
    {
        std::string text;
        for (const QObject* at = object; at != nullptr; at = at->parent()) {
            if (!text.empty())
                text += " in ";
            text += at->metaObject()->className();
            if (!at->objectName().isEmpty())
                text += " '" + at->objectName().toStdString() + "'";
            if (const auto* timer = qobject_cast<const QTimer*>(at))
                text += " every " + std::to_string(timer->interval()) + " ms";
        }
        return text;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Timer && watched == this) {
            if (m_loop != nullptr)
                m_loop->quit();
            return true;
        }
        if (event->type() == QEvent::Timer && watched->thread() == QThread::currentThread()
            && QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++m_fired[describe(watched)];
            ++m_total;
        }
        return false;
    }

private:
    std::map<std::string, int> m_fired;
    int m_total = 0;
    QEventLoop* m_loop = nullptr;
};
