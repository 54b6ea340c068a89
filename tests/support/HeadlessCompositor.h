#pragma once

#include "support/PrivateSessionBus.h"

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace testsupport {

// A Wayland compositor of a desktop's own (GNOME's mutter, KDE's KWin, sway, weston) with its
// Xwayland, for a test's clients. It shows its output in a window on a private Xvfb of
// its own, which is what a screenshot reads; it runs in a private runtime folder and on a
// private session bus, so that it shares nothing with the tests' services. Its clients
// get environment(): the compositor's Wayland socket (as a full path) and its Xwayland
// display; they keep the rest of the test's environment, session bus included.
class HeadlessCompositor {
public:
    enum class Kind { Mutter, KWin, Sway, Weston };
    static const char* name(Kind kind);

    explicit HeadlessCompositor(Kind kind);
    ~HeadlessCompositor();
    HeadlessCompositor(const HeadlessCompositor&) = delete;
    HeadlessCompositor& operator=(const HeadlessCompositor&) = delete;

    // What is not installed that this compositor needs (a reason to skip), else empty.
    std::string missing() const;
    // Services (bus names) that the compositor's session bus may start on demand, as a
    // desktop's bus does; set before start().
    void offerServices(const QStringList& services) { m_services = services; }
    // Empty once the compositor runs with its Xwayland, else what went wrong.
    std::string start(QSize size = QSize(1280, 800));
    // Hands the services the bus starts the session's environment, as a desktop's startup
    // does: its Wayland and X displays and the desktop's name (XDG_CURRENT_DESKTOP).
    std::string handServicesTheSession(const QString& desktop);
    // The compositor's own session bus, where its desktop services are.
    const std::string& busAddress() const { return m_bus.address(); }

    QSize size() const { return m_size; }
    // The environment of a client of the compositor: the test's own, with the Wayland
    // display, the X display and its authority of the compositor and no Qt platform.
    QProcessEnvironment environment() const;
    // The compositor's output as the user sees it; null when it could not be read.
    QImage screenshot() const;
    // A click of the first mouse button at a point of the output.
    bool click(QPoint point) const;
    // The pointer moved to a point of the output.
    bool pointTo(QPoint point) const;
    // Keys pressed and let go on the compositor's seat, in xdotool's names ("ctrl+shift+F9").
    bool pressKeys(const QString& keys) const;
    // The compositor's own messages so far, for a failure's report.
    QByteArray log() const;
    // sway's command socket (also in environment()); empty for the others.
    QString swaySocket() const;

private:
    bool startHostDisplay(std::string& error);
    QString program() const;
    bool swayAsAnotherUser() const;
    bool xdotool(const QStringList& arguments) const;

    Kind m_kind;
    QStringList m_services;
    QSize m_size;
    QTemporaryDir m_runtime;
    PrivateSessionBus m_bus;
    QProcess m_host;
    QString m_hostDisplay;
    std::unique_ptr<QProcess> m_compositor;
    QProcessEnvironment m_clientEnvironment;
    qint64 m_reporterPid = 0;
};

} // namespace testsupport
