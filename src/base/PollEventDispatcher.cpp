/*
 * Serves as a Qt event dispatcher, one turn per processEvents. Each turn sends posted events, then
 * makes one ppoll over a wake-up eventfd and every watched socket descriptor, timed by the
 * earliest timer, and then sends events to ready notifiers and due timers. Socket notifiers are
 * grouped as one Watch per descriptor with a slot per notifier type. Timers are a flat list with
 * absolute steady-clock deadlines. Registration and processing happen on the dispatcher's thread;
 * wakeUp and interrupt reach it from other threads through two atomics and the eventfd.
 */
#include "base/PollEventDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <QtGlobal>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {

// Poll events for each Watch slot, in the same Read, Write, Exception order as its notifiers
// array.
constexpr short kEventsOf[3] = {POLLIN, POLLOUT, POLLPRI};

} // namespace

PollEventDispatcher::Clock::time_point PollEventDispatcher::coarseDeadline(Clock::time_point wanted, qint64 interval)
{
    // Coarse timers keep to within 5 % of their interval. Within that margin the deadline
    // moves towards the nearest round point of the monotonic clock that the interval is a
    // multiple of, as Qt's own loops move theirs: a repeating timer reaches it after a few
    // periods and stays there, and timers of related intervals on every thread, this
    // one's and the desktop loop's alike, then fall due together and share their wakes.
    if (interval < 20)
        return wanted;
    qint64 grid = 0;
    // Takes the first of these that divides the interval, which is the largest; 30 ms, for
    // instance, has none and keeps its deadline.
    for (qint64 candidate : {1000, 500, 200, 100, 50, 25}) {
        if (interval % candidate == 0) {
            grid = candidate;
            break;
        }
    }
    if (grid == 0)
        return wanted;
    // For 300 ms the grid is 100 ms and the margin 15 ms. A deadline 30 ms past a grid point moves
    // back 15 ms, short of it. One 90 ms past moves forward 10 ms, onto the next point.
    const auto margin = std::chrono::nanoseconds(std::chrono::milliseconds(interval)) / 20;
    const auto step = std::chrono::nanoseconds(std::chrono::milliseconds(grid));
    const auto past = std::chrono::nanoseconds(wanted.time_since_epoch()) % step;
    if (past == std::chrono::nanoseconds::zero())
        return wanted;
    if (past < step / 2)
        return wanted - std::min<std::chrono::nanoseconds>(past, margin);
    return wanted + std::min<std::chrono::nanoseconds>(step - past, margin);
}

PollEventDispatcher::PollEventDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent)
    , m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    // Without the eventfd no other thread could wake a blocked poll, so failing to create it ends
    // the process.
    if (m_wakeFd < 0)
        qFatal("PollEventDispatcher: no eventfd (errno %d)", errno);
}

PollEventDispatcher::~PollEventDispatcher()
{
    ::close(m_wakeFd);
}

bool PollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    // Cleared at the start of each turn, so an interrupt ends only the turn it reaches. One
    // landing after this store still wakes the coming poll through the eventfd.
    m_interrupted.store(false, std::memory_order_relaxed);
    emit awake();
    // Posted events go first, so work whose wake-up ended the previous poll runs now.
    QCoreApplication::sendPostedEvents();

    const bool includeTimers = !(flags & QEventLoop::X11ExcludeTimers);
    const bool includeNotifiers = !(flags & QEventLoop::ExcludeSocketNotifiers);
    const bool canWait = (flags & QEventLoop::WaitForMoreEvents) && !m_interrupted.load(std::memory_order_acquire);
    if (canWait)
        emit aboutToBlock();
    // An aboutToBlock handler or another thread may have interrupted meanwhile; the turn then ends
    // before polling, reporting nothing handled.
    if (m_interrupted.load(std::memory_order_acquire))
        return false;

    // Without WaitForMoreEvents the poll gets a zero timeout and only checks readiness. With it,
    // the poll waits until the earliest timer, or without limit (null) when no timer exists or
    // timers are excluded.
    timespec waitFor {0, 0};
    timespec* timeout = &waitFor;
    Clock::duration untilTimer {};
    if (canWait) {
        if (includeTimers && nextTimeout(untilTimer)) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(untilTimer).count();
            // For example, 1.5 s left gives tv_sec 1 and tv_nsec 500000000.
            waitFor.tv_sec = static_cast<time_t>(ns / 1000000000);
            waitFor.tv_nsec = static_cast<long>(ns % 1000000000);
        } else {
            timeout = nullptr;
        }
    }

    m_pollFds.clear();
    // The eventfd is always entry 0; activateSocketNotifiers starts at entry 1 on that basis.
    m_pollFds.push_back({m_wakeFd, POLLIN, 0});
    if (includeNotifiers) {
        for (const Watch& watch : m_watches) {
            short events = 0;
            for (int type = 0; type < 3; ++type)
                events |= watch.notifiers[type] != nullptr ? kEventsOf[type] : short(0);
            m_pollFds.push_back({watch.fd, events, 0});
        }
    }

    int handled = 0;
    const int ready = ::ppoll(m_pollFds.data(), m_pollFds.size(), timeout, nullptr);
    // An EINTR is treated as an early return. ready is then negative, so no descriptor is
    // examined, but timers are still checked below.
    if (ready < 0 && errno != EINTR)
        qErrnoWarning("PollEventDispatcher: poll");
    if (ready > 0) {
        if (m_pollFds.front().revents & POLLIN) {
            eventfd_t count = 0;
            // One read resets the counter to zero however many writes came, as the eventfd is not
            // in semaphore mode.
            eventfd_read(m_wakeFd, &count);
            // Wake-ups from here on write the eventfd again; one that came between the
            // read and this store finds its event in the next turn's posted events.
            m_wakePending.store(false, std::memory_order_release);
            ++handled;
        }
        if (includeNotifiers)
            handled += activateSocketNotifiers();
    }
    // Timers are checked even when poll returned zero, which is how a turn that timed out fires
    // them.
    if (includeTimers)
        handled += activateTimers();
    return handled > 0;
}

void PollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    const int type = int(notifier->type());
    Watch* watch = findWatch(fd);
    if (watch == nullptr) {
        // The first notifier for a descriptor adds its Watch. A notifier of another type fills a
        // further slot, and a second one of the same type replaces the first.
        m_watches.push_back({fd});
        watch = &m_watches.back();
    }
    watch->notifiers[type] = notifier;
}

void PollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    const int type = int(notifier->type());
    Watch* watch = findWatch(fd);
    // Does nothing unless this exact notifier holds the slot, so unregistering a replaced notifier
    // leaves its successor watched.
    if (watch == nullptr || watch->notifiers[type] != notifier)
        return;
    watch->notifiers[type] = nullptr;
    // The Watch is removed once all three slots are empty, and the descriptor leaves the poll set
    // from the next turn on.
    if (std::all_of(std::begin(watch->notifiers), std::end(watch->notifiers), [](auto* n) { return n == nullptr; }))
        m_watches.erase(m_watches.begin() + (watch - m_watches.data()));
}

void PollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object)
{
    // Deadlines are absolute on the steady clock, so wall-clock changes do not move them.
    auto deadline = Clock::now() + std::chrono::milliseconds(interval);
    if (timerType == Qt::CoarseTimer || timerType == Qt::VeryCoarseTimer)
        deadline = coarseDeadline(deadline, interval);
    m_timers.push_back({timerId, interval, timerType, object, deadline});
}

bool PollEventDispatcher::unregisterTimer(int timerId)
{
    const auto found = std::find_if(m_timers.begin(), m_timers.end(), [&](const Timer& t) { return t.id == timerId; });
    if (found == m_timers.end())
        return false;
    m_timers.erase(found);
    return true;
}

bool PollEventDispatcher::unregisterTimers(QObject* object)
{
    const auto before = m_timers.size();
    // Removes every timer of the object; true when at least one was there.
    std::erase_if(m_timers, [&](const Timer& t) { return t.object == object; });
    return m_timers.size() != before;
}

QList<QAbstractEventDispatcher::TimerInfo> PollEventDispatcher::registeredTimers(QObject* object) const
{
    QList<TimerInfo> timers;
    for (const Timer& t : m_timers) {
        if (t.object == object)
            timers.append(TimerInfo(t.id, int(t.interval), t.type));
    }
    return timers;
}

int PollEventDispatcher::remainingTime(int timerId)
{
    const auto found = std::find_if(m_timers.begin(), m_timers.end(), [&](const Timer& t) { return t.id == timerId; });
    if (found == m_timers.end())
        return -1;
    // Rounds up: 2.3 ms left reads as 3, and an overdue timer reads as 0. An unknown id gives -1.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(found->deadline - Clock::now()).count();
    return int(std::max<decltype(left)>(left, 0));
}

void PollEventDispatcher::wakeUp()
{
    // Only the first wake-up since processEvents last read the eventfd writes to it. Later ones
    // find the flag set and skip the system call.
    if (!m_wakePending.exchange(true, std::memory_order_acq_rel))
        eventfd_write(m_wakeFd, 1);
}

void PollEventDispatcher::interrupt()
{
    // The flag is set before waking, so the woken turn sees it at its checks before polling.
    m_interrupted.store(true, std::memory_order_release);
    wakeUp();
}

PollEventDispatcher::Watch* PollEventDispatcher::findWatch(int fd)
{
    const auto found = std::find_if(m_watches.begin(), m_watches.end(), [&](const Watch& w) { return w.fd == fd; });
    return found == m_watches.end() ? nullptr : &*found;
}

bool PollEventDispatcher::isRegistered(int fd, int type, const QSocketNotifier* notifier)
{
    const Watch* watch = findWatch(fd);
    // Compares the exact notifier, so a slot emptied or refilled since the poll counts as not
    // registered.
    return watch != nullptr && watch->notifiers[type] == notifier;
}

int PollEventDispatcher::activateSocketNotifiers()
{
    struct Due {
        int fd;
        int type;
        QSocketNotifier* notifier;
    };
    // Collects first and sends afterwards, because handlers may register or unregister notifiers
    // and reshape m_watches while events go out.
    std::vector<Due> due;
    std::vector<QSocketNotifier*> invalid;
    for (size_t i = 1; i < m_pollFds.size(); ++i) {
        const pollfd& polled = m_pollFds[i];
        if (polled.revents == 0)
            continue;
        const Watch* watch = findWatch(polled.fd);
        // Skips a descriptor whose Watch was removed after the poll set was built.
        if (watch == nullptr)
            continue;
        // POLLNVAL means the descriptor is not open; its notifiers are disabled rather than
        // reported ready again every turn.
        if (polled.revents & POLLNVAL) {
            for (QSocketNotifier* notifier : watch->notifiers) {
                if (notifier != nullptr)
                    invalid.push_back(notifier);
            }
            continue;
        }
        // As poll reports them: a hang-up or an error wakes a reader, an error a writer.
        if ((polled.revents & (POLLIN | POLLHUP | POLLERR)) && watch->notifiers[0] != nullptr)
            due.push_back({polled.fd, 0, watch->notifiers[0]});
        if ((polled.revents & (POLLOUT | POLLERR)) && watch->notifiers[1] != nullptr)
            due.push_back({polled.fd, 1, watch->notifiers[1]});
        if ((polled.revents & POLLPRI) && watch->notifiers[2] != nullptr)
            due.push_back({polled.fd, 2, watch->notifiers[2]});
    }
    for (QSocketNotifier* notifier : invalid) {
        qWarning("PollEventDispatcher: invalid socket %d, its notifier is disabled", int(notifier->socket()));
        notifier->setEnabled(false);
    }
    int handled = 0;
    for (const Due& entry : due) {
        // An earlier notifier's handler may have disabled or deleted this one.
        if (!isRegistered(entry.fd, entry.type, entry.notifier))
            continue;
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(entry.notifier, &event);
        ++handled;
    }
    return handled;
}

int PollEventDispatcher::activateTimers()
{
    if (m_timers.empty())
        return 0;
    const auto now = Clock::now();
    // Snapshots the due timers and sorts them by deadline, ties by id, so the earliest fires
    // first.
    std::vector<std::pair<Clock::time_point, int>> due;
    for (const Timer& t : m_timers) {
        if (t.deadline <= now)
            due.emplace_back(t.deadline, t.id);
    }
    std::sort(due.begin(), due.end());
    int handled = 0;
    for (const auto& entry : due) {
        const int id = entry.second;
        // A timer an earlier one stopped, or restarted with a later deadline, waits.
        const auto found = std::find_if(m_timers.begin(), m_timers.end(), [id](const Timer& t) { return t.id == id; });
        if (found == m_timers.end() || found->deadline > now)
            continue;
        const auto interval = std::chrono::milliseconds(found->interval);
        // Advances from the previous deadline to keep the cadence. A timer more than a period
        // behind restarts from now instead of firing catch-up events: with interval 100, deadline
        // 1000 and now 1350, the deadline becomes 1100, which is still past, so it becomes 1450.
        found->deadline += interval;
        if (found->deadline <= now)
            found->deadline = now + interval;
        // Coarse and very coarse timers are realigned, but only when the aligned point is still
        // ahead of now.
        if (found->type != Qt::PreciseTimer) {
            const auto aligned = coarseDeadline(found->deadline, found->interval);
            if (aligned > now)
                found->deadline = aligned;
        }
        // The object is read before sending, since the handler may change m_timers and leave found
        // invalid.
        QObject* object = found->object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        ++handled;
    }
    return handled;
}

bool PollEventDispatcher::nextTimeout(Clock::duration& wait) const
{
    if (m_timers.empty())
        return false;
    const auto earliest = std::min_element(m_timers.begin(), m_timers.end(), [](const Timer& a, const Timer& b) {
                              return a.deadline < b.deadline;
                          })->deadline;
    // An overdue timer yields zero, so the poll only checks readiness and returns.
    wait = std::max(earliest - Clock::now(), Clock::duration::zero());
    return true;
}
