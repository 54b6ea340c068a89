#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <string>
#include <vector>

// The desktop portal (org.freedesktop.portal.Desktop) as far as global shortcuts go, on a
// bus of the test's choosing: its GlobalShortcuts interface (the version property,
// CreateSession, BindShortcuts, ListShortcuts and the Activated and Deactivated signals),
// the Request objects whose Response signal carries each answer, and Session.Close.
// Requests and sessions are named after the caller's unique name and its tokens, as the
// portal names them, and the answers go to the caller alone.
//
// It fails as the real one does: a portal whose desktop has no global shortcuts (GNOME's)
// answers the version question with InvalidArgs and the methods with UnknownMethod; a
// session can fail to be made (code 2, as KDE's backend answers off Plasma); a binding can
// be refused by the user (code 1), fail (code 2), or wait for ever; a session that is not
// the caller's is refused with AccessDenied; the desktop may close a session (Closed).
// Like the portals that are not KDE's, it binds in BindShortcuts only and ignores a
// shortcut list given to CreateSession, which it records.
//
// In-process, on the thread that starts it, with a bus connection of its own.
class FakeGlobalShortcutsPortal {
public:
    enum class Binding { granted, refusedByUser, failed, neverAnswered };
    enum class Creation { granted, failed };
    struct Shortcut {
        QString id;
        QString description;
        QString preferredTrigger;
    };
    struct Bind {
        QString session;
        std::vector<Shortcut> shortcuts;
        QString parentWindow;
    };
    // A session made, with the shortcuts its options named.
    struct Create {
        QString session;
        std::vector<Shortcut> shortcuts;
    };

    FakeGlobalShortcutsPortal();
    ~FakeGlobalShortcutsPortal();

    // Connects to the bus at the address and takes the portal's name; empty when it did,
    // else what went wrong. Started again after stop(), it is a new process of the portal:
    // a new connection (a new unique name) that knows no session.
    std::string start(const std::string& busAddress);
    // The portal's process ends: its connection drops, its name has no owner, its sessions
    // are gone, without a signal.
    void stop();
    // The portal's unique bus name; empty while stopped.
    QString uniqueName() const;

    void setOffersGlobalShortcuts(bool offers);
    void setBinding(Binding binding);
    void setCreation(Creation creation);

    const std::vector<Bind>& binds() const;
    const std::vector<QString>& sessionsCreated() const;
    const std::vector<Create>& creates() const;
    const std::vector<QString>& sessionsClosed() const;
    // The sessions made and not closed, whoever made them.
    std::vector<QString> openSessions() const;

    // The desktop reports a press of the shortcut, then its release, to the owner of the
    // session (as the portal does, for a shortcut bound in that session only).
    bool activate(const QString& session, const QString& shortcutId);
    // The desktop ends the session, and tells its owner (Closed).
    bool closeSession(const QString& session);

    // The path of the session a caller (by its unique name) makes under a token.
    static QString sessionPath(const QString& caller, const QString& token);
    // What another program on the bus can send in the portal's stead, to the caller and to
    // everyone: a press and release of the shortcut in the session, and the session's end.
    static void sendAsAStranger(const QDBusConnection& stranger, const QString& caller, const QString& session,
                                const QString& shortcutId);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
