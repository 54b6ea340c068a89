#pragma once

#include <Chordwell/HotKeyBackend.h>
#include <Chordwell/KeyCombo.h>

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

class QDBusObjectPath;

// Global hot keys through the desktop portal (org.freedesktop.portal.GlobalShortcuts on
// the session bus), for desktops that let no program grab keys itself (Wayland). Every
// hot key handed to it is one shortcut to the desktop, under one id that stays whatever
// the key: the desktop keeps the trigger it has for that id (the user may have changed it
// in the desktop's own settings), and the key wanted here is only its preferred trigger.
//
// One session at a time, always under the same token: KDE names the desktop's component
// after it, so the binding stays in one place across changes and launches. The shortcut
// list goes with CreateSession (KDE binds only what that call names) and, where the
// desktop did not bind it there, again with BindShortcuts (what the other desktops
// read). A new key with the session open is asked for with BindShortcuts alone. The
// session closes when no hot key is wanted; a session the desktop closes is made again.
// The desktop's trigger comes with its answers and with ShortcutsChanged.
//
// The portal's signals are heard from the portal's own connection only (its unique bus
// name, the sender of its answers), so that no other program on the bus can press the
// key. The portal's bus name is watched: when its process ends (a crash, an update) the
// session ends with it without a word, and when the name loses its owner or gets a new
// one the session is made again under the same name, which starts the portal again
// where the bus starts it on demand. A portal that cannot be started again, or that
// restarts again and again, counts as failing.
//
// Whether the portal offers the interface is asked once, without waiting (its version
// property). Each answer has a deadline; a portal that does not answer counts as failing.
//
// Main thread only.
class PortalHotKeyBackend : public QObject, public Chordwell::HotKeyBackend {
    Q_OBJECT
public:
    enum class Availability { asking, available, unavailable };
    enum class Outcome { waiting, bound, refused, failed };

    struct Deadlines {
        // The version question and the session: no person is asked.
        std::chrono::milliseconds portal{std::chrono::seconds(10)};
        // The binding: the desktop may ask the user first.
        std::chrono::milliseconds binding{std::chrono::minutes(2)};
    };

    // The token the sessions are made under, and the id of the one shortcut.
    static constexpr const char* kSessionToken = "sonquill_kit";
    static constexpr const char* kShortcutId = "start-recording";
    // How often in a row a session the desktop closes is made again; and how often the
    // portal may restart within kRestartWindow with the session made again each time.
    static constexpr int kReopenLimit = 3;
    static constexpr std::chrono::seconds kRestartWindow{60};

    PortalHotKeyBackend(QDBusConnection bus, Deadlines deadlines);
    ~PortalHotKeyBackend() override;

    bool grab(uint32_t id, const Chordwell::KeyCombo& keyCombo) override;
    void ungrab(uint32_t id) override;

    Availability availability() const { return m_availability; }
    // Why the portal is unavailable, as it answered.
    const QString& unavailableReason() const { return m_unavailableReason; }
    // The portal's answer for the shortcut; none while no hot key is wanted.
    std::optional<Outcome> outcome() const;
    // The key the desktop gives the shortcut, as the desktop writes it (empty when it
    // gives none).
    const QString& trigger() const { return m_trigger; }
    // What the desktop answered when it did not give the shortcut.
    const QString& reason() const { return m_reason; }
    // The session is being made again after the portal restarted: the key does not fire
    // until it is bound again.
    bool restarting() const { return m_restarting; }
    // The key a trigger of the desktop names, when it is one this program can record.
    static std::optional<Chordwell::KeyCombo> comboOfTrigger(const QString& trigger);
    // The text the desktop shows the user for the shortcut (what it is for).
    void setDescription(const QString& description) { m_description = description; }
    // The window the desktop's questions belong to ("x11:<id>"), asked for each binding.
    void setParentWindow(std::function<QString()> parentWindow) { m_parentWindow = std::move(parentWindow); }

signals:
    void availabilityChanged(PortalHotKeyBackend::Availability availability);
    void outcomesChanged();

private:
    void askVersion();
    // The portal's bus name changed hands (lost, or a new owner).
    void ownerChanged(const QString& oldOwner, const QString& newOwner);
    // Follows a new owner: its signals alone are heard from now on.
    void adoptOwner(const QString& owner);
    // Asks the portal's name for its version, which starts it where the bus does so.
    void startPortalAgain();
    // Lets go of the session and of every request under way, without a word to the portal.
    void forgetSession();
    void setAvailability(Availability availability, const QString& why = {});
    // Brings the desktop in line with what is wanted, once nothing is under way.
    void sync();
    void scheduleSync();
    QString wantedTrigger() const;
    QVariant shortcutList(const QString& trigger) const;
    void createSession(const QString& trigger);
    void bindShortcuts(const QString& trigger);
    void closeSession();
    void listenToSession();
    void bound(const QVariantMap& results, const QString& asked);
    void finish(Outcome outcome, const QString& why, const QString& asked);
    void sessionClosed();
    void shortcutsChanged(const QDBusObjectPath& session, const QVariant& shortcuts);
    void dispatch(const QDBusObjectPath& session, const QString& shortcutId, uint32_t kind);
    // Calls a portal method that answers with a request object, and hands its Response
    // (code and results) on; code 2 with an explanation in `why` when the call fails or the
    // deadline passes first.
    void call(const QString& method, const QVariantList& arguments, const QString& token,
              std::chrono::milliseconds deadline,
              std::function<void(uint32_t code, const QVariantMap& results, const QString& why)> done);
    QString requestPath(const QString& token) const;
    QString nextToken();

    friend class PortalSignals;

    QDBusConnection m_bus;
    Deadlines m_deadlines;
    // The portal's unique bus name: the sender of its answers and of its signals.
    QString m_owner;
    bool m_restarting = false;
    int m_restarts = 0;
    std::chrono::steady_clock::time_point m_lastRestart{};
    Availability m_availability = Availability::asking;
    QString m_unavailableReason;
    QString m_description;
    std::function<QString()> m_parentWindow;
    std::map<uint32_t, Chordwell::KeyCombo> m_wanted;
    Outcome m_outcome = Outcome::waiting;
    QString m_trigger;
    QString m_reason;
    // The open session, and the trigger last asked for in it.
    QString m_session;
    QString m_asked;
    int m_reopened = 0;
    bool m_syncScheduled = false;
    bool m_busy = false;
    bool m_dirty = false;
    // Raised by every new request: answers for an older one are let go.
    uint64_t m_generation = 0;
    uint64_t m_tokens = 0;
    // Hears the portal's signals: Activated, Deactivated, ShortcutsChanged and the
    // session's Closed.
    QPointer<QObject> m_signals;
};
