#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <string>

namespace testsupport {

// A session bus of a test's own (dbus-daemon), which starts nothing on demand (but the
// services the test gives it): a service is there only while the test runs it. A process that is to use it is started with
// DBUS_SESSION_BUS_ADDRESS set to address(), before it first touches the session bus.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty once the bus listens, else what went wrong. `serviceFiles` (name -> Exec line)
    // are the only services it starts on demand.
    std::string start(const std::map<std::string, std::string>& serviceFiles = {});
    const std::string& address() const { return m_address; }

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    std::string m_address;
};

} // namespace testsupport
