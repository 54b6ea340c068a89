#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>

// KDE's window manager on Wayland gives the keyboard to every window it maps, whatever the
// window asks: Wayland's shell has no way for a window to decline it, and the toolkit maps
// the subtitles afresh at each showing. On that desktop a small script, loaded into the
// window manager through its own scripting interface on the session bus, hands the
// keyboard straight back to the window that had it whenever the window manager maps the
// subtitles (a window of this process with their title) and gives them the keyboard. The
// user's click on them still gives them the keyboard.
//
// start() sends the requests and returns; ready() tells once when the script runs, or that
// it could not be loaded (no such window manager on the bus, an error, or no answer within
// the bound). The script is unloaded when this object goes.
class KWinFocusReturn : public QObject {
    Q_OBJECT
public:
    KWinFocusReturn(const QString& title, QObject* parent = nullptr);
    ~KWinFocusReturn() override;

    void start();
    // Answered, failed or given up on: a showing need not wait for it any more.
    bool isSettled() const { return m_settled; }
    bool isRunning() const { return m_running; }

    // The script, for a window of process `pid` titled `title`.
    static QString script(qint64 pid, const QString& title);
    static constexpr const char* kPluginName = "sonquill-kit-subtitles-focus";

signals:
    void ready(bool running);

private:
    void settle(bool running, const QString& failure);

    QString m_title;
    QTemporaryDir m_folder;
    bool m_started = false;
    bool m_settled = false;
    bool m_running = false;
    bool m_loaded = false;
};
