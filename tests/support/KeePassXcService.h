#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// KeePassXC as the desktop's secret service on this process's session bus (a private one
// of the test's): a fresh database of its own, opened with its password, whose root group
// is exposed over the Secret Service with KeePassXC's confirmations off. It runs offscreen
// in a home of its own, so it never reads a user's settings nor shows a window on the
// tests' display. Like a user's KeePassXC, a locked database hides every item from the
// service's search; a search never asks for the password (the user would dismiss that).
// A write into the locked database still brings up KeePassXC's unlock dialog, which
// nobody answers here: the write waits until KeePassXC ends.
class KeePassXcService {
public:
    // One item of the database file as keepassxc-cli reads it: its fields (Title,
    // Password, ...) and the attributes the service gave it, by name.
    using Entry = std::map<std::string, std::string>;
    // What the Secret Service's SearchItems finds: items of unlocked and of locked
    // collections.
    struct Found {
        int unlocked = 0;
        int locked = 0;
    };

    KeePassXcService();
    ~KeePassXcService();
    KeePassXcService(const KeePassXcService&) = delete;
    KeePassXcService& operator=(const KeePassXcService&) = delete;

    // Why KeePassXC cannot run here (a program missing), or empty.
    static std::string unavailableReason();

    // Creates the database and starts KeePassXC with it; returns once its default
    // collection is open. Empty on success, else what went wrong (with KeePassXC's output).
    std::string start();
    // Ends KeePassXC (killed when it does not end in time, as with a dialog up).
    void stop();
    qint64 processId() const { return m_process.processId(); }

    // Through KeePassXC's own D-Bus interface, as its window's lock button and unlock
    // field do; each returns once the default collection says so. Empty on success. The
    // lock and the questions below need only the bus: any process on it may ask them.
    static std::string lock();
    std::string unlock();
    // The default collection's Locked property; nullopt when it gave no answer.
    static std::optional<bool> locked();
    // SearchItems on the service; nullopt when it gave no answer.
    static std::optional<Found> search(const QMap<QString, QString>& attributes);
    // Every item of the database file as it is on disk (the newest version of each, not
    // its history); nullopt when the file could not be read.
    std::optional<std::vector<Entry>> entriesInFile() const;
    // What KeePassXC printed so far, for a failure's message.
    std::string output() const;

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    QString m_database;
};

} // namespace testsupport
