/*
 * Shared helpers for tests: temporary folders and home folders that undo themselves, loops that
 * run Qt's events on the main thread up to a deadline, ending a child process, reading and writing
 * whole files, and reading back encrypted logs. The event helpers all go through runEventsUntil;
 * the waits for a condition stretch their bound with timeScale(), and the fixed-length runs do
 * not. TemporaryHome both changes and restores this process's environment variables, so its
 * lifetime must cover every use of those variables.
 */
#include "support/TestSupport.h"

#include "base/xlog/XlogDecoder.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

TemporaryDirectory::TemporaryDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sk-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so `pattern` becomes the created folder's
    // path.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code error;
    // Adds owner permissions to the top folder first so a test that made it read-only does not
    // keep it from being removed; the error_code overloads swallow every failure rather than throw
    // from a destructor.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(m_path, error);
}

namespace {

void remember(const char* name, std::string& value, bool& had)
{
    const char* current = std::getenv(name);
    // `had` separates a variable that was unset from one set to an empty string, so restore can
    // unset it again.
    had = current != nullptr;
    if (had)
        value = current;
}

void restore(const char* name, const std::string& value, bool had)
{
    if (had)
        setenv(name, value.c_str(), 1);
    else
        unsetenv(name);
}

} // namespace

TemporaryHome::TemporaryHome(const std::string& folderName)
{
    // m_root is a member declared before m_home and so exists already; the home folder lies one
    // level inside it.
    m_home = m_root.path() + "/" + folderName;
    std::filesystem::create_directories(std::filesystem::u8path(m_home));
    // The old values are taken before any setenv below replaces them.
    remember("HOME", m_oldHome, m_hadHome);
    remember("XDG_CONFIG_HOME", m_oldConfig, m_hadConfig);
    remember("XDG_CACHE_HOME", m_oldCache, m_hadCache);
    remember("XDG_DATA_HOME", m_oldData, m_hadData);
    setenv("HOME", m_home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_home + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (m_home + "/.cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_home + "/.local/share").c_str(), 1);
}

TemporaryHome::~TemporaryHome()
{
    // Runs before m_root is destroyed, so the variables point away from the folder before it is
    // removed.
    restore("HOME", m_oldHome, m_hadHome);
    restore("XDG_CONFIG_HOME", m_oldConfig, m_hadConfig);
    restore("XDG_CACHE_HOME", m_oldCache, m_hadCache);
    restore("XDG_DATA_HOME", m_oldData, m_hadData);
}

namespace {

// Events already posted are always delivered once, even when the deadline has passed by
// the first look at the clock: on a busy machine the thread may not run again before then.
bool runEventsUntil(const std::function<bool()>& condition, std::chrono::steady_clock::time_point deadline)
{
    bool delivered = false;
    while (!condition()) {
        // The deadline is checked only after one round of events, so even a deadline already past
        // delivers what was posted.
        if (delivered && std::chrono::steady_clock::now() >= deadline)
            return false;
        // At most 10 ms per round, then a 1 ms sleep keeps the loop from spinning on an idle
        // queue.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        delivered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    // Only this bound is stretched; a condition that holds at once returns without running any
    // event.
    return runEventsUntil(condition, std::chrono::steady_clock::now() + scaled(timeout));
}

void processEventsFor(std::chrono::milliseconds time)
{
    // The condition is never true, so this always runs until the unscaled deadline and then
    // returns.
    runEventsUntil([] { return false; }, std::chrono::steady_clock::now() + time);
}

bool processEventsAndDeletesUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    return processEventsUntil(
        [&] {
            // Deferred deletes are sent before each check, so a condition watching for an object's
            // destruction sees it in the same round.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return condition();
        },
        timeout);
}

void processEventsAndDeletesFor(std::chrono::milliseconds time)
{
    runEventsUntil(
        [] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return false;
        },
        std::chrono::steady_clock::now() + time);
}

void endProcess(QProcess& process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // terminate() asks the process to end; only when it outlives the scaled grace is it killed,
    // and that wait uses QProcess's default bound.
    if (!process.waitForFinished(scaledMs(graceMs))) {
        process.kill();
        process.waitForFinished();
    }
}

std::string readFile(const std::string& path)
{
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened gives an empty string.
    out << in.rdbuf();
    return out.str();
}

bool libraryMapped(const std::string& name)
{
    std::istringstream maps(readFile("/proc/self/maps"));
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        // Only lines naming a file count, and `name` is looked for from the last slash on, so it
        // must appear in the file name: "foo" matches "/usr/lib/libfoo.so.1" but not a folder
        // called foo.
        if (slash != std::string::npos && line.find(name, line.rfind('/')) != std::string::npos)
            return true;
    }
    return false;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // Missing parent folders are created; an existing file is cut to the new bytes.
    std::filesystem::create_directories(std::filesystem::u8path(path).parent_path());
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string decodedLogText(const std::string& directory, const base::xlog::XlogCrypto::PrivateKey& privateKey)
{
    std::string text;
    base::xlog::XlogDecoder decoder(privateKey);
    // Every ".xlog" file in the folder is decoded in directory order, each record's message
    // followed by a newline.
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() != ".xlog")
            continue;
        for (const auto& record : decoder.decodeFile(entry.path().string()).records)
            text += record.message + "\n";
    }
    return text;
}

void insertHome(QProcessEnvironment& environment, const QString& home)
{
    // The same four variables and subfolders as TemporaryHome, set only in the child's
    // environment.
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
}

} // namespace testsupport
