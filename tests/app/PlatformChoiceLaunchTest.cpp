#include "support/TestSupport.h"

#include "app/QtPlatformChoice.h"
#include "uikit/Asset.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

// After Qt's headers: Xlib defines names that Qt's use.
#include "TopLevelWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// The X server's windows, and the text they show.
class XWindows : public TopLevelWindows {
public:
    // Where in the window the lowest line of text in that colour starts, the window's own
    // coordinates; none when no pixel has it.
    std::optional<QPoint> lowestTextStart(Window window, const QColor& colour)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, window, &attributes))
            return std::nullopt;
        XImage* image = XGetImage(m_display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                                  AllPlanes, ZPixmap);
        if (image == nullptr)
            return std::nullopt;
        auto matches = [&](int x, int y) {
            const unsigned long pixel = XGetPixel(image, x, y);
            return int((pixel >> 16) & 0xff) == colour.red() && int((pixel >> 8) & 0xff) == colour.green()
                && int(pixel & 0xff) == colour.blue();
        };
        int lowest = -1;
        for (int y = attributes.height - 1; y >= 0 && lowest < 0; --y)
            for (int x = 0; x < attributes.width && lowest < 0; ++x)
                if (matches(x, y))
                    lowest = y;
        std::optional<QPoint> start;
        // The line: up to a glyph's height above its lowest pixel.
        for (int y = std::max(0, lowest - 14); lowest >= 0 && y <= lowest; ++y)
            for (int x = 0; x < attributes.width; ++x)
                if (matches(x, y) && (!start || x < start->x()))
                    start = QPoint(x, (lowest + std::max(0, lowest - 14)) / 2);
        XDestroyImage(image);
        return start;
    }
};

} // namespace

// The built program started by the user in a Wayland session that has Xwayland, with no Qt
// platform named: it runs on X11, and a program it starts, the desktop's opener for the
// login page's link, gets the user's environment, with no Qt platform put in it for it.
TEST(PlatformChoiceLaunch, ProgramsTheApplicationStartsKeepTheUsersEnvironment)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X display (scripts/with-test-services gives one)";
    XWindows x;
    ASSERT_TRUE(x.isOpen());
    testsupport::TemporaryDirectory root;
    const QString home = QString::fromStdString(root.path());
    // The desktop's opener: tells the environment it was started with.
    const QString bin = home + QStringLiteral("/bin");
    const QString told = home + QStringLiteral("/opener-environment");
    ASSERT_TRUE(QDir().mkpath(bin));
    {
        QFile opener(bin + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write(QStringLiteral("#!/bin/sh\nenv > \"%1.part\"\nmv \"%1.part\" \"%1\"\n").arg(told).toUtf8());
        opener.close();
        opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    testsupport::insertHome(environment, home);
    environment.insert(QStringLiteral("SONQUILL_DONGLE_SOCKET"), home + QStringLiteral("/no-dongle.sock"));
    environment.insert(QStringLiteral("SONQUILL_WEB_HOST"), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    // A Wayland session (as its login manager names it) with Xwayland; Qt on its own
    // would take the Wayland platform, which has no display here.
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    ASSERT_EQ(preferredQtPlatform(environment), QByteArray("xcb"));

    QProcess application;
    application.setProcessEnvironment(environment);
    application.setProcessChannelMode(QProcess::ForwardedChannels);
    application.start(QStringLiteral(SK_APP_PROGRAM), {});
    struct End {
        QProcess& process;
        ~End() { testsupport::endProcess(process, 10000); }
    } end {application};

    // Signed out, it shows its login window on the X server.
    Window window = 0;
    testsupport::processEventsUntil(
        [&] {
            window = application.state() == QProcess::Running ? x.mainWindowOf(application.processId()) : 0;
            return window != 0 || application.state() == QProcess::NotRunning;
        },
        60s);
    ASSERT_NE(window, 0u) << "the application showed no window on X11";

    // The user clicks the link to the user agreement, the first of the two links in the
    // last line of the login card.
    std::optional<QPoint> link;
    testsupport::processEventsUntil(
        [&] {
            link = x.lowestTextStart(window, Asset::Emphtone_Normal().color());
            return link.has_value();
        },
        30s);
    ASSERT_TRUE(link.has_value()) << "no link on the login window";
    QProcess click;
    click.start(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                 QString::number(link->x() + 10), QString::number(link->y()), QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(click.waitForFinished(testsupport::scaledMs(10000)));

    ASSERT_TRUE(testsupport::processEventsUntil([&] { return QFile::exists(told); }, 30s))
        << "the login page's link started no opener";
    QFile file(told);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines)
        EXPECT_FALSE(line.startsWith("QT_QPA_PLATFORM=")) << "the opener was given " << line.toStdString();
    EXPECT_TRUE(lines.contains("XDG_SESSION_TYPE=wayland"));
}
