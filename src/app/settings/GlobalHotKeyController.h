#pragma once

#include "app/settings/PortalHotKeyBackend.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace Chordwell {
class HotKey;
}

// The one global hot key the user records on the settings screen. It runs the same action
// as Ctrl+N in the main window. The combination and its switch are stored in the user
// defaults and registered again at launch. The desktop's key is grabbed only while the
// hot key is switched on and has that action; a new combination or the switch turned off
// lets the old one go.
//
// Where the key is taken from depends on the desktop, found once at launch: on an X11
// session the X server's key grabs; on a Wayland session (or with no X server at all) the
// desktop portal's global shortcuts, when the desktop offers them; where it does not, or
// where it fails to bind the key, and Xwayland is there, the X grabs for the rest of the
// run, which only X11 windows feed; else nothing. The settings page shows note() beside
// the switch (the desktop's key, or why there is none, in the user's words), and the log
// says once, with the reason, when the desktop cannot give the hot key everywhere.
//
// A desktop may keep a key of its own for the shortcut (KDE keeps the one its settings
// have, whatever is asked for): that key is the one stored and shown on the page, so that
// the page never shows a key that does not fire, and the note says where to change it.
class GlobalHotKeyController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kTextKey = "globalHotKeyText";
    static constexpr const char* kEnabledKey = "globalHotKeyEnabled";

    enum class Reach {
        // Every key press reaches us (X11 session, or the portal's shortcuts).
        everywhere,
        // The portal has not yet said whether it offers global shortcuts.
        asking,
        // Only presses in X11 windows (a Wayland session's Xwayland).
        x11WindowsOnly,
        nowhere,
    };
    static const QString kNoteNowhere;
    static const QString kNoteX11WindowsOnly;
    static const QString kNoteRefused;
    static const QString kNoteFailed;
    static const QString kNoteFailedX11WindowsOnly;
    // While the desktop is asked, and while it is asked again after its portal restarted.
    static const QString kNoteSetting;
    static const QString kNoteRestarting;
    // %1: the key as the desktop writes it.
    static const QString kNoteDesktopKey;
    // The same, where the desktop keeps a key of its own for the shortcut.
    static const QString kNoteDesktopKeepsKey;
    static const QString kNoteNoDesktopKey;

    static GlobalHotKeyController& shared();

    // What a press runs; an empty action lets the key go (nothing to run, nothing grabbed).
    void setAction(std::function<void()> action);
    // Registers the stored combination when it is switched on.
    void restore();

    QString savedText() const;
    bool savedEnabled() const;
    // Stores the combination and the switch; registers the combination when on, lets
    // the current one go when off.
    void apply(const QString& text, bool enabled);

    const std::shared_ptr<Chordwell::HotKey>& current() const { return m_current; }

    Reach reach() const { return m_reach; }
    // What the settings page says beside the switch; empty while nothing needs saying.
    QString note() const;
    // What the hot-key field shows instead of the stored key: the desktop's key where it
    // is not one the field can record, or nothing where the desktop gives none. None while
    // the stored key is the one that fires.
    std::optional<QString> shownKey() const;
    // The window whose native id the desktop's questions are given as their parent.
    void setParentWindow(QWidget* widget) { m_parentWindow = widget; }

    // The next launch finds the desktop again, through this bus (the session bus when
    // none) and with these deadlines for the portal's answers.
    void resetForTesting(std::optional<QDBusConnection> bus = std::nullopt,
                         std::optional<PortalHotKeyBackend::Deadlines> deadlines = std::nullopt);

signals:
    void noteChanged();

private:
    GlobalHotKeyController();
    void adopt(std::shared_ptr<Chordwell::HotKey> hotKey);
    void findDesktop();
    void portalAnswered();
    void portalOutcome();
    // Stores and registers the key the desktop gives the shortcut, where it differs.
    void followTheDesktopsKey();
    // Gives the key to the X server's grabs, for X11 windows only, for the rest of the run.
    void fallBackToX(const QString& why);
    QString parentWindowHandle() const;
    void logOnceIfUnreachable();

    std::function<void()> m_action;
    std::shared_ptr<Chordwell::HotKey> m_current;
    bool m_foundDesktop = false;
    bool m_hasX = false;
    Reach m_reach = Reach::everywhere;
    bool m_saidUnreachable = false;
    // Why the key reaches only X11 windows or nowhere, as the desktop answered.
    QString m_whyNotEverywhere;
    // The portal has global shortcuts but failed to bind the key.
    bool m_portalFailed = false;
    // The desktop gave the shortcut a key other than the one asked for.
    bool m_desktopKeepsKey = false;
    QPointer<QWidget> m_parentWindow;
    QPointer<PortalHotKeyBackend> m_portal;
    std::optional<QDBusConnection> m_busForTesting;
    PortalHotKeyBackend::Deadlines m_deadlines;
};
