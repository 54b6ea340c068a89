#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// How long the main thread goes without running its event loop: a 1 ms timer notes the
// gap between its calls; the worst gap less the interval is the longest block.
class MainThreadProbe : public QObject {
public:
    MainThreadProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    void start()
    {
        m_worstNs = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop()
    {
        tick();
        m_timer.stop();
    }
    double worstBlockMs() const { return m_worstNs > 1'000'000 ? double(m_worstNs - 1'000'000) / 1e6 : 0.0; }

    // Runs the event loop until the condition holds (checked after every pass), or the
    // bound passes; false then. A probe must be running: its timer wakes the loop.
    static bool runUntil(const std::function<bool()>& condition, int boundMs);

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_worstNs = std::max(m_worstNs, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worstNs = 0;
};

#include <QCoreApplication>
#include <QEventLoop>

inline bool MainThreadProbe::runUntil(const std::function<bool()>& condition, int boundMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // a running probe wakes it
    }
    return true;
}
