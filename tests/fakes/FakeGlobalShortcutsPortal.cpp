/*
 * Acts as the desktop portal's global-shortcuts side on a bus connection of its own. State is
 * registered as a virtual object over the portal path and every path below it, so each call to
 * those paths reaches handleMessage, which dispatches on interface and member. Methods that answer
 * through a Request reply at once with the request's object path, then send the Response signal on
 * a later event-loop turn, targeted at the caller. Sessions live in State's map, keyed by path and
 * tagged with the owner's unique name, and only the owner may bind or list in one. The outer class
 * forwards settings and records, and lets a test close sessions, fire shortcuts, or send signals
 * from another connection.
 */
#include "fakes/FakeGlobalShortcutsPortal.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QTimer>

#include <atomic>
#include <map>
#include <optional>
#include <set>

namespace {

// The portal's well-known name, its object path (also the root of every request and session path),
// and the three interfaces it answers on.
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// One shortcut as it travels on the bus: an id and a property map, marshalled as the structure
// (sa{sv}) by the two operators below.
struct StandInShortcut {
    QString id;
    QVariantMap properties;
};

// Writes id and then properties inside one structure; the order must match operator>>.
QDBusArgument& operator<<(QDBusArgument& argument, const StandInShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StandInShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

// Lets QVariant and qdbus_cast hold the type. The constructor registers it, and its list, with Qt
// D-Bus.
Q_DECLARE_METATYPE(StandInShortcut)

namespace {

// ":1.42" -> "1_42", as the portal writes a caller into its object paths.
QString escapedSender(const QString& sender)
{
    // Only a leading colon is dropped, and every dot becomes an underscore.
    QString escaped = sender.startsWith(QLatin1Char(':')) ? sender.mid(1) : sender;
    escaped.replace(QLatin1Char('.'), QLatin1Char('_'));
    return escaped;
}

// Uses the caller's token when it gave a non-empty one. Otherwise it takes the next "tN" from the
// shared counter, so a CreateSession with neither token gets request t1 and session t2.
QString token(const QVariantMap& options, const QString& key, int& counter)
{
    const QString given = options.value(key).toString();
    return given.isEmpty() ? QStringLiteral("t%1").arg(++counter) : given;
}

} // namespace

// Both the portal's whole state and the object on the bus, so handleMessage reads and changes
// these fields directly.
struct FakeGlobalShortcutsPortal::State : public QDBusVirtualObject {
    // owner is the unique name of the caller that made the session, and bound holds the shortcuts
    // granted by its last granted bind.
    struct Session {
        QString owner;
        std::vector<StandInShortcut> bound;
    };

    // Empty while stopped; stop(), uniqueName(), closeSession() and activate() all test it.
    std::optional<QDBusConnection> bus;
    // Distinct for each start(), so that each start gets a connection of its own.
    QString connectionName;
    bool offers = true;
    Binding binding = Binding::granted;
    Creation creation = Creation::granted;
    std::vector<Bind> binds;
    std::vector<Create> creates;
    std::vector<QString> created;
    std::vector<QString> closed;
    std::map<QString, Session> sessions;
    int counter = 0;

    // No introspection data is given; calls are dispatched by hand in handleMessage.
    QString introspect(const QString&) const override { return {}; }

    // Every message is claimed by returning true, so unknown calls get an UnknownMethod error from
    // here rather than from Qt.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString path = message.path();
        const QString interface = message.interface();
        const QString member = message.member();
        // Properties.Get: the version is 1 when global shortcuts are offered, InvalidArgs for the
        // interface when they are not, and InvalidArgs for any other property.
        if (path == kPath && interface == QStringLiteral("org.freedesktop.DBus.Properties") && member == QStringLiteral("Get")) {
            const auto args = message.arguments();
            if (args.value(0).toString() == kShortcuts && !offers) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                         QStringLiteral("No such interface “%1”").arg(kShortcuts)));
            } else if (args.value(0).toString() == kShortcuts && args.value(1).toString() == QStringLiteral("version")) {
                // Wrapped in QDBusVariant so that the reply carries a variant, as Get returns.
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
            } else {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                         QStringLiteral("No such property")));
            }
            return true;
        }
        if (path == kPath && interface == kShortcuts) {
            // With shortcuts not offered, every GlobalShortcuts method gets UnknownMethod, naming
            // the interface and path.
            if (!offers) {
                connection.send(message.createErrorReply(
                    QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                    QStringLiteral("No such interface “%1” on object at path %2").arg(kShortcuts, kPath)));
                return true;
            }
            // Other GlobalShortcuts members fall through to the UnknownMethod reply at the end.
            if (member == QStringLiteral("CreateSession"))
                return createSession(message, connection);
            if (member == QStringLiteral("BindShortcuts"))
                return bindShortcuts(message, connection);
            if (member == QStringLiteral("ListShortcuts"))
                return listShortcuts(message, connection);
        }
        // Session.Close on any path is acknowledged, but it removes and records the session only
        // when the sender owns it. No Closed signal is sent here, unlike closeSession().
        if (interface == kSession && member == QStringLiteral("Close")) {
            const auto found = sessions.find(path);
            if (found != sessions.end() && found->second.owner == message.service()) {
                sessions.erase(found);
                closed.push_back(path);
            }
            connection.send(message.createReply());
            return true;
        }
        // Requests are not kept, so closing one changes nothing; a bind that is never answered
        // stays unanswered.
        if (interface == kRequest && member == QStringLiteral("Close")) {
            connection.send(message.createReply());
            return true;
        }
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                 QStringLiteral("No such method “%1”").arg(member)));
        return true;
    }

    // Reads description and preferred_trigger; a missing key becomes an empty string.
    static std::vector<Shortcut> shortcutsOf(const QList<StandInShortcut>& list)
    {
        std::vector<Shortcut> shortcuts;
        for (const auto& shortcut : list)
            shortcuts.push_back({shortcut.id, shortcut.properties.value(QStringLiteral("description")).toString(),
                                 shortcut.properties.value(QStringLiteral("preferred_trigger")).toString()});
        return shortcuts;
    }

    // Replies with the request's handle; the answer follows as its Response signal.
    QString replyWithRequest(const QDBusMessage& message, const QDBusConnection& connection, const QVariantMap& options)
    {
        // Path form: caller ":1.42" with token "t3" gives the portal path followed by
        // "/request/1_42/t3".
        const QString request = kPath + QStringLiteral("/request/") + escapedSender(message.service()) + QLatin1Char('/') +
                                token(options, QStringLiteral("handle_token"), counter);
        // The method's reply carries the handle before any Response for it is sent.
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        return request;
    }

    void respond(const QString& to, const QString& request, uint code, const QVariantMap& results)
    {
        QDBusMessage response = QDBusMessage::createTargetedSignal(to, request, kRequest, QStringLiteral("Response"));
        // The Response arguments: a code (0 granted, 1 refused, 2 failed), then the results map.
        response << code << results;
        // After the method's reply, as the portal answers once its desktop has.
        QTimer::singleShot(0, [bus = *bus, response]() mutable { bus.send(response); });
    }

    // The request reply goes out first, and the Create is recorded whatever the outcome.
    bool createSession(const QDBusMessage& message, const QDBusConnection& connection)
    {
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(0));
        const QString request = replyWithRequest(message, connection, options);
        const QString session = kPath + QStringLiteral("/session/") + escapedSender(message.service()) + QLatin1Char('/') +
                                token(options, QStringLiteral("session_handle_token"), counter);
        Create create{session, {}};
        const QVariant named = options.value(QStringLiteral("shortcuts"));
        // A demarshalled option arrives as a QDBusArgument; anything else leaves the shortcut list
        // empty.
        if (named.canConvert<QDBusArgument>())
            create.shortcuts = shortcutsOf(qdbus_cast<QList<StandInShortcut>>(named.value<QDBusArgument>()));
        creates.push_back(create);
        // Code 2, and no session is made, though the attempt is already in creates.
        if (creation == Creation::failed) {
            respond(message.service(), request, 2, {});
            return true;
        }
        // The same caller reusing a session token gets the same path. Callers' escaped names
        // differ, so their paths do not clash.
        if (sessions.count(session) != 0) {
            // The portal refuses a second session under a handle in use.
            respond(message.service(), request, 2, {});
            return true;
        }
        sessions[session] = Session{message.service(), {}};
        created.push_back(session);
        // Version 1 of the interface gives the session's handle as a string.
        respond(message.service(), request, 0, {{QStringLiteral("session_handle"), session}});
        return true;
    }

    // Arguments: session path, shortcut list, parent window, options. The ownership check comes
    // before any request is made, so a refused caller gets an error reply and no handle.
    bool bindShortcuts(const QDBusMessage& message, const QDBusConnection& connection)
    {
        const auto args = message.arguments();
        const QString session = args.value(0).value<QDBusObjectPath>().path();
        const auto found = sessions.find(session);
        if (found == sessions.end() || found->second.owner != message.service()) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                                     QStringLiteral("Invalid session")));
            return true;
        }
        const QList<StandInShortcut> asked = qdbus_cast<QList<StandInShortcut>>(args.value(1).value<QDBusArgument>());
        // Recorded before the outcome, so refused, failed and unanswered binds appear too.
        binds.push_back(Bind{session, shortcutsOf(asked), args.value(2).toString()});
        const QString request = replyWithRequest(message, connection, qdbus_cast<QVariantMap>(args.value(3)));
        switch (binding) {
        case Binding::granted: {
            QList<StandInShortcut> given;
            for (const auto& shortcut : asked) {
                // Granted shortcuts keep the description, and the asked preferred_trigger comes
                // back as trigger_description.
                given.push_back({shortcut.id,
                                 {{QStringLiteral("description"), shortcut.properties.value(QStringLiteral("description"))},
                                  {QStringLiteral("trigger_description"),
                                   shortcut.properties.value(QStringLiteral("preferred_trigger"))}}});
            }
            // Replaces the session's bound list wholly, so a second grant forgets shortcuts bound
            // before it.
            found->second.bound = std::vector<StandInShortcut>(given.begin(), given.end());
            respond(message.service(), request, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(given)}});
            break;
        }
        case Binding::refusedByUser:
            // Refusal and failure leave the session's bound list as it was.
            respond(message.service(), request, 1, {});
            break;
        case Binding::failed:
            respond(message.service(), request, 2, {});
            break;
        case Binding::neverAnswered:
            // The caller holds a request handle, but no Response ever follows.
            break;
        }
        return true;
    }

    // Arguments: session path and options. The answer is what the last granted bind left, empty
    // when none was granted.
    bool listShortcuts(const QDBusMessage& message, const QDBusConnection& connection)
    {
        const auto args = message.arguments();
        const auto found = sessions.find(args.value(0).value<QDBusObjectPath>().path());
        if (found == sessions.end() || found->second.owner != message.service()) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                                     QStringLiteral("Invalid session")));
            return true;
        }
        const QString request = replyWithRequest(message, connection, qdbus_cast<QVariantMap>(args.value(1)));
        const QList<StandInShortcut> bound(found->second.bound.begin(), found->second.bound.end());
        respond(message.service(), request, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
        return true;
    }
};

FakeGlobalShortcutsPortal::FakeGlobalShortcutsPortal()
    : m_state(std::make_unique<State>())
{
    // Needed so the shortcut struct and its list can be marshalled in replies and signals and read
    // back from arguments.
    qDBusRegisterMetaType<StandInShortcut>();
    qDBusRegisterMetaType<QList<StandInShortcut>>();
}

FakeGlobalShortcutsPortal::~FakeGlobalShortcutsPortal()
{
    stop();
}

void FakeGlobalShortcutsPortal::stop()
{
    // A no-op when not started, so a second stop or the destructor after stop is harmless.
    if (!m_state->bus)
        return;
    // UnregisterTree also drops the request and session paths below the portal path.
    m_state->bus->unregisterObject(kPath, QDBusConnection::UnregisterTree);
    // The name goes at once (an answer still queued may hold the connection a moment).
    m_state->bus->unregisterService(kService);
    m_state->bus.reset();
    // Sessions vanish with no Closed signal; the records of creates, binds and closes are kept.
    QDBusConnection::disconnectFromBus(m_state->connectionName);
    m_state->sessions.clear();
}

QString FakeGlobalShortcutsPortal::uniqueName() const
{
    return m_state->bus ? m_state->bus->baseService() : QString();
}

std::string FakeGlobalShortcutsPortal::start(const std::string& busAddress)
{
    // Shared by every instance, so no two starts, even across portals, ask for a connection under
    // the same name.
    static std::atomic<int> instances{0};
    m_state->connectionName = QStringLiteral("fake-global-shortcuts-portal-%1").arg(++instances);
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress), m_state->connectionName);
    if (!bus.isConnected())
        return "cannot connect to the bus: " + bus.lastError().message().toStdString();
    // Stored before registering, so stop() can still disconnect after a later step fails.
    m_state->bus = bus;
    // SubPath makes calls to request and session paths below the portal path reach State too.
    if (!bus.registerVirtualObject(kPath, m_state.get(), QDBusConnection::SubPath))
        return "cannot register the portal's object";
    if (!bus.registerService(kService))
        return "cannot take the portal's name: " + bus.lastError().message().toStdString();
    // An empty string means started; any other text is the error.
    return {};
}

void FakeGlobalShortcutsPortal::setOffersGlobalShortcuts(bool offers)
{
    m_state->offers = offers;
}

void FakeGlobalShortcutsPortal::setBinding(Binding binding)
{
    m_state->binding = binding;
}

void FakeGlobalShortcutsPortal::setCreation(Creation creation)
{
    m_state->creation = creation;
}

const std::vector<FakeGlobalShortcutsPortal::Create>& FakeGlobalShortcutsPortal::creates() const
{
    return m_state->creates;
}

// Returns false for an unknown session or while stopped. Otherwise it removes and records the
// session, and sends Closed from the session path to its owner alone.
bool FakeGlobalShortcutsPortal::closeSession(const QString& session)
{
    const auto found = m_state->sessions.find(session);
    if (found == m_state->sessions.end() || !m_state->bus)
        return false;
    const QString owner = found->second.owner;
    m_state->sessions.erase(found);
    m_state->closed.push_back(session);
    m_state->bus->send(QDBusMessage::createTargetedSignal(owner, session, kSession, QStringLiteral("Closed")));
    return true;
}

const std::vector<FakeGlobalShortcutsPortal::Bind>& FakeGlobalShortcutsPortal::binds() const
{
    return m_state->binds;
}

const std::vector<QString>& FakeGlobalShortcutsPortal::sessionsCreated() const
{
    return m_state->created;
}

const std::vector<QString>& FakeGlobalShortcutsPortal::sessionsClosed() const
{
    return m_state->closed;
}

// In the map's order, so sorted by path.
std::vector<QString> FakeGlobalShortcutsPortal::openSessions() const
{
    std::vector<QString> open;
    for (const auto& [path, session] : m_state->sessions)
        open.push_back(path);
    return open;
}

// The same form createSession uses, so a test can predict a caller's session path.
QString FakeGlobalShortcutsPortal::sessionPath(const QString& caller, const QString& token)
{
    return kPath + QStringLiteral("/session/") + escapedSender(caller) + QLatin1Char('/') + token;
}

// Sends from the stranger connection, so the sender is not the portal's unique name. Activated,
// Deactivated and Closed are sent first targeted at the caller, then as broadcasts: six messages
// in all, with timestamp 1.
void FakeGlobalShortcutsPortal::sendAsAStranger(const QDBusConnection& stranger, const QString& caller, const QString& session,
                                                const QString& shortcutId)
{
    for (const bool targeted : {true, false}) {
        const auto signal = [&](const QString& path, const QString& interface, const QString& member) {
            return targeted ? QDBusMessage::createTargetedSignal(caller, path, interface, member)
                            : QDBusMessage::createSignal(path, interface, member);
        };
        for (const QString& member : {QStringLiteral("Activated"), QStringLiteral("Deactivated")}) {
            QDBusMessage message = signal(kPath, kShortcuts, member);
            message << QVariant::fromValue(QDBusObjectPath(session)) << shortcutId << qulonglong(1) << QVariantMap();
            stranger.send(message);
        }
        stranger.send(signal(session, kSession, QStringLiteral("Closed")));
    }
}

// Returns false when the session is unknown, the portal is stopped, or the id is not among the
// session's bound shortcuts. Otherwise the owner gets Activated and then Deactivated with the same
// millisecond timestamp.
bool FakeGlobalShortcutsPortal::activate(const QString& session, const QString& shortcutId)
{
    const auto found = m_state->sessions.find(session);
    if (found == m_state->sessions.end() || !m_state->bus)
        return false;
    bool bound = false;
    for (const auto& shortcut : found->second.bound)
        bound = bound || shortcut.id == shortcutId;
    if (!bound)
        return false;
    const qulonglong now = static_cast<qulonglong>(QDateTime::currentMSecsSinceEpoch());
    for (const QString& signal : {QStringLiteral("Activated"), QStringLiteral("Deactivated")}) {
        QDBusMessage message = QDBusMessage::createTargetedSignal(found->second.owner, kPath, kShortcuts, signal);
        message << QVariant::fromValue(QDBusObjectPath(session)) << shortcutId << now << QVariantMap();
        m_state->bus->send(message);
    }
    return true;
}
