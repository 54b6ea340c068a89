/*
 * Holds every quit back until running recordings are filed and the secret store's token calls have
 * answered, with a hard time limit on each path. An application-wide event filter catches the Quit
 * event; if work remains it swallows it and starts filing, and a 20 ms poll timer checks until
 * nothing is left. A single-shot ceiling timer ends the loop regardless. Termination signals go
 * through a socket pair: the handler only stamps the time, arms an alarm and writes a byte, and a
 * socket notifier on the main thread turns that byte into terminate(). The file-level globals are
 * shared between the handler, the destructor and logCloseBound().
 */
#include "app/KitQuitController.h"

#include "foundation/account/UserAccountManager.h"
#include "foundation/log/LogHelper.h"
#include "speech/engines/KitA2DPRecordEngine.h"
#include "speech/engines/KitCallRecordEngine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QSessionManager>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <utility>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handled signals; g_previous keeps each one's earlier action at the same index.
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Both the poll timer's period and the longest single processEvents call in sessionEnding.
constexpr std::chrono::milliseconds kFiledCheckInterval {20};

// The handler writes into [1] and the main thread reads [0]; -1 means the handlers are not
// installed.
int g_signalPipe[2] = {-1, -1};
// Set only by the first signal, so later signals neither move the timestamp nor restart the alarm;
// the destructor clears it with alarm(0).
volatile sig_atomic_t g_deadlineArmed = 0;
// When the first signal came, in nanoseconds of the monotonic clock; set in the handler.
std::atomic<int64_t> g_signalledAt {0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "set in a signal handler");
// Restored by the destructor so the signals regain their earlier handling.
struct sigaction g_previous[std::size(kQuitSignals)] = {};

// Runs in signal context, so it calls only clock_gettime, alarm and write and sets lock-free or
// sig_atomic_t values.
void onQuitSignal(int signal)
{
    // The first signal also sets the deadline: the process ends even if the main
    // thread never gets to the quit.
    if (!g_deadlineArmed) {
        g_deadlineArmed = 1;
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // For example, 5 s plus 200 ns reads as 5000000200 ns, the same count steady_clock uses in
        // logCloseBound.
        g_signalledAt.store(int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
        ::alarm(KitQuitController::kSignalDeadlineSeconds);
    }
    // The signal number is sent as one byte (SIGTERM is 15), and the notifier reads it back.
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// Turns the byte back into a name for the log; any other value logs as "signal".
const char* signalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    }
    return "signal";
}

// What the secret store still owes when the run ends, and which launch finishes it.
void logOwedTokenCalls()
{
    switch (UserAccountManager::shared().tokenCallsOwed()) {
    case TokenCallLine::Owed::writes:
        KITLOG("quit: the secret store has not taken the sign-in's tokens as they are now; the next launch reads what it holds");
        break;
    case TokenCallLine::Owed::removals:
        KITLOG("quit: the secret store has not shown the sign-out's tokens gone; the next launch removes them once the keyring is open");
        break;
    case TokenCallLine::Owed::declined:
        KITLOG("quit: the removal of the sign-out's tokens was declined in the secret store; the next launch asks once more");
        break;
    case TokenCallLine::Owed::precautionDeclined:
        KITLOG("quit: the removal of tokens an earlier run left was declined in the secret store; the next launch asks once more");
        break;
    case TokenCallLine::Owed::precaution:
        KITLOG("quit: the launch's removal of tokens an earlier run may have left is not made; the next launch makes it");
        break;
    case TokenCallLine::Owed::nothing:
        break;
    }
}

} // namespace

KitQuitController::KitQuitController(QObject* parent)
    : QObject(parent)
{
    // Started only by beginFiling, and it finishes the quit once no work is left.
    m_poll.setInterval(kFiledCheckInterval);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        if (!workUnfinished())
            finishQuit();
    });
    // A coarse timer may fire up to 5% early, and the quit promises the store its whole wait.
    m_ceiling.setTimerType(Qt::PreciseTimer);
    // Started by terminate or beginFiling; on timeout it quits even with work pending.
    m_ceiling.setSingleShot(true);
    m_ceiling.setInterval(kQuitCeiling);
    connect(&m_ceiling, &QTimer::timeout, this, [this] {
        if (recordingsUnfiled())
            KITLOG("quit: the recording was not filed in time; the next launch recovers it");
        finishQuit();
    });
    // Watches every object so that the Quit event sent to the application object can be held back.
    qApp->installEventFilter(this);
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Direct, so sessionEnding finishes before the session manager's request returns.
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { sessionEnding(); },
                Qt::DirectConnection);
    }
}

KitQuitController::~KitQuitController()
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeEventFilter(this);
    // Only when installSignalHandlers succeeded; the earlier actions are restored before the pipe
    // closes.
    if (g_signalPipe[0] >= 0) {
        for (size_t i = 0; i < std::size(kQuitSignals); ++i)
            ::sigaction(kQuitSignals[i], &g_previous[i], nullptr);
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }
    // Everything of the application is gone by now: the deadline has done its job.
    if (g_deadlineArmed) {
        ::alarm(0);
        g_deadlineArmed = 0;
    }
}

void KitQuitController::installSignalHandlers()
{
    // Installs at most once; if socketpair fails, nothing is installed and the signals keep their
    // earlier handling.
    if (g_signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    // The handler itself only writes; the quit runs here on the main thread.
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(g_signalPipe[0], &byte, 1) == 1)
            terminate(signalName(byte));
    });
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the handler resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kQuitSignals); ++i)
        ::sigaction(kQuitSignals[i], &action, &g_previous[i]);
}

std::chrono::milliseconds KitQuitController::logCloseBound()
{
    using namespace std::chrono;
    if (!g_deadlineArmed)
        return LogHelper::kDeinitBound;
    // steady_clock is the monotonic clock the handler read.
    const auto signalled = steady_clock::time_point(nanoseconds(g_signalledAt.load()));
    // With the 3 s deadline and a 300 ms margin, a signal 1 s ago leaves 1700 ms, clamped to
    // between 0 and the log's own bound.
    const auto left = duration_cast<milliseconds>(signalled + seconds(kSignalDeadlineSeconds) - kAfterTheLog
                                                  - steady_clock::now());
    return std::clamp(left, milliseconds(0), LogHelper::kDeinitBound);
}

bool KitQuitController::recordingsUnfiled()
{
    const auto call = KitCallRecordEngine::existing();
    const auto media = KitA2DPRecordEngine::existing();
    // Either engine may not exist; a missing engine holds nothing.
    return (call && call->holdsUnfiledRecording()) || (media && media->holdsUnfiledRecording());
}

bool KitQuitController::workUnfinished()
{
    return recordingsUnfiled() || UserAccountManager::shared().tokenCallsOnTheirWay();
}

void KitQuitController::terminate(const char* why)
{
    KITLOG(std::string("quit requested by ") + why);
    // A ceiling already running, or a quit already leaving, is not restarted;
    // QCoreApplication::quit then reaches eventFilter.
    if (!m_ceiling.isActive() && !m_leaving)
        m_ceiling.start();
    QCoreApplication::quit();
}

void KitQuitController::sessionEnding()
{
    if (!recordingsUnfiled())
        return;
    KITLOG("session ending: filing the running recording");
    for (const auto& engine : {std::shared_ptr<KitRecordEngineBase>(KitCallRecordEngine::existing()),
                               std::shared_ptr<KitRecordEngineBase>(KitA2DPRecordEngine::existing())}) {
        if (engine)
            engine->stopAndFile();
    }
    // Spins the event loop so the engines' filing can complete on this thread, giving up after
    // kQuitCeiling.
    QElapsedTimer waited;
    waited.start();
    while (recordingsUnfiled() && waited.elapsed() < kQuitCeiling.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, int(kFiledCheckInterval.count()));
}

bool KitQuitController::eventFilter(QObject* watched, QEvent* event)
{
    // Once finishQuit sets m_leaving, every Quit passes through unfiltered.
    if (event->type() != QEvent::Quit || watched != QCoreApplication::instance() || m_leaving)
        return QObject::eventFilter(watched, event);
    if (!workUnfinished()) {
        // The platform may send the quit more than once (a last window closing on the
        // way out): the line is written once.
        if (!std::exchange(m_owedLogged, true))
            logOwedTokenCalls();
        return QObject::eventFilter(watched, event);
    }
    // The quit goes ahead once the recording is filed and the secret store has answered.
    event->ignore();
    beginFiling();
    return true;
}

void KitQuitController::beginFiling()
{
    // Repeated quits while filing change nothing.
    if (m_filing)
        return;
    m_filing = true;
    if (recordingsUnfiled()) {
        KITLOG("quit: stopping and filing the running recording first");
        for (const auto& engine : {std::shared_ptr<KitRecordEngineBase>(KitCallRecordEngine::existing()),
                                   std::shared_ptr<KitRecordEngineBase>(KitA2DPRecordEngine::existing())}) {
            if (engine)
                engine->stopAndFile();
        }
    }
    m_poll.start();
    // A ceiling started by terminate keeps running, so the limit counts from the signal.
    if (!m_ceiling.isActive())
        m_ceiling.start();
}

void KitQuitController::finishQuit()
{
    if (!std::exchange(m_owedLogged, true))
        logOwedTokenCalls();
    // Set before exit so any later Quit event passes the filter.
    m_leaving = true;
    m_poll.stop();
    m_ceiling.stop();
    QCoreApplication::exit(0);
}
