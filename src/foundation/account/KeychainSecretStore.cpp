#include "foundation/account/KeychainSecretStore.h"

#include "foundation/log/LogHelper.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QMap>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <qt6keychain/keychain.h>

// GLib's headers name a member after Qt's `signals` keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace {

const QString kSecretsService = QStringLiteral("org.freedesktop.secrets");

// The keychain library's Secret Service backend keeps one connection to the service for
// the process, with a session opened on the daemon that answered first. A keyring
// daemon that was restarted since (a user who unlocks by restarting it, a desktop that
// restarts it) knows nothing of that session, and every later call would fail on it.
// Dropping the connection makes the next call open a new one. The backend is a library
// the keychain library loaded itself; when it is not loaded there is nothing to drop.
void forgetSecretServiceConnection()
{
    void* library = dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr)
        return;
    using Disconnect = void (*)();
    if (auto disconnect = reinterpret_cast<Disconnect>(dlsym(library, "secret_service_disconnect")))
        disconnect();
    dlclose(library);
}

// The keychain library's Secret Service backend (libsecret, 0.20.5 on Debian 12) keeps a
// proxy of the service on GLib's shared session bus connection, and that proxy can outlive a
// service that leaves the bus (dropping the library's cached service does not end it). When
// a service takes
// the name again (a password manager quit and started again, a keyring daemon started
// again by a keyring manager that makes or deletes a keyring with it), GLib's proxy forgets
// the old one's properties and reads the new one's; the new service's CollectionCreated or
// CollectionDeleted, sent at once, reaches the proxy before that read is answered, and
// libsecret's handler walks the proxy's Collections property, which it then does not have,
// and ends the process. libsecret uses these three signals only to keep its own list of
// collection objects, which it makes only for a caller that asks it to load collections;
// the keychain library never does (it stores, looks up and clears items by their
// attributes in the collection the service's alias "default" names, asked of the service
// each time), so the signals change nothing for it. They are dropped as they come in on
// that connection (on GLib's bus thread; the filter only reads the message), before any
// proxy sees them. Nothing else in the process listens to them: the store's own questions
// go over Qt's connection.
GDBusMessage* withoutCollectionSignals(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer)
{
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL ||
        g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.Secret.Service") != 0)
        return message;
    const char* member = g_dbus_message_get_member(message);
    if (g_strcmp0(member, "CollectionCreated") != 0 && g_strcmp0(member, "CollectionDeleted") != 0 &&
        g_strcmp0(member, "CollectionChanged") != 0)
        return message;
    g_object_unref(message);
    return nullptr;
}

// What the secret service library does on GLib's connection to the session bus, seen from
// inside the process: whether the keychain library's running job waits at the service's
// prompt, and, once the service left the bus while that job was between two calls, that the
// job's next calls do not reach whoever takes the name next. Such a job goes on by itself
// (its call to the service that left fails, and the library goes on with the next step), and
// the bus would start a new keyring daemon for its next call, which, locked, shows its unlock
// prompt for a job the store has already given up. Its calls are sent instead to a name
// nobody owns, without a start on demand, so that they fail at once and the job ends.
// The library is this store's alone in the process (see JobLine); the watch is a filter on
// that connection, run on GLib's own thread, hence the atomics.
class LibraryBusWatch {
public:
    static LibraryBusWatch& instance()
    {
        static LibraryBusWatch watch;
        return watch;
    }

    // Puts the filter on GLib's session connection (JobLine's, before the keychain library's
    // first job runs on it). Main thread.
    void install(GDBusConnection* connection)
    {
        if (std::exchange(m_watching, true))
            return;
        g_dbus_connection_add_filter(connection, &LibraryBusWatch::filter, this, nullptr);
        // The bus tells the connection of the service's owner from now on, whether or not the
        // library listens yet (its job may not have come to its first call).
        g_dbus_connection_signal_subscribe(connection, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                           "NameOwnerChanged", "/org/freedesktop/DBus", "org.freedesktop.secrets",
                                           G_DBUS_SIGNAL_FLAGS_NONE, &LibraryBusWatch::ownerChanged, nullptr, nullptr);
    }
    bool watching() const { return m_watching; }

    // The keychain library runs a job (JobLine keeps this).
    std::atomic<bool> jobRunning{false};
    // The library's last call to the service asked it to show its prompt, which has not
    // completed: its job waits there. Left as it is when that job is given up, so that the
    // filter, which may hear of the leaving after the store does, takes it the same way; the
    // next job's first call to the service (after its question to the bus) clears it.
    std::atomic<bool> atPrompt{false};
    // The service left while the running job was between two calls: its calls go nowhere.
    std::atomic<bool> deflecting{false};

private:
    // No one owns it, and a call to it starts nothing: the bus answers it with an error.
    static constexpr const char* kNowhere = "org.sonquill.Kit.SecretServiceLeft";

    static bool is(const char* text, const char* expected) { return g_strcmp0(text, expected) == 0; }
    static bool startsWith(const char* text, const char* prefix)
    {
        return text != nullptr && g_str_has_prefix(text, prefix);
    }

    // Whether the message is the bus's word that the service's name has no owner any more.
    static bool serviceLeft(GDBusMessage* message)
    {
        GVariant* body = g_dbus_message_get_body(message);
        if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)")))
            return false;
        const char* name = nullptr;
        const char* newOwner = nullptr;
        g_variant_get(body, "(&s&s&s)", &name, nullptr, &newOwner);
        return is(name, "org.freedesktop.secrets") && is(newOwner, "");
    }

    // The signal itself is heard by the filter, as it comes.
    static void ownerChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer) {}

    // GLib's filter: takes the message and gives back the one to deliver or send.
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data)
    {
        auto* watch = static_cast<LibraryBusWatch*>(data);
        const GDBusMessageType type = g_dbus_message_get_message_type(message);
        if (incoming) {
            if (type == G_DBUS_MESSAGE_TYPE_SIGNAL && is(g_dbus_message_get_member(message), "NameOwnerChanged") &&
                is(g_dbus_message_get_interface(message), "org.freedesktop.DBus") && serviceLeft(message) &&
                watch->jobRunning && !watch->atPrompt)
                watch->deflecting = true;
            else if (type == G_DBUS_MESSAGE_TYPE_SIGNAL && is(g_dbus_message_get_member(message), "Completed") &&
                     is(g_dbus_message_get_interface(message), "org.freedesktop.Secret.Prompt"))
                watch->atPrompt = false;
            return message;
        }
        if (type != G_DBUS_MESSAGE_TYPE_METHOD_CALL || is(g_dbus_message_get_destination(message), "org.freedesktop.DBus"))
            return message;
        const bool toService = startsWith(g_dbus_message_get_interface(message), "org.freedesktop.Secret.") ||
                               startsWith(g_dbus_message_get_path(message), "/org/freedesktop/secrets");
        if (!toService)
            return message;
        if (!watch->deflecting) {
            // The library's last call to the service, and so where its job is: at the prompt,
            // or past it (a call after a prompt given up is the next job's).
            watch->atPrompt = is(g_dbus_message_get_member(message), "Prompt") &&
                              is(g_dbus_message_get_interface(message), "org.freedesktop.Secret.Prompt");
            return message;
        }
        // The message as sent is locked: a copy (with its serial) goes instead.
        GDBusMessage* instead = g_dbus_message_copy(message, nullptr);
        if (instead == nullptr)
            return message;
        g_dbus_message_set_destination(instead, kNowhere);
        g_dbus_message_set_flags(
            instead, GDBusMessageFlags(g_dbus_message_get_flags(instead) | G_DBUS_MESSAGE_FLAGS_NO_AUTO_START));
        g_object_unref(message);
        return instead;
    }

    bool m_watching = false;
};

// An error other than a refusal or a missing item: the service may have gone or been
// replaced. Such a call is tried once more on a new connection.
bool worthRetrying(const QKeychain::Job& job)
{
    return job.error() == QKeychain::OtherError;
}

QDBusMessage searchMessage(const std::string& service, const std::string& key)
{
    static const int registered = [] {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        return 0;
    }();
    (void)registered;
    auto message = QDBusMessage::createMethodCall(kSecretsService, QStringLiteral("/org/freedesktop/secrets"),
                                                  QStringLiteral("org.freedesktop.Secret.Service"),
                                                  QStringLiteral("SearchItems"));
    // The attributes the keychain library gives each of its items.
    QMap<QString, QString> attributes;
    attributes.insert(QStringLiteral("user"), QString::fromStdString(key));
    attributes.insert(QStringLiteral("server"), QString::fromStdString(service));
    message << QVariant::fromValue(attributes);
    return message;
}

SecretStore::Presence presenceOf(const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>>& reply)
{
    if (reply.isError()) {
        const QString name = reply.error().name();
        // Not a Secret Service (another kind of store behind the keychain library): its
        // own answer is all there is.
        if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
            name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
            name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface"))
            return SecretStore::Presence::noSearch;
        KITLOG("secret store: the search failed -", reply.error().message().toStdString());
        return SecretStore::Presence::unknown;
    }
    if (!reply.argumentAt<1>().isEmpty())
        return SecretStore::Presence::locked;
    if (!reply.argumentAt<0>().isEmpty())
        return SecretStore::Presence::unlocked;
    return SecretStore::Presence::absent;
}

// The collection the keychain library writes new items to: the service's default.
const QString kDefaultCollection = QStringLiteral("/org/freedesktop/secrets/aliases/default");

QDBusMessage collectionLockedMessage()
{
    auto message = QDBusMessage::createMethodCall(kSecretsService, kDefaultCollection,
                                                  QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    return message;
}

QDBusMessage defaultAliasMessage()
{
    auto message = QDBusMessage::createMethodCall(kSecretsService, QStringLiteral("/org/freedesktop/secrets"),
                                                  QStringLiteral("org.freedesktop.Secret.Service"),
                                                  QStringLiteral("ReadAlias"));
    message << QStringLiteral("default");
    return message;
}

// The answer on the default collection's Locked property; nullopt when it could not be
// asked, which ReadAlias then explains.
std::optional<SecretStore::Collection> collectionOf(const QDBusPendingReply<QDBusVariant>& reply)
{
    if (reply.isError())
        return std::nullopt;
    const QVariant locked = reply.argumentAt<0>().variant();
    if (locked.metaType().id() != QMetaType::Bool) {
        KITLOG("secret store: the default collection's Locked is no boolean");
        return SecretStore::Collection::unknown;
    }
    return locked.toBool() ? SecretStore::Collection::locked : SecretStore::Collection::open;
}

// The service's alias "default" names no collection ("/"): there is none. One it names
// but whose state could not be read is no answer.
SecretStore::Collection collectionOfAlias(const QDBusPendingReply<QDBusObjectPath>& reply)
{
    if (reply.isError()) {
        KITLOG("secret store: no answer on the default collection -", reply.error().message().toStdString());
        return SecretStore::Collection::unknown;
    }
    if (reply.argumentAt<0>().path() == QLatin1String("/"))
        return SecretStore::Collection::none;
    KITLOG("secret store: the default collection's state could not be read");
    return SecretStore::Collection::unknown;
}

// A watcher of a call to the bus, answered through the event loop. It belongs to the
// application, so that a call a stopped service never answers goes with the application
// rather than outliving it.
QDBusPendingCallWatcher* watchCall(const QDBusPendingCall& call)
{
    return new QDBusPendingCallWatcher(call, QCoreApplication::instance());
}

// A question to the session bus itself, answered through the event loop.
QDBusPendingCallWatcher* askBus(const QString& member, const QVariantList& arguments, int timeoutMs = -1)
{
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                  QStringLiteral("org.freedesktop.DBus"), member);
    message.setArguments(arguments);
    return watchCall(QDBusConnection::sessionBus().asyncCall(message, timeoutMs));
}

SecretStore::Result resultOf(const QKeychain::Job& job, const char* what)
{
    switch (job.error()) {
    case QKeychain::NoError:
        return SecretStore::Result::Ok;
    case QKeychain::EntryNotFound:
        return SecretStore::Result::NotFound;
    default:
        KITLOG("secret store refused", what, "-", job.errorString());
        return SecretStore::Result::Unavailable;
    }
}

// A job of the keychain library that its caller deletes, and that never falls back on a
// plaintext file.
template <typename Job>
Job* newJob(const std::string& service)
{
    auto* job = new Job(QString::fromStdString(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    return job;
}

// Whether a job of the keychain library waits behind the calls that ask the service first.
enum class Turn { behindAskingFirst, now };

// The keychain library runs its jobs one at a time, in the order they were started, for the
// whole process (this store is its only user): the oldest job started and not finished is
// the one it runs. A job waiting at the service's prompt is answered only through that
// prompt, and the library's secret service library waits for it for good where the prompt
// never completes:
// - the service left the bus meanwhile (a keyring daemon that ended or was killed with its
//   unlock prompt up): the wait ends with neither a result nor an error;
// - the keyring the prompt was to unlock was deleted meanwhile (a keyring manager's
//   deletion of the default keyring): gnome-keyring leaves the prompt up, and a yes to it
//   ends it with no Completed signal.
// Either way the job never finishes, and neither does any job started after it. So the
// service's name losing its owner, or its default collection going (its CollectionDeleted,
// with the alias "default" naming none after it), ends that wait here: the running job is
// given up (its asker is told the store gave no answer), the library is told it finished so
// that it runs the next job, and, where the owner left, the library's connection to the
// service is dropped, so that the next job opens one with whoever owns the name next. The
// job object stays until it finishes by itself, as the library may still call it. The same
// events end the store's own waits for a prompt (`serviceGone`).
// A job the service left between two of its calls is not stuck: the library goes on with its
// next step, which the bus would take to a daemon it starts anew. Its next calls go nowhere
// instead (LibraryBusWatch), so it ends by itself at once, its answer heard as no answer, and
// the library then runs the next job.
// A call that asks the service first (a read's search, a write's unlock: see startReadJob,
// KeychainSecretStore::writeLater) holds its place in the line from its start: a job
// started while it waits at the service's dialog must not overtake it, as it would not
// overtake the library's job. The jobs started meanwhile wait until it has started its own
// job (or ended without one), then go in their order. The first jobs wait too, until the
// library's session bus connection has its filters (withoutCollectionSignals,
// LibraryBusWatch). Main thread only, as the store is.
class JobLine : public QObject {
    Q_OBJECT
public:
    static JobLine* instance()
    {
        static QPointer<JobLine> line;
        if (line == nullptr && QCoreApplication::instance() != nullptr)
            line = new JobLine(QCoreApplication::instance());
        return line;
    }

    // Starts the job, once the filters are on and no call asks first (`Turn::now`: at once,
    // for such a call's own job); `givenUp` tells its asker when the job is given up first.
    // The asker hears the job's own answer through handlers whose context is the job itself,
    // which a job given up no longer calls.
    void start(QKeychain::Job* job, std::function<void()> givenUp, Turn turn)
    {
        if (!m_signalsFiltered) {
            m_beforeFilter.push_back({{job, std::move(givenUp)}, turn});
            return;
        }
        if (turn == Turn::behindAskingFirst && m_askingFirst > 0) {
            m_behind.push_back({job, std::move(givenUp)});
            return;
        }
        watch();
        m_jobs.push_back({job, std::move(givenUp)});
        LibraryBusWatch::instance().jobRunning = true;
        connect(job, &QKeychain::Job::finished, job, [this, job] {
            std::erase_if(m_jobs, [job](const Started& started) { return started.job == job; });
            // The job that ran has ended (its asker heard it first).
            LibraryBusWatch& library = LibraryBusWatch::instance();
            library.atPrompt = false;
            library.deflecting = false;
            library.jobRunning = !m_jobs.empty();
            takeTurn();
        });
        job->start();
    }

    // Whether the job whose answer is being heard was given up because the service left the
    // bus while it was between two calls (LibraryBusWatch): its answer is no answer.
    static bool ranWhenTheServiceLeft() { return LibraryBusWatch::instance().deflecting; }

    // A call asks the service first, and the jobs started meanwhile wait behind it.
    void asksFirst()
    {
        watch();
        ++m_askingFirst;
    }
    // A call that asked first has started its job, or ended without one.
    void askedFirst()
    {
        if (--m_askingFirst > 0) {
            takeTurn();
            return;
        }
        while (!m_behind.empty() && m_askingFirst == 0) {
            Started next = std::move(m_behind.front());
            m_behind.pop_front();
            if (next.job != nullptr)
                start(next.job, std::move(next.givenUp), Turn::now);
        }
    }
    // For a call that asks first (asksFirst() made): runs `then` at the turn its job would
    // have had, once every other call that asks first has started its job (or ended without
    // one) and no job of the library runs any more; at once when that is so now.
    void atTurn(std::function<void()> then)
    {
        m_turns.push_back(std::move(then));
        takeTurn();
    }

signals:
    // The service left the bus, or its default collection went: a prompt it showed may
    // never complete.
    // `ownerLeft`: it left the bus.
    void serviceGone(bool ownerLeft);

private slots:
    // Taken as the whole message: a slot taking the path itself would need its type
    // registered by name first, or the connection is refused.
    void collectionDeleted(const QDBusMessage&)
    {
        // Whether it was the default one: the alias names none after it. Only the job that
        // ran at the deletion can wait at a prompt of the deleted keyring.
        const QPointer<QKeychain::Job> running = m_jobs.empty() ? nullptr : m_jobs.front().job;
        auto* alias = watchCall(QDBusConnection::sessionBus().asyncCall(defaultAliasMessage(), kAliasTimeoutMs));
        connect(alias, &QDBusPendingCallWatcher::finished, this, [this, running](QDBusPendingCallWatcher* answered) {
            answered->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *answered;
            if (reply.isError() || reply.value().path() != QLatin1String("/"))
                return;
            emit serviceGone(false);
            if (running != nullptr && !m_jobs.empty() && m_jobs.front().job == running)
                giveUpRunning("its default collection was deleted", false);
        });
    }

private:
    static constexpr int kAliasTimeoutMs = 10000;

    explicit JobLine(QObject* parent)
        : QObject(parent)
    {
        // The library's first job makes its proxy on GLib's session bus connection, which
        // gets the filters first (withoutCollectionSignals, LibraryBusWatch); the jobs wait
        // for them. GLib's answer comes through the event loop; should it not come (a loop
        // that does not run GLib's sources), the jobs go after a moment without it. With no
        // session bus at all there is no service for the library to reach, nor anything to
        // filter: the jobs go at once (and fail at once).
        if (!QDBusConnection::sessionBus().isConnected()) {
            m_signalsFiltered = true;
            return;
        }
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, &JobLine::sessionBusConnected, new QPointer<JobLine>(this));
        QTimer::singleShot(std::chrono::seconds(2), this, [this] {
            if (!m_signalsFiltered)
                KITLOG("secret store: no answer from GLib's session bus: the keychain library goes unguarded");
            signalsFiltered();
        });
    }

    static void sessionBusConnected(GObject*, GAsyncResult* result, gpointer data)
    {
        const std::unique_ptr<QPointer<JobLine>> line(static_cast<QPointer<JobLine>*>(data));
        GError* error = nullptr;
        // The connection is shared by everything in the process that uses GLib's session
        // bus, the library's proxies among them; this reference keeps it, with its filters,
        // for the life of the process.
        if (GDBusConnection* connection = g_bus_get_finish(result, &error)) {
            g_dbus_connection_add_filter(connection, withoutCollectionSignals, nullptr, nullptr);
            LibraryBusWatch::instance().install(connection);
        } else {
            KITLOG("secret store: no session bus for the keychain library -", error->message);
            g_error_free(error);
        }
        if (*line != nullptr)
            (*line)->signalsFiltered();
    }

    // The jobs started meanwhile go, in their order.
    void signalsFiltered()
    {
        if (std::exchange(m_signalsFiltered, true))
            return;
        for (auto& waiting : std::exchange(m_beforeFilter, {})) {
            if (waiting.started.job != nullptr)
                start(waiting.started.job, std::move(waiting.started.givenUp), waiting.turn);
        }
        takeTurn();
    }
    ~JobLine() override
    {
        // The process is ending: the library calls nothing any more, and the jobs still
        // waiting for their turn never start.
        for (QKeychain::Job* job : std::exchange(m_givenUp, {}))
            delete job;
        for (const Waiting& waiting : std::exchange(m_beforeFilter, {}))
            delete waiting.started.job.data();
        for (const Started& waiting : std::exchange(m_behind, {}))
            delete waiting.job.data();
    }

    void watch()
    {
        if (m_watcher != nullptr || !QDBusConnection::sessionBus().isConnected())
            return;
        m_watcher = new QDBusServiceWatcher(kSecretsService, QDBusConnection::sessionBus(),
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString& oldOwner, const QString&) {
                    if (!oldOwner.isEmpty())
                        ownerLeft();
                });
        if (!QDBusConnection::sessionBus().connect(kSecretsService, QStringLiteral("/org/freedesktop/secrets"),
                                                   QStringLiteral("org.freedesktop.Secret.Service"),
                                                   QStringLiteral("CollectionDeleted"), this,
                                                   SLOT(collectionDeleted(QDBusMessage))))
            KITLOG("secret store: cannot hear the service's deleted collections");
    }

    void takeTurn()
    {
        // A job gone without its answer (the application ending) runs no more.
        std::erase_if(m_jobs, [](const Started& started) { return started.job == nullptr; });
        // The calls waiting for their turn are among those that ask first.
        if (m_turns.empty() || !m_jobs.empty() || !m_beforeFilter.empty() || m_askingFirst != int(m_turns.size()))
            return;
        auto then = std::move(m_turns.front());
        m_turns.pop_front();
        then();
    }

    void ownerLeft()
    {
        emit serviceGone(true);
        // Only the running job can wait at the prompt; those after it start on a new
        // connection.
        if (m_jobs.empty())
            return;
        // A job between two calls goes on by itself, its calls going nowhere, and its asker
        // hears its end as no answer (ranWhenTheServiceLeft()); only a job at the prompt
        // waits for good. Where the library's connection cannot be watched, the running job
        // is taken to wait at the prompt.
        if (LibraryBusWatch& library = LibraryBusWatch::instance(); library.watching() && !library.atPrompt) {
            // Should its end not come all the same (a step of the library that waits for no
            // call), it is given up as one at the prompt is.
            QTimer::singleShot(kDeflectedJobEnds, this, [this, job = m_jobs.front().job] {
                if (job != nullptr && !m_jobs.empty() && m_jobs.front().job == job &&
                    LibraryBusWatch::instance().deflecting)
                    giveUpRunning("the service left the bus", true);
            });
            return;
        }
        giveUpRunning("the service left the bus", true);
    }

    // The running job is given up: its asker hears no answer, and the library runs the next.
    // `ownerLeft`: the service that ran the job is gone, with the library's connection to it;
    // else its default collection was deleted, and the next job asks anew (for a keyring
    // made meanwhile).
    void giveUpRunning(const char* why, bool ownerLeft)
    {
        LibraryBusWatch& library = LibraryBusWatch::instance();
        library.deflecting = false;
        Started running = std::move(m_jobs.front());
        m_jobs.pop_front();
        QKeychain::Job* job = running.job;
        if (job == nullptr) {
            takeTurn();
            return;
        }
        KITLOG("secret store:", why, "while the keychain library waited for it: no answer");
        if (ownerLeft)
            forgetSecretServiceConnection();
        // The asker's handlers (their context is the job) hear nothing more of it.
        disconnect(job, &QKeychain::Job::finished, job, nullptr);
        m_givenUp.push_back(job);
        library.jobRunning = !m_jobs.empty();
        // The library's queue goes on with the next job (it listens to this signal only while
        // the job runs).
        emit job->finished(job);
        connect(job, &QKeychain::Job::finished, this, [this, job] {
            std::erase(m_givenUp, job);
            job->deleteLater();
        });
        running.givenUp();
        takeTurn();
    }

    // Far longer than a job whose calls fail at once takes to end.
    static constexpr std::chrono::seconds kDeflectedJobEnds{5};

    struct Started {
        QPointer<QKeychain::Job> job;
        std::function<void()> givenUp;
    };
    struct Waiting {
        Started started;
        Turn turn;
    };
    std::deque<Started> m_jobs;
    std::deque<Started> m_behind;
    std::deque<Waiting> m_beforeFilter;
    bool m_signalsFiltered = false;
    int m_askingFirst = 0;
    std::deque<std::function<void()>> m_turns;
    std::vector<QKeychain::Job*> m_givenUp;
    QDBusServiceWatcher* m_watcher = nullptr;
};

// Starts the job in the line of the process's keychain jobs (see JobLine).
void startInLine(QKeychain::Job* job, std::function<void()> givenUp, Turn turn = Turn::behindAskingFirst)
{
    if (JobLine* line = JobLine::instance()) {
        line->start(job, std::move(givenUp), turn);
        return;
    }
    job->start();
}

// Asks, before a retry, whether one is worth it; answers through its callback.
using RetryCheck = std::function<void(std::function<void(bool)>)>;

// A job of the keychain library without waiting for it: `done` gets its answer when it
// comes, after one more try on a new connection when the first failed as a replaced
// service does (and `retryWhen`, where given, agrees). `prepare` makes each try's job.
// Unavailable when the job is given up (JobLine). `turn`: the first try's place in the line.
template <typename Job>
void startRetrying(const std::string& service, std::function<void(Job&)> prepare, const char* what,
                   std::function<void(SecretStore::Result)> done, RetryCheck retryWhen = nullptr, bool retried = false,
                   Turn turn = Turn::behindAskingFirst)
{
    if (QCoreApplication::instance() == nullptr) {
        done(SecretStore::Result::Unavailable);
        return;
    }
    auto* job = newJob<Job>(service);
    prepare(*job);
    // Told once: by the job's answer, or by the service's leaving the bus first.
    auto told = std::make_shared<std::function<void(SecretStore::Result)>>(std::move(done));
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [job, service, prepare = std::move(prepare), what, told, retryWhen = std::move(retryWhen),
                      retried]() mutable {
                         job->deleteLater();
                         auto done = std::exchange(*told, nullptr);
                         if (!done)
                             return;
                         if (JobLine::ranWhenTheServiceLeft()) {
                             KITLOG("secret store did not answer:", what, "- the service left the bus");
                             done(SecretStore::Result::Unavailable);
                             return;
                         }
                         const SecretStore::Result result = resultOf(*job, what);
                         if (retried || !worthRetrying(*job)) {
                             done(result);
                             return;
                         }
                         auto retry = [service, prepare = std::move(prepare), what, done = std::move(done),
                                       result](bool worth) mutable {
                             if (!worth) {
                                 done(result);
                                 return;
                             }
                             forgetSecretServiceConnection();
                             startRetrying<Job>(service, std::move(prepare), what, std::move(done), nullptr, true);
                         };
                         if (retryWhen)
                             retryWhen(std::move(retry));
                         else
                             retry(true);
                     });
    startInLine(job, [told, what] {
        if (auto done = std::exchange(*told, nullptr)) {
            KITLOG("secret store did not answer:", what, "- given up");
            done(SecretStore::Result::Unavailable);
        }
    }, turn);
}

// A write is tried again only where the service has a default collection. Without one, the
// keychain library's write asked the service to make one, which shows its user the new
// keyring's password prompt; that failed, its prompt dismissed, and another try would only
// ask again in the same action. A replaced service (what a retry is for) has its own.
void whenDefaultCollectionAnswers(int timeoutMs, std::function<void(bool)> done)
{
    if (!QDBusConnection::sessionBus().isConnected()) {
        done(false);
        return;
    }
    auto* state = watchCall(QDBusConnection::sessionBus().asyncCall(collectionLockedMessage(), timeoutMs));
    QObject::connect(state, &QDBusPendingCallWatcher::finished, state,
                     [done = std::move(done)](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         const bool there = !answered->isError();
                         if (!there)
                             KITLOG("secret store: the write failed with no default collection: not tried again");
                         done(there);
                     });
}

// One prompt of the service (the path its call answered with), shown and waited for:
// `answered` gets whether its user dismissed it, or nullopt when it could not be shown or
// heard. Listens before the prompt is shown, as its answer may come at once; hears nothing
// more once it has told its answer. A child of the object that waits for it.
class ServicePrompt : public QObject {
    Q_OBJECT
public:
    ServicePrompt(const QString& prompt, int timeoutMs, const char* what, std::function<void(std::optional<bool>)> answered,
                  QObject* owner)
        : QObject(owner)
        , m_prompt(prompt)
        , m_timeoutMs(timeoutMs)
        , m_what(what)
        , m_answered(std::move(answered))
    {
    }
    ~ServicePrompt() override { stopListening(); }

    // Shows the prompt (its answer comes through `answered`, never within this call).
    void show()
    {
        if (!QDBusConnection::sessionBus().connect(kSecretsService, m_prompt, QStringLiteral("org.freedesktop.Secret.Prompt"),
                                                   QStringLiteral("Completed"), this,
                                                   SLOT(completed(bool, QDBusVariant)))) {
            KITLOG("secret store: cannot hear the", m_what, "prompt");
            m_prompt.clear();
            QTimer::singleShot(0, this, [this] { tell(std::nullopt); });
            return;
        }
        auto message = QDBusMessage::createMethodCall(kSecretsService, m_prompt, QStringLiteral("org.freedesktop.Secret.Prompt"),
                                                      QStringLiteral("Prompt"));
        message << QString();
        auto* shown = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, m_timeoutMs), this);
        connect(shown, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
            answered->deleteLater();
            if (answered->isError()) {
                KITLOG("secret store: the", m_what, "prompt failed -", answered->error().name().toStdString());
                tell(std::nullopt);
            }
        });
    }

private slots:
    void completed(bool dismissed, const QDBusVariant&) { tell(dismissed); }

private:
    void tell(std::optional<bool> dismissed)
    {
        stopListening();
        if (auto answered = std::exchange(m_answered, nullptr))
            answered(dismissed);
    }
    void stopListening()
    {
        if (m_prompt.isEmpty())
            return;
        QDBusConnection::sessionBus().disconnect(kSecretsService, m_prompt, QStringLiteral("org.freedesktop.Secret.Prompt"),
                                                 QStringLiteral("Completed"), this, SLOT(completed(bool, QDBusVariant)));
        m_prompt.clear();
    }

    QString m_prompt;
    int m_timeoutMs;
    const char* m_what;
    std::function<void(std::optional<bool>)> m_answered;
};

// The deletion of the items a search found, one after the other, through the service: each
// item's Delete, and its prompt where the service answers with one (a password manager's
// "delete entry?" dialog). Ends itself once it has told its answer.
class ItemDeletion : public QObject {
    Q_OBJECT
public:
    ItemDeletion(QList<QDBusObjectPath> items, int timeoutMs, std::function<void(SecretStore::Result)> done)
        : m_items(std::move(items))
        , m_timeoutMs(timeoutMs)
        , m_done(std::move(done))
    {
        // A service that leaves the bus never completes its prompt.
        auto* watcher = new QDBusServiceWatcher(kSecretsService, QDBusConnection::sessionBus(),
                                                QDBusServiceWatcher::WatchForUnregistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            KITLOG("secret store: the service left while it deleted an item");
            finish(SecretStore::Result::Unavailable);
        });
    }

    void next()
    {
        if (m_items.isEmpty()) {
            finish(SecretStore::Result::Ok);
            return;
        }
        const QDBusObjectPath item = m_items.takeFirst();
        auto message = QDBusMessage::createMethodCall(kSecretsService, item.path(),
                                                      QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Delete"));
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, m_timeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
            answered->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *answered;
            if (reply.isError()) {
                const QString name = reply.error().name();
                // Gone meanwhile: nothing to delete.
                if (name == QLatin1String("org.freedesktop.Secret.Error.NoSuchObject") ||
                    name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")) {
                    next();
                    return;
                }
                KITLOG("secret store: the deletion failed -", name.toStdString());
                finish(SecretStore::Result::Unavailable);
                return;
            }
            const QString prompt = reply.value().path();
            if (prompt.isEmpty() || prompt == QLatin1String("/")) {
                next();
                return;
            }
            prompted(prompt);
        });
    }

private:
    void prompted(const QString& prompt)
    {
        auto* asked = new ServicePrompt(prompt, m_timeoutMs, "deletion's", [this](std::optional<bool> dismissed) {
            if (!dismissed)
                finish(SecretStore::Result::Unavailable);
            else if (*dismissed)
                finish(SecretStore::Result::Kept);
            else
                next();
        }, this);
        asked->show();
    }
    void finish(SecretStore::Result result)
    {
        if (auto done = std::exchange(m_done, nullptr))
            done(result);
        deleteLater();
    }

    QList<QDBusObjectPath> m_items;
    int m_timeoutMs;
    std::function<void(SecretStore::Result)> m_done;
};

// The prompts of the service that its user dismissed while they named an item, as the
// service tells every client: a password manager that asks its user before a client replaces
// an item this client was not granted (KeePassXC's access request, for an item an earlier
// process of the application wrote) completes the keychain library's CreateItem prompt as
// dismissed when its user denies it, naming the item, which stays as it was. The library
// takes that for the item written. Heard from the store's first write on, on the store's own
// connection, which gets the signal before the service's answers to the questions it asks
// after the library's job has ended. Main thread only.
class RefusedPrompts : public QObject {
    Q_OBJECT
public:
    static RefusedPrompts* instance()
    {
        static QPointer<RefusedPrompts> refusals;
        if (refusals == nullptr && QCoreApplication::instance() != nullptr)
            refusals = new RefusedPrompts(QCoreApplication::instance());
        return refusals;
    }

    // A mark of what has been heard so far, for namedSince().
    quint64 mark() const { return m_heard; }
    // Whether a prompt dismissed since the mark named one of the items.
    bool namedSince(quint64 mark, const QList<QDBusObjectPath>& items) const
    {
        return std::any_of(m_named.begin(), m_named.end(), [&](const Named& named) {
            return named.serial > mark && std::any_of(items.begin(), items.end(), [&](const QDBusObjectPath& item) {
                       return item.path() == named.item;
                   });
        });
    }

private slots:
    // The service's Completed (dismissed, result): taken whole, as its result may be any type.
    void completed(const QDBusMessage& message)
    {
        const QVariantList arguments = message.arguments();
        if (arguments.size() != 2 || !arguments.at(0).toBool())
            return;
        const QVariant named = qvariant_cast<QDBusVariant>(arguments.at(1)).variant();
        if (named.metaType() != QMetaType::fromType<QDBusObjectPath>())
            return;
        m_named.push_back({++m_heard, named.value<QDBusObjectPath>().path()});
        // Only the refusals heard while a write's check waits matter: a few are plenty.
        while (m_named.size() > 32)
            m_named.pop_front();
    }

private:
    explicit RefusedPrompts(QObject* parent)
        : QObject(parent)
    {
        if (!QDBusConnection::sessionBus().connect(kSecretsService, QString(), QStringLiteral("org.freedesktop.Secret.Prompt"),
                                                   QStringLiteral("Completed"), this, SLOT(completed(QDBusMessage))))
            KITLOG("secret store: cannot hear the service's prompts");
    }

    struct Named {
        quint64 serial;
        QString item;
    };
    std::deque<Named> m_named;
    quint64 m_heard = 0;
};

// The default collection's unlock, asked of the service by the store itself before the
// keychain library's write into a locked collection: the service's Unlock, and its prompt
// where it answers with one (a keyring's unlock prompt, a password manager's unlock
// dialog). `done` gets true once the prompt completed with a yes (or none was needed), false
// for a no, an error, or a prompt that cannot complete any more: the service left the bus,
// or the keyring was deleted under it (gnome-keyring leaves that prompt up, and a yes to it
// completes nothing). Waits for the user with no limit of ours, as the library's write does.
// Ends itself once it has told its answer.
class CollectionUnlock : public QObject {
    Q_OBJECT
public:
    // Belongs to the application, so that an unlock never answered goes with it.
    CollectionUnlock(int timeoutMs, std::function<void(bool)> done)
        : QObject(QCoreApplication::instance())
        , m_timeoutMs(timeoutMs)
        , m_done(std::move(done))
    {
        if (JobLine* line = JobLine::instance()) {
            connect(line, &JobLine::serviceGone, this, [this] {
                KITLOG("secret store: the keyring's unlock prompt cannot complete any more: no answer");
                finish(false);
            });
        }
    }

    void start()
    {
        auto message = QDBusMessage::createMethodCall(kSecretsService, QStringLiteral("/org/freedesktop/secrets"),
                                                      QStringLiteral("org.freedesktop.Secret.Service"),
                                                      QStringLiteral("Unlock"));
        message << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(kDefaultCollection)});
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, m_timeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
            answered->deleteLater();
            const QDBusPendingReply<QList<QDBusObjectPath>, QDBusObjectPath> reply = *answered;
            if (reply.isError()) {
                KITLOG("secret store: the collection's unlock failed -", reply.error().name().toStdString());
                finish(false);
                return;
            }
            const QString prompt = reply.argumentAt<1>().path();
            if (prompt.isEmpty() || prompt == QLatin1String("/")) {
                finish(true);
                return;
            }
            prompted(prompt);
        });
    }

private:
    void prompted(const QString& prompt)
    {
        auto* asked = new ServicePrompt(prompt, m_timeoutMs, "unlock's", [this](std::optional<bool> dismissed) {
            if (dismissed == true)
                KITLOG("secret store: the keyring's unlock was dismissed");
            finish(dismissed == false);
        }, this);
        asked->show();
    }
    void finish(bool open)
    {
        if (auto done = std::exchange(m_done, nullptr))
            done(open);
        deleteLater();
    }

    int m_timeoutMs;
    std::function<void(bool)> m_done;
};

// The default collection's state, asked with no dialog: `then` gets it (nullopt: not asked),
// and whether the bus answered for want of an owner (the service never had the question).
// `startService`: a service not running is started for the question, as for any call;
// else the question fails at once, and the service is left as it is.
void askCollectionLater(int timeoutMs, std::function<void(std::optional<SecretStore::Collection>, bool unowned)> then,
                        bool startService)
{
    QDBusMessage question = collectionLockedMessage();
    question.setAutoStartService(startService);
    auto* state = watchCall(QDBusConnection::sessionBus().asyncCall(question, timeoutMs));
    QObject::connect(state, &QDBusPendingCallWatcher::finished, state,
                     [then = std::move(then)](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         const bool unowned = answered->isError() &&
                                              answered->error().name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
                         then(collectionOf(*answered), unowned);
                     });
}

// The keychain library answers a write done also when the service's unlock dialog for it
// was dismissed (a password manager's database that stayed locked): nothing was written.
// So its done is checked with the service, by questions that bring no dialog: the default
// collection's state first, and the search only while it is open (a password manager may
// unlock before a search). A collection left locked, or an open one without the item, is
// a write not done, and so is an item that the service's user refused to let this client
// replace (a dismissed prompt named it since `refusalsHeard`: the item holds what it held);
// where the service cannot be asked (another kind of store), the library's answer stands.
void confirmWritten(const std::string& service, const std::string& key, int timeoutMs, quint64 refusalsHeard,
                    std::function<void(SecretStore::Result)> done)
{
    if (QCoreApplication::instance() == nullptr || !QDBusConnection::sessionBus().isConnected()) {
        done(SecretStore::Result::Ok);
        return;
    }
    auto* state = watchCall(
        QDBusConnection::sessionBus().asyncCall(collectionLockedMessage(), timeoutMs));
    QObject::connect(
        state, &QDBusPendingCallWatcher::finished, state,
        [service, key, timeoutMs, refusalsHeard, done = std::move(done)](QDBusPendingCallWatcher* answered) mutable {
            answered->deleteLater();
            const auto collection = collectionOf(*answered);
            if (collection == SecretStore::Collection::locked) {
                KITLOG("secret store: the write answered done, but the collection stayed locked: not written");
                done(SecretStore::Result::Unavailable);
                return;
            }
            if (collection != SecretStore::Collection::open) {
                done(SecretStore::Result::Ok);
                return;
            }
            auto* search = watchCall(
                QDBusConnection::sessionBus().asyncCall(searchMessage(service, key), timeoutMs));
            QObject::connect(search, &QDBusPendingCallWatcher::finished, search,
                             [refusalsHeard, done = std::move(done)](QDBusPendingCallWatcher* found) {
                                 found->deleteLater();
                                 const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = *found;
                                 if (presenceOf(reply) == SecretStore::Presence::absent) {
                                     KITLOG("secret store: the write answered done, but the open collection does not "
                                            "hold the item: not written");
                                     done(SecretStore::Result::Unavailable);
                                     return;
                                 }
                                 const RefusedPrompts* refusals = RefusedPrompts::instance();
                                 if (!reply.isError() && refusals != nullptr &&
                                     refusals->namedSince(refusalsHeard, reply.argumentAt<0>() + reply.argumentAt<1>())) {
                                     KITLOG("secret store: the write answered done, but the service's user refused this "
                                            "client the item: not written");
                                     done(SecretStore::Result::Unavailable);
                                     return;
                                 }
                                 done(SecretStore::Result::Ok);
                             });
        });
}

} // namespace

struct KeychainSecretStore::PendingRead {
    QPointer<QKeychain::ReadPasswordJob> job;
    bool retried = false;
    std::vector<std::shared_ptr<std::function<void(Result, const std::string&)>>> answers;
};

KeychainSecretStore::KeychainSecretStore(std::string service, std::chrono::milliseconds timeout)
    : m_service(std::move(service))
    , m_timeout(timeout)
    , m_reads(std::make_shared<std::map<std::string, std::shared_ptr<PendingRead>>>())
{
}

KeychainSecretStore::~KeychainSecretStore() = default;

namespace {

// Takes every asker still waiting from a read that ends, which is no longer one to join.
// Every asker is claimed before any is told, so that no time limit fires for one meanwhile
// (a wait of one of those told may keep control away from the loop for long).
template <typename PendingRead, typename Reads>
std::vector<std::function<void(SecretStore::Result, const std::string&)>>
claimReaders(const std::string& key, const std::shared_ptr<Reads>& reads, const std::shared_ptr<PendingRead>& read)
{
    if (auto it = reads->find(key); it != reads->end() && it->second == read)
        reads->erase(it);
    std::vector<std::function<void(SecretStore::Result, const std::string&)>> told;
    for (const auto& answer : std::exchange(read->answers, {})) {
        if (auto claimed = std::exchange(*answer, nullptr))
            told.push_back(std::move(claimed));
    }
    return told;
}

// Starts the pending read's job in the line of the keychain library's jobs (JobLine); when
// the service leaves the bus while it runs, every asker still waiting is told Unavailable
// (the job itself stays with the line until it ends).
template <typename PendingRead, typename Reads>
void startReadJobInLine(const std::string& key, const std::shared_ptr<Reads>& reads, const std::shared_ptr<PendingRead>& read,
                        Turn turn = Turn::behindAskingFirst)
{
    startInLine(read->job, [key, reads, read] {
        const auto told = claimReaders(key, reads, read);
        if (!told.empty())
            KITLOG("secret store did not answer: read - given up");
        for (const auto& answer : told)
            answer(SecretStore::Result::Unavailable, {});
    }, turn);
}

// Tells a read's answer to every asker still waiting, and lets its job go (only once
// control is back in the loop that runs now).
template <typename PendingRead, typename Reads>
void tellReaders(const std::string& key, const std::shared_ptr<Reads>& reads, const std::shared_ptr<PendingRead>& read,
                 SecretStore::Result result, const std::string& secret)
{
    const auto told = claimReaders(key, reads, read);
    if (read->job != nullptr)
        read->job->deleteLater();
    for (const auto& answer : told)
        answer(result, secret);
}

// Makes the read job of one pending read, to be started by the caller; its answer goes
// to every asker still waiting.
template <typename PendingRead, typename Reads>
void makeReadJob(const std::string& service, const std::string& key, const std::shared_ptr<Reads>& reads,
                  const std::shared_ptr<PendingRead>& read)
{
    using Result = SecretStore::Result;
    auto* job = newJob<QKeychain::ReadPasswordJob>(service);
    job->setKey(QString::fromStdString(key));
    // The askers' time limits hang on the job; a retry's new job takes them over.
    if (read->job != nullptr) {
        for (QTimer* limit : read->job->template findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
            limit->setParent(job);
    }
    read->job = job;
    QObject::connect(job, &QKeychain::Job::finished, job, [job, service, key, reads, read] {
        if (JobLine::ranWhenTheServiceLeft()) {
            KITLOG("secret store did not answer: read - the service left the bus");
            tellReaders(key, reads, read, SecretStore::Result::Unavailable, std::string());
            return;
        }
        if (!read->retried && worthRetrying(*job)) {
            read->retried = true;
            forgetSecretServiceConnection();
            makeReadJob(service, key, reads, read);
            startReadJobInLine(key, reads, read, Turn::now);
            job->deleteLater();
            return;
        }
        const Result result = resultOf(*job, "read");
        tellReaders(key, reads, read, result, result == Result::Ok ? job->textData().toStdString() : std::string());
    });
}

// Starts a pending read's job where the default collection is open, or is no question
// (none, or a store that is no Secret Service). The keychain library's read searches once
// for each form it may have stored the item in, and a password manager that unlocks its
// database before a search shows its unlock dialog for each of those searches: after a
// "no", the next search would ask again in the same read. So where the collection is
// locked, the store's own search goes first (the one call of the read that may bring that
// dialog); if it finds nothing while the collection stays locked (the dialog dismissed, or
// a service that hides a locked collection's items), the read ends Unavailable without
// the library's. What it finds (a keyring's locked items) or what its dialog opened is read
// by the library, whose read unlocks it or asks for the item as the service does.
template <typename PendingRead, typename Reads>
void startReadJob(const std::string& service, const std::string& key, const std::shared_ptr<Reads>& reads,
                  const std::shared_ptr<PendingRead>& read, int timeoutMs)
{
    using Collection = SecretStore::Collection;
    const QPointer<JobLine> line = JobLine::instance();
    if (!QDBusConnection::sessionBus().isConnected() || line == nullptr) {
        startReadJobInLine(key, reads, read);
        return;
    }
    line->asksFirst();
    const auto searched = [line] {
        if (line != nullptr)
            line->askedFirst();
    };
    const auto startJob = [key, reads, read, searched] {
        if (read->job != nullptr)
            startReadJobInLine(key, reads, read, Turn::now);
        searched();
    };
    const auto askCollection = [timeoutMs](std::function<void(std::optional<Collection>)> then) {
        askCollectionLater(
            timeoutMs, [then = std::move(then)](std::optional<Collection> collection, bool) { then(collection); }, true);
    };
    askCollection([service, key, reads, read, startJob, searched, askCollection](std::optional<Collection> before) {
        if (before != Collection::locked) {
            startJob();
            return;
        }
        // The search waits for its dialog's answer as long as the user takes, as the library's
        // read would: the askers have their own limits, and a read asked meanwhile joins this
        // one rather than asking again. A service that leaves the bus ends it.
        auto* search = watchCall(
            QDBusConnection::sessionBus().asyncCall(searchMessage(service, key), std::numeric_limits<int>::max()));
        QObject::connect(search, &QDBusPendingCallWatcher::finished, search,
                         [key, reads, read, startJob, searched, askCollection](QDBusPendingCallWatcher* found) {
                             found->deleteLater();
                             const SecretStore::Presence presence = presenceOf(*found);
                             if (presence == SecretStore::Presence::locked || presence == SecretStore::Presence::unlocked ||
                                 presence == SecretStore::Presence::noSearch) {
                                 startJob();
                                 return;
                             }
                             askCollection([key, reads, read, startJob, searched](std::optional<Collection> after) {
                                 if (after == Collection::open || after == Collection::none) {
                                     startJob();
                                     return;
                                 }
                                 KITLOG("secret store: the collection stayed locked through the read's search: no answer");
                                 tellReaders(key, reads, read, SecretStore::Result::Unavailable, std::string());
                                 searched();
                             });
                         });
    });
}

} // namespace

void KeychainSecretStore::readItemLater(const std::string& key, std::function<void(Result, const std::string&)> done)
{
    if (QCoreApplication::instance() == nullptr) {
        done(Result::Unavailable, {});
        return;
    }
    // A read of the same item still waiting for the service (a keyring showing its unlock
    // prompt) is joined rather than asked again: a second job would put up a second
    // prompt, and the first job's late answer serves the new asker.
    std::shared_ptr<PendingRead> read = (*m_reads)[key];
    const bool newRead = read == nullptr;
    if (newRead) {
        read = std::make_shared<PendingRead>();
        (*m_reads)[key] = read;
        makeReadJob(m_service, key, m_reads, read);
    }
    // The answer or this asker's time limit, whichever comes first, is the only one told.
    auto answer = std::make_shared<std::function<void(Result, const std::string&)>>(std::move(done));
    read->answers.push_back(answer);
    // A job still waiting for the service stays until it ends: the service may answer it yet.
    auto* limit = new QTimer(read->job);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, limit, [answer] {
        if (auto told = std::exchange(*answer, nullptr)) {
            KITLOG("secret store did not answer: read");
            told(Result::Unavailable, {});
        }
    });
    limit->start(m_timeout);
    // Started last: a service that is not there answers within start().
    if (newRead)
        startReadJob(m_service, key, m_reads, read, int(m_timeout.count()));
}

void KeychainSecretStore::writeLater(const std::string& key, const std::string& secret,
                                     std::function<void(Result)> done)
{
    const std::string service = m_service;
    const int timeoutMs = int(m_timeout.count());
    const auto write = [service, key, secret, timeoutMs](std::function<void(Result)> done, Turn turn) {
        // Before the library's job can reach the service: a refusal of it comes after this.
        const RefusedPrompts* refusals =
            QDBusConnection::sessionBus().isConnected() ? RefusedPrompts::instance() : nullptr;
        const quint64 refusalsHeard = refusals != nullptr ? refusals->mark() : 0;
        startRetrying<QKeychain::WritePasswordJob>(
            service,
            [key, secret](QKeychain::WritePasswordJob& job) {
                job.setKey(QString::fromStdString(key));
                job.setTextData(QString::fromStdString(secret));
            },
            "write",
            [service, key, timeoutMs, refusalsHeard, done = std::move(done)](Result result) mutable {
                if (result != Result::Ok) {
                    done(result);
                    return;
                }
                confirmWritten(service, key, timeoutMs, refusalsHeard, std::move(done));
            },
            [timeoutMs](std::function<void(bool)> retry) { whenDefaultCollectionAnswers(timeoutMs, std::move(retry)); },
            false, turn);
    };
    const QPointer<JobLine> line = JobLine::instance();
    if (line == nullptr || !QDBusConnection::sessionBus().isConnected()) {
        write(std::move(done), Turn::behindAskingFirst);
        return;
    }
    // Into a locked default collection, the store unlocks it itself first, at the turn the
    // library's write would have asked (once the jobs before it are done): the library's
    // write would wait for good at a prompt whose keyring was deleted meanwhile, and after a
    // no to it would go on to ask for a new keyring, a second prompt in the same action.
    // After a no, or with the prompt gone that way, the write is Unavailable and the library
    // is not asked.
    line->asksFirst();
    const auto asked = [line] {
        if (line != nullptr)
            line->askedFirst();
    };
    line->atTurn([line, write, timeoutMs, asked, done = std::move(done)]() mutable {
        // A service that leaves the bus while it keeps this question (a daemon that stalled,
        // then ended) gives the write up, as it gives up the library's job between two calls:
        // the bus would start a new daemon for the write, and its unlock prompt would come
        // for work the line no longer waits for.
        const auto left = std::make_shared<bool>(false);
        const auto hearing = std::make_shared<QMetaObject::Connection>();
        if (line != nullptr)
            *hearing = QObject::connect(line, &JobLine::serviceGone, line, [left](bool ownerLeft) { *left |= ownerLeft; });
        // Only a running service can have a prompt up: one that is not is left to the
        // library's write to start, as before.
        askCollectionLater(timeoutMs, [write, timeoutMs, asked, left, hearing,
                                       done = std::move(done)](std::optional<Collection> collection, bool unowned) mutable {
            QObject::disconnect(*hearing);
            // Heard leaving only after the bus had answered for want of an owner: it had gone
            // before the question, which it never had. A write asked then is a new one.
            if (*left && !unowned) {
                KITLOG("secret store did not answer: write - the service left the bus");
                done(Result::Unavailable);
                asked();
                return;
            }
            if (collection != Collection::locked) {
                write(std::move(done), Turn::now);
                asked();
                return;
            }
            auto* unlock = new CollectionUnlock(timeoutMs, [write, asked, done = std::move(done)](bool open) mutable {
                if (open)
                    write(std::move(done), Turn::now);
                else
                    done(Result::Unavailable);
                asked();
            });
            unlock->start();
        }, false);
    });
}

void KeychainSecretStore::removeItemLater(const std::string& key, std::function<void(Result)> done)
{
    startRetrying<QKeychain::DeletePasswordJob>(
        m_service, [key](QKeychain::DeletePasswordJob& job) { job.setKey(QString::fromStdString(key)); }, "remove",
        std::move(done));
}

void KeychainSecretStore::deleteFoundLater(const std::string& key, std::function<void(Result)> done)
{
    if (QCoreApplication::instance() == nullptr) {
        done(Result::Unavailable);
        return;
    }
    const int timeoutMs = int(m_timeout.count());
    auto* watcher = watchCall(
        QDBusConnection::sessionBus().asyncCall(searchMessage(m_service, key), timeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [timeoutMs, done = std::move(done)](QDBusPendingCallWatcher* finished) mutable {
                         finished->deleteLater();
                         const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = *finished;
                         if (reply.isError()) {
                             KITLOG("secret store: the search before a deletion failed -", reply.error().message().toStdString());
                             done(Result::Unavailable);
                             return;
                         }
                         // Unlocked and locked alike: the service's own Delete does not
                         // depend on this client's access to the item. Nothing found is no
                         // answer on it: a database locked meanwhile hides its items.
                         QList<QDBusObjectPath> found = reply.argumentAt<0>() + reply.argumentAt<1>();
                         if (found.isEmpty()) {
                             KITLOG("secret store: nothing found to delete");
                             done(Result::Unavailable);
                             return;
                         }
                         auto* deletion = new ItemDeletion(std::move(found), timeoutMs,
                                                           std::move(done));
                         deletion->next();
                     });
}

void KeychainSecretStore::serviceOwnedLater(std::function<void(bool)> done)
{
    if (QCoreApplication::instance() == nullptr || !QDBusConnection::sessionBus().isConnected()) {
        done(false);
        return;
    }
    auto* owned = askBus(QStringLiteral("NameHasOwner"), {QVariant(kSecretsService)}, int(m_timeout.count()));
    QObject::connect(owned, &QDBusPendingCallWatcher::finished, owned,
                     [done = std::move(done)](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         const QDBusPendingReply<bool> reply = *answered;
                         done(!reply.isError() && reply.value());
                     });
}

void KeychainSecretStore::serviceActivatableLater(std::function<void(bool)> done)
{
    if (QCoreApplication::instance() == nullptr || !QDBusConnection::sessionBus().isConnected()) {
        done(false);
        return;
    }
    auto* listed = askBus(QStringLiteral("ListActivatableNames"), {}, int(m_timeout.count()));
    QObject::connect(listed, &QDBusPendingCallWatcher::finished, listed,
                     [done = std::move(done)](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         const QDBusPendingReply<QStringList> names = *answered;
                         done(!names.isError() && names.value().contains(kSecretsService));
                     });
}

void KeychainSecretStore::startServiceLater(std::function<void(bool)> done)
{
    if (QCoreApplication::instance() == nullptr || !QDBusConnection::sessionBus().isConnected()) {
        done(false);
        return;
    }
    // The bus answers once the program owns the name, or with an error (Spawn.*,
    // ServiceUnknown) when it cannot start.
    auto* started = askBus(QStringLiteral("StartServiceByName"), {QVariant(kSecretsService), QVariant(0u)},
                           int(m_timeout.count()));
    QObject::connect(started, &QDBusPendingCallWatcher::finished, started,
                     [done = std::move(done)](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         const QDBusPendingReply<uint> reply = *answered;
                         if (reply.isError())
                             KITLOG("secret store: the secret service did not start -", reply.error().name().toStdString());
                         done(!reply.isError());
                     });
}

void KeychainSecretStore::findItemLater(const std::string& key, std::function<void(Presence)> done)
{
    if (QCoreApplication::instance() == nullptr) {
        done(Presence::unknown);
        return;
    }
    auto* watcher = watchCall(
        QDBusConnection::sessionBus().asyncCall(searchMessage(m_service, key), int(m_timeout.count())));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         done(presenceOf(*finished));
                     });
}

void KeychainSecretStore::defaultCollectionLater(std::function<void(Collection)> done)
{
    if (QCoreApplication::instance() == nullptr) {
        done(Collection::unknown);
        return;
    }
    const QDeadlineTimer deadline(m_timeout);
    auto* watcher = watchCall(
        QDBusConnection::sessionBus().asyncCall(collectionLockedMessage(), int(m_timeout.count())));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [deadline, done = std::move(done)](QDBusPendingCallWatcher* finished) mutable {
                         finished->deleteLater();
                         if (const auto collection = collectionOf(*finished)) {
                             done(*collection);
                             return;
                         }
                         const qint64 left = deadline.remainingTime();
                         if (left <= 0) {
                             done(Collection::unknown);
                             return;
                         }
                         auto* alias = watchCall(
                             QDBusConnection::sessionBus().asyncCall(defaultAliasMessage(), int(left)));
                         QObject::connect(alias, &QDBusPendingCallWatcher::finished, alias,
                                          [done = std::move(done)](QDBusPendingCallWatcher* answered) {
                                              answered->deleteLater();
                                              done(collectionOfAlias(*answered));
                                          });
                     });
}

#include "KeychainSecretStore.moc"
