#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

class QSessionManager;

// Every way out of the application goes past a running recording first: the menu and
// Ctrl+Q, a window close that quits, SIGTERM, SIGINT and SIGHUP, and the end of the
// desktop session. While a recording runs, the quit waits until it is stopped and
// filed: the dongle is asked to stop, and the engines file it without the dongle's
// answer after their bound. It also waits for the secret store to answer the sign-in's
// token writes and removals still on their way. Whatever happens, a quit ends the event
// loop within kQuitCeiling (what the store has not answered by then is asked again by
// the next launch); a termination signal ends the process within kSignalDeadline even when
// the main thread no longer runs (what is on disk then comes back at the next launch), and
// the log's close after the quit fits inside that deadline (logCloseBound).
// One per process, on the main thread.
class KitQuitController : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kQuitCeiling {2600};
    static constexpr unsigned kSignalDeadlineSeconds = 3;
    // What the way out keeps for itself after the log's close, before a signal's deadline.
    static constexpr std::chrono::milliseconds kAfterTheLog {300};

    // How long the log's close at the end of the quit may wait for its writer: the log's
    // own bound, or after a termination signal no more than leaves kAfterTheLog before the
    // signal's deadline (possibly nothing). What the writer has not written by then stays
    // in the log's cache file for the next launch.
    static std::chrono::milliseconds logCloseBound();

    explicit KitQuitController(QObject* parent = nullptr);
    ~KitQuitController() override;

    // SIGTERM, SIGINT and SIGHUP quit through the event loop as a user's quit does.
    void installSignalHandlers();
    // A quit asked from outside the application (a signal): it ends the event loop at
    // the latest after kQuitCeiling, also when a window would refuse to close.
    void terminate(const char* why);
    // The desktop session is ending: the recording is stopped and filed before this
    // returns (within kQuitCeiling); the session manager decides whether the application
    // then quits.
    void sessionEnding();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool recordingsUnfiled();
    static bool workUnfinished();
    void beginFiling();
    void finishQuit();

    bool m_filing = false;
    bool m_leaving = false;
    // The line on what the secret store still owes is written.
    bool m_owedLogged = false;
    QTimer m_poll;
    QTimer m_ceiling;
};
