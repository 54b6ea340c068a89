#include "app/settings/PortalHotKeyBackend.h"

#include "foundation/log/LogHelper.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTimer>

#include <Chordwell/Key.h>

#include <set>
#include <vector>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// One entry of the portal's shortcut lists, a(sa{sv}): an id and its properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(PortalShortcut)

namespace {

// A path or a text, as portals of different versions give a session's handle.
QString pathText(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

// One request object of the portal: its Response signal, heard on the path the portal
// will use, or on the one it names when that differs; or the failure of the call, or the
// deadline, whichever comes first. Answers once. Heard from the portal's connection only.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(uint32_t code, const QVariantMap& results, const QString& why)>;

    PortalRequest(QDBusConnection bus, QString sender, QObject* parent, Done done)
        : QObject(parent)
        , m_bus(std::move(bus))
        , m_sender(std::move(sender))
        , m_done(std::move(done))
    {
    }

    ~PortalRequest() override { stopListening(); }

    void listen(const QString& path)
    {
        if (path == m_path)
            return;
        stopListening();
        m_path = path;
        m_bus.connect(m_sender, m_path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                      this, SLOT(response(uint, QVariantMap)));
    }

    void fail(const QString& why)
    {
        // Withdraws the question, so that a dialog the desktop may show goes away.
        if (!m_path.isEmpty()) {
            QDBusMessage close = QDBusMessage::createMethodCall(m_sender, m_path, QStringLiteral("org.freedesktop.portal.Request"),
                                                                QStringLiteral("Close"));
            m_bus.send(close);
        }
        answer(2, {}, why);
    }

public slots:
    void response(uint code, const QVariantMap& results) { answer(code, results, {}); }

private:
    void stopListening()
    {
        if (!m_path.isEmpty())
            m_bus.disconnect(m_sender, m_path, QStringLiteral("org.freedesktop.portal.Request"),
                             QStringLiteral("Response"), this, SLOT(response(uint, QVariantMap)));
        m_path.clear();
    }

    void answer(uint32_t code, const QVariantMap& results, const QString& why)
    {
        if (!m_done)
            return;
        auto done = std::move(m_done);
        m_done = nullptr;
        stopListening();
        deleteLater();
        done(code, results, why);
    }

    QDBusConnection m_bus;
    QString m_sender;
    Done m_done;
    QString m_path;
};

// What the portal says of the shortcuts: presses (Activated), releases (Deactivated), a new
// trigger (ShortcutsChanged), all for a session of ours; and the end of our session
// (Closed), heard on its path while it is open. Any program can send a signal with our
// session's path: only the portal's own connection is heard, by its unique bus name (the
// sender of its answers). Never by its well-known name, which would make Qt ask the bus
// for the owner with a blocking call.
class PortalSignals : public QObject {
    Q_OBJECT
public:
    explicit PortalSignals(PortalHotKeyBackend* backend)
        : QObject(backend)
        , m_backend(backend)
    {
    }

    // Hears the signals of this sender from now on, and none when it is empty.
    bool setSender(const QString& sender)
    {
        if (sender == m_sender)
            return true;
        const QString session = m_session;
        listenToSession({});
        connectAll(false);
        m_sender = sender;
        const bool heard = m_sender.isEmpty() || connectAll(true);
        listenToSession(session);
        return heard;
    }

    void listenToSession(const QString& session)
    {
        if (session == m_session)
            return;
        QDBusConnection& bus = m_backend->m_bus;
        if (!m_session.isEmpty() && !m_sender.isEmpty())
            bus.disconnect(m_sender, m_session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(closed()));
        m_session = session;
        if (!m_session.isEmpty() && !m_sender.isEmpty())
            bus.connect(m_sender, m_session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(closed()));
    }

public slots:
    void activated(const QDBusObjectPath& session, const QString& shortcutId, qulonglong, const QVariantMap&)
    {
        m_backend->dispatch(session, shortcutId, Chordwell::HotKeyBackend::kindPressed);
    }
    void deactivated(const QDBusObjectPath& session, const QString& shortcutId, qulonglong, const QVariantMap&)
    {
        m_backend->dispatch(session, shortcutId, Chordwell::HotKeyBackend::kindReleased);
    }
    void shortcutsChanged(const QDBusMessage& message)
    {
        const QVariantList arguments = message.arguments();
        if (arguments.size() >= 2)
            m_backend->shortcutsChanged(arguments[0].value<QDBusObjectPath>(), arguments[1]);
    }
    void closed() { m_backend->sessionClosed(); }

private:
    bool connectAll(bool on)
    {
        if (m_sender.isEmpty())
            return true;
        QDBusConnection& bus = m_backend->m_bus;
        const auto hook = [&](const char* name, const char* slot) {
            return on ? bus.connect(m_sender, kPath, kInterface, QString::fromLatin1(name), this, slot)
                      : bus.disconnect(m_sender, kPath, kInterface, QString::fromLatin1(name), this, slot);
        };
        const bool activated = hook("Activated", SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        const bool deactivated = hook("Deactivated", SLOT(deactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        const bool changed = hook("ShortcutsChanged", SLOT(shortcutsChanged(QDBusMessage)));
        return activated && deactivated && changed;
    }

    PortalHotKeyBackend* m_backend;
    QString m_sender;
    QString m_session;
};

namespace {

// The shortcuts of an answer (a(sa{sv})): each id with the trigger the desktop gives it.
// None when the answer lists no shortcuts at all.
std::optional<std::map<QString, QString>> triggersOf(const QVariant& listed)
{
    if (!listed.canConvert<QDBusArgument>())
        return std::nullopt;
    std::map<QString, QString> triggers;
    for (const PortalShortcut& shortcut : qdbus_cast<QList<PortalShortcut>>(listed.value<QDBusArgument>()))
        triggers[shortcut.id] = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
    return triggers;
}

// Why a portal method did not give the shortcut, for the log: the method, and its Response
// code with what the code means, or why no answer came.
QString answerText(const QString& method, uint32_t code, const QString& why)
{
    if (!why.isEmpty())
        return method + QStringLiteral(": ") + why;
    if (code == 1)
        return QStringLiteral("%1 的回应代码 1（用户取消）").arg(method);
    if (code == 2)
        return QStringLiteral("%1 的回应代码 2（失败）").arg(method);
    return QStringLiteral("%1 的回应代码 %2").arg(method).arg(code);
}

} // namespace

PortalHotKeyBackend::PortalHotKeyBackend(QDBusConnection bus, Deadlines deadlines)
    : m_bus(std::move(bus))
    , m_deadlines(deadlines)
{
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    if (m_bus.isConnected()) {
        auto* watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString& oldOwner, const QString& newOwner) { ownerChanged(oldOwner, newOwner); });
    }
    // Answered later in any case, so that whoever made this hears of it.
    QTimer::singleShot(0, this, [this] { askVersion(); });
}

PortalHotKeyBackend::~PortalHotKeyBackend()
{
    closeSession();
}

void PortalHotKeyBackend::askVersion()
{
    if (!m_bus.isConnected()) {
        setAvailability(Availability::unavailable, QStringLiteral("没有会话总线"));
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({kInterface, QStringLiteral("version")});
    auto* watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(get, static_cast<int>(m_deadlines.portal.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        const uint version = reply.isError() ? 0 : reply.value().variant().toUInt();
        if (reply.isError()) {
            KITLOG("global shortcuts portal: none", reply.error().name(), reply.error().message());
            setAvailability(Availability::unavailable,
                            QStringLiteral("门户没有全局快捷键：%1").arg(reply.error().message()));
            return;
        }
        KITLOG("global shortcuts portal: version", std::to_string(version));
        // The sender of the answer is the portal's own connection.
        if (m_owner.isEmpty())
            adoptOwner(watcher->reply().service());
        setAvailability(version >= 1 ? Availability::available : Availability::unavailable,
                        QStringLiteral("门户的全局快捷键版本为 %1").arg(version));
    });
}

void PortalHotKeyBackend::adoptOwner(const QString& owner)
{
    m_owner = owner;
    if (m_signals && !static_cast<PortalSignals*>(m_signals.data())->setSender(m_owner))
        KITLOG("global shortcuts portal: cannot hear the signals of", m_owner.toStdString());
}

void PortalHotKeyBackend::forgetSession()
{
    ++m_generation;
    for (PortalRequest* request : findChildren<PortalRequest*>(Qt::FindDirectChildrenOnly))
        delete request;
    m_busy = false;
    m_dirty = false;
    m_session.clear();
    m_asked.clear();
    if (m_signals)
        static_cast<PortalSignals*>(m_signals.data())->listenToSession({});
}

void PortalHotKeyBackend::ownerChanged(const QString& oldOwner, const QString& newOwner)
{
    if (newOwner == m_owner)
        return;
    KITLOG("global shortcuts portal: its bus name went from", oldOwner.isEmpty() ? std::string("nobody") : oldOwner.toStdString(),
           "to", newOwner.isEmpty() ? std::string("nobody") : newOwner.toStdString());
    // Until the version is answered the owner comes with that answer.
    if (m_availability != Availability::available)
        return;
    const bool live = !m_session.isEmpty() || m_busy || m_restarting;
    adoptOwner(newOwner);
    // The session and the requests were the old process's: they ended with it.
    forgetSession();
    // An answer that stands (the desktop said no) waits for another key.
    if (m_wanted.empty() || !live)
        return;
    if (!m_restarting) {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastRestart > kRestartWindow)
            m_restarts = 0;
        m_lastRestart = now;
        if (++m_restarts > kReopenLimit) {
            finish(Outcome::failed, QStringLiteral("门户在 %1 秒内重启了 %2 次").arg(kRestartWindow.count()).arg(m_restarts),
                   wantedTrigger());
            return;
        }
    }
    m_restarting = true;
    m_outcome = Outcome::waiting;
    m_trigger.clear();
    emit outcomesChanged();
    sync();
}

void PortalHotKeyBackend::startPortalAgain()
{
    m_busy = true;
    const uint64_t generation = ++m_generation;
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({kInterface, QStringLiteral("version")});
    auto* watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(get, static_cast<int>(m_deadlines.portal.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // The new owner, heard first, has started over already.
        if (generation != m_generation)
            return;
        m_busy = false;
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        if (reply.isError()) {
            finish(Outcome::failed,
                   QStringLiteral("门户退出后未能再启动：%1 %2").arg(reply.error().name(), reply.error().message()),
                   wantedTrigger());
            return;
        }
        adoptOwner(watcher->reply().service());
        sync();
    });
}

void PortalHotKeyBackend::setAvailability(Availability availability, const QString& why)
{
    if (m_availability == availability)
        return;
    m_availability = availability;
    if (availability == Availability::unavailable)
        m_unavailableReason = why;
    emit availabilityChanged(availability);
    if (availability == Availability::available)
        sync();
}

bool PortalHotKeyBackend::grab(uint32_t id, const Chordwell::KeyCombo& keyCombo)
{
    if (m_availability == Availability::unavailable)
        return false;
    m_wanted.insert_or_assign(id, keyCombo);
    m_reopened = 0;
    scheduleSync();
    return true;
}

void PortalHotKeyBackend::ungrab(uint32_t id)
{
    if (m_wanted.erase(id) != 0)
        scheduleSync();
}

std::optional<PortalHotKeyBackend::Outcome> PortalHotKeyBackend::outcome() const
{
    if (m_wanted.empty())
        return std::nullopt;
    return m_outcome;
}

void PortalHotKeyBackend::scheduleSync()
{
    // A new key lets the old one go first: both in one turn of the event loop keep the
    // session.
    if (m_syncScheduled)
        return;
    m_syncScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_syncScheduled = false;
        sync();
    });
}

QString PortalHotKeyBackend::wantedTrigger() const
{
    // The newest hot key's combination: ids only grow.
    return m_wanted.empty() ? QString() : m_wanted.rbegin()->second.shortcutTrigger();
}

QVariant PortalHotKeyBackend::shortcutList(const QString& trigger) const
{
    QList<PortalShortcut> shortcuts;
    if (!m_wanted.empty()) {
        const Chordwell::KeyCombo& combo = m_wanted.rbegin()->second;
        QVariantMap properties{
            {QStringLiteral("description"), m_description.isEmpty() ? combo.nativeText() : m_description}};
        if (!trigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), trigger);
        shortcuts.push_back({QString::fromLatin1(kShortcutId), properties});
    }
    return QVariant::fromValue(shortcuts);
}

void PortalHotKeyBackend::sync()
{
    if (m_availability != Availability::available)
        return;
    if (m_busy) {
        m_dirty = true;
        return;
    }
    if (m_wanted.empty()) {
        ++m_generation;
        closeSession();
        m_restarting = false;
        m_outcome = Outcome::waiting;
        m_trigger.clear();
        m_reason.clear();
        emit outcomesChanged();
        return;
    }
    const QString trigger = wantedTrigger();
    if (!m_session.isEmpty() && trigger == m_asked)
        return;
    // The key the desktop has given the shortcut already: nothing to ask.
    if (!m_session.isEmpty() && m_outcome == Outcome::bound && comboOfTrigger(m_trigger) == m_wanted.rbegin()->second) {
        m_asked = trigger;
        return;
    }
    m_outcome = Outcome::waiting;
    emit outcomesChanged();
    // The portal's process ended: it is started again by a call to its name.
    if (m_owner.isEmpty())
        startPortalAgain();
    else if (m_session.isEmpty())
        createSession(trigger);
    else
        bindShortcuts(trigger);
}

QString PortalHotKeyBackend::nextToken()
{
    return QStringLiteral("sonquill%1").arg(++m_tokens);
}

QString PortalHotKeyBackend::requestPath(const QString& token) const
{
    // The portal names a request after the caller's unique bus name: ":1.42" gives "1_42".
    QString sender = m_bus.baseService();
    sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

void PortalHotKeyBackend::call(const QString& method, const QVariantList& arguments, const QString& token,
                               std::chrono::milliseconds deadline,
                               std::function<void(uint32_t, const QVariantMap&, const QString&)> done)
{
    m_busy = true;
    auto* request = new PortalRequest(m_bus, m_owner, this, std::move(done));
    // Listening before the call: the portal may answer before its reply to the call arrives.
    request->listen(requestPath(token));
    QTimer::singleShot(deadline, request, [request] { request->fail(QStringLiteral("门户没有回应")); });
    // To the owner the signals are heard from: a call to the well-known name could reach a
    // newer owner, whose answers would not be heard.
    QDBusMessage message = QDBusMessage::createMethodCall(m_owner, kPath, kInterface, method);
    message.setArguments(arguments);
    auto* watcher =
        new QDBusPendingCallWatcher(m_bus.asyncCall(message, static_cast<int>(deadline.count())), request);
    connect(watcher, &QDBusPendingCallWatcher::finished, request, [request, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError())
            request->fail(QStringLiteral("门户出错：%1").arg(reply.error().message()));
        else
            request->listen(reply.value().path());
    });
}

void PortalHotKeyBackend::createSession(const QString& trigger)
{
    const uint64_t generation = ++m_generation;
    const QString token = nextToken();
    // KDE binds the shortcuts named here and no others; the other desktops ignore the list.
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("session_handle_token"), QString::fromLatin1(kSessionToken)},
                              {QStringLiteral("shortcuts"), shortcutList(trigger)}};
    call(QStringLiteral("CreateSession"), {options}, token, m_deadlines.portal,
         [this, generation, trigger](uint32_t code, const QVariantMap& results, const QString& why) {
             if (generation != m_generation)
                 return;
             const QString session = pathText(results.value(QStringLiteral("session_handle")));
             if (code != 0 || session.isEmpty()) {
                 finish(code == 1 ? Outcome::refused : Outcome::failed,
                        code == 0 ? QStringLiteral("CreateSession 的回应里没有会话") : answerText(QStringLiteral("CreateSession"), code, why),
                        trigger);
                 return;
             }
             m_session = session;
             listenToSession();
             const auto triggers = triggersOf(results.value(QStringLiteral("shortcuts")));
             if (triggers && triggers->count(QString::fromLatin1(kShortcutId)) != 0) {
                 // Bound with the session: asking again would only open the desktop's settings.
                 bound(results, trigger);
                 return;
             }
             m_busy = false;
             bindShortcuts(trigger);
         });
}

void PortalHotKeyBackend::listenToSession()
{
    if (!m_signals) {
        auto* heard = new PortalSignals(this);
        if (!heard->setSender(m_owner))
            KITLOG("global shortcuts portal: cannot hear the signals of", m_owner.toStdString());
        m_signals = heard;
    }
    static_cast<PortalSignals*>(m_signals.data())->listenToSession(m_session);
}

void PortalHotKeyBackend::bindShortcuts(const QString& trigger)
{
    const uint64_t generation = ++m_generation;
    const QString token = nextToken();
    const QVariantMap options{{QStringLiteral("handle_token"), token}};
    const QString parent = m_parentWindow ? m_parentWindow() : QString();
    call(QStringLiteral("BindShortcuts"),
         {QVariant::fromValue(QDBusObjectPath(m_session)), shortcutList(trigger), parent, options}, token,
         m_deadlines.binding, [this, generation, trigger](uint32_t code, const QVariantMap& results, const QString& why) {
             if (generation != m_generation)
                 return;
             if (code != 0) {
                 finish(code == 1 ? Outcome::refused : Outcome::failed, answerText(QStringLiteral("BindShortcuts"), code, why),
                        trigger);
                 return;
             }
             bound(results, trigger);
         });
}

void PortalHotKeyBackend::bound(const QVariantMap& results, const QString& asked)
{
    const auto triggers = triggersOf(results.value(QStringLiteral("shortcuts")));
    if (!triggers || triggers->count(QString::fromLatin1(kShortcutId)) == 0) {
        finish(Outcome::refused, QStringLiteral("门户的回应里没有快捷键 %1").arg(QString::fromLatin1(kShortcutId)), asked);
        return;
    }
    m_asked = asked;
    m_trigger = triggers->at(QString::fromLatin1(kShortcutId));
    m_reason.clear();
    m_outcome = Outcome::bound;
    m_busy = false;
    m_restarting = false;
    const std::string name = m_wanted.empty() ? std::string() : m_wanted.rbegin()->second.nativeText().toStdString();
    if (m_trigger.isEmpty())
        KITLOG("全局快捷键", name, "已交给桌面，但桌面没有给它按键");
    else
        KITLOG("全局快捷键", name, "已由桌面设定，按键:", m_trigger.toStdString());
    emit outcomesChanged();
    if (m_dirty) {
        m_dirty = false;
        sync();
    }
}

void PortalHotKeyBackend::closeSession()
{
    if (m_signals)
        static_cast<PortalSignals*>(m_signals.data())->listenToSession({});
    if (m_session.isEmpty())
        return;
    if (m_bus.isConnected() && !m_owner.isEmpty())
        m_bus.send(QDBusMessage::createMethodCall(m_owner, m_session, kSessionInterface, QStringLiteral("Close")));
    m_session.clear();
    m_asked.clear();
}

void PortalHotKeyBackend::finish(Outcome outcome, const QString& why, const QString& asked)
{
    m_busy = false;
    m_restarting = false;
    m_outcome = outcome;
    m_trigger.clear();
    m_reason = why;
    closeSession();
    if (!m_wanted.empty()) {
        const std::string name = m_wanted.rbegin()->second.nativeText().toStdString();
        if (outcome == Outcome::refused)
            KITLOG("全局快捷键", name, "未获桌面允许:", why.toStdString());
        else
            KITLOG("全局快捷键", name, "未能由桌面设定:", why.toStdString());
    }
    emit outcomesChanged();
    // The answer stands until what is wanted changes: only another key asks again.
    if (m_dirty) {
        m_dirty = false;
        if (m_wanted.empty() || wantedTrigger() != asked)
            sync();
    }
}

void PortalHotKeyBackend::sessionClosed()
{
    if (m_session.isEmpty())
        return;
    KITLOG("global shortcuts portal: the desktop closed the session");
    m_session.clear();
    m_asked.clear();
    if (m_signals)
        static_cast<PortalSignals*>(m_signals.data())->listenToSession({});
    if (m_wanted.empty())
        return;
    if (++m_reopened > kReopenLimit) {
        ++m_generation;
        finish(Outcome::failed, QStringLiteral("桌面一再关闭快捷键的会话"), wantedTrigger());
        return;
    }
    // Bound again in a session of the same name: the desktop keeps its trigger.
    if (m_busy) {
        m_dirty = true;
        return;
    }
    sync();
}

void PortalHotKeyBackend::shortcutsChanged(const QDBusObjectPath& session, const QVariant& shortcuts)
{
    if (m_session.isEmpty() || session.path() != m_session)
        return;
    QVariant listed = shortcuts;
    const auto triggers = triggersOf(listed);
    if (!triggers)
        return;
    const auto found = triggers->find(QString::fromLatin1(kShortcutId));
    if (found == triggers->end() || found->second == m_trigger)
        return;
    m_trigger = found->second;
    KITLOG("全局快捷键的按键已由桌面改为:", m_trigger.toStdString());
    emit outcomesChanged();
}

void PortalHotKeyBackend::dispatch(const QDBusObjectPath& session, const QString& shortcut, uint32_t kind)
{
    if (m_session.isEmpty() || session.path() != m_session || shortcut != QLatin1String(kShortcutId))
        return;
    m_reopened = 0;
    // Handlers may register and release hot keys: collect the ids first.
    std::vector<uint32_t> ids;
    for (const auto& [id, combo] : m_wanted)
        ids.push_back(id);
    for (const uint32_t id : ids)
        dispatchEvent(signature(), id, kind);
}

#include "PortalHotKeyBackend.moc"

std::optional<Chordwell::KeyCombo> PortalHotKeyBackend::comboOfTrigger(const QString& trigger)
{
    // As the desktops write a trigger: "Ctrl+Shift+F9" (KDE), "CTRL+SHIFT+F9" (the
    // shortcuts specification). The key must read back as the same text, so that nothing
    // is taken for another key.
    QStringList parts = trigger.split(QLatin1Char('+'));
    if (parts.size() < 2 || parts.last().isEmpty())
        return std::nullopt;
    const auto key = Chordwell::keyFromString(parts.takeLast());
    if (!key)
        return std::nullopt;
    uint32_t modifiers = 0;
    for (const QString& part : parts) {
        const QString name = part.trimmed().toLower();
        if (name == QLatin1String("ctrl") || name == QLatin1String("control"))
            modifiers |= Chordwell::ModifierFlags::cmdKey;
        else if (name == QLatin1String("shift"))
            modifiers |= Chordwell::ModifierFlags::shiftKey;
        else if (name == QLatin1String("alt"))
            modifiers |= Chordwell::ModifierFlags::optionKey;
        else if (name == QLatin1String("meta") || name == QLatin1String("logo") || name == QLatin1String("super"))
            modifiers |= Chordwell::ModifierFlags::controlKey;
        else
            return std::nullopt;
    }
    const Chordwell::KeyCombo combo(Chordwell::carbonKeyCode(*key), modifiers);
    if (combo.nativeText().compare(trigger, Qt::CaseInsensitive) != 0
        && combo.shortcutTrigger().compare(trigger, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return combo;
}
