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
class QTimer;

// Global hot keys through the desktop portal (org.freedesktop.portal.GlobalShortcuts on
// the session bus), for desktops that let no program grab keys itself (Wayland). The
// portal asks the user: a session is made (CreateSession), the wanted shortcuts are
// bound in it (BindShortcuts, each with its combination as the preferred trigger), and
// each answer comes later as the Response signal of a request object. The desktop then
// reports presses as Activated and releases as Deactivated.
//
// Whether the portal offers the interface is asked once, without waiting (its version
// property); until the answer comes, wanted hot keys are kept and bound afterwards. Every
// change of the wanted set binds the whole set again in a fresh session. Each answer has
// a deadline; a portal that does not answer counts as failing.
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

    PortalHotKeyBackend(QDBusConnection bus, Deadlines deadlines);
    ~PortalHotKeyBackend() override;

    bool grab(uint32_t id, const Chordwell::KeyCombo& keyCombo) override;
    void ungrab(uint32_t id) override;

    Availability availability() const { return m_availability; }
    // The portal's answer for a combination wanted now; none for one not wanted.
    std::optional<Outcome> outcome(const Chordwell::KeyCombo& keyCombo) const;
    // The text the desktop shows the user for the shortcuts (what they are for).
    void setDescription(const QString& description) { m_description = description; }

signals:
    void availabilityChanged(PortalHotKeyBackend::Availability availability);
    void outcomesChanged();

private:
    static QString shortcutId(const Chordwell::KeyCombo& keyCombo);
    void askVersion();
    void setAvailability(Availability availability);
    // Binds the wanted set afresh once nothing is under way.
    void rebind();
    void createSession();
    void bindShortcuts(const QString& session);
    void closeSession();
    void finish(Outcome outcome, const QString& why, const std::map<QString, QString>& triggers = {});
    void dispatch(const QDBusObjectPath& session, const QString& shortcutId, uint32_t kind);
    // Calls a portal method that answers with a request object, and hands its Response
    // (code and results) on; code 2 with an explanation in `why` when the call fails or the
    // deadline passes first.
    void call(const QString& method, const QVariantList& arguments, const QString& token,
              std::chrono::milliseconds deadline,
              std::function<void(uint32_t code, const QVariantMap& results, const QString& why)> done);
    QString requestPath(const QString& token) const;
    QString nextToken();

    QDBusConnection m_bus;
    Deadlines m_deadlines;
    Availability m_availability = Availability::asking;
    QString m_description;
    std::map<uint32_t, Chordwell::KeyCombo> m_wanted;
    std::map<QString, Outcome> m_outcomes; // by shortcut id
    QString m_session;
    bool m_busy = false;
    bool m_dirty = false;
    // Raised by every new binding: answers for an older one are let go.
    uint64_t m_generation = 0;
    uint64_t m_tokens = 0;
    // The request whose answer is awaited, if any.
    QPointer<QObject> m_request;
    // Hears the portal's Activated and Deactivated, from the first session on.
    QPointer<QObject> m_signals;
};
