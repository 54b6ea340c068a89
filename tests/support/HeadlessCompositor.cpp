/*
 * Runs one of four Wayland compositors nested in a private Xvfb, with its own owner-only runtime
 * folder and private session bus, and learns what its clients need from a script the compositor
 * itself launches. start() checks the tools, starts the bus and then the host X server, writes
 * that reporter script, builds each kind's environment and arguments, launches the compositor and
 * parses the reporter's environment dump into m_clientEnvironment. screenshot(), click(),
 * pointTo() and pressKeys() act on the host display named by m_hostDisplay, which
 * startHostDisplay() sets. The destructor ends the reporter, then the compositor, then Xvfb.
 */
#include "support/HeadlessCompositor.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace testsupport {

namespace {

// The user sway runs as when the tests run as root (nobody).
constexpr uid_t kSwayUser = 65534;

// True when the program is found on PATH.
bool installed(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// Reads a file written whole by another process once it is there, within the bound.
QByteArray awaitFile(const QString& path, std::chrono::milliseconds bound, const QProcess* alive)
{
    // The deadline comes from scaled(bound) of the test support, not from the raw bound.
    const auto until = std::chrono::steady_clock::now() + scaled(bound);
    while (std::chrono::steady_clock::now() < until) {
        QFile file(path);
        if (file.exists() && file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            // An empty file counts as not there yet: the shell creates Xvfb's display file empty
            // before anything is written to it.
            if (!bytes.isEmpty())
                return bytes;
        }
        // A dead writer will never write, so the wait ends at once instead of running out the
        // bound; a null process skips this check.
        if (alive != nullptr && alive->state() == QProcess::NotRunning)
            return {};
        QThread::msleep(50);
    }
    return {};
}

} // namespace

bool HeadlessCompositor::swayAsAnotherUser() const
{
    // Only sway started as root (effective uid 0) is run as kSwayUser; every other case runs as
    // the test's user.
    return m_kind == Kind::Sway && ::geteuid() == 0;
}

const char* HeadlessCompositor::name(Kind kind)
{
    switch (kind) {
    case Kind::Mutter:
        return "mutter";
    case Kind::KWin:
        return "kwin";
    case Kind::Sway:
        return "sway";
    case Kind::Weston:
        return "weston";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

HeadlessCompositor::HeadlessCompositor(Kind kind)
    : m_kind(kind)
{
    // The folder serves as XDG_RUNTIME_DIR for the compositor, so it is limited to its owner.
    QFile::setPermissions(m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

HeadlessCompositor::~HeadlessCompositor()
{
    // The reporter ends in an exec of sleep, so this pid is the sleeping process; it stays 0 when
    // start() never parsed a report.
    if (m_reporterPid > 0)
        ::kill(static_cast<pid_t>(m_reporterPid), SIGTERM);
    // m_compositor exists only once start() got as far as launching it.
    if (m_compositor)
        endProcess(*m_compositor, 5000);
    if (m_host.state() != QProcess::NotRunning)
        endProcess(m_host, 5000);
}

QString HeadlessCompositor::program() const
{
    switch (m_kind) {
    case Kind::Mutter:
        return QStringLiteral("mutter");
    case Kind::KWin:
        return QStringLiteral("kwin_wayland");
    case Kind::Sway:
        return QStringLiteral("sway");
    case Kind::Weston:
        return QStringLiteral("weston");
    }
    return {};
}

std::string HeadlessCompositor::missing() const
{
    QStringList absent;
    // Besides the compositor: Xwayland for X clients, Xvfb as host display, import for
    // screenshot(), xdotool for input, dbus-daemon for the private bus.
    for (const QString& needed : {program(), QStringLiteral("Xwayland"), QStringLiteral("Xvfb"), QStringLiteral("import"),
                                  QStringLiteral("xdotool"), QStringLiteral("dbus-daemon")}) {
        if (!installed(needed))
            absent << needed;
    }
    // sway refuses to start wherever it could take root back, which no option changes: as
    // root, it runs as another user, whose Xwayland then lets root's clients in.
    if (swayAsAnotherUser()) {
        for (const QString& needed : {QStringLiteral("setpriv"), QStringLiteral("xhost")}) {
            if (!installed(needed))
                absent << needed;
        }
    }
    // For example "Xvfb, xdotool"; empty when everything was found.
    return absent.join(QStringLiteral(", ")).toStdString();
}

bool HeadlessCompositor::startHostDisplay(std::string& error)
{
    const QString displayFile = m_runtime.filePath(QStringLiteral("host-display"));
    m_host.setProcessChannelMode(QProcess::MergedChannels);
    // Inside sh -c, $0 is displayFile; -displayfd 3 makes Xvfb write the display number it picked
    // to fd 3, redirected into that file. exec makes m_host the Xvfb process itself. A 1280x800
    // size gives "-screen 0 1280x800x24".
    m_host.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("exec Xvfb -displayfd 3 -screen 0 %1x%2x24 -nolisten tcp 3>\"$0\"")
                      .arg(m_size.width())
                      .arg(m_size.height()),
                  displayFile});
    // trimmed() drops the newline, so a file holding "1\n" gives the display ":1".
    const QByteArray number = awaitFile(displayFile, std::chrono::seconds(20), &m_host).trimmed();
    if (number.isEmpty()) {
        // Channels are merged, so this holds Xvfb's error output too.
        error = "Xvfb did not start: " + m_host.readAll().toStdString();
        return false;
    }
    m_hostDisplay = QStringLiteral(":") + QString::fromLatin1(number);
    return true;
}

std::string HeadlessCompositor::start(QSize size)
{
    m_size = size;
    // Order matters: the bus address and host display both go into the compositor's environment
    // below.
    if (const std::string absent = missing(); !absent.empty())
        return "not installed: " + absent;
    if (!m_runtime.isValid())
        return "no runtime folder";
    if (std::string error = m_bus.start(m_services); !error.empty())
        return "session bus: " + error;
    std::string error;
    if (!startHostDisplay(error))
        return error;

    // The compositor starts this with its own environment, which tells the test its
    // displays; it then waits, as a session's first program would.
    const QString reported = m_runtime.filePath(QStringLiteral("client-environment"));
    const QString reporter = m_runtime.filePath(QStringLiteral("report-environment"));
    {
        QFile script(reporter);
        if (!script.open(QIODevice::WriteOnly))
            return "cannot write " + reporter.toStdString();
        // Clients of root's are let into the Xwayland of a compositor that runs as another user.
        const QString admitRoot = swayAsAnotherUser() ? QStringLiteral("xhost +si:localuser:root >/dev/null || exit 1\n")
                                                      : QString();
        // %1 is the report path and %2 the optional xhost line. The dump goes to a .part file and
        // is renamed only when complete, so awaitFile never reads half of it. If xhost fails, the
        // script exits and no report appears, and start() then fails with "started no client".
        script.write(QStringLiteral("#!/bin/sh\n%2echo \"REPORTER_PID=$$\" > \"%1.part\"\nenv >> \"%1.part\"\n"
                                    "mv \"%1.part\" \"%1\"\nexec sleep 100000\n")
                         .arg(reported, admitRoot)
                         .toUtf8());
    }
    // Other users get read and execute so sway, running as kSwayUser, can run the script.
    QFile::setPermissions(reporter, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadOther | QFileDevice::ExeOther);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without these, the compositor could attach to the test's own Wayland or X session instead of
    // nesting in the host Xvfb through DISPLAY.
    for (const char* name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_SOCKET", "XAUTHORITY"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromStdString(m_bus.address()));
    environment.insert(QStringLiteral("DISPLAY"), m_hostDisplay);
    // A bare socket name, which the compositor places in XDG_RUNTIME_DIR, i.e. m_runtime.
    const QString socket = QStringLiteral("wayland-test");
    QString executable = QStandardPaths::findExecutable(program());
    QStringList arguments;
    switch (m_kind) {
    case Kind::Mutter:
        // Sizes mutter's nested output, e.g. "1280x800".
        environment.insert(QStringLiteral("MUTTER_DEBUG_DUMMY_MODE_SPECS"),
                           QStringLiteral("%1x%2").arg(m_size.width()).arg(m_size.height()));
        // Everything after "--" is the program mutter starts for the session, here the reporter.
        arguments = {QStringLiteral("--nested"), QStringLiteral("--wayland"), QStringLiteral("--wayland-display"), socket,
                     QStringLiteral("--"), reporter};
        break;
    case Kind::KWin: {
        // Debian gives kwin_wayland a file capability; where the process may not hold it
        // (a container), the kernel refuses to run the file at all. A copy, which has no
        // capability, runs everywhere.
        const QString copy = m_runtime.filePath(QStringLiteral("kwin_wayland"));
        // If the copy fails, the installed binary is run as before.
        if (QFile::copy(executable, copy)) {
            QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            executable = copy;
        }
        // Its OpenGL compositing needs what a virtual X server does not offer.
        environment.insert(QStringLiteral("KWIN_COMPOSE"), QStringLiteral("Q"));
        // Its settings and the global shortcuts it keeps for the desktop's programs start
        // afresh with each run.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_runtime.filePath(QStringLiteral("config")));
        // The trailing reporter is the program kwin starts once it runs.
        arguments = {QStringLiteral("--x11-display"), m_hostDisplay,        QStringLiteral("--xwayland"),
                     QStringLiteral("--socket"),      socket,               QStringLiteral("--width"),
                     QString::number(m_size.width()), QStringLiteral("--height"), QString::number(m_size.height()),
                     QStringLiteral("--no-lockscreen"), reporter};
        break;
    }
    case Kind::Sway: {
        const QString config = m_runtime.filePath(QStringLiteral("sway.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return "cannot write " + config.toStdString();
        // "exec %3" makes sway start the reporter; Xwayland is switched on explicitly.
        file.write(QStringLiteral("output * resolution %1x%2\nxwayland enable\nexec %3\n")
                       .arg(m_size.width())
                       .arg(m_size.height())
                       .arg(reporter)
                       .toUtf8());
        file.close();
        // The wlroots X11 backend nests sway in the host Xvfb, with software rendering through
        // pixman and a single output window.
        environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("x11"));
        environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        environment.insert(QStringLiteral("WLR_X11_OUTPUTS"), QStringLiteral("1"));
        arguments = {QStringLiteral("-c"), config};
        if (swayAsAnotherUser()) {
            // Its sockets go into the runtime folder, which must be its own; root's bus
            // and home are not for it.
            if (::chown(QFile::encodeName(m_runtime.path()).constData(), kSwayUser, kSwayUser) != 0)
                return "cannot give the runtime folder to the user sway runs as";
            environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
            environment.insert(QStringLiteral("HOME"), m_runtime.path());
            // Turns the command into "setpriv --reuid=65534 --regid=65534 --clear-groups <sway
            // path> -c <config>"; the sway path must be read before the next line replaces
            // executable.
            arguments = QStringList {QStringLiteral("--reuid=%1").arg(kSwayUser), QStringLiteral("--regid=%1").arg(kSwayUser),
                                     QStringLiteral("--clear-groups"), executable}
                + arguments;
            executable = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        }
        break;
    }
    case Kind::Weston: {
        // Its desktop shell starts the session's first program itself; no panel, so that
        // the whole output is the work area.
        const QString config = m_runtime.filePath(QStringLiteral("weston.ini"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return "cannot write " + config.toStdString();
        // The autolaunch entry is how weston starts the reporter, since it takes no program
        // argument here.
        file.write(QStringLiteral("[shell]\npanel-position=none\n[autolaunch]\npath=%1\n").arg(reporter).toUtf8());
        file.close();
        arguments = {QStringLiteral("--backend=x11-backend.so"),
                     QStringLiteral("--use-pixman"),
                     QStringLiteral("--xwayland"),
                     QStringLiteral("--config=") + config,
                     QStringLiteral("--socket=") + socket,
                     QStringLiteral("--width=%1").arg(m_size.width()),
                     QStringLiteral("--height=%1").arg(m_size.height())};
        break;
    }
    }
    m_compositor = std::make_unique<QProcess>();
    m_compositor->setProcessEnvironment(environment);
    m_compositor->setProcessChannelMode(QProcess::MergedChannels);
    m_compositor->start(executable, arguments);
    // This only proves the process was spawned; readiness is judged by the report below.
    if (!m_compositor->waitForStarted(scaledMs(10000)))
        return program().toStdString() + " did not start";

    // Waits up to 30 seconds (scaled) but stops early if the compositor exits.
    const QByteArray report = awaitFile(reported, std::chrono::seconds(30), m_compositor.get());
    if (report.isEmpty())
        return program().toStdString() + " started no client: " + log().toStdString();
    QProcessEnvironment child;
    // Each line is split at its first '='; lines without one, or starting with one, are skipped.
    for (const QByteArray& line : report.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            child.insert(QString::fromLocal8Bit(line.left(equals)), QString::fromLocal8Bit(line.mid(equals + 1)));
    }
    // A missing REPORTER_PID gives 0, which the destructor treats as no reporter.
    m_reporterPid = child.value(QStringLiteral("REPORTER_PID")).toLongLong();
    const QString wayland = child.value(QStringLiteral("WAYLAND_DISPLAY"));
    const QString x11 = child.value(QStringLiteral("DISPLAY"));
    // A client DISPLAY equal to the host display means the compositor passed its own DISPLAY
    // through instead of an Xwayland one: host ":1" and client ":1" fails here.
    if (wayland.isEmpty() || x11.isEmpty() || x11 == m_hostDisplay)
        return program().toStdString() + " gave its clients no Xwayland (WAYLAND_DISPLAY=" + wayland.toStdString()
            + " DISPLAY=" + x11.toStdString() + ")";

    m_clientEnvironment = QProcessEnvironment::systemEnvironment();
    m_clientEnvironment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // A bare name such as "wayland-test" becomes a path inside m_runtime, because clients keep the
    // test's own XDG_RUNTIME_DIR, where a bare name would resolve elsewhere.
    m_clientEnvironment.insert(QStringLiteral("WAYLAND_DISPLAY"),
                               wayland.startsWith(QLatin1Char('/')) ? wayland : QDir(m_runtime.path()).filePath(wayland));
    m_clientEnvironment.insert(QStringLiteral("DISPLAY"), x11);
    // An i3-compatible compositor tells its clients where its command socket is.
    for (const QString& name : {QStringLiteral("SWAYSOCK"), QStringLiteral("I3SOCK")}) {
        // When the compositor gave none, a value inherited from the test's environment is removed,
        // so clients cannot reach some other compositor's socket.
        if (const QString socketPath = child.value(name); !socketPath.isEmpty())
            m_clientEnvironment.insert(name, socketPath);
        else
            m_clientEnvironment.remove(name);
    }
    // The desktop the session names, as sway's or weston's own session would (none for weston).
    if (m_kind == Kind::Sway)
        m_clientEnvironment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
    else if (m_kind == Kind::Weston)
        m_clientEnvironment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    // Set or removed in the same way as the socket variables, so the test's own X authority never
    // leaks to clients.
    if (const QString authority = child.value(QStringLiteral("XAUTHORITY")); !authority.isEmpty())
        m_clientEnvironment.insert(QStringLiteral("XAUTHORITY"), authority);
    else
        m_clientEnvironment.remove(QStringLiteral("XAUTHORITY"));
    return {};
}

QString HeadlessCompositor::swaySocket() const
{
    // Empty for non-sway kinds, because start() removes the variable from the client environment
    // when the compositor reports none.
    return m_clientEnvironment.value(QStringLiteral("SWAYSOCK"));
}

QProcessEnvironment HeadlessCompositor::environment() const
{
    return m_clientEnvironment;
}

QImage HeadlessCompositor::screenshot() const
{
    // Captures the whole root window of the host Xvfb, where the compositor's output window is
    // shown, as PNG on standard output.
    QProcess import;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_hostDisplay);
    import.setProcessEnvironment(environment);
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
    // A timeout or a nonzero exit code gives a null image.
    if (!import.waitForFinished(scaledMs(20000)) || import.exitCode() != 0)
        return {};
    return QImage::fromData(import.readAllStandardOutput(), "PNG");
}

bool HeadlessCompositor::click(QPoint point) const
{
    // Coordinates are those of the host display's screen, given to xdotool.
    return xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

bool HeadlessCompositor::pointTo(QPoint point) const
{
    return xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
}

std::string HeadlessCompositor::handServicesTheSession(const QString& desktop)
{
    // Only these five variables are passed to the bus; XDG_CONFIG_HOME is the same folder start()
    // gives kwin.
    return m_bus.updateActivationEnvironment({
        {QStringLiteral("WAYLAND_DISPLAY"), m_clientEnvironment.value(QStringLiteral("WAYLAND_DISPLAY"))},
        {QStringLiteral("DISPLAY"), m_clientEnvironment.value(QStringLiteral("DISPLAY"))},
        {QStringLiteral("XDG_CURRENT_DESKTOP"), desktop},
        {QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path()},
        {QStringLiteral("XDG_CONFIG_HOME"), m_runtime.filePath(QStringLiteral("config"))},
    });
}

bool HeadlessCompositor::pressKeys(const QString& keys) const
{
    return xdotool({QStringLiteral("key"), keys});
}

bool HeadlessCompositor::xdotool(const QStringList& arguments) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_hostDisplay);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xdotool"), arguments);
    // False on a timeout or a nonzero exit code.
    return process.waitForFinished(scaledMs(10000)) && process.exitCode() == 0;
}

QByteArray HeadlessCompositor::log() const
{
    // readAll() consumes the buffered output, so a later call returns only what came after.
    return m_compositor ? m_compositor->readAll() : QByteArray();
}

} // namespace testsupport
