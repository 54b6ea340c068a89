#pragma once

#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// KeePassXC as the desktop's secret service on this process's session bus (a private one
// of the test's): a fresh database of its own, opened with its password, whose root group
// is exposed over the Secret Service. It runs in a home of its own, so it never reads a
// user's settings. By default it runs offscreen with KeePassXC's confirmations off: a
// search never asks for the password, and a write into the locked database brings up the
// unlock dialog where nobody can answer it (the write waits until KeePassXC ends). Like a
// user's KeePassXC, a locked database hides every item from the service's search.
//
// With Options it shows its windows on an X display of its own (a private Xvfb, so that
// its dialogs, the pointer and the keyboard focus they take never disturb other tests'
// windows), where a test answers its dialogs as a user does, with the keyboard and the
// mouse (xdotool); a process the test starts later finds that display too;
// and it keeps KeePassXC's own defaults, which ask the user before a client reads an item
// (an access request), before it deletes one, and unlock the database before a search.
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

    struct Options {
        // Its windows on a display of its own, where its dialogs can be answered.
        bool onDisplay = false;
        // KeePassXC's defaults: it asks before a client reads or deletes an item, and
        // unlocks before a search.
        bool confirmations = false;
    };

    KeePassXcService();
    ~KeePassXcService();
    KeePassXcService(const KeePassXcService&) = delete;
    KeePassXcService& operator=(const KeePassXcService&) = delete;

    // Why KeePassXC cannot run here (a program missing), or empty.
    static std::string unavailableReason();

    // Creates the database and starts KeePassXC with it; returns once its default
    // collection is open. Empty on success, else what went wrong (with KeePassXC's output).
    std::string start(Options options);
    std::string start() { return start(Options()); }
    // Ends KeePassXC (killed when it does not end in time, as with a dialog up).
    void stop();
    // Its user quits KeePassXC (its window's Quit, over D-Bus; a stopped process is let go
    // on first; with one of its dialogs up, ended as the desktop ends it); its display
    // stays. Empty once it has ended.
    std::string quit();
    // Its user resets what each connected application was granted, in KeePassXC's settings
    // (Secret Service integration, Authorization: each row's reset button), and goes back to
    // the database; with no dialog up. Empty once the settings are closed again.
    std::string resetClientAuthorizations();
    // Its user starts KeePassXC again after a quit, with the same database, which it opens
    // locked, as it does without the password; returns once the service shows it locked.
    std::string startAgain();
    qint64 processId() const { return m_process.processId(); }

    // Through KeePassXC's own D-Bus interface, as its window's lock button and unlock
    // field do; each returns once the default collection says so. Empty on success. The
    // lock and the questions below need only the bus: any process on it may ask them.
    static std::string lock();
    std::string unlock();
    // The lock asked as lock() does, without waiting for it: KeePassXC answers once it has
    // locked, or (as under its deletion dialog) not. Empty once it answered.
    static std::string askToLock();
    // The default collection's Locked property; nullopt when it gave no answer.
    static std::optional<bool> locked();
    // SearchItems on the service; nullopt when it gave no answer.
    static std::optional<Found> search(const QMap<QString, QString>& attributes);
    // Every item of the database file as it is on disk (the newest version of each, not
    // its history); nullopt when the file could not be read.
    std::optional<std::vector<Entry>> entriesInFile() const;
    // What KeePassXC printed so far, for a failure's message.
    std::string output() const;

    // Its dialogs on its display (with Options::onDisplay, in this process or one it
    // started later): whether one whose title contains the text is shown.
    static bool dialogShown(const QString& title);
    // Waits (within the scaled bound) until such a dialog shows.
    static bool dialogComes(const QString& title, int boundMs = 10000);
    // The unlock dialog KeePassXC shows for a client's call into the locked database (the
    // one over the others): the user clicks into its password field, types the password and
    // presses Enter; typed again where the keys are seen to have missed the dialog. Empty
    // on success (that dialog gone), else what went wrong.
    static std::string typePasswordIntoTheUnlockDialog();
    // Keys pressed in the dialog whose title contains the text (the one over the others),
    // one after the other ("Return" takes its default button, "Escape" cancels it,
    // "shift+Tab space" presses the button before the focused one). Empty once that dialog
    // is gone, else what went wrong.
    static std::string pressInDialog(const QString& title, const char* key);
    // The same keys in one given window of such a dialog, pressed again where they are seen
    // to have missed it, without waiting for it to go. Empty once they reached it.
    static std::string pressInWindow(const QString& title, const QString& window, const char* key);
    // A click on the dialog's button whose middle is that far from the dialog's bottom
    // right corner, as a user's, whatever has the keyboard in the dialog. Empty once the
    // dialog is gone, else what went wrong.
    static std::string clickInDialog(const QString& title, QPoint fromBottomRight);
    // The same click into one given window of a dialog (where several are up), without
    // waiting for it to go. Empty once clicked, else what went wrong.
    static std::string clickInWindow(const QString& window, QPoint fromBottomRight);
    // KeePassXC brings its main window to the front and gives it the keyboard, as it does at
    // times for a client's prompt after the prompt's dialog has taken the keyboard. Empty once
    // the main window has it.
    static std::string mainWindowTakesTheKeyboard();
    // A picture of the display, for a look.
    static void saveScreen(const QString& path);

private:
    // Starts the program on the database, opened with its password or locked.
    std::string launch(bool withPassword);

    QTemporaryDir m_folder;
    QProcessEnvironment m_environment;
    QStringList m_arguments;
    QProcess m_process;
    QProcess m_display;
    QString m_database;
    Options m_options;
};

} // namespace testsupport
