/*
 * Runs a private dbus-daemon for a test and ends it again. startWith copies installed service
 * files or writes the test's own into a "services" folder of the temporary folder, writes a
 * configuration pointing at that folder, starts the daemon and takes its address from the first
 * line it prints. updateActivationEnvironment and endStartedServices reach the bus through
 * short-lived named connections to that address, so start must have succeeded first. The
 * destructor ends the started services before the daemon, because their process ids are asked of
 * the bus while it still runs.
 */
#include "support/PrivateSessionBus.h"

#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDir>
#include <QFile>

#include <csignal>

namespace testsupport {

PrivateSessionBus::~PrivateSessionBus()
{
    // Must run before the daemon ends: the service pids are looked up through the running bus.
    endStartedServices();
    endProcess(m_daemon, 10000);
}

void PrivateSessionBus::endStartedServices()
{
    // Nothing to end when no services were made activatable or the bus never gave an address.
    if (m_services.isEmpty() || m_address.empty())
        return;
    // The connection name holds this object's address, so two buses in one test do not share a Qt
    // connection.
    const QString name = QStringLiteral("sk-private-bus-%1").arg(reinterpret_cast<quintptr>(this));
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(m_address), name);
        for (const QString& service : m_services) {
            // Each recorded name is asked for its owner's pid; a name nobody owns now gives an
            // invalid reply and is skipped, so only services the bus actually started are
            // signalled.
            const QDBusReply<uint> pid = bus.interface()->servicePid(service);
            // A pid of 0 or 1 is never signalled.
            if (pid.isValid() && pid.value() > 1)
                ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
        }
    }
    // Called after the scope so the QDBusConnection copy is gone before the named connection is
    // dropped.
    QDBusConnection::disconnectFromBus(name);
}

std::string PrivateSessionBus::updateActivationEnvironment(const QMap<QString, QString>& variables)
{
    // Registers the map type so QVariant::fromValue below marshals it as a string-to-string
    // dictionary.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    const QString name = QStringLiteral("sk-private-bus-env-%1").arg(reinterpret_cast<quintptr>(this));
    std::string error;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(m_address), name);
        QDBusMessage update = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                             QStringLiteral("org.freedesktop.DBus"),
                                                             QStringLiteral("UpdateActivationEnvironment"));
        update << QVariant::fromValue(variables);
        // Blocks for at most 10 s, stretched by timeScale(); an error reply's message is returned,
        // and an empty string means the bus accepted the variables.
        const QDBusMessage reply = bus.call(update, QDBus::Block, scaledMs(10000));
        if (reply.type() == QDBusMessage::ErrorMessage)
            error = reply.errorMessage().toStdString();
    }
    QDBusConnection::disconnectFromBus(name);
    return error;
}

QString PrivateSessionBus::writeConfig(const QString& folder, const QString& serviceFolder)
{
    // The configuration always goes to bus.conf inside `folder`, next to the socket the daemon
    // creates there.
    const QString config = folder + QStringLiteral("/bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // Everyone on it may own any name and call anyone; only what is in the service folder
    // is started on demand.
    const QByteArray serviceDirectory =
        serviceFolder.isEmpty() ? QByteArray() : "<servicedir>" + serviceFolder.toUtf8() + "</servicedir>";
    // The daemon listens on a socket it creates in `folder` and authenticates with EXTERNAL. The
    // servicedir element appears only when a service folder was given.
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=" +
               folder.toUtf8() +
               "</listen><auth>EXTERNAL</auth>" + serviceDirectory + "<policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
               "</policy></busconfig>\n");
    // A failed open or flush gives an empty string, which startWith reports as an error.
    return file.flush() ? config : QString();
}

std::string PrivateSessionBus::start(const QStringList& services)
{
    return startWith(services, {});
}

std::string PrivateSessionBus::start(const std::map<std::string, std::string>& serviceFiles)
{
    return startWith({}, serviceFiles);
}

std::string PrivateSessionBus::startWith(const QStringList& services,
                                         const std::map<std::string, std::string>& serviceFiles)
{
    // QTemporaryDir may fail to create its folder; then nothing is started and m_address stays
    // empty.
    if (!m_folder.isValid())
        return "no temporary folder for the bus";
    QString serviceFolder;
    // The services folder is made only when something should be activatable; otherwise the
    // configuration names no service folder.
    if (!services.isEmpty() || !serviceFiles.empty()) {
        serviceFolder = m_folder.filePath(QStringLiteral("services"));
        QDir().mkpath(serviceFolder);
        for (const QString& service : services) {
            const QString serviceFile = service + QStringLiteral(".service");
            // Each name needs an installed file `name`.service; the first one missing ends the
            // start with its name, before any daemon runs.
            if (!QFile::copy(QStringLiteral("/usr/share/dbus-1/services/") + serviceFile,
                             QDir(serviceFolder).filePath(serviceFile)))
                return "no service file for " + service.toStdString();
        }
        // Each test service becomes a minimal `name`.service file. For example,
        // {"org.example.Fake", "/bin/fake"} gives "[D-BUS
        // Service]\nName=org.example.Fake\nExec=/bin/fake\n".
        for (const auto& [name, exec] : serviceFiles) {
            QFile service(QDir(serviceFolder).filePath(QString::fromStdString(name) + QStringLiteral(".service")));
            if (!service.open(QIODevice::WriteOnly) ||
                service.write(("[D-BUS Service]\nName=" + name + "\nExec=" + exec + "\n").c_str()) < 0 || !service.flush())
                return "cannot write " + service.fileName().toStdString();
        }
        // The names are recorded only after every file was written, so an early return leaves
        // m_services as it was.
        m_services = services;
        for (const auto& entry : serviceFiles)
            m_services << QString::fromStdString(entry.first);
    }
    const QString config = writeConfig(m_folder.path(), serviceFolder);
    if (config.isEmpty())
        return "cannot write the bus configuration in " + m_folder.path().toStdString();
    // --nofork keeps the daemon as this QProcess's own child; --print-address=1 writes its address
    // as one line on standard output.
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                   QStringLiteral("--config-file=") + config});
    if (!m_daemon.waitForStarted(scaledMs(10000)))
        return "dbus-daemon did not start: " + m_daemon.errorString().toStdString();
    // Waits for a whole line or the daemon's exit; processEventsUntil stretches the 20 s. The
    // second canReadLine check tells an exit without an address apart from a line that arrived.
    if (!processEventsUntil([&] { return m_daemon.canReadLine() || m_daemon.state() == QProcess::NotRunning; },
                            std::chrono::seconds(20)) ||
        !m_daemon.canReadLine())
        return "dbus-daemon gave no address: " + m_daemon.readAllStandardError().toStdString();
    // trimmed() drops the line's newline, so address() can be put straight into
    // DBUS_SESSION_BUS_ADDRESS.
    m_address = m_daemon.readLine().trimmed().toStdString();
    return {};
}

} // namespace testsupport
