#include "support/PrivateSessionBus.h"

#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QFile>

#include <csignal>
#include <vector>

namespace testsupport {

PrivateSessionBus::~PrivateSessionBus()
{
    stop();
}

void PrivateSessionBus::stop()
{
    if (!m_address.empty()) {
        // Programs the bus started are not its children once started: end each by the
        // process id the bus knows it by.
        const QString name = QStringLiteral("private-bus-stop");
        std::vector<uint> pids;
        {
            QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(m_address), name);
            if (bus.isConnected() && bus.interface() != nullptr) {
                const QString self = bus.baseService();
                for (const QString& peer : bus.interface()->registeredServiceNames().value()) {
                    if (!peer.startsWith(QLatin1Char(':')) || peer == self)
                        continue;
                    const auto pid = bus.interface()->servicePid(peer);
                    if (pid.isValid() && pid.value() != static_cast<uint>(QCoreApplication::applicationPid()))
                        pids.push_back(pid.value());
                }
            }
        }
        QDBusConnection::disconnectFromBus(name);
        for (const uint pid : pids)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        m_address.clear();
    }
    endProcess(m_daemon, 10000);
}

std::string PrivateSessionBus::start()
{
    return start(false, {});
}

std::string PrivateSessionBus::startWithServices(const QProcessEnvironment& environment)
{
    return start(true, environment);
}

std::string PrivateSessionBus::start(bool services, const QProcessEnvironment& environment)
{
    if (!m_folder.isValid())
        return "no temporary folder for the bus";
    const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return "cannot write " + config.toStdString();
    // Everyone on it may own any name and call anyone; without the standard service
    // folders nothing is started on demand.
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=" +
               m_folder.path().toUtf8() + "</listen>" + (services ? "<standard_session_servicedirs/>" : "") +
               "<auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
               "</policy></busconfig>\n");
    file.close();
    if (services)
        m_daemon.setProcessEnvironment(environment);
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                   QStringLiteral("--config-file=") + config});
    if (!m_daemon.waitForStarted(scaledMs(10000)))
        return "dbus-daemon did not start: " + m_daemon.errorString().toStdString();
    if (!processEventsUntil([&] { return m_daemon.canReadLine() || m_daemon.state() == QProcess::NotRunning; },
                            std::chrono::seconds(20)) ||
        !m_daemon.canReadLine())
        return "dbus-daemon gave no address: " + m_daemon.readAllStandardError().toStdString();
    m_address = m_daemon.readLine().trimmed().toStdString();
    return {};
}

} // namespace testsupport
