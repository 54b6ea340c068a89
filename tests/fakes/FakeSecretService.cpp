/*
 * A Secret Service (org.freedesktop.secrets) on the session bus for tests, with one "login"
 * collection that the "default" alias points to. start() opens a private connection on a worker
 * thread and registers a QDBusVirtualObject at the service path with SubPath, so every path below
 * it reaches Object::handleMessage(). Object and the test-facing setters share one State guarded
 * by a mutex: the test thread changes flags and reads results while the worker thread answers
 * calls. The answering mode decides whether a call is carried out and answered at once, held,
 * answered with a timeout error, or refused. setAnswering(), holdCallsExceptFrom() and
 * sendCollectionSignal() do nothing until start() has created the object.
 */
#include "fakes/FakeSecretService.h"

#include <QAtomicInteger>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QMap>
#include <QMetaObject>
#include <QThread>

#include <mutex>
#include <utility>

namespace {

// The Secret Service API's Secret structure: (oayays).
struct SecretValue {
    // The fields follow the D-Bus signature (oayays) in order: session path, parameters, value,
    // content type.
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

} // namespace

// Q_DECLARE_METATYPE specializes a template, so it has to appear at global scope even though the
// type is in the anonymous namespace.
Q_DECLARE_METATYPE(SecretValue)
using SecretValueMap = QMap<QDBusObjectPath, SecretValue>;
using Attributes = QMap<QString, QString>;
Q_DECLARE_METATYPE(SecretValueMap)

namespace {

// The marshalling order must match (oayays); qDBusRegisterMetaType in the constructor uses these
// two operators.
QDBusArgument& operator<<(QDBusArgument& argument, const SecretValue& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SecretValue& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kCollectionPath = QStringLiteral("/org/freedesktop/secrets/collection/login");
const QString kAliasPath = QStringLiteral("/org/freedesktop/secrets/aliases/default");
const QString kSessionPrefix = QStringLiteral("/org/freedesktop/secrets/session/");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kSessionInterface = QStringLiteral("org.freedesktop.Secret.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kNoPrompt = QStringLiteral("/");
const QString kPromptPrefix = QStringLiteral("/org/freedesktop/secrets/prompt/");

// Each FakeSecretService takes the next number here for its connection name, so two instances in
// one process never share a named QDBusConnection.
QAtomicInteger<int> g_connections;

} // namespace

struct FakeSecretService::State {
    struct Item {
        Attributes attributes;
        QString label;
        QByteArray secret;
        QString contentType;
        qulonglong created = 0;
        qulonglong modified = 0;
    };
    // Held by every handler in Object and every setter and getter, so State is never read and
    // changed from both threads at once.
    mutable std::mutex mutex;
    // Locking hides items from searches and GetSecrets and turns item reads and writes into
    // IsLocked errors. Lock and Unlock calls from clients never change it.
    bool locked = false;
    bool hasCollection = true;
    bool collectionPropertiesFail = false;
    // When set, Unlock on a locked collection answers with a prompt path instead of an empty
    // result.
    bool unlockPrompts = false;
    // When set, a CreateItem that would replace an existing item gets a prompt. That prompt
    // completes as dismissed, and the item is left unchanged.
    bool replacementsRefused = false;
    int nextPrompt = 1;
    // The refusals' prompts, with the item each names; the signal each completes with, once
    // its Prompt is answered.
    std::map<QString, QString> refusals;
    // Signals queued by a handler are sent only after its reply, so the client sees the prompt
    // call return before Completed arrives.
    std::vector<QDBusMessage> signalsAfterReply;
    std::vector<QString> promptsShown;
    // Item numbers start at 1 and are never reused, so 0 can mean "no item" in itemOf().
    std::map<int, Item> items;
    int nextItem = 1;
    int nextSession = 1;
    // Each entry reads "<member> [property] <path>", as built by carryOut().
    std::vector<std::string> calls;
    Answering answering = Answering::normally;
    struct Waiting {
        QDBusMessage message;
        // True once the client has had a reply (a timeout error under Answering::late). The call
        // may still be carried out later, but no second reply is sent.
        bool answered = false;
    };
    std::vector<Waiting> waiting;
    // While calls wait (Answering::never), the one client whose calls are answered as usual.
    QString spared;
    QString connectionName;
};

class FakeSecretService::Object : public QDBusVirtualObject {
public:
    explicit Object(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // The lock is held while replies and signals are sent, so a setter on the test thread
        // waits until the whole call is answered.
        std::lock_guard lock(m_state->mutex);
        // For an incoming call, service() is the sender's unique bus name, which is compared with
        // the name given to holdCallsExceptFrom().
        const bool spared = m_state->answering == Answering::never && !m_state->spared.isEmpty() &&
                            message.service() == m_state->spared;
        switch (spared ? Answering::normally : m_state->answering) {
        case Answering::normally:
            connection.send(carryOut(message));
            // std::exchange empties the queue before sending, so a signal goes out once even if a
            // later call queues more.
            for (const QDBusMessage& signal : std::exchange(m_state->signalsAfterReply, {}))
                connection.send(signal);
            break;
        case Answering::never:
            // The call is neither carried out nor logged; it waits for setAnswering() to release
            // it.
            m_state->waiting.push_back({message, false});
            break;
        case Answering::late:
            // The client gets NoReply straight away, but the call stays queued. Switching back to
            // normally still carries it out, like a keyring that finishes work after its caller
            // has given up.
            m_state->waiting.push_back({message, true});
            connection.send(timedOut(message));
            break;
        case Answering::failing:
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                     QStringLiteral("The keyring cannot do that now")));
            break;
        }
        // Returning true tells Qt the message was handled, so Qt sends no reply of its own.
        return true;
    }

    void setAnswering(Answering answering, const QString& spared = {})
    {
        std::lock_guard lock(m_state->mutex);
        m_state->answering = answering;
        m_state->spared = spared;
        // The connection is looked up by name, which start() stored in State, so this also works
        // from the test thread.
        auto connection = QDBusConnection(m_state->connectionName);
        if (answering == Answering::late) {
            for (auto& waiting : m_state->waiting) {
                // Only calls not already answered get the timeout, so switching to late twice does
                // not send duplicate errors.
                if (!std::exchange(waiting.answered, true))
                    connection.send(timedOut(waiting.message));
            }
        } else if (answering == Answering::normally) {
            // Held calls are carried out in arrival order, so their effects and the calls log keep
            // the order the clients sent them. Switching to never or failing leaves the queue as
            // it is.
            for (auto& waiting : std::exchange(m_state->waiting, {})) {
                QDBusMessage reply = carryOut(waiting.message);
                if (!waiting.answered)
                    connection.send(reply);
            }
        }
    }

private:
    QDBusMessage carryOut(const QDBusMessage& message)
    {
        const QString path = message.path();
        const QString member = message.member();
        std::string call = member.toStdString();
        // For Properties calls the second argument names the property (Get and Set), giving for
        // example "Get Locked /org/freedesktop/secrets/collection/login". GetAll has one argument,
        // so only its member and path are logged.
        if (message.interface() == kProperties && message.arguments().size() >= 2)
            call += " " + message.arguments().at(1).toString().toStdString();
        m_state->calls.push_back(call + " " + path.toStdString());
        return answer(message, path, member);
    }
    static QDBusMessage timedOut(const QDBusMessage& message)
    {
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
                                        QStringLiteral("Did not receive a reply"));
    }

    static QDBusMessage unknownObject(const QDBusMessage& message, const QString& path)
    {
        // As gnome-keyring answers a path where it has no object.
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                        QStringLiteral("Object does not exist at path \u201c%1\u201d").arg(path));
    }
    static QDBusMessage isLocked(const QDBusMessage& message)
    {
        return message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.IsLocked"),
                                        QStringLiteral("Cannot use a locked collection"));
    }
    static QDBusMessage unknownMethod(const QDBusMessage& message)
    {
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                        QStringLiteral("No such method \u201c%1\u201d").arg(message.member()));
    }
    template <typename T>
    static T argument(const QDBusMessage& message, int index)
    {
        // Container and struct arguments arrive still marshalled as QDBusArgument, while simple
        // ones arrive as plain values. This covers both.
        const QVariant value = message.arguments().value(index);
        if (value.metaType() == QMetaType::fromType<QDBusArgument>())
            return qdbus_cast<T>(value.value<QDBusArgument>());
        return value.value<T>();
    }
    static QVariant boxed(const QVariant& value) { return QVariant::fromValue(QDBusVariant(value)); }

    bool isCollection(const QString& path) const
    {
        return m_state->hasCollection && (path == kCollectionPath || path == kAliasPath);
    }
    // The item's number, or 0 when the path names none.
    int itemOf(const QString& path) const
    {
        // For example, ".../collection/login/3" gives 3 if item 3 exists. Non-numeric tails,
        // unknown numbers and a removed collection all give 0.
        if (!m_state->hasCollection || !path.startsWith(kCollectionPath + QLatin1Char('/')))
            return 0;
        bool ok = false;
        const int id = path.mid(kCollectionPath.size() + 1).toInt(&ok);
        return ok && m_state->items.count(id) ? id : 0;
    }
    static QString itemPath(int id) { return kCollectionPath + QLatin1Char('/') + QString::number(id); }
    QList<QDBusObjectPath> itemPaths() const
    {
        QList<QDBusObjectPath> paths;
        for (const auto& [id, item] : m_state->items)
            paths << QDBusObjectPath(itemPath(id));
        return paths;
    }
    QList<QDBusObjectPath> matching(const Attributes& wanted) const
    {
        QList<QDBusObjectPath> paths;
        for (const auto& [id, item] : m_state->items) {
            bool all = true;
            // Every wanted attribute must be present with an equal value, so an empty set of
            // wanted attributes matches every item.
            for (auto it = wanted.begin(); it != wanted.end() && all; ++it)
                all = item.attributes.value(it.key(), QString()) == it.value() && item.attributes.contains(it.key());
            if (all)
                paths << QDBusObjectPath(itemPath(id));
        }
        return paths;
    }
    static SecretValue secretOf(const State::Item& item, const QDBusObjectPath& session)
    {
        return {session, QByteArray(), item.secret, item.contentType};
    }

    QVariantMap propertiesOf(const QString& path, const QString& interface) const
    {
        QVariantMap properties;
        // A combination of path and interface not listed here gets an empty map. GetAll then
        // returns it empty, and Get reports the property as missing.
        if (path == kServicePath && interface == kServiceInterface) {
            QList<QDBusObjectPath> collections;
            if (m_state->hasCollection)
                collections << QDBusObjectPath(kCollectionPath);
            properties.insert(QStringLiteral("Collections"), QVariant::fromValue(collections));
        } else if (isCollection(path) && interface == kCollectionInterface) {
            properties.insert(QStringLiteral("Items"),
                              QVariant::fromValue(m_state->locked ? QList<QDBusObjectPath>() : itemPaths()));
            properties.insert(QStringLiteral("Label"), QStringLiteral("Login"));
            properties.insert(QStringLiteral("Locked"), m_state->locked);
            properties.insert(QStringLiteral("Created"), qulonglong(0));
            properties.insert(QStringLiteral("Modified"), qulonglong(0));
        } else if (const int id = itemOf(path); id != 0 && interface == kItemInterface) {
            const auto& item = m_state->items.at(id);
            properties.insert(QStringLiteral("Locked"), m_state->locked);
            properties.insert(QStringLiteral("Attributes"), QVariant::fromValue(item.attributes));
            properties.insert(QStringLiteral("Label"), item.label);
            properties.insert(QStringLiteral("Created"), item.created);
            properties.insert(QStringLiteral("Modified"), item.modified);
        }
        return properties;
    }

    QDBusMessage answerProperties(const QDBusMessage& message, const QString& path, const QString& member)
    {
        const QString interface = argument<QString>(message, 0);
        // Prompt paths count as existing objects, so property calls on them succeed with no
        // properties.
        if (path != kServicePath && !isCollection(path) && itemOf(path) == 0 && !path.startsWith(kPromptPrefix))
            return unknownObject(message, path);
        // This switch affects only the collection and its alias; the service and item properties
        // still answer.
        if (isCollection(path) && m_state->collectionPropertiesFail)
            return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                            QStringLiteral("The collection cannot be asked now"));
        const QVariantMap properties = propertiesOf(path, interface);
        if (member == QLatin1String("GetAll"))
            return message.createReply(QVariant::fromValue(properties));
        if (member == QLatin1String("Get")) {
            const QString name = argument<QString>(message, 1);
            if (!properties.contains(name))
                return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                QStringLiteral("No such property \u201c%1\u201d").arg(name));
            return message.createReply(boxed(properties.value(name)));
        }
        // Set is accepted and ignored, so no property can be changed this way.
        if (member == QLatin1String("Set"))
            return message.createReply();
        return unknownMethod(message);
    }

    QDBusMessage answerService(const QDBusMessage& message, const QString& member)
    {
        if (member == QLatin1String("OpenSession")) {
            // Only the plain algorithm: the keychain library's secret service library
            // asks for it after the encrypted one is declined so.
            if (argument<QString>(message, 0) != QLatin1String("plain"))
                return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                                QStringLiteral("Algorithm not supported"));
            // The reply is (v output, o session): plain sessions have an empty output. Session
            // numbers only grow, and sessions are not tracked afterwards, so Close succeeds on any
            // session path.
            const QString session = kSessionPrefix + QString::number(m_state->nextSession++);
            return message.createReply(
                QVariantList{boxed(QString()), QVariant::fromValue(QDBusObjectPath(session))});
        }
        if (member == QLatin1String("SearchItems")) {
            // A locked collection's items are not found at all: they are neither unlocked
            // nor (as gnome-keyring would list them) locked.
            QList<QDBusObjectPath> found;
            if (m_state->hasCollection && !m_state->locked)
                found = matching(argument<Attributes>(message, 0));
            // The second list, of locked items, is always empty.
            return message.createReply(
                QVariantList{QVariant::fromValue(found), QVariant::fromValue(QList<QDBusObjectPath>())});
        }
        if (member == QLatin1String("GetSecrets")) {
            const auto items = argument<QList<QDBusObjectPath>>(message, 0);
            const auto session = argument<QDBusObjectPath>(message, 1);
            SecretValueMap secrets;
            // Unknown paths, and every path while locked, are left out of the map rather than
            // reported as errors.
            for (const auto& path : items) {
                if (const int id = itemOf(path.path()); id != 0 && !m_state->locked)
                    secrets.insert(path, secretOf(m_state->items.at(id), session));
            }
            return message.createReply(QVariant::fromValue(secrets));
        }
        if (member == QLatin1String("Unlock") && m_state->locked && m_state->unlockPrompts) {
            // No objects are unlocked and the prompt path is new. Calling Prompt on it only
            // records it in promptsShown, and dismissPrompts() completes it.
            const QString prompt = kPromptPrefix + QString::number(m_state->nextPrompt++);
            return message.createReply(
                QVariantList{QVariant::fromValue(QList<QDBusObjectPath>()), QVariant::fromValue(QDBusObjectPath(prompt))});
        }
        if (member == QLatin1String("Unlock") || member == QLatin1String("Lock")) {
            // Nothing to prompt with: what is locked stays so.
            QList<QDBusObjectPath> done;
            // Lock echoes every object as done without locking anything, and Unlock echoes them
            // only when already unlocked. A locked Unlock without prompts returns an empty list.
            if (member == QLatin1String("Lock") || !m_state->locked)
                done = argument<QList<QDBusObjectPath>>(message, 0);
            return message.createReply(QVariantList{QVariant::fromValue(done), QVariant::fromValue(QDBusObjectPath(kNoPrompt))});
        }
        if (member == QLatin1String("ReadAlias")) {
            const bool known = m_state->hasCollection && argument<QString>(message, 0) == QLatin1String("default");
            // Any alias other than "default", or no collection at all, gets "/" as the empty path.
            return message.createReply(QVariant::fromValue(QDBusObjectPath(known ? kCollectionPath : kNoPrompt)));
        }
        if (member == QLatin1String("CreateCollection"))
            return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                            QStringLiteral("This service keeps one collection"));
        return unknownMethod(message);
    }

    QDBusMessage answerCollection(const QDBusMessage& message, const QString& member)
    {
        if (member == QLatin1String("SearchItems")) {
            QList<QDBusObjectPath> found;
            if (!m_state->locked)
                found = matching(argument<Attributes>(message, 0));
            return message.createReply(QVariant::fromValue(found));
        }
        if (member == QLatin1String("CreateItem")) {
            if (m_state->locked)
                return isLocked(message);
            const auto properties = argument<QVariantMap>(message, 0);
            const auto secret = argument<SecretValue>(message, 1);
            // The third argument is the replace flag; a missing argument converts to false.
            const bool replace = message.arguments().value(2).toBool();
            State::Item item;
            const QVariant attributes = properties.value(QStringLiteral("org.freedesktop.Secret.Item.Attributes"));
            item.attributes = attributes.metaType() == QMetaType::fromType<QDBusArgument>() ? qdbus_cast<Attributes>(attributes.value<QDBusArgument>())
                                                                    : attributes.value<Attributes>();
            item.label = properties.value(QStringLiteral("org.freedesktop.Secret.Item.Label")).toString();
            item.secret = secret.value;
            item.contentType = secret.contentType;
            item.created = item.modified = qulonglong(QDateTime::currentSecsSinceEpoch());
            int id = 0;
            if (replace) {
                // Replacement needs the whole attribute map to be equal. When several items match,
                // the one with the highest number is replaced.
                for (const auto& [existing, stored] : m_state->items) {
                    if (stored.attributes == item.attributes)
                        id = existing;
                }
            }
            if (id != 0 && m_state->replacementsRefused) {
                const QString prompt = kPromptPrefix + QString::number(m_state->nextPrompt++);
                m_state->refusals[prompt] = itemPath(id);
                // The item path in the reply is "/" because nothing was created. The prompt is
                // tied to the existing item through refusals.
                return message.createReply(
                    QVariantList{QVariant::fromValue(QDBusObjectPath(kNoPrompt)), QVariant::fromValue(QDBusObjectPath(prompt))});
            }
            if (id == 0)
                id = m_state->nextItem++;
            else
                item.created = m_state->items.at(id).created;
            m_state->items[id] = item;
            return message.createReply(
                QVariantList{QVariant::fromValue(QDBusObjectPath(itemPath(id))), QVariant::fromValue(QDBusObjectPath(kNoPrompt))});
        }
        return unknownMethod(message);
    }

    QDBusMessage answerItem(const QDBusMessage& message, int id, const QString& member)
    {
        auto& item = m_state->items.at(id);
        if (member == QLatin1String("GetSecret")) {
            if (m_state->locked)
                return isLocked(message);
            return message.createReply(QVariant::fromValue(secretOf(item, argument<QDBusObjectPath>(message, 0))));
        }
        if (member == QLatin1String("SetSecret")) {
            if (m_state->locked)
                return isLocked(message);
            const auto secret = argument<SecretValue>(message, 0);
            item.secret = secret.value;
            item.contentType = secret.contentType;
            return message.createReply();
        }
        if (member == QLatin1String("Delete")) {
            if (m_state->locked)
                return isLocked(message);
            m_state->items.erase(id);
            // Deletion needs no prompt, so "/" is returned.
            return message.createReply(QVariant::fromValue(QDBusObjectPath(kNoPrompt)));
        }
        return unknownMethod(message);
    }

    QDBusMessage answer(const QDBusMessage& message, const QString& path, const QString& member)
    {
        // Properties calls are checked first, so Get and GetAll on any path go to
        // answerProperties() rather than to the handler for that path.
        if (message.interface() == kProperties)
            return answerProperties(message, path, member);
        if (path == kServicePath)
            return answerService(message, member);
        if (isCollection(path))
            return answerCollection(message, member);
        if (const int id = itemOf(path); id != 0)
            return answerItem(message, id, member);
        if (path.startsWith(kSessionPrefix) && member == QLatin1String("Close"))
            return message.createReply();
        // A refusal's prompt is checked before other prompt paths. Calling Prompt on it queues
        // Completed with dismissed set to true and the existing item path, then forgets the
        // refusal, so a second Prompt on that path falls through to the plain prompt case.
        if (const auto refusal = m_state->refusals.find(path);
            refusal != m_state->refusals.end() && member == QLatin1String("Prompt")) {
            auto completed = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.Secret.Prompt"),
                                                        QStringLiteral("Completed"));
            completed << true << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusObjectPath(refusal->second))));
            m_state->signalsAfterReply.push_back(completed);
            m_state->refusals.erase(refusal);
            return message.createReply();
        }
        // Shown, and left for its user (dismissPrompts()).
        if (path.startsWith(kPromptPrefix) && member == QLatin1String("Prompt")) {
            m_state->promptsShown.push_back(path);
            return message.createReply();
        }
        if (path.startsWith(kPromptPrefix) && member == QLatin1String("Dismiss"))
            return message.createReply();
        return unknownObject(message, path);
    }

    std::shared_ptr<State> m_state;
};

FakeSecretService::FakeSecretService()
    : m_state(std::make_shared<State>())
    , m_connectionName(QStringLiteral("fake-secret-service-%1").arg(g_connections.fetchAndAddRelaxed(1)))
{
    // Registering the types lets QtDBus marshal the Secret struct, the session-to-secret map and
    // the attribute dictionary. This must happen before any call using them is handled.
    qDBusRegisterMetaType<SecretValue>();
    qDBusRegisterMetaType<SecretValueMap>();
    qDBusRegisterMetaType<Attributes>();
}

FakeSecretService::~FakeSecretService()
{
    stop();
}

bool FakeSecretService::start()
{
    // A second start() is a no-op while the thread exists.
    if (m_thread)
        return true;
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("FakeSecretService"));
    m_object = new Object(m_state);
    m_object->moveToThread(m_thread.get());
    m_thread->start();
    bool started = false;
    const QString name = m_connectionName;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->connectionName = name;
    }
    // Connecting, registering the object tree and claiming the well-known name all run on the
    // worker thread. The blocking call means `started`, captured by reference, is read only after
    // the lambda has set it.
    QMetaObject::invokeMethod(
        m_object,
        [this, name, &started] {
            auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
            started = bus.isConnected() &&
                      bus.registerVirtualObject(kServicePath, m_object, QDBusConnection::SubPath) &&
                      bus.registerService(QStringLiteral("org.freedesktop.secrets"));
        },
        Qt::BlockingQueuedConnection);
    return started;
}

void FakeSecretService::stop()
{
    if (!m_thread)
        return;
    const QString name = m_connectionName;
    Object* object = m_object;
    // The object is unregistered and deleted on its own thread before that thread stops. m_object
    // is cleared only after that, so the setters that check it see null from then on.
    QMetaObject::invokeMethod(
        object,
        [name, object] {
            auto bus = QDBusConnection(name);
            bus.unregisterService(QStringLiteral("org.freedesktop.secrets"));
            bus.unregisterObject(kServicePath, QDBusConnection::UnregisterTree);
            QDBusConnection::disconnectFromBus(name);
            delete object;
        },
        Qt::BlockingQueuedConnection);
    m_object = nullptr;
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
}

void FakeSecretService::setLocked(bool locked)
{
    std::lock_guard lock(m_state->mutex);
    m_state->locked = locked;
}

void FakeSecretService::setUnlockPrompts(bool prompts)
{
    std::lock_guard lock(m_state->mutex);
    m_state->unlockPrompts = prompts;
}

void FakeSecretService::sendCollectionSignal(const QString& member)
{
    if (m_object == nullptr)
        return;
    const QString name = m_connectionName;
    // Sends a service signal such as CollectionChanged for the login collection, from the worker
    // thread's connection.
    QMetaObject::invokeMethod(
        m_object,
        [name, member] {
            auto signal = QDBusMessage::createSignal(kServicePath, kServiceInterface, member);
            signal << QVariant::fromValue(QDBusObjectPath(kCollectionPath));
            QDBusConnection(name).send(signal);
        },
        Qt::BlockingQueuedConnection);
}

void FakeSecretService::setReplacementsRefused(bool refused)
{
    std::lock_guard lock(m_state->mutex);
    m_state->replacementsRefused = refused;
}

void FakeSecretService::setAnswering(Answering answering)
{
    if (m_object != nullptr)
        m_object->setAnswering(answering);
}

void FakeSecretService::holdCallsExceptFrom(const QString& uniqueName)
{
    if (m_object != nullptr)
        m_object->setAnswering(Answering::never, uniqueName);
}

void FakeSecretService::removeDefaultCollection()
{
    std::lock_guard lock(m_state->mutex);
    m_state->hasCollection = false;
    m_state->items.clear();
    // CollectionDeleted is sent from the calling thread through the named connection, with the
    // lock held so no call is answered in between.
    auto deleted = QDBusMessage::createSignal(kServicePath, kServiceInterface, QStringLiteral("CollectionDeleted"));
    deleted << QVariant::fromValue(QDBusObjectPath(kCollectionPath));
    QDBusConnection(m_state->connectionName).send(deleted);
}

void FakeSecretService::dismissPrompts()
{
    std::lock_guard lock(m_state->mutex);
    for (const QString& prompt : std::exchange(m_state->promptsShown, {})) {
        auto completed = QDBusMessage::createSignal(prompt, QStringLiteral("org.freedesktop.Secret.Prompt"),
                                                    QStringLiteral("Completed"));
        // Each prompt that was shown completes as dismissed with an empty result, so an Unlock
        // that waited on it ends with nothing unlocked.
        completed << true << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QList<QDBusObjectPath>())));
        QDBusConnection(m_state->connectionName).send(completed);
    }
}

void FakeSecretService::setCollectionPropertiesFail(bool fail)
{
    std::lock_guard lock(m_state->mutex);
    m_state->collectionPropertiesFail = fail;
}

// Returns the first item, by number, whose attributes include all those given; an empty map
// returns the first item there is.
std::optional<std::string> FakeSecretService::secretOf(const std::map<QString, QString>& attributes) const
{
    std::lock_guard lock(m_state->mutex);
    for (const auto& [id, item] : m_state->items) {
        bool all = true;
        for (const auto& [name, value] : attributes)
            all = all && item.attributes.contains(name) && item.attributes.value(name) == value;
        if (all)
            return item.secret.toStdString();
    }
    return std::nullopt;
}

size_t FakeSecretService::itemCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->items.size();
}

size_t FakeSecretService::heldCallCount() const
{
    std::lock_guard lock(m_state->mutex);
    // Only calls that have had no reply are counted, so calls held under never and then switched
    // to late no longer count.
    return size_t(std::count_if(m_state->waiting.begin(), m_state->waiting.end(),
                                [](const State::Waiting& waiting) { return !waiting.answered; }));
}

std::vector<std::string> FakeSecretService::calls() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->calls;
}
