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

    TilingWindowPlacement(quint64 window, QPoint position, QObject* parent = nullptr);

    bool isFinished() const { return m_finished; }

signals:
    // Once, with whether the manager placed the window.
    void finished(bool placed);

private:
    void connected();
    void readMessages();
    void send(quint32 type, const QByteArray& payload);
    void sendPlacement();
    void finish(bool placed);

    quint64 m_window;
    QPoint m_position;
    QLocalSocket m_socket;
    QByteArray m_received;
    QTimer m_deadline;
    bool m_finished = false;
};
