#pragma once

#include "base/xlog/XlogCrypto.h"
#include "support/TimeScale.h"

#include <chrono>
#include <functional>
#include <string>

class QProcess;

class QProcessEnvironment;
class QString;

namespace testsupport {

// A temporary folder that is removed again with everything in it.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Points HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_DATA_HOME at a fresh temporary folder for the
// life of the object and restores them afterwards. Singletons that cache paths must
// still be reset by the test.
class TemporaryHome {
public:
    explicit TemporaryHome(const std::string& folderName = "home");
    ~TemporaryHome();

    const std::string& path() const { return m_home; }

private:
    TemporaryDirectory m_root;
    std::string m_home;
    std::string m_oldHome, m_oldConfig, m_oldCache, m_oldData;
    bool m_hadHome = false, m_hadConfig = false, m_hadCache = false, m_hadData = false;
};

// Points a child process's HOME and its XDG config, data and cache folders at `home`, as
// TemporaryHome does for this process.
void insertHome(QProcessEnvironment& environment, const QString& home);

// Runs the main thread's event loop until the condition holds or the time is up. The
// time is a bound for a failure: it is stretched by timeScale().
bool processEventsUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));
// The same, also deleting the objects released with deleteLater() on the way, as the
// application's own event loop does (tests run no exec()).
bool processEventsAndDeletesUntil(const std::function<bool()>& condition,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs the main thread's event loop for exactly this long, not stretched: for a check that
// something has not happened yet, before a timer of the code under test is due.
void processEventsFor(std::chrono::milliseconds time);
// The same, also deleting the objects released with deleteLater() on the way.
void processEventsAndDeletesFor(std::chrono::milliseconds time);
// Asks the process to end, and kills it when it has not ended within graceMs (scaled).
void endProcess(QProcess& process, int graceMs);

std::string readFile(const std::string& path);
// The messages of every encrypted log file (".xlog") in the folder, one a line, decoded
// with the private key.
std::string decodedLogText(const std::string& directory, const base::xlog::XlogCrypto::PrivateKey& privateKey);
void writeFile(const std::string& path, const std::string& bytes);
// Whether this process has a shared library whose file name holds `name` mapped now.
bool libraryMapped(const std::string& name);

} // namespace testsupport
