#pragma once

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QPoint>
#include <QTimer>

// Asks an i3-compatible tiling window manager (sway) over its command socket to float one
// X11 window of ours and put it at a point of the layout (the X screen's coordinates
// under its Xwayland). Such a manager tiles every ordinary window and centres floating
// ones whatever place the window asks for; only a command places them.
//
// Such a manager also gives the keyboard to every window it maps, whatever the window asks.
// Asked to, this first tells it not to give this window the focus when it maps (the
// user's click still does), and says when the window may be shown: once the manager has
// taken that, or has not within a moment, or cannot be reached (the window is shown all
// the same).
//
// The window may not be managed yet when this starts: the command is sent at once and
// again when the manager tells of the window's arrival, until the manager says it was
// done. The manager's answers are read as they come; the main thread never waits. One
// that does not answer, refuses the connection or sends garbage ends the attempt, as does
// the bound below; the window then stays where the manager put it.
class TilingWindowPlacement : public QObject {
    Q_OBJECT
public:
    // The manager's command socket named in the environment; empty without one.
    static QString socketPath();

    enum class Focus { leaveAsIs, keepAway };
    TilingWindowPlacement(quint64 window, QPoint position, Focus focus, QObject* parent = nullptr);

    bool isFinished() const { return m_finished; }

signals:
    // Once, before finished(), when the window may be shown: with whether the manager took
    // the request to keep the keyboard away from it (false also when not asked to).
    void readyToShow(bool focusKeptAway);
    // Once, with whether the manager placed the window.
    void finished(bool placed);

private:
    void connected();
    void readMessages();
    void send(quint32 type, const QByteArray& payload);
    void sendPlacement();
    void finish(bool placed);
    void ready(bool focusKeptAway);

    quint64 m_window;
    QPoint m_position;
    QLocalSocket m_socket;
    QByteArray m_received;
    QTimer m_deadline;
    QTimer m_showDeadline;
    // The manager answers commands in the order they were sent; the first is the one
    // keeping the focus away where that was asked.
    bool m_awaitingFocusAnswer = false;
    bool m_ready = false;
    bool m_finished = false;
};
