#include "support/PrivateSessionBus.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

namespace testsupport {

PrivateSessionBus::~PrivateSessionBus()
{
    endProcess(m_daemon, 10000);
}

std::string PrivateSessionBus::start(const std::map<std::string, std::string>& serviceFiles)
{
    if (!m_folder.isValid())
        return "no temporary folder for the bus";
    const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return "cannot write " + config.toStdString();
    // Everyone on it may own any name and call anyone; only the given services are
    // started on demand.
    QByteArray serviceDir;
    if (!serviceFiles.empty()) {
        const QString folder = m_folder.filePath(QStringLiteral("services"));
        QDir().mkpath(folder);
        for (const auto& [name, exec] : serviceFiles) {
            QFile service(folder + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".service"));
            if (!service.open(QIODevice::WriteOnly))
                return "cannot write " + service.fileName().toStdString();
            service.write(("[D-BUS Service]\nName=" + name + "\nExec=" + exec + "\n").c_str());
        }
        serviceDir = "<servicedir>" + folder.toUtf8() + "</servicedir>";
    }
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=" +
               m_folder.path().toUtf8() +
               "</listen><auth>EXTERNAL</auth>" + serviceDir + "<policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
               "</policy></busconfig>\n");
    file.close();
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
