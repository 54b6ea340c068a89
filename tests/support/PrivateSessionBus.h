#pragma once

#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <string>

namespace testsupport {

// A session bus of a test's own (dbus-daemon), which starts on demand only the services
// the test names or gives (none unless it does): anything else is there only while the
// test runs it. A process that is to use it is started with DBUS_SESSION_BUS_ADDRESS set
// to address(), before it first touches the session bus. The services it started are
// ended with it.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty once the bus listens, else what went wrong. `services` are bus names whose
    // installed service files (in /usr/share/dbus-1/services) the bus may start.
    std::string start(const QStringList& services = {});
    // The same with services of the test's own: `serviceFiles` (name -> Exec line).
    std::string start(const std::map<std::string, std::string>& serviceFiles);
    const std::string& address() const { return m_address; }
    // What the services the bus starts from now on get in their environment, on top of
    // the bus's own, as a desktop's startup hands it its session; empty when done.
    std::string updateActivationEnvironment(const QMap<QString, QString>& variables);

    // Writes the configuration of such a bus, listening in `folder` and starting on demand
    // what `serviceFolder` holds (nothing when empty), to `folder`/bus.conf; gives its
    // path, or an empty string when it cannot be written.
    static QString writeConfig(const QString& folder, const QString& serviceFolder = {});

private:
    void endStartedServices();
    std::string startWith(const QStringList& services, const std::map<std::string, std::string>& serviceFiles);

    QStringList m_services;
    QTemporaryDir m_folder;
    QProcess m_daemon;
    std::string m_address;
};

} // namespace testsupport
