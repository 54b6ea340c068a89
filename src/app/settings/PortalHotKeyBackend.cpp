#include "app/settings/PortalHotKeyBackend.h"

#include "foundation/log/LogHelper.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QTimer>

#include <set>
#include <vector>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// Signals are matched by path alone: naming the portal's well-known name would make Qt
// ask the bus for its owner with a blocking call. The paths carry our own bus name and
// session, and the portal sends these signals to us alone.
const QString kAnySender;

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
// deadline, whichever comes first. Answers once.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(uint32_t code, const QVariantMap& results, const QString& why)>;

    PortalRequest(QDBusConnection bus, QObject* parent, Done done)
        : QObject(parent)
        , m_bus(std::move(bus))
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
        m_bus.connect(kAnySender, m_path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                      this, SLOT(response(uint, QVariantMap)));
    }

    void fail(const QString& why)
    {
        // Withdraws the question, so that a dialog the desktop may show goes away.
        if (!m_path.isEmpty()) {
            QDBusMessage close = QDBusMessage::createMethodCall(kService, m_path, QStringLiteral("org.freedesktop.portal.Request"),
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
            m_bus.disconnect(kAnySender, m_path, QStringLiteral("org.freedesktop.portal.Request"),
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
    Done m_done;
    QString m_path;
};

// The portal's reports of presses and releases, heard for one session: Activated and
// Deactivated, each with the session and the shortcut's id.
class PortalSignals : public QObject {
    Q_OBJECT
public:
    using Heard = std::function<void(const QDBusObjectPath& session, const QString& shortcutId, uint32_t kind)>;

    PortalSignals(QDBusConnection bus, QObject* parent, Heard heard)
        : QObject(parent)
        , m_bus(std::move(bus))
        , m_heard(std::move(heard))
    {
    }

    bool listen()
    {
        return m_bus.connect(kAnySender, kPath, kInterface, QStringLiteral("Activated"), this,
                             SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)))
            && m_bus.connect(kAnySender, kPath, kInterface, QStringLiteral("Deactivated"), this,
                             SLOT(deactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    }

public slots:
    void activated(const QDBusObjectPath& session, const QString& shortcutId, qulonglong, const QVariantMap&)
    {
        m_heard(session, shortcutId, Chordwell::HotKeyBackend::kindPressed);
    }
    void deactivated(const QDBusObjectPath& session, const QString& shortcutId, qulonglong, const QVariantMap&)
    {
        m_heard(session, shortcutId, Chordwell::HotKeyBackend::kindReleased);
    }

private:
    QDBusConnection m_bus;
    Heard m_heard;
};

PortalHotKeyBackend::PortalHotKeyBackend(QDBusConnection bus, Deadlines deadlines)
    : m_bus(std::move(bus))
    , m_deadlines(deadlines)
{
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // Answered later in any case, so that whoever made this hears of it.
    QTimer::singleShot(0, this, [this] { askVersion(); });
}

PortalHotKeyBackend::~PortalHotKeyBackend()
{
    closeSession();
}

QString PortalHotKeyBackend::shortcutId(const Chordwell::KeyCombo& keyCombo)
{
    // One shortcut per combination: a new combination is a new shortcut to the desktop,
    // which keeps the trigger it once gave a shortcut id.
    return QStringLiteral("hotkey-%1-%2").arg(keyCombo.carbonKeyCode).arg(keyCombo.carbonModifiers);
}

void PortalHotKeyBackend::askVersion()
{
    if (!m_bus.isConnected()) {
        setAvailability(Availability::unavailable);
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
        if (reply.isError())
            KITLOG("global shortcuts portal: none", reply.error().name(), reply.error().message());
        else
            KITLOG("global shortcuts portal: version", std::to_string(version));
        setAvailability(version >= 1 ? Availability::available : Availability::unavailable);
    });
}

void PortalHotKeyBackend::setAvailability(Availability availability)
{
    if (m_availability == availability)
        return;
    m_availability = availability;
    if (availability == Availability::unavailable)
        m_outcomes.clear();
    emit availabilityChanged(availability);
    if (availability == Availability::available)
        rebind();
}

bool PortalHotKeyBackend::grab(uint32_t id, const Chordwell::KeyCombo& keyCombo)
{
    if (m_availability == Availability::unavailable)
        return false;
    const bool known = m_outcomes.count(shortcutId(keyCombo)) != 0;
    m_wanted.insert_or_assign(id, keyCombo);
    if (!known) {
        m_outcomes[shortcutId(keyCombo)] = Outcome::waiting;
        rebind();
    }
    return true;
}

void PortalHotKeyBackend::ungrab(uint32_t id)
{
    const auto found = m_wanted.find(id);
    if (found == m_wanted.end())
        return;
    const QString gone = shortcutId(found->second);
    m_wanted.erase(found);
    for (const auto& [other, combo] : m_wanted) {
        if (shortcutId(combo) == gone)
            return; // another hot key still wants that shortcut
    }
    m_outcomes.erase(gone);
    rebind();
}

std::optional<PortalHotKeyBackend::Outcome> PortalHotKeyBackend::outcome(const Chordwell::KeyCombo& keyCombo) const
{
    const auto found = m_outcomes.find(shortcutId(keyCombo));
    if (found == m_outcomes.end())
        return std::nullopt;
    return found->second;
}

void PortalHotKeyBackend::rebind()
{
    if (m_availability != Availability::available)
        return;
    if (m_busy) {
        m_dirty = true;
        return;
    }
    ++m_generation;
    closeSession();
    if (m_wanted.empty()) {
        emit outcomesChanged();
        return;
    }
    for (auto& [shortcut, outcome] : m_outcomes)
        outcome = Outcome::waiting;
    emit outcomesChanged();
    m_busy = true;
    createSession();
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
    auto* request = new PortalRequest(m_bus, this, std::move(done));
    m_request = request;
    // Listening before the call: the portal may answer before its reply to the call arrives.
    request->listen(requestPath(token));
    QTimer::singleShot(deadline, request, [request] { request->fail(QStringLiteral("the desktop did not answer")); });
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    auto* watcher =
        new QDBusPendingCallWatcher(m_bus.asyncCall(message, static_cast<int>(deadline.count())), request);
    connect(watcher, &QDBusPendingCallWatcher::finished, request, [request, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError())
            request->fail(reply.error().message());
        else
            request->listen(reply.value().path());
    });
}

void PortalHotKeyBackend::createSession()
{
    const uint64_t generation = m_generation;
    const QString token = nextToken();
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("session_handle_token"), nextToken()}};
    call(QStringLiteral("CreateSession"), {options}, token, m_deadlines.portal,
         [this, generation](uint32_t code, const QVariantMap& results, const QString& why) {
             if (generation != m_generation)
                 return;
             const QString session = pathText(results.value(QStringLiteral("session_handle")));
             if (code != 0 || session.isEmpty()) {
                 finish(code == 1 ? Outcome::refused : Outcome::failed,
                        why.isEmpty() ? QStringLiteral("no session (code %1)").arg(code) : why);
                 return;
             }
             m_session = session;
             if (!m_signals) {
                 auto* heard = new PortalSignals(m_bus, this, [this](const QDBusObjectPath& session, const QString& id,
                                                                     uint32_t kind) { dispatch(session, id, kind); });
                 if (!heard->listen())
                     KITLOG("global shortcuts portal: cannot hear its Activated signal");
                 m_signals = heard;
             }
             bindShortcuts(session);
         });
}

void PortalHotKeyBackend::bindShortcuts(const QString& session)
{
    const uint64_t generation = m_generation;
    QList<PortalShortcut> shortcuts;
    std::set<QString> listed;
    for (const auto& [id, combo] : m_wanted) {
        const QString shortcut = shortcutId(combo);
        if (!listed.insert(shortcut).second)
            continue;
        QVariantMap properties{{QStringLiteral("description"), m_description.isEmpty() ? combo.nativeText() : m_description}};
        const QString trigger = combo.shortcutTrigger();
        if (!trigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), trigger);
        shortcuts.push_back({shortcut, properties});
    }
    const QString token = nextToken();
    const QVariantMap options{{QStringLiteral("handle_token"), token}};
    call(QStringLiteral("BindShortcuts"),
         {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts), QString(), options}, token,
         m_deadlines.binding, [this, generation](uint32_t code, const QVariantMap& results, const QString& why) {
             if (generation != m_generation)
                 return;
             if (code == 1) {
                 finish(Outcome::refused, QStringLiteral("the user did not allow it"));
                 return;
             }
             if (code != 0) {
                 finish(Outcome::failed, why.isEmpty() ? QStringLiteral("the desktop could not bind it") : why);
                 return;
             }
             std::map<QString, QString> triggers;
             const QVariant listed = results.value(QStringLiteral("shortcuts"));
             if (listed.canConvert<QDBusArgument>()) {
                 for (const PortalShortcut& shortcut : qdbus_cast<QList<PortalShortcut>>(listed.value<QDBusArgument>()))
                     triggers[shortcut.id] = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
             }
             finish(Outcome::bound, {}, triggers);
         });
}

void PortalHotKeyBackend::closeSession()
{
    if (m_session.isEmpty())
        return;
    if (m_bus.isConnected())
        m_bus.send(QDBusMessage::createMethodCall(kService, m_session, QStringLiteral("org.freedesktop.portal.Session"),
                                                  QStringLiteral("Close")));
    m_session.clear();
}

void PortalHotKeyBackend::finish(Outcome outcome, const QString& why, const std::map<QString, QString>& triggers)
{
    m_busy = false;
    std::set<QString> said;
    for (const auto& [id, combo] : m_wanted) {
        const QString shortcut = shortcutId(combo);
        if (!said.insert(shortcut).second)
            continue;
        // A binding the desktop answered without this shortcut did not grant it.
        Outcome mine = outcome;
        if (outcome == Outcome::bound && triggers.count(shortcut) == 0)
            mine = Outcome::refused;
        m_outcomes[shortcut] = mine;
        const std::string name = combo.nativeText().toStdString();
        switch (mine) {
        case Outcome::bound:
            KITLOG("全局快捷键", name, "已由桌面设定，按键:", triggers.at(shortcut).toStdString());
            break;
        case Outcome::refused:
            KITLOG("全局快捷键", name, "未获桌面允许:", why.toStdString());
            break;
        case Outcome::failed:
            KITLOG("全局快捷键", name, "未能由桌面设定:", why.toStdString());
            break;
        case Outcome::waiting:
            break;
        }
    }
    if (outcome != Outcome::bound)
        closeSession();
    emit outcomesChanged();
    if (m_dirty) {
        m_dirty = false;
        rebind();
    }
}

void PortalHotKeyBackend::dispatch(const QDBusObjectPath& session, const QString& shortcut, uint32_t kind)
{
    if (m_session.isEmpty() || session.path() != m_session)
        return;
    // Handlers may register and release hot keys: collect the ids first.
    std::vector<uint32_t> ids;
    for (const auto& [id, combo] : m_wanted) {
        if (shortcutId(combo) == shortcut)
            ids.push_back(id);
    }
    for (const uint32_t id : ids)
        dispatchEvent(signature(), id, kind);
}

#include "PortalHotKeyBackend.moc"
