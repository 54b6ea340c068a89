#include "support/KeePassXcService.h"

#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QSize>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <csignal>

#include <sys/prctl.h>

namespace testsupport {

namespace {

constexpr const char* kPassword = "keepassxc-test-pw";
// The root group of the database, in the two spellings the file and the setting use.
constexpr const char* kRootGroupBase64 = "Wwzx1i9sSlOafgwbTi96EA==";
constexpr const char* kRootGroupUuid = "{5b0cf1d6-2f6c-4a53-9a7e-0c1b4e2f7a10}";

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kMainWindow = QStringLiteral("org.keepassxc.KeePassXC.MainWindow");
const QString kDefaultCollection = QStringLiteral("/org/freedesktop/secrets/aliases/default");

// The database as KeePassXC exports it, reduced to what matters here. Its custom data
// names the group the Secret Service shows (the database's own setting in KeePassXC's
// database settings). Without a recycle bin a removal leaves nothing in the file, so the
// file tells what the service kept.
QByteArray databaseXml()
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                      "<KeePassFile><Meta><Generator>KeePassXC</Generator>"
                      "<RecycleBinEnabled>False</RecycleBinEnabled><CustomData><Item>"
                      "<Key>FDO_SECRETS_EXPOSED_GROUP</Key><Value>") +
           kRootGroupUuid +
           "</Value></Item></CustomData></Meta><Root><Group><UUID>" + kRootGroupBase64 +
           "</UUID><Name>Root</Name></Group></Root></KeePassFile>\n";
}

// KeePassXC's settings: the Secret Service on; unless `confirmations`, without asking the
// user for access to an item or for a removal, and without a search that asks for the
// password; every change saved at once; one instance per database, whatever else runs on
// the machine.
QByteArray configuration(bool confirmations)
{
    const QByteArray asks = confirmations ? QByteArray()
                                          : QByteArray("ConfirmAccessItem=false\n"
                                                       "ConfirmDeleteItem=false\n"
                                                       "UnlockBeforeSearch=false\n");
    return "[General]\n"
           "ConfigVersion=2\n"
           "SingleInstance=false\n"
           "RememberLastDatabases=false\n"
           "OpenPreviousDatabasesOnStartup=false\n"
           "UpdateCheckMessageShown=true\n"
           "AutoSaveAfterEveryChange=true\n"
           "AutoSaveOnExit=true\n"
           "AutoReloadOnChange=false\n"
           "\n[GUI]\n"
           "CheckForUpdates=false\n"
           "ShowTrayIcon=false\n"
           "MinimizeOnStartup=false\n"
           "\n[Security]\n"
           "LockDatabaseIdle=false\n"
           "LockDatabaseScreenLock=false\n"
           "\n[FdoSecrets]\n"
           "Enabled=true\n"
           "ShowNotification=false\n" +
           asks;
}

// The X display KeePassXC shows its windows on, for this process and those it starts.
constexpr const char* kDisplayVariable = "SK_KEEPASSXC_DISPLAY";

QProcessEnvironment onKeePassXcsDisplay()
{
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable(kDisplayVariable));
    return environment;
}

// xdotool on KeePassXC's display: its output, or nullopt when it failed.
std::optional<QString> xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessEnvironment(onKeePassXcsDisplay());
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(scaledMs(10000)) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

// The shown windows whose title contains the text, the one over the others last (the X
// server lists them in their stacking order).
QStringList dialogWindows(const QString& title)
{
    const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title});
    return found ? found->split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

// The shown window whose title contains the text, over any other such one; empty when none is.
QString dialogWindow(const QString& title)
{
    const QStringList windows = dialogWindows(title);
    return windows.isEmpty() ? QString() : windows.last();
}

// The window that has the keyboard on KeePassXC's display; empty when xdotool could not tell.
QString windowWithTheKeyboard()
{
    return xdotool({QStringLiteral("getwindowfocus")}).value_or(QString());
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& member,
                  const QVariantList& arguments = {})
{
    auto message = QDBusMessage::createMethodCall(service, path, interface, member);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, scaledMs(10000));
}

// One entry of the export: its String fields; its history and the rest are passed over.
KeePassXcService::Entry readEntry(QXmlStreamReader& xml)
{
    KeePassXcService::Entry entry;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("String")) {
            xml.skipCurrentElement();
            continue;
        }
        QString key;
        QString value;
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("Key"))
                key = xml.readElementText();
            else if (xml.name() == QLatin1String("Value"))
                value = xml.readElementText();
            else
                xml.skipCurrentElement();
        }
        entry[key.toStdString()] = value.toStdString();
    }
    return entry;
}

} // namespace

KeePassXcService::KeePassXcService() = default;

KeePassXcService::~KeePassXcService()
{
    stop();
}

std::string KeePassXcService::unavailableReason()
{
    for (const char* program : {"keepassxc", "keepassxc-cli"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            return std::string(program) + " is not installed (Debian: apt-get install keepassxc)";
    }
    return {};
}

std::string KeePassXcService::start(Options options)
{
    m_options = options;
    if (const std::string reason = unavailableReason(); !reason.empty())
        return reason;
    if (options.onDisplay) {
        for (const char* program : {"Xvfb", "xdotool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                return std::string("KeePassXC's dialogs need ") + program;
        }
    }
    if (!m_folder.isValid())
        return "no temporary folder";
    const QDir folder(m_folder.path());
    m_database = folder.filePath(QStringLiteral("secrets.kdbx"));
    const QString xml = folder.filePath(QStringLiteral("secrets.xml"));
    const QString config = folder.filePath(QStringLiteral("keepassxc.ini"));
    if (!writeFile(xml, databaseXml()) || !writeFile(config, configuration(options.confirmations)))
        return "cannot write into " + m_folder.path().toStdString();

    // The shortest key derivation keepassxc-cli allows: every read of the file runs it.
    QProcess create;
    create.start(QStringLiteral("keepassxc-cli"), {QStringLiteral("import"), QStringLiteral("-q"), QStringLiteral("-p"),
                                                   QStringLiteral("-t"), QStringLiteral("100"), xml, m_database});
    create.write(QByteArray(kPassword) + "\n" + kPassword + "\n");
    create.closeWriteChannel();
    if (!create.waitForFinished(scaledMs(30000)) || create.exitStatus() != QProcess::NormalExit ||
        create.exitCode() != 0)
        return "keepassxc-cli did not create the database: " + create.readAll().toStdString();

    // A home of its own, and (unless its dialogs are to be answered) no display: nothing of
    // it reaches the tests' X server.
    for (const char* sub : {"home/.config", "home/.local/share", "home/.cache", "runtime"})
        folder.mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(folder.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                          QFileDevice::ExeOwner);
    auto environment = QProcessEnvironment::systemEnvironment();
    const QString home = folder.filePath(QStringLiteral("home"));
    testsupport::insertHome(environment, home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.filePath(QStringLiteral("runtime")));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (options.onDisplay) {
        // An X server of its own, which tells its display number once it listens.
        const QString displayFile = folder.filePath(QStringLiteral("display"));
        // It ends with the test's process, also when that dies.
        m_display.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_display.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                               QStringLiteral("exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>\"$0\""),
                                               displayFile});
        QString number;
        if (m_display.waitForStarted(scaledMs(10000))) {
            processEventsUntil(
                [&] {
                    QFile file(displayFile);
                    if (file.open(QIODevice::ReadOnly))
                        number = QString::fromLatin1(file.readAll()).trimmed();
                    return !number.isEmpty() || m_display.state() == QProcess::NotRunning;
                },
                std::chrono::seconds(20));
        }
        if (number.isEmpty())
            return "Xvfb did not start for KeePassXC";
        qputenv(kDisplayVariable, (QStringLiteral(":") + number).toLocal8Bit());
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + number);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("DISPLAY"));
    }
    m_environment = environment;
    m_arguments = QStringList{QStringLiteral("--config"), config, QStringLiteral("--localconfig"),
                              folder.filePath(QStringLiteral("keepassxc-local.ini"))};
    if (const std::string failure = launch(true); !failure.empty())
        return failure;

    // Its collection comes on the bus locked and opens with the password given: a write
    // made before that would bring up the unlock dialog.
    const auto* bus = QDBusConnection::sessionBus().interface();
    const bool open = processEventsUntil(
        [&] {
            return m_process.state() != QProcess::Running ||
                   (bus != nullptr && bus->isServiceRegistered(kMainWindow).value() && locked() == false);
        },
        std::chrono::seconds(30));
    if (!open || m_process.state() != QProcess::Running)
        return "KeePassXC did not open its database as the secret service: " + output();
    return {};
}

std::string KeePassXcService::launch(bool withPassword)
{
    m_process.setProcessEnvironment(m_environment);
    const QString log = QDir(m_folder.path()).filePath(QStringLiteral("keepassxc.log"));
    m_process.setStandardOutputFile(log, QIODevice::Append);
    m_process.setStandardErrorFile(log, QIODevice::Append);
    QStringList arguments = m_arguments;
    if (withPassword)
        arguments << QStringLiteral("--pw-stdin");
    arguments << m_database;
    m_process.start(QStringLiteral("keepassxc"), arguments);
    if (!m_process.waitForStarted(scaledMs(10000)))
        return "keepassxc did not start: " + m_process.errorString().toStdString();
    if (withPassword)
        m_process.write(QByteArray(kPassword) + "\n");
    m_process.closeWriteChannel();
    return {};
}

std::string KeePassXcService::quit()
{
    if (m_process.state() == QProcess::NotRunning)
        return {};
    ::kill(pid_t(m_process.processId()), SIGCONT);
    // Its window's Quit waits while one of its dialogs is up: its user then ends it as the
    // desktop does (SIGTERM, and SIGKILL when that does not end it either).
    const bool dialogUp = !m_options.onDisplay ? false
                                               : dialogShown(QStringLiteral("Unlock Database")) ||
                                                     dialogShown(QStringLiteral("Access Request")) ||
                                                     dialogShown(QStringLiteral("Delete entry"));
    if (!dialogUp)
        QDBusConnection::sessionBus().asyncCall(
            QDBusMessage::createMethodCall(kMainWindow, QStringLiteral("/keepassxc"), kMainWindow, QStringLiteral("appExit")),
            scaledMs(10000));
    if (dialogUp || !processEventsUntil([&] { return m_process.state() == QProcess::NotRunning; }, std::chrono::seconds(10)))
        endProcess(m_process, 2000);
    const auto* bus = QDBusConnection::sessionBus().interface();
    processEventsUntil([&] { return bus == nullptr || !bus->isServiceRegistered(kSecrets).value(); }, std::chrono::seconds(10));
    return {};
}

std::string KeePassXcService::resetClientAuthorizations()
{
    if (m_process.state() != QProcess::Running || !m_options.onDisplay)
        return {};
    const QString window = dialogWindow(QStringLiteral("kdbx.* - KeePassXC$"));
    if (window.isEmpty())
        return "KeePassXC's window is not shown";
    // Its window at the top left corner of the display, 800 x 600 as it opens there: the
    // settings button in its toolbar; the first category, then the last (the Secret Service
    // integration's page); its Authorization tab; the reset button of each connected
    // application's row; OK. KeePassXC takes the events in order, each page shown before
    // the next click reaches it.
    QStringList clicks{QStringLiteral("windowraise"), window};
    const auto click = [&](int x, int y) {
        clicks << QStringLiteral("mousemove") << QStringLiteral("--window") << window << QString::number(x)
               << QString::number(y) << QStringLiteral("click") << QStringLiteral("1");
    };
    click(542, 54);
    click(58, 180);
    clicks << QStringLiteral("key") << QStringLiteral("--window") << window << QStringLiteral("End");
    click(260, 164);
    for (int row = 0; row < 4; ++row)
        click(727, 257 + row * 32);
    click(630, 551);
    if (!xdotool(clicks))
        return "xdotool could not click through KeePassXC's settings";
    QElapsedTimer waited;
    waited.start();
    while (!dialogShown(QStringLiteral("kdbx.* - KeePassXC$"))) {
        if (waited.elapsed() > scaledMs(10000))
            return "KeePassXC's settings stayed open";
        processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    return {};
}

std::string KeePassXcService::startAgain()
{
    if (m_process.state() != QProcess::NotRunning)
        return {};
    if (const std::string failure = launch(false); !failure.empty())
        return failure;
    const auto* bus = QDBusConnection::sessionBus().interface();
    const bool shown = processEventsUntil(
        [&] {
            return m_process.state() != QProcess::Running ||
                   (bus != nullptr && bus->isServiceRegistered(kMainWindow).value() && locked() == true);
        },
        std::chrono::seconds(30));
    if (!shown || m_process.state() != QProcess::Running)
        return "KeePassXC, started again, did not show its locked database as the secret service: " + output();
    return {};
}

void KeePassXcService::stop()
{
    endProcess(m_process, 5000);
    if (m_display.state() != QProcess::NotRunning)
        endProcess(m_display, 5000);
}

std::string KeePassXcService::lock()
{
    const auto reply = call(kMainWindow, QStringLiteral("/keepassxc"), kMainWindow, QStringLiteral("lockAllDatabases"));
    if (reply.type() == QDBusMessage::ErrorMessage)
        return "lockAllDatabases failed: " + reply.errorMessage().toStdString();
    if (!processEventsUntil([] { return locked() == true; }, std::chrono::seconds(10)))
        return "the database did not lock";
    return {};
}

std::string KeePassXcService::askToLock()
{
    const auto reply = call(kMainWindow, QStringLiteral("/keepassxc"), kMainWindow, QStringLiteral("lockAllDatabases"));
    if (reply.type() == QDBusMessage::ErrorMessage)
        return "lockAllDatabases failed: " + reply.errorMessage().toStdString();
    return {};
}

std::string KeePassXcService::unlock()
{
    const auto reply = call(kMainWindow, QStringLiteral("/keepassxc"), kMainWindow, QStringLiteral("openDatabase"),
                            {m_database, QString::fromLatin1(kPassword)});
    if (reply.type() == QDBusMessage::ErrorMessage)
        return "openDatabase failed: " + reply.errorMessage().toStdString();
    if (!processEventsUntil([&] { return locked() == false; }, std::chrono::seconds(10)))
        return "the database did not unlock: " + output();
    return {};
}

std::optional<bool> KeePassXcService::locked()
{
    const auto reply = call(kSecrets, kDefaultCollection, QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("Get"),
                            {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QVariant value = reply.arguments().at(0).value<QDBusVariant>().variant();
    if (value.metaType().id() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

std::optional<KeePassXcService::Found> KeePassXcService::search(const QMap<QString, QString>& attributes)
{
    static const int registered = [] {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        return 0;
    }();
    (void)registered;
    auto message = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                  QStringLiteral("org.freedesktop.Secret.Service"),
                                                  QStringLiteral("SearchItems"));
    message << QVariant::fromValue(attributes);
    QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply =
        QDBusConnection::sessionBus().asyncCall(message, scaledMs(10000));
    reply.waitForFinished();
    if (reply.isError())
        return std::nullopt;
    return Found{int(reply.argumentAt<0>().size()), int(reply.argumentAt<1>().size())};
}

std::optional<std::vector<KeePassXcService::Entry>> KeePassXcService::entriesInFile() const
{
    QProcess exporter;
    exporter.start(QStringLiteral("keepassxc-cli"), {QStringLiteral("export"), QStringLiteral("-q"), m_database});
    exporter.write(QByteArray(kPassword) + "\n");
    exporter.closeWriteChannel();
    if (!exporter.waitForFinished(scaledMs(30000)) || exporter.exitStatus() != QProcess::NormalExit ||
        exporter.exitCode() != 0)
        return std::nullopt;
    QXmlStreamReader xml(exporter.readAllStandardOutput());
    std::vector<Entry> entries;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("Entry"))
            entries.push_back(readEntry(xml));
    }
    if (xml.hasError())
        return std::nullopt;
    return entries;
}

bool KeePassXcService::dialogShown(const QString& title)
{
    return !dialogWindow(title).isEmpty();
}

bool KeePassXcService::dialogComes(const QString& title, int boundMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!dialogShown(title)) {
        if (waited.elapsed() > scaledMs(boundMs))
            return false;
        processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    return true;
}

namespace {

// The window's size; 0 x 0 when xdotool could not tell.
QSize windowSize(const QString& window)
{
    const auto geometry = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    int width = 0;
    int height = 0;
    for (const QString& line : geometry.value_or(QString()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("WIDTH=")))
            width = line.mid(6).toInt();
        if (line.startsWith(QLatin1String("HEIGHT=")))
            height = line.mid(7).toInt();
    }
    return {width, height};
}

// The window the pointer is over; empty when xdotool could not tell.
QString windowUnderThePointer()
{
    const auto location = xdotool({QStringLiteral("getmouselocation"), QStringLiteral("--shell")});
    for (const QString& line : location.value_or(QString()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("WINDOW=")))
            return line.mid(7);
    }
    return {};
}

// Puts the pointer on that point of the dialog's window, and waits (within the scaled
// bound) until the window under it is the dialog's. With no window manager nothing keeps a
// dialog above KeePassXC's main window, which KeePassXC brings to the front for a client's
// prompt, sometimes only after the dialog is shown: a click on the dialog's place would then
// go to the main window. The dialog is raised, as a window manager would show it (or a
// user bring it back), until it is the window under the pointer. Empty once it is.
std::string pointInto(const QString& window, int x, int y)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (!xdotool({QStringLiteral("windowraise"), window, QStringLiteral("mousemove"), QStringLiteral("--window"),
                      window, QString::number(x), QString::number(y)}))
            return "xdotool could not move the pointer onto the dialog";
        const QString under = windowUnderThePointer();
        if (under == window)
            return {};
        if (waited.elapsed() > scaledMs(10000))
            return "the dialog stayed under another window (" + under.toStdString() + ")";
        processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    }
}

// Waits (within the scaled bound) until that window of the dialog is gone.
bool dialogWindowGoes(const QString& title, const QString& window)
{
    QElapsedTimer waited;
    waited.start();
    while (dialogWindows(title).contains(window)) {
        if (waited.elapsed() > scaledMs(10000))
            return false;
        processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    return true;
}

// What xdotool does with the keyboard in one of KeePassXC's dialogs, and whether it reached
// the dialog.
enum class Keys { reached, missed, failed };

// The keys (xdotool's commands) pressed in the dialog's window once it has the keyboard. With
// no window manager a click gives no window the keyboard, and KeePassXC hands it to its main
// window when it brings that to the front for a client's prompt, sometimes after the dialog
// has taken it; the main window, behind a modal dialog, drops every key. The window is given
// the keyboard first, as a window manager gives it to the window a user clicks. Reached when
// the window still had the keyboard after the last key, or is gone (closing a dialog gives
// its keyboard back only once it is unmapped); missed when it is still shown but another
// window took the keyboard meanwhile: some keys went there.
Keys keysInWindow(const QString& title, const QString& window, const QStringList& commands)
{
    // Two runs of xdotool: in one, the keys would go to the focused window as events sent to
    // it, which Qt passes over, not as the keyboard's.
    if (!xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) || !xdotool(commands))
        return dialogWindows(title).contains(window) ? Keys::failed : Keys::reached;
    if (windowWithTheKeyboard() == window || !dialogWindows(title).contains(window))
        return Keys::reached;
    return Keys::missed;
}

// The keys pressed in the dialog's window until they reach it, within the scaled bound.
// Empty once they did, else what went wrong.
std::string pressUntilReached(const QString& title, const QString& window, const QStringList& commands)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        switch (keysInWindow(title, window, commands)) {
        case Keys::reached:
            return {};
        case Keys::failed:
            return "xdotool could not press " + commands.join(QLatin1Char(' ')).toStdString();
        case Keys::missed:
            break;
        }
        if (waited.elapsed() > scaledMs(10000))
            return "the dialog never kept the keyboard (it went to " + windowWithTheKeyboard().toStdString() + ")";
    }
}

} // namespace

std::string KeePassXcService::typePasswordIntoTheUnlockDialog()
{
    const QString title = QStringLiteral("Unlock Database");
    const QString window = dialogWindow(title);
    if (window.isEmpty())
        return "no unlock dialog is shown";
    const QSize size = windowSize(window);
    const int width = size.width();
    const int height = size.height();
    if (width <= 0 || height <= 0)
        return "the unlock dialog has no size";
    // The password field, below the dialog's heading: clicked into, as a user does before
    // typing; what an earlier try left in it is selected, so that the password replaces it;
    // then Enter, on its own (pressed in the same run of xdotool as the typing, it is lost).
    // Typed again only where the keys are seen to have missed the dialog.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (const std::string failure = pointInto(window, width * 43 / 100, height * 38 / 100); !failure.empty())
            return failure;
        Keys typed = keysInWindow(title, window, {QStringLiteral("click"), QStringLiteral("1")});
        if (typed == Keys::reached)
            typed = keysInWindow(title, window,
                                 {QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("type"), QStringLiteral("--delay"),
                                  QStringLiteral("20"), QString::fromLatin1(kPassword)});
        if (typed == Keys::reached)
            typed = keysInWindow(title, window, {QStringLiteral("key"), QStringLiteral("Return")});
        if (typed == Keys::failed)
            return "xdotool could not type into the unlock dialog";
        // Missed, with the dialog still up: unless the database opened meanwhile (the dialog
        // then goes by itself), typed again.
        if (typed == Keys::reached || locked() == false)
            break;
        if (waited.elapsed() > scaledMs(10000))
            return "the unlock dialog never kept the keyboard (it went to " + windowWithTheKeyboard().toStdString() + ")";
    }
    if (!dialogWindowGoes(title, window)) {
        const auto focus = windowWithTheKeyboard();
        return "the unlock dialog stayed after the password (the keyboard is with window " + focus.toStdString() +
               ", the dialog is " + window.toStdString() + ")";
    }
    return {};
}

std::string KeePassXcService::pressInDialog(const QString& title, const char* key)
{
    const QString window = dialogWindow(title);
    if (window.isEmpty())
        return "no dialog \"" + title.toStdString() + "\" is shown";
    QStringList keys{QStringLiteral("key")};
    keys += QString::fromLatin1(key).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (const std::string failure = pressUntilReached(title, window, keys); !failure.empty())
        return failure;
    if (!dialogWindowGoes(title, window))
        return "the dialog stayed after " + std::string(key);
    return {};
}

std::string KeePassXcService::pressInWindow(const QString& title, const QString& window, const char* key)
{
    QStringList keys{QStringLiteral("key")};
    keys += QString::fromLatin1(key).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return pressUntilReached(title, window, keys);
}

std::string KeePassXcService::clickInWindow(const QString& window, QPoint fromBottomRight)
{
    const QSize size = windowSize(window);
    if (size.width() <= fromBottomRight.x() || size.height() <= fromBottomRight.y())
        return "the dialog is smaller than where its button was to be";
    // One click, once it is sure to land on the dialog: a second one could answer the next
    // dialog, shown in the same place.
    if (const std::string failure =
            pointInto(window, size.width() - fromBottomRight.x(), size.height() - fromBottomRight.y());
        !failure.empty())
        return failure;
    if (!xdotool({QStringLiteral("click"), QStringLiteral("1")}))
        return "xdotool could not click into the dialog";
    return {};
}

std::string KeePassXcService::clickInDialog(const QString& title, QPoint fromBottomRight)
{
    const QString window = dialogWindow(title);
    if (window.isEmpty())
        return "no dialog \"" + title.toStdString() + "\" is shown";
    if (const std::string failure = clickInWindow(window, fromBottomRight); !failure.empty())
        return failure;
    if (!dialogWindowGoes(title, window))
        return "the dialog stayed after the click";
    return {};
}

std::string KeePassXcService::mainWindowTakesTheKeyboard()
{
    const QString window = dialogWindow(QStringLiteral("kdbx.* - KeePassXC$"));
    if (window.isEmpty())
        return "KeePassXC's window is not shown";
    if (!xdotool({QStringLiteral("windowraise"), window, QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) ||
        windowWithTheKeyboard() != window)
        return "KeePassXC's window did not take the keyboard";
    return {};
}

void KeePassXcService::saveScreen(const QString& path)
{
    QProcess import;
    import.setProcessEnvironment(onKeePassXcsDisplay());
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    import.waitForFinished(scaledMs(10000));
}

std::string KeePassXcService::output() const
{
    QFile log(QDir(m_folder.path()).filePath(QStringLiteral("keepassxc.log")));
    if (!log.open(QIODevice::ReadOnly))
        return "(no output)";
    return log.readAll().toStdString();
}

} // namespace testsupport
