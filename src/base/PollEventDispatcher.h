#pragma once

#include <QAbstractEventDispatcher>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <vector>

class QSocketNotifier;

// A lean event dispatcher for a worker thread whose work is a few sockets: one poll(2)
// per turn over the sockets' descriptors and a wake-up eventfd, posted events, timers.
//
// The desktop's glib dispatcher wakes its own loop (an eventfd write and one more poll)
// each time a socket notifier is enabled or disabled, and a buffered socket does both for
// every write it flushes; here turning a notifier on or off only changes the set the next
// poll watches.
class PollEventDispatcher final : public QAbstractEventDispatcher {
    Q_OBJECT

public:
    explicit PollEventDispatcher(QObject* parent = nullptr);
    ~PollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    // Any thread.
    void wakeUp() override;
    void interrupt() override;

    using Clock = std::chrono::steady_clock;
    // Where a coarse timer of the interval (ms) wanting the deadline falls due.
    static Clock::time_point coarseDeadline(Clock::time_point wanted, qint64 interval);

private:
    struct Watch {
        int fd;
        // Indexed by QSocketNotifier::Type: Read, Write, Exception.
        QSocketNotifier* notifiers[3] = {nullptr, nullptr, nullptr};
    };
    struct Timer {
        int id;
        qint64 interval;
        Qt::TimerType type;
        QObject* object;
        Clock::time_point deadline;
    };

    Watch* findWatch(int fd);
    bool isRegistered(int fd, int type, const QSocketNotifier* notifier);
    int activateSocketNotifiers();
    int activateTimers();
    // Until the earliest timer is due; none when no timer is registered.
    bool nextTimeout(Clock::duration& wait) const;

    int m_wakeFd = -1;
    // Set by the first wake-up after the eventfd was read: later ones need no write.
    std::atomic<bool> m_wakePending {false};
    std::atomic<bool> m_interrupted {false};
    std::vector<Watch> m_watches;
    std::vector<Timer> m_timers;
    // Reused each turn: what poll watches, and the Watch each entry after the first stands for.
    std::vector<pollfd> m_pollFds;
    std::vector<int> m_pollWatchFds;
};
