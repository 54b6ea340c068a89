#include "FloatingRecordingFixture.h"
#include "screens/MenuTestSupport.h"
#include "support/HeadlessCompositor.h"

#include "app/AppDelegate.h"
#include "app/KitWindowController.h"
#include "app/QtPlatformChoice.h"
#include "foundation/account/UserAccountItem.h"
#include "screens/floating/EPWindow.h"
#include "screens/floating/FloatingTranslateContentController.h"
#include "screens/floating/FloatingWindowController.h"
#include "screens/recording/CurrentRecordMode.h"
#include "uikit/Asset.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/KitSheetFrame.h"
#include "uikit/controls/SimpleBackImageButton.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QAbstractButton>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QElapsedTimer>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using testsupport::HeadlessCompositor;

// The subtitles on the Wayland compositors of the desktops users run, each with its
// Xwayland: another client's window has the keyboard focus when a media recording
// brings the subtitles up. The application runs in a child process on the Qt platform
// its launch chooses for that session, another child stands for the user's window.
//
// The child processes talk to the test through files in a folder of the test's
// (SK_TEST_FLOATING_HANDSHAKE): the application's report once its subtitles show, and
// the test's steps.

namespace {

const QColor kOtherWindowColour(40, 160, 70);

QString handshakeFolder()
{
    return qEnvironmentVariable("SK_TEST_FLOATING_HANDSHAKE");
}

void writeStep(const QString& folder, const QString& name, const QByteArray& text = "1")
{
    QFile file(QDir(folder).filePath(name + QStringLiteral(".part")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    ASSERT_TRUE(QFile::rename(file.fileName(), QDir(folder).filePath(name)));
}

QByteArray readStep(const QString& folder, const QString& name)
{
    QFile file(QDir(folder).filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool awaitStep(const QString& folder, const QString& name, std::chrono::milliseconds bound, const QProcess* alive = nullptr)
{
    return testsupport::processEventsUntil(
        [&] {
            return QFile::exists(QDir(folder).filePath(name)) || (alive != nullptr && alive->state() == QProcess::NotRunning);
        },
        bound)
        && QFile::exists(QDir(folder).filePath(name));
}

// The user's window: one colour over the whole screen, telling on its standard output
// whether it has the keyboard focus ("active" or "inactive" and the time on each change).
class OtherWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kOtherWindowColour); }
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::ActivationChange) {
            std::printf("%s %lld\n", isActiveWindow() ? "active" : "inactive",
                        static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
            std::fflush(stdout);
        }
        QWidget::changeEvent(event);
    }
};

bool isOtherWindowColour(QRgb pixel)
{
    return std::abs(qRed(pixel) - kOtherWindowColour.red()) < 12 && std::abs(qGreen(pixel) - kOtherWindowColour.green()) < 12
        && std::abs(qBlue(pixel) - kOtherWindowColour.blue()) < 12;
}

// The share of the rectangle's pixels that show the other window.
double otherWindowShare(const QImage& image, const QRect& area)
{
    const QRect inside = area.intersected(image.rect());
    if (inside.isEmpty())
        return 1.0;
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += isOtherWindowColour(image.pixel(x, y)) ? 1 : 0;
    return double(count) / double(inside.width() * inside.height());
}

// Where two screenshots of the same screen differ outside `ignored`: the rows and columns
// with more than a few changed pixels.
QRect changedArea(const QImage& before, const QImage& after, const QRect& ignored)
{
    if (before.size() != after.size())
        return {};
    std::vector<int> rows(before.height(), 0);
    std::vector<int> columns(before.width(), 0);
    for (int y = 0; y < before.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        for (int x = 0; x < before.width(); ++x) {
            if (a[x] != b[x] && !ignored.contains(x, y)) {
                ++rows[y];
                ++columns[x];
            }
        }
    }
    constexpr int kFew = 40;
    QRect area;
    for (int y = 0; y < before.height(); ++y)
        if (rows[y] > kFew)
            area |= QRect(0, y, 1, 1);
    QRect across;
    for (int x = 0; x < before.width(); ++x)
        if (columns[x] > kFew)
            across |= QRect(x, 0, 1, 1);
    return area.isEmpty() || across.isEmpty() ? QRect() : QRect(across.left(), area.top(), across.width(), area.height());
}

QString screenshotPath(const char* name)
{
    QString folder = qEnvironmentVariable("SK_SCREENSHOT_DIR");
    if (folder.isEmpty())
        folder = QDir::current().filePath(QStringLiteral("compositor-shots"));
    QDir().mkpath(folder);
    return QDir(folder).filePath(QString::fromLatin1(name));
}

// Whether this process is a child that one of the compositor tests below started.
bool childOfACompositorTest()
{
    return !handshakeFolder().isEmpty() || qEnvironmentVariableIsSet("SK_TEST_OTHER_WINDOW")
        || qEnvironmentVariableIsSet("SK_TEST_SHEET_HANDSHAKE");
}

// The Qt platform the application's launch picks in the compositor's session; the
// Wayland one where it leaves the choice to Qt.
QByteArray launchPlatform(const QProcessEnvironment& environment)
{
    const QByteArray platform = preferredQtPlatform(environment);
    return platform.isEmpty() ? QByteArrayLiteral("wayland") : platform;
}

// Starts this test program again in the compositor's session, on `platform`, running the
// child side `filter` with `handshake` naming the folder the two sides talk through.
void startChild(QProcess& child, QProcessEnvironment environment, const QByteArray& platform, const char* handshake,
                const QString& folder, const char* filter)
{
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(platform));
    environment.insert(QString::fromLatin1(handshake), folder);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + QString::fromLatin1(filter)});
}

// What KWin itself holds about its windows, from a script run inside it that sends it
// back over the compositor's bus: one JSON object for each window.
class KWinWindowReport : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (!message.arguments().isEmpty())
            m_windows = QJsonDocument::fromJson(message.arguments().constFirst().toString().toUtf8()).array();
        m_answered = true;
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    // The window KWin manages for the X11 window `id`; empty when it manages none, or when
    // the script did not answer.
    static QJsonObject windowOf(const HeadlessCompositor& compositor, quint64 id, std::string& error)
    {
        const QJsonArray windows = all(compositor, error);
        if (!error.empty())
            return {};
        for (const QJsonValue& window : windows)
            if (quint64(window.toObject().value(QStringLiteral("id")).toDouble()) == id)
                return window.toObject();
        error = "KWin manages no window " + std::to_string(id) + ": "
            + QJsonDocument(windows).toJson(QJsonDocument::Compact).toStdString();
        return {};
    }

    // The title of the window KWin gives the keyboard (X11 or Wayland); empty with none.
    static QString activeCaption(const HeadlessCompositor& compositor, std::string& error)
    {
        for (const QJsonValue& window : all(compositor, error))
            if (window.toObject().value(QStringLiteral("active")).toBool())
                return window.toObject().value(QStringLiteral("caption")).toString();
        return {};
    }

    // Every window KWin manages; empty with `error` set when the script did not answer.
    static QJsonArray all(const HeadlessCompositor& compositor, std::string& error)
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(compositor.busAddress()), QStringLiteral("kwin-report"));
        struct Disconnect {
            ~Disconnect() { QDBusConnection::disconnectFromBus(QStringLiteral("kwin-report")); }
        } disconnect;
        KWinWindowReport report;
        if (!bus.isConnected() || !bus.registerVirtualObject(QStringLiteral("/report"), &report)) {
            error = "no connection to the compositor's bus";
            return {};
        }
        QTemporaryDir folder;
        QFile script(folder.filePath(QStringLiteral("report.js")));
        if (!script.open(QIODevice::WriteOnly)) {
            error = "cannot write the script";
            return {};
        }
        script.write(QStringLiteral("var windows = [];\n"
                                    "var clients = workspace.clientList();\n"
                                    "for (var i = 0; i < clients.length; ++i) {\n"
                                    "    var c = clients[i];\n"
                                    "    windows.push({id: c.windowId, caption: c.caption, skipTaskbar: c.skipTaskbar,\n"
                                    "        skipSwitcher: c.skipSwitcher, skipPager: c.skipPager, keepAbove: c.keepAbove,\n"
                                    "        active: c.active,\n"
                                    "        x: c.x, y: c.y, width: c.width, height: c.height});\n"
                                    "}\n"
                                    "callDBus('%1', '/report', 'org.sonquill.test.Report', 'report', JSON.stringify(windows));\n")
                         .arg(bus.baseService())
                         .toUtf8());
        script.close();
        QDBusInterface scripting(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                 QStringLiteral("org.kde.kwin.Scripting"), bus);
        const QString plugin = QStringLiteral("sonquill-window-report");
        scripting.call(QStringLiteral("unloadScript"), plugin);
        const QDBusMessage loaded = scripting.call(QStringLiteral("loadScript"), script.fileName(), plugin);
        if (loaded.type() == QDBusMessage::ErrorMessage) {
            error = "KWin did not load the script: " + loaded.errorMessage().toStdString();
            return {};
        }
        scripting.call(QStringLiteral("start"));
        testsupport::processEventsUntil([&] { return report.m_answered; }, 20s);
        scripting.call(QStringLiteral("unloadScript"), plugin);
        if (!report.m_answered) {
            error = "the script in KWin did not answer";
            return {};
        }
        return report.m_windows;
    }

private:
    QJsonArray m_windows;
    bool m_answered = false;
};

// Where sway holds the X11 window `id` in its tree: whether among the floating windows,
// and its rectangle. Empty when sway has no such window.
struct SwayNode {
    bool found = false;
    bool floating = false;
    QRect rect;
};

SwayNode swayNodeOf(const HeadlessCompositor& compositor, quint64 id)
{
    QProcess swaymsg;
    swaymsg.start(QStringLiteral("swaymsg"), {QStringLiteral("-s"), compositor.swaySocket(), QStringLiteral("-r"),
                                              QStringLiteral("-t"), QStringLiteral("get_tree")});
    if (!swaymsg.waitForFinished(testsupport::scaledMs(10000)))
        return {};
    SwayNode found;
    std::function<void(const QJsonObject&, bool)> walk = [&](const QJsonObject& node, bool floating) {
        if (quint64(node.value(QStringLiteral("window")).toDouble()) == id) {
            const QJsonObject rect = node.value(QStringLiteral("rect")).toObject();
            found = {true, floating,
                     QRect(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                           rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt())};
        }
        for (const QJsonValue& child : node.value(QStringLiteral("nodes")).toArray())
            walk(child.toObject(), false);
        for (const QJsonValue& child : node.value(QStringLiteral("floating_nodes")).toArray())
            walk(child.toObject(), true);
    };
    walk(QJsonDocument::fromJson(swaymsg.readAllStandardOutput()).object(), false);
    return found;
}

// The window sway gives the keyboard: its X11 window id (0 for a native Wayland one)
// and its class; empty when sway did not answer.
struct SwayFocus {
    bool answered = false;
    quint64 window = 0;
    QString name;
    QString windowClass;
};

SwayFocus swayFocus(const HeadlessCompositor& compositor)
{
    QProcess swaymsg;
    swaymsg.start(QStringLiteral("swaymsg"), {QStringLiteral("-s"), compositor.swaySocket(), QStringLiteral("-r"),
                                              QStringLiteral("-t"), QStringLiteral("get_tree")});
    if (!swaymsg.waitForFinished(testsupport::scaledMs(10000)))
        return {};
    SwayFocus focus;
    std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
        if (node.value(QStringLiteral("focused")).toBool()) {
            focus.window = quint64(node.value(QStringLiteral("window")).toDouble());
            focus.name = node.value(QStringLiteral("name")).toString();
            focus.windowClass
                = node.value(QStringLiteral("window_properties")).toObject().value(QStringLiteral("class")).toString();
        }
        for (const char* children : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
                walk(child.toObject());
    };
    const QJsonDocument tree = QJsonDocument::fromJson(swaymsg.readAllStandardOutput());
    focus.answered = tree.isObject();
    walk(tree.object());
    return focus;
}

// The X11 window that has the keyboard on the compositor's Xwayland, by id and name.
QString xFocus(const HeadlessCompositor& compositor)
{
    QProcess xdotool;
    xdotool.setProcessEnvironment(compositor.environment());
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("getwindowfocus"), QStringLiteral("getwindowname"), QStringLiteral("%@")});
    if (!xdotool.waitForFinished(testsupport::scaledMs(10000)))
        return {};
    return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
}

// The area of the X11 window titled `title` on the compositor's Xwayland, as the X server
// holds it (inside the window manager's frame); empty when there is no such window.
QRect xWindowArea(const HeadlessCompositor& compositor, const QString& title)
{
    QProcess xwininfo;
    xwininfo.setProcessEnvironment(compositor.environment());
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-name"), title});
    if (!xwininfo.waitForFinished(testsupport::scaledMs(10000)) || xwininfo.exitCode() != 0)
        return {};
    const QString info = QString::fromUtf8(xwininfo.readAllStandardOutput());
    auto field = [&](const char* name) {
        return info.section(QLatin1String(name), 1).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    return QRect(field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:"));
}

// Clicks at a point of the user's window until it has the focus and keeps it for a
// moment: the application's main window, still settling in, may take it back meanwhile.
bool clickUntilFocused(const HeadlessCompositor& compositor, QPoint point, const std::function<bool()>& focused,
                       std::chrono::milliseconds keptFor)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!compositor.click(point))
            return false;
        const bool came = testsupport::processEventsUntil(focused, 10s);
        testsupport::processEventsFor(keptFor);
        if (came && focused())
            return true;
    }
    return false;
}

} // namespace

// A compositor of the parameter's kind, started for the test; skipped where it cannot run
// here, and in the children the tests start.
class OnCompositor : public ::testing::TestWithParam<HeadlessCompositor::Kind> {
protected:
    void SetUp() override
    {
        if (childOfACompositorTest())
            GTEST_SKIP() << "a child of this test";
        compositor = std::make_unique<HeadlessCompositor>(GetParam());
        if (const std::string absent = compositor->missing(); !absent.empty())
            GTEST_SKIP() << HeadlessCompositor::name(GetParam()) << " cannot run here, missing: " << absent;
        const std::string failed = compositor->start(outputSize());
        ASSERT_TRUE(failed.empty()) << failed;
    }
    virtual QSize outputSize() const { return QSize(1280, 800); }

    std::unique_ptr<HeadlessCompositor> compositor;
};

// A helper of the tests below, run by them in a process of its own.
TEST(CompositorOtherWindow, ShowsUntilEnded)
{
    if (!qEnvironmentVariableIsSet("SK_TEST_OTHER_WINDOW"))
        GTEST_SKIP() << "the user's window of the compositor tests, started by them";
    OtherWindow window;
    window.setWindowTitle(QStringLiteral("other window"));
    window.showMaximized();
    testsupport::processEventsUntil([] { return false; }, 600s);
}

// The application's side, run by the tests below in a process of its own.
class FloatingWindowInSession : public FloatingRecordingFixture {
protected:
    void SetUp() override
    {
        folder = handshakeFolder();
        if (folder.isEmpty())
            GTEST_SKIP() << "the application's side of the compositor tests, started by them";
        startSignedInApplication();
    }
    void TearDown() override
    {
        if (!folder.isEmpty())
            endApplication();
    }

    QString folder;
};

TEST_F(FloatingWindowInSession, ReportsItsSubtitles)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testsupport::scaledMs(20000)));
    // The user goes back to their own window before the recording starts.
    writeStep(folder, QStringLiteral("main-shown"));
    FloatingWindowController* floating = delegate->floatingWin();
    FloatingTranslateContentController* content = floating->contentViewController();
    ASSERT_TRUE(awaitStep(folder, QStringLiteral("user-back"), 60s));
    settle(300ms);
    auto& engine = KitA2DPRecordEngine::shared();
    const qint64 opened = QDateTime::currentMSecsSinceEpoch();
    engine.openSession();
    ASSERT_TRUE(waitFor([&] { return floating->isWindowVisible(); }));
    EPWindow* shown = floating->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown, testsupport::scaledMs(20000)));
    // An opaque fill, so that what lies under the window cannot show through (set as its
    // menu would, without opening a menu, which would take the keyboard).
    QAction opaque(QStringLiteral("100%"));
    opaque.setData(opaque.text());
    content->updateAlphaValue(&opaque);
    settle(800ms);
    const QWidget* notice = nullptr;
    for (const QWidget* shownWindow : QApplication::topLevelWidgets())
        if (shownWindow->objectName() == QLatin1String(FloatingWindowController::kNotKeptAboveNoticeName))
            notice = shownWindow;
    const QRect frame = shown->frameGeometry();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    writeStep(folder, QStringLiteral("subtitles"),
              QStringLiteral("%1 %2 %3 %4 platform=%5 focus=%6 main=%7 notice=%8 area=%9,%10,%11,%12 opened=%13 window=%14 above=%15")
                  .arg(frame.x())
                  .arg(frame.y())
                  .arg(frame.width())
                  .arg(frame.height())
                  .arg(QGuiApplication::platformName())
                  .arg(QGuiApplication::focusWindow() != nullptr ? QGuiApplication::focusWindow()->title()
                                                                 : QStringLiteral("none"))
                  .arg(window->isVisible() ? 1 : 0)
                  .arg(notice != nullptr && notice->isVisible() ? 1 : 0)
                  .arg(area.x())
                  .arg(area.y())
                  .arg(area.width())
                  .arg(area.height())
                  .arg(opened)
                  .arg(shown->winId())
                  .arg(desktopKeepsWindowsAbove() ? 1 : 0)
                  .toUtf8());

    // A click on the subtitles gives them the focus, and the pointer over them their controls.
    ASSERT_TRUE(awaitStep(folder, QStringLiteral("clicked"), 60s));
    const bool focused = waitFor([&] { return QGuiApplication::focusWindow() == shown->windowHandle(); }, 5s);
    const bool panel = waitFor([&] { return !content->bottomPanelView()->isHidden(); }, 5s);
    writeStep(folder, QStringLiteral("after-click"), QStringLiteral("focused=%1 panel=%2").arg(focused).arg(panel).toUtf8());

    ASSERT_TRUE(awaitStep(folder, QStringLiteral("done"), 60s));
    content->stopButton()->click();
    EXPECT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == 1; }));
    EXPECT_TRUE(waitFor([&] { return window->isVisible(); }));

    // The next recording brings the same window back (its window manager dropped what it
    // knew of it when it went).
    engine.openSession();
    ASSERT_TRUE(waitFor([&] { return floating->isWindowVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown, testsupport::scaledMs(20000)));
    settle(800ms);
    writeStep(folder, QStringLiteral("again"), QByteArray::number(shown->winId()));
    ASSERT_TRUE(awaitStep(folder, QStringLiteral("done-again"), 60s));
    content->stopButton()->click();
    EXPECT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == 2; }));
    EXPECT_TRUE(waitFor([&] { return window->isVisible(); }));
}

// Where the desktop cannot keep the subtitles above other windows: the user is told, the
// first time only, on the main window, which stays.
// Whether the notice's message area holds its whole text, without a scroll bar and without
// a blank line's room to spare, and the sheet is no taller than what it holds: "1", else
// "0" with the sizes.
QString noticeFits(KitPlainAlertController* notice)
{
    const QScrollArea* area = notice->contentScrollArea();
    const int needed = notice->contentLabel()->heightForWidth(area->viewport()->width());
    const int spare = area->viewport()->height() - needed;
    const int spareInSheet = notice->height() - notice->sizeHint().height();
    const bool fits = area->verticalScrollBar()->maximum() == 0 && spare >= 0
        && spare < QFontMetrics(notice->contentLabel()->font()).lineSpacing() && spareInSheet == 0;
    return fits ? QStringLiteral("1")
                : QStringLiteral("0 (text %1 of %2 high, sheet %3 of %4)")
                      .arg(needed)
                      .arg(area->viewport()->height())
                      .arg(notice->height())
                      .arg(notice->sizeHint().height());
}

TEST_F(FloatingWindowInSession, TellsOnceWhenNotKeptAbove)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testsupport::scaledMs(20000)));
    // The user starts the recording from the main window.
    window->activateWindow();
    ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }, 20s));
    FloatingWindowController* floating = delegate->floatingWin();
    FloatingTranslateContentController* content = floating->contentViewController();
    auto notices = [] {
        std::vector<KitPlainAlertController*> shown;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String(FloatingWindowController::kNotKeptAboveNoticeName) && widget->isVisible())
                shown.push_back(dynamic_cast<KitPlainAlertController*>(widget));
        return shown;
    };
    auto& engine = KitA2DPRecordEngine::shared();

    engine.openSession();
    ASSERT_TRUE(waitFor([&] { return floating->isWindowVisible(); }));
    waitFor([&] { return !notices().empty(); });
    settle(800ms);
    std::vector<KitPlainAlertController*> first = notices();
    QString report = QStringLiteral("notices=%1 main=%2 platform=%3")
                         .arg(first.size())
                         .arg(window->isVisible() ? 1 : 0)
                         .arg(QGuiApplication::platformName());
    if (first.size() == 1 && first.front() != nullptr) {
        KitPlainAlertController* notice = first.front();
        const QRect sheet = notice->frameGeometry();
        const QRect main = window->frameGeometry();
        report += QStringLiteral(" on-main=%1 fits=%2\n%3\n%4")
                      .arg(main.contains(sheet.center()) ? 1 : 0)
                      .arg(noticeFits(notice))
                      .arg(notice->titleLabel()->text(), notice->contentLabel()->text());
    }
    writeStep(folder, QStringLiteral("first"), report.toUtf8());
    ASSERT_TRUE(awaitStep(folder, QStringLiteral("seen"), 60s));

    // The user has read it, and ends the recording from the subtitles. (The notice may
    // have been shown anew meanwhile, as another window.)
    for (KitPlainAlertController* notice : notices())
        if (notice != nullptr)
            notice->okButton()->click();
    EXPECT_TRUE(waitFor([&] { return notices().empty(); }));
    content->stopButton()->click();
    ASSERT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == 1; }));
    EXPECT_TRUE(waitFor([&] { return window->isVisible(); }));

    // The next recording of the same run brings the subtitles without telling again.
    engine.openSession();
    ASSERT_TRUE(waitFor([&] { return floating->isWindowVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(floating->window(), testsupport::scaledMs(20000)));
    settle(800ms);
    writeStep(folder, QStringLiteral("second"),
              QStringLiteral("notices=%1 main=%2").arg(notices().size()).arg(window->isVisible() ? 1 : 0).toUtf8());
    ASSERT_TRUE(awaitStep(folder, QStringLiteral("done"), 60s));
    content->stopButton()->click();
    EXPECT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == 2; }));
    EXPECT_TRUE(waitFor([&] { return window->isVisible(); }));
}

// Three media recordings in a row, each started while the user types into another
// program's window, as a hot key starts them; then the user comes to the main window.
TEST_F(FloatingWindowInSession, ShowsThreeTimesLeavingTheKeyboardWhereItIs)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testsupport::scaledMs(20000)));
    FloatingWindowController* floating = delegate->floatingWin();
    FloatingTranslateContentController* content = floating->contentViewController();
    auto notices = [] {
        int shown = 0;
        for (const QWidget* widget : QApplication::topLevelWidgets())
            shown += widget->objectName() == QLatin1String(FloatingWindowController::kNotKeptAboveNoticeName)
                    && widget->isVisible()
                ? 1
                : 0;
        return shown;
    };
    const QRect mainFrame = window->frameGeometry();
    writeStep(folder, QStringLiteral("main-shown"),
              QStringLiteral("%1 %2 %3 %4").arg(mainFrame.x()).arg(mainFrame.y()).arg(mainFrame.width()).arg(mainFrame.height()).toUtf8());
    auto& engine = KitA2DPRecordEngine::shared();
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(awaitStep(folder, QStringLiteral("start-%1").arg(round), 60s));
        engine.openSession();
        ASSERT_TRUE(waitFor([&] { return floating->isWindowVisible(); }));
        EPWindow* shown = floating->window();
        // (The showing may wait a moment for the window manager.)
        ASSERT_TRUE(waitFor([&] { return shown->isVisible(); }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown, testsupport::scaledMs(20000)));
        writeStep(folder, QStringLiteral("shown-%1").arg(round),
                  QStringLiteral("window=%1 above=%2").arg(shown->winId()).arg(desktopKeepsWindowsAbove() ? 1 : 0).toUtf8());
        ASSERT_TRUE(awaitStep(folder, QStringLiteral("typed-%1").arg(round), 60s));
        const QWindow* focus = QGuiApplication::focusWindow();
        const int noticesUp = notices();
        content->stopButton()->click();
        ASSERT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == round; }));
        ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
        writeStep(folder, QStringLiteral("stopped-%1").arg(round),
                  QStringLiteral("focus=%1 notices=%2")
                      .arg(focus != nullptr ? focus->title() : QStringLiteral("none"))
                      .arg(noticesUp)
                      .toUtf8());
    }

    // The user comes to the main window during a fourth recording: where the subtitles are
    // not kept above, the notice that waited shows now.
    ASSERT_TRUE(awaitStep(folder, QStringLiteral("start-4"), 60s));
    engine.openSession();
    ASSERT_TRUE(waitFor([&] { return floating->window()->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(floating->window(), testsupport::scaledMs(20000)));
    const QRect main = window->frameGeometry();
    writeStep(folder, QStringLiteral("shown-4"),
              QStringLiteral("main=%1,%2,%3,%4 visible=%5 notices=%6")
                  .arg(main.x())
                  .arg(main.y())
                  .arg(main.width())
                  .arg(main.height())
                  .arg(window->isVisible() ? 1 : 0)
                  .arg(notices())
                  .toUtf8());
    ASSERT_TRUE(awaitStep(folder, QStringLiteral("main-clicked"), 60s));
    const bool active = waitFor([&] { return window->isActiveWindow() || notices() > 0; });
    const bool told = waitFor([&] { return notices() > 0; }, desktopKeepsWindowsAbove() ? 1s : 10s);
    // The notice stands on the main window, where its shadow is drawn.
    auto onMain = [&] {
        for (const QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String(FloatingWindowController::kNotKeptAboveNoticeName) && widget->isVisible())
                return window->frameGeometry().contains(widget->frameGeometry().center());
        return false;
    };
    const bool placed = told && waitFor(onMain);
    // Its text fits at this showing too.
    QString fits = QStringLiteral("-");
    if (told) {
        settle(500ms);
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String(FloatingWindowController::kNotKeptAboveNoticeName) && widget->isVisible())
                fits = noticeFits(dynamic_cast<KitPlainAlertController*>(widget));
    }
    writeStep(folder, QStringLiteral("after-main"),
              QStringLiteral("active=%1 notices=%2 on-main=%3 fits=%4")
                  .arg(active)
                  .arg(told ? notices() : 0)
                  .arg(placed)
                  .arg(fits)
                  .toUtf8());
    ASSERT_TRUE(awaitStep(folder, QStringLiteral("done"), 60s));
    content->stopButton()->click();
    EXPECT_TRUE(waitFor([&] { return notified(KitA2DPRecordStopNotification) == 4; }));
}

class FloatingWindowOnCompositor : public OnCompositor {
protected:
    // GNOME maximises a window that maps at more than four fifths of the screen each way,
    // which the main window does on a 1280x800 screen (most times, depending on when its
    // size is known): it would cover the terminal.
    QSize outputSize() const override
    {
        return GetParam() == HeadlessCompositor::Kind::Mutter ? QSize(1920, 1080) : OnCompositor::outputSize();
    }
    // The terminal's three recordings, with the application on `platform`.
    void terminalKeepsTheKeyboard(const QByteArray& platform);
};

TEST_P(FloatingWindowOnCompositor, SubtitlesFloatAboveTheFocusedWindowWithoutTakingItsFocus)
{
    QProcessEnvironment environment = compositor->environment();
    QProcess other;
    QProcessEnvironment otherEnvironment = environment;
    otherEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    otherEnvironment.insert(QStringLiteral("SK_TEST_OTHER_WINDOW"), QStringLiteral("1"));
    other.setProcessEnvironment(otherEnvironment);
    other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=CompositorOtherWindow.*")});
    QByteArray otherSays;
    // Whether the last change the other window told of, up to now, was to active; and
    // whether it told of a change to inactive at or after a time.
    auto otherActive = [&] {
        otherSays += other.readAllStandardOutput();
        const QList<QByteArray> lines = otherSays.trimmed().split('\n');
        return !lines.isEmpty() && lines.last().startsWith("active");
    };
    auto otherLostFocusSince = [&](qint64 since) {
        otherSays += other.readAllStandardOutput();
        for (const QByteArray& line : otherSays.split('\n'))
            if (line.startsWith("inactive") && line.mid(9).toLongLong() >= since)
                return true;
        return false;
    };
    ASSERT_TRUE(testsupport::processEventsUntil(otherActive, 30s)) << otherSays.toStdString() << other.readAllStandardError().toStdString();

    // The application, on the platform its launch chooses for this session.
    QTemporaryDir folder;
    QProcess application;
    startChild(application, environment, launchPlatform(environment), "SK_TEST_FLOATING_HANDSHAKE", folder.path(),
               "FloatingWindowInSession.ReportsItsSubtitles");
    auto applicationOutput = [&] { return application.readAll().toStdString(); };
    ASSERT_TRUE(awaitStep(folder.path(), QStringLiteral("main-shown"), 120s, &application)) << applicationOutput();

    // The user clicks into their own window, away from where the subtitles will be, and
    // again should the main window, still settling in, take the focus back meanwhile.
    // (sway tiles the main window beside the user's, on the right.)
    const bool sway = GetParam() == HeadlessCompositor::Kind::Sway;
    const QPoint intoUsersWindow = sway ? QPoint(40, 40) : QPoint(compositor->size().width() - 40, 40);
    ASSERT_TRUE(clickUntilFocused(*compositor, intoUsersWindow, otherActive, 1500ms)) << otherSays.toStdString();
    writeStep(folder.path(), QStringLiteral("user-back"));
    ASSERT_TRUE(awaitStep(folder.path(), QStringLiteral("subtitles"), 60s, &application)) << applicationOutput();
    const QString report = QString::fromUtf8(readStep(folder.path(), QStringLiteral("subtitles")));
    const QStringList fields = report.split(QLatin1Char(' '));
    ASSERT_GE(fields.size(), 4) << report.toStdString();
    const QRect subtitles(fields[0].toInt(), fields[1].toInt(), fields[2].toInt(), fields[3].toInt());
    SCOPED_TRACE(report.toStdString());

    // The focus stayed with the user's window. Where the subtitles may be covered, the
    // notice telling so waits for the user to come to the main window.
    testsupport::processEventsFor(500ms);
    const bool keptAbove = report.contains(QStringLiteral("above=1"));
    const qint64 opened = report.section(QStringLiteral("opened="), 1).section(QLatin1Char(' '), 0, 0).toLongLong();
    EXPECT_FALSE(otherLostFocusSince(opened)) << "the subtitles took the focus: " << otherSays.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("focus=none")));
    EXPECT_TRUE(report.contains(QStringLiteral("notice=0")));

    // Where the compositor keeps the subtitles above other windows, they show where the
    // application put them (300 from the left, 100 above the bottom of the work area),
    // over the user's window, which now comes to the front with a click.
    ASSERT_TRUE(compositor->click(QPoint(40, 40)));
    testsupport::processEventsFor(800ms);
    const QImage screen = compositor->screenshot();
    ASSERT_FALSE(screen.isNull());
    screen.save(screenshotPath((std::string("floating-on-") + HeadlessCompositor::name(GetParam()) + ".png").c_str()));
    const quint64 subtitlesWindow = report.section(QStringLiteral("window="), 1).section(QLatin1Char(' '), 0, 0).toULongLong();

    // They belong with the user's work, not beside it: KWin lists them in no task bar,
    // pager or window switcher, and keeps them above.
    if (GetParam() == HeadlessCompositor::Kind::KWin) {
        std::string error;
        const QJsonObject managed = KWinWindowReport::windowOf(*compositor, subtitlesWindow, error);
        ASSERT_FALSE(managed.isEmpty()) << error;
        SCOPED_TRACE(QJsonDocument(managed).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_TRUE(managed.value(QStringLiteral("skipTaskbar")).toBool()) << "the subtitles are in the task bar";
        EXPECT_TRUE(managed.value(QStringLiteral("skipSwitcher")).toBool()) << "the subtitles are in the window switcher";
        EXPECT_TRUE(managed.value(QStringLiteral("skipPager")).toBool()) << "the subtitles are in the pager";
        EXPECT_TRUE(managed.value(QStringLiteral("keepAbove")).toBool());
    }
    // sway tiles ordinary windows and keeps none above; the subtitles float there, over
    // the tiles, where the application put them.
    QRect placed = subtitles;
    if (sway) {
        const SwayNode node = swayNodeOf(*compositor, subtitlesWindow);
        ASSERT_TRUE(node.found) << "sway manages no window " << subtitlesWindow;
        EXPECT_TRUE(node.floating) << "sway tiles the subtitles";
        placed = node.rect;
    }
    if (keptAbove || sway) {
        EXPECT_EQ(placed.size(), QSize(EPWindow::kMinimumWidth, EPWindow::kMinimumHeight));
        EXPECT_EQ(placed.x(), 300);
        EXPECT_EQ(placed.bottom(), compositor->size().height() - 1 - 100);
        EXPECT_LT(otherWindowShare(screen, placed.adjusted(12, 12, -12, -12)), 0.05)
            << "the user's window covers the subtitles";
    }
    if (keptAbove) {
        EXPECT_TRUE(report.contains(QStringLiteral("main=0")));
        EXPECT_GT(otherWindowShare(screen, QRect(subtitles.right() + 20, subtitles.top(), 100, subtitles.height())), 0.9)
            << "the subtitles are not where the application put them";
    } else {
        // Otherwise the user was told, and the main window stayed.
        EXPECT_TRUE(report.contains(QStringLiteral("main=1")));
    }

    // A click on the subtitles gives them the focus and brings up their controls.
    if (keptAbove) {
        ASSERT_TRUE(compositor->pointTo(placed.topLeft() + QPoint(50, 26)));
        ASSERT_TRUE(compositor->click(placed.topLeft() + QPoint(60, 30)));
        ASSERT_TRUE(compositor->pointTo(placed.topLeft() + QPoint(70, 34)));
        writeStep(folder.path(), QStringLiteral("clicked"));
        ASSERT_TRUE(awaitStep(folder.path(), QStringLiteral("after-click"), 30s, &application)) << applicationOutput();
        EXPECT_EQ(readStep(folder.path(), QStringLiteral("after-click")), QByteArray("focused=1 panel=1"));
    } else {
        writeStep(folder.path(), QStringLiteral("clicked"));
    }
    writeStep(folder.path(), QStringLiteral("done"));

    // Shown again for the next recording, they are still out of the task bar and the
    // switcher on KWin, and float where they were on sway.
    ASSERT_TRUE(awaitStep(folder.path(), QStringLiteral("again"), 60s, &application)) << applicationOutput();
    const quint64 again = readStep(folder.path(), QStringLiteral("again")).toULongLong();
    if (GetParam() == HeadlessCompositor::Kind::KWin) {
        std::string error;
        const QJsonObject managed = KWinWindowReport::windowOf(*compositor, again, error);
        EXPECT_FALSE(managed.isEmpty()) << error;
        EXPECT_TRUE(managed.value(QStringLiteral("skipTaskbar")).toBool()) << "shown again, in the task bar";
        EXPECT_TRUE(managed.value(QStringLiteral("skipSwitcher")).toBool()) << "shown again, in the switcher";
        EXPECT_TRUE(managed.value(QStringLiteral("keepAbove")).toBool());
    }
    if (sway) {
        const SwayNode node = swayNodeOf(*compositor, again);
        EXPECT_TRUE(node.found && node.floating) << "shown again, sway tiles the subtitles";
        EXPECT_EQ(node.rect.topLeft(), placed.topLeft());
    }
    writeStep(folder.path(), QStringLiteral("done-again"));
    ASSERT_TRUE(application.waitForFinished(testsupport::scaledMs(60000))) << applicationOutput();
    const std::string output = applicationOutput();
    EXPECT_EQ(application.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    testsupport::endProcess(other, 5000);
}

// With the user typing into a terminal (an X11 program), three media recordings in a
// row: the keyboard stays with the terminal at every showing of the subtitles, from the
// moment the recording starts until after they show, and every key typed after each
// start reaches it. Where the subtitles are not kept above, the notice telling so takes
// the keyboard neither: it shows once the user comes to the main window.
TEST_P(FloatingWindowOnCompositor, TheTerminalKeepsTheKeyboardThroughThreeRecordings)
{
    terminalKeepsTheKeyboard(launchPlatform(compositor->environment()));
}

void FloatingWindowOnCompositor::terminalKeepsTheKeyboard(const QByteArray& platform)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty())
        GTEST_SKIP() << "xterm is not installed";
    const bool sway = GetParam() == HeadlessCompositor::Kind::Sway;
    // The X11 platform tells where its windows are; the Wayland one does not, and the
    // compositor puts them where it likes.
    const bool wayland = platform == "wayland";
    QProcessEnvironment environment = compositor->environment();
    // The application shares the session bus of the desktop, as in the user's session.
    if (wayland)
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromStdString(compositor->busAddress()));
    QTemporaryDir folder;
    const QString typedFile = folder.filePath(QStringLiteral("typed.txt"));
    const QString terminalTitle = QStringLiteral("user terminal");
    QProcess terminal;
    terminal.setProcessEnvironment(environment);
    terminal.setProcessChannelMode(QProcess::MergedChannels);
    // Each key as it is typed, not a line at a time.
    // Over the screen, or at least its right side where the user clicks into it; in the
    // top left corner, where the main window that the compositor places leaves it in
    // sight, with the application on the Wayland platform.
    const QStringList place = wayland ? QStringList {QStringLiteral("-geometry"), QStringLiteral("50x30+0+0")}
                                      : QStringList {QStringLiteral("-maximized"), QStringLiteral("-geometry"),
                                                     QStringLiteral("100x50-0+0")};
    terminal.start(QStringLiteral("xterm"), place
                       + QStringList {QStringLiteral("-T"), terminalTitle, QStringLiteral("-e"), QStringLiteral("sh"),
                                      QStringLiteral("-c"), QStringLiteral("stty -icanon -echo; exec cat > \"$0\""),
                                      typedFile});
    ASSERT_TRUE(terminal.waitForStarted(testsupport::scaledMs(10000)));
    auto typed = [&] {
        QFile file(typedFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    auto terminalFocused = [&] { return xFocus(*compositor).endsWith(terminalTitle); };
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return QFile::exists(typedFile) && terminalFocused(); }, 30s))
        << "the terminal did not come up with the keyboard: " << terminal.readAll().toStdString();
    // The terminal with its frame and shadow, which change as it loses the focus.
    const QRect terminalArea = xWindowArea(*compositor, terminalTitle).adjusted(-60, -60, 60, 60);
    // The screen before the application comes, once the compositor has drawn it all.
    QImage before;
    if (wayland) {
        ASSERT_TRUE(testsupport::processEventsUntil(
            [&] {
                const QImage now = compositor->screenshot().convertToFormat(QImage::Format_RGB32);
                const bool same = !now.isNull() && now == before;
                before = now;
                return same;
            },
            20s));
    }

    QProcess application;
    startChild(application, environment, platform, "SK_TEST_FLOATING_HANDSHAKE", folder.path(),
               "FloatingWindowInSession.ShowsThreeTimesLeavingTheKeyboardWhereItIs");
    auto applicationOutput = [&] { return application.readAll().toStdString(); };
    ASSERT_TRUE(awaitStep(folder.path(), QStringLiteral("main-shown"), 120s, &application)) << applicationOutput();

    // The user clicks into the terminal, away from where the subtitles will be and from
    // the main window (which sway tiles beside the terminal, on the right), and again
    // should the main window, still settling in, take the focus back meanwhile.
    const QStringList mainShown = QString::fromUtf8(readStep(folder.path(), QStringLiteral("main-shown"))).split(QLatin1Char(' '));
    ASSERT_EQ(mainShown.size(), 4);
    QRect mainFrame(mainShown[0].toInt(), mainShown[1].toInt(), mainShown[2].toInt(), mainShown[3].toInt());
    // On the Wayland platform, the main window is where the screen changed as it came.
    if (wayland) {
        ASSERT_FALSE(before.isNull());
        auto changed = [&] {
            const QRect now
                = changedArea(before, compositor->screenshot().convertToFormat(QImage::Format_RGB32), terminalArea);
            const bool settled = !now.isEmpty() && now == mainFrame;
            mainFrame = now;
            return settled;
        };
        ASSERT_TRUE(testsupport::processEventsUntil(
            [&] { return changed() && (testsupport::processEventsFor(300ms), changed()); }, 30s))
            << "the main window did not come on screen";
        compositor->screenshot().save(
            screenshotPath((std::string("main-window-on-") + HeadlessCompositor::name(GetParam()) + "-wayland.png").c_str()));
        ASSERT_FALSE(mainFrame.adjusted(-30, -30, 30, 30).contains(QPoint(40, 40)))
            << "the main window at " << mainFrame.x() << "," << mainFrame.y() << " " << mainFrame.width() << "x"
            << mainFrame.height() << " covers the terminal at " << terminalArea.x() << "," << terminalArea.y() << " "
            << terminalArea.width() << "x" << terminalArea.height();
        ASSERT_FALSE(terminalArea.contains(QPoint(mainFrame.right() - 80, mainFrame.top() + 60)))
            << "the terminal covers the main window";
    }
    QPoint intoTerminal(40, 40);
    if (!sway && mainFrame.adjusted(-30, -30, 30, 30).contains(intoTerminal))
        intoTerminal = QPoint(compositor->size().width() - 40, 40);
    const bool terminalTookIt = clickUntilFocused(*compositor, intoTerminal, terminalFocused, 1500ms);
    if (!terminalTookIt)
        compositor->screenshot().save(
            screenshotPath((std::string("terminal-not-focused-on-") + HeadlessCompositor::name(GetParam()) + ".png").c_str()));
    ASSERT_TRUE(terminalTookIt) << xFocus(*compositor).toStdString() << " after a click at " << intoTerminal.x() << ","
                                << intoTerminal.y();

    // Who has the keyboard, asked of the compositor as often as it answers; every answer
    // other than the terminal is kept for the failure's report.
    QStringList elsewhere;
    auto note = [&](const QString& seen) {
        if (!elsewhere.contains(seen))
            elsewhere << seen;
    };
    auto checkFocus = [&](int round) {
        if (sway) {
            const SwayFocus focus = swayFocus(*compositor);
            if (focus.answered && focus.windowClass != QLatin1String("XTerm"))
                note(QStringLiteral("round %1: sway focuses %2 \"%3\"").arg(round).arg(focus.window).arg(focus.name));
        }
        // KWin's own word, which covers the application's Wayland windows too.
        if (GetParam() == HeadlessCompositor::Kind::KWin) {
            std::string error;
            const QString active = KWinWindowReport::activeCaption(*compositor, error);
            if (error.empty() && active != terminalTitle)
                note(QStringLiteral("round %1: KWin gives the keyboard to \"%2\"").arg(round).arg(active));
        }
        const QString x = xFocus(*compositor);
        if (!x.endsWith(terminalTitle))
            note(QStringLiteral("round %1: the X focus is on %2").arg(round).arg(x));
    };
    const char* keys[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    QByteArray expected;
    bool keptAbove = true;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        writeStep(folder.path(), QStringLiteral("start-%1").arg(round));
        // From the start of the recording until well after the subtitles show.
        const QString shownStep = QStringLiteral("shown-%1").arg(round);
        QElapsedTimer coming;
        coming.start();
        while (!QFile::exists(QDir(folder.path()).filePath(shownStep)) && application.state() == QProcess::Running
               && coming.elapsed() < testsupport::scaledMs(60000))
            checkFocus(round);
        ASSERT_TRUE(awaitStep(folder.path(), shownStep, 60s, &application)) << applicationOutput();
        const QString shown = QString::fromUtf8(readStep(folder.path(), shownStep));
        keptAbove = shown.contains(QStringLiteral("above=1"));
        QElapsedTimer after;
        after.start();
        while (after.elapsed() < testsupport::scaledMs(2000))
            checkFocus(round);
        compositor->screenshot().save(screenshotPath((std::string("terminal-round-") + std::to_string(round) + "-on-"
                                                      + HeadlessCompositor::name(GetParam()) + "-" + platform.toStdString()
                                                      + ".png")
                                                         .c_str()));
        for (int k = 0; k < 3; ++k) {
            const char* key = keys[(round - 1) * 3 + k];
            ASSERT_TRUE(compositor->pressKeys(QString::fromLatin1(key)));
            expected += key;
            checkFocus(round);
        }
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return typed() == expected; }, 10s))
            << "the terminal got \"" << typed().toStdString() << "\", not \"" << expected.toStdString() << "\"";
        writeStep(folder.path(), QStringLiteral("typed-%1").arg(round));
        ASSERT_TRUE(awaitStep(folder.path(), QStringLiteral("stopped-%1").arg(round), 60s, &application)) << applicationOutput();
        EXPECT_EQ(readStep(folder.path(), QStringLiteral("stopped-%1").arg(round)).toStdString(), "focus=none notices=0");
        EXPECT_TRUE(elsewhere.isEmpty()) << elsewhere.join(QLatin1Char('\n')).toStdString();
        elsewhere.clear();
        // The main window comes back as the recording ends; the user goes back to the terminal.
        ASSERT_TRUE(clickUntilFocused(*compositor, intoTerminal, terminalFocused, 1000ms))
            << xFocus(*compositor).toStdString();
    }

    // A fourth recording; the user clicks into the main window where it stays.
    writeStep(folder.path(), QStringLiteral("start-4"));
    ASSERT_TRUE(awaitStep(folder.path(), QStringLiteral("shown-4"), 60s, &application)) << applicationOutput();
    const QString fourth = QString::fromUtf8(readStep(folder.path(), QStringLiteral("shown-4")));
    SCOPED_TRACE(fourth.toStdString());
    EXPECT_TRUE(fourth.endsWith(QStringLiteral("notices=0")));
    if (!keptAbove) {
        EXPECT_TRUE(fourth.contains(QStringLiteral("visible=1")));
        const QStringList main = fourth.section(QStringLiteral("main="), 1).section(QLatin1Char(' '), 0, 0).split(QLatin1Char(','));
        ASSERT_EQ(main.size(), 4);
        const QRect frame = wayland ? mainFrame : QRect(main[0].toInt(), main[1].toInt(), main[2].toInt(), main[3].toInt());
        // (Clear of the terminal in the top left corner.)
        ASSERT_TRUE(compositor->click(wayland ? QPoint(frame.right() - 80, frame.top() + 60)
                                              : frame.topLeft() + QPoint(frame.width() / 2, 60)));
    }
    writeStep(folder.path(), QStringLiteral("main-clicked"));
    ASSERT_TRUE(awaitStep(folder.path(), QStringLiteral("after-main"), 60s, &application)) << applicationOutput();
    EXPECT_EQ(readStep(folder.path(), QStringLiteral("after-main")).toStdString(),
              keptAbove ? "active=0 notices=0 on-main=0 fits=-" : "active=1 notices=1 on-main=1 fits=1")
        << applicationOutput();
    // On screen, the notice stands on the main window: its face, a fill nothing else on
    // screen has, lies inside the main window's frame.
    if (!keptAbove) {
        const QStringList main = fourth.section(QStringLiteral("main="), 1).section(QLatin1Char(' '), 0, 0).split(QLatin1Char(','));
        const QRect frame = wayland ? mainFrame : QRect(main[0].toInt(), main[1].toInt(), main[2].toInt(), main[3].toInt());
        QImage screen;
        QRect face;
        auto faceOnMain = [&] {
            screen = compositor->screenshot().convertToFormat(QImage::Format_RGB32);
            face = QRect();
            const QRgb fill = Asset::Greytone_BG().color().rgb();
            for (int y = 0; y < screen.height(); y += 2)
                for (int x = 0; x < screen.width(); x += 2)
                    if (screen.pixel(x, y) == fill)
                        face |= QRect(x, y, 1, 1);
            return !face.isEmpty() && frame.contains(face);
        };
        EXPECT_TRUE(testsupport::processEventsUntil(faceOnMain, 10s))
            << "the notice at " << face.x() << "," << face.y() << " " << face.width() << "x" << face.height()
            << ", the main window at " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        ASSERT_FALSE(screen.isNull());
        screen.save(screenshotPath((std::string("notice-waited-on-") + HeadlessCompositor::name(GetParam())
                                    + (wayland ? "-wayland" : "") + ".png")
                                       .c_str()));
    }
    writeStep(folder.path(), QStringLiteral("done"));
    ASSERT_TRUE(application.waitForFinished(testsupport::scaledMs(60000))) << applicationOutput();
    const std::string output = applicationOutput();
    EXPECT_EQ(application.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    testsupport::endProcess(terminal, 5000);
}

INSTANTIATE_TEST_SUITE_P(Desktops, FloatingWindowOnCompositor,
                         ::testing::Values(HeadlessCompositor::Kind::Mutter, HeadlessCompositor::Kind::KWin,
                                           HeadlessCompositor::Kind::Sway),
                         [](const auto& info) { return std::string(HeadlessCompositor::name(info.param)); });

namespace {

// Where a colour is on screen: the bounding box of its pixels (a sheet's face, whose fill
// nothing else on screen has).
QRect areaOfColour(const QImage& screen, QRgb colour)
{
    QRect area;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (screen.pixel(x, y) == colour)
                area |= QRect(x, y, 1, 1);
    return area;
}

// How light a pixel is (its channels' sum); the nearest pixel's off the image.
int lightness(const QImage& screen, int x, int y)
{
    const QRgb pixel = screen.pixel(std::clamp(x, 0, screen.width() - 1), std::clamp(y, 0, screen.height() - 1));
    return qRed(pixel) + qGreen(pixel) + qBlue(pixel);
}

// A shadow under and beside a sheet's face: how many of the places `gap` pixels out from
// the middle third of its bottom and right edges are darker than the same places a little
// further out, of how many.
struct ShadowCount {
    int below = 0;
    int columns = 0;
    int beside = 0;
    int rows = 0;
};

ShadowCount shadowAround(const QImage& screen, const QRect& face, int gap)
{
    ShadowCount count;
    for (int x = face.left() + face.width() / 3; x < face.right() - face.width() / 3; x += 4, ++count.columns)
        count.below += lightness(screen, x, face.bottom() + gap) + 20 < lightness(screen, x, face.bottom() + 30) ? 1 : 0;
    for (int y = face.top() + face.height() / 3; y < face.bottom() - face.height() / 3; y += 4, ++count.rows)
        count.beside += lightness(screen, face.right() + gap, y) + 12 < lightness(screen, face.right() + 30, y) ? 1 : 0;
    return count;
}

// The end of the application's side of the notice tests: no notice at its second showing
// of the subtitles, and a clean exit.
void expectQuietSecondShowingAndExit(QProcess& application, const QString& folder)
{
    auto applicationOutput = [&] { return application.readAll().toStdString(); };
    ASSERT_TRUE(awaitStep(folder, QStringLiteral("second"), 60s, &application)) << applicationOutput();
    EXPECT_EQ(readStep(folder, QStringLiteral("second")).toStdString(), "notices=0 main=1");
    writeStep(folder, QStringLiteral("done"));
    ASSERT_TRUE(application.waitForFinished(testsupport::scaledMs(60000))) << applicationOutput();
    const std::string output = applicationOutput();
    EXPECT_EQ(application.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

} // namespace

// The same three recordings where the user chose the Wayland platform for the application
// (GNOME and KDE offer it): its windows are the compositor's own, which X11's focus does
// not cover, so the keys reaching the terminal tell. A screen wide enough that GNOME does
// not maximise the main window over the terminal.
class FloatingWindowOnWaylandPlatform : public FloatingWindowOnCompositor {
protected:
    QSize outputSize() const override { return QSize(1920, 1080); }
};

TEST_P(FloatingWindowOnWaylandPlatform, TheTerminalKeepsTheKeyboardThroughThreeRecordings)
{
    terminalKeepsTheKeyboard("wayland");
}

// KWin only: GNOME's mutter gives the keyboard to each toplevel it maps that carries no
// timestamp, and Wayland's shell lets a window neither decline it nor give it back, so the
// subtitles take the keyboard there at every showing (the mutter case fails on that;
// instantiate it with Kind::Mutter to see it).
INSTANTIATE_TEST_SUITE_P(Desktops, FloatingWindowOnWaylandPlatform, ::testing::Values(HeadlessCompositor::Kind::KWin),
                         [](const auto& info) { return std::string(HeadlessCompositor::name(info.param)); });

// Where nothing keeps the subtitles above other windows: weston, whose X11 window manager
// offers no "above" state, and KDE with the application on the Wayland platform (the
// user's choice), whose shell protocol lets no application ask for it. A media recording
// tells the user so once, on the main window, which stays in sight; with how to keep the
// subtitles above by hand only where the desktop has a window menu for it (KDE's).
class FloatingWindowNotKeptAbove : public OnCompositor {};

TEST_P(FloatingWindowNotKeptAbove, TellsTheUserOnceAndKeepsTheMainWindow)
{
    const bool kde = GetParam() == HeadlessCompositor::Kind::KWin;
    QProcessEnvironment environment = compositor->environment();
    if (kde)
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    // The application, on the platform its launch chooses for this session, or on KDE the
    // Wayland one.
    QTemporaryDir folder;
    QProcess application;
    const QByteArray platform = kde ? QByteArrayLiteral("wayland") : launchPlatform(environment);
    startChild(application, environment, platform, "SK_TEST_FLOATING_HANDSHAKE", folder.path(),
               "FloatingWindowInSession.TellsOnceWhenNotKeptAbove");
    auto applicationOutput = [&] { return application.readAll().toStdString(); };
    ASSERT_TRUE(awaitStep(folder.path(), QStringLiteral("first"), 120s, &application)) << applicationOutput();
    const QImage screen = compositor->screenshot();
    writeStep(folder.path(), QStringLiteral("seen"));
    ASSERT_FALSE(screen.isNull());
    screen.save(screenshotPath((std::string("not-kept-above-on-") + HeadlessCompositor::name(GetParam()) + ".png").c_str()));

    const QStringList first = QString::fromUtf8(readStep(folder.path(), QStringLiteral("first"))).split(QLatin1Char('\n'));
    ASSERT_EQ(first.size(), 3) << first.join(QLatin1Char('\n')).toStdString() << compositor->log().toStdString();
    EXPECT_EQ(first[0].toStdString(), "notices=1 main=1 platform=" + platform.toStdString() + " on-main=1 fits=1");
    EXPECT_EQ(first[1], FloatingWindowController::notKeptAboveNoticeTitle());
    // What happened and what the user can do: uncover the subtitles (the main window, in
    // front as the notice closes, may cover them), and on KDE keep them above through
    // its window menu; no steps through a window menu weston does not have.
    EXPECT_EQ(first[2], FloatingWindowController::notKeptAboveNotice(kde ? DesktopWindowMenu::kde : DesktopWindowMenu::none));
    EXPECT_TRUE(first[2].contains(QStringLiteral("主窗口")) && first[2].contains(QStringLiteral("最小化或移开")));
    EXPECT_EQ(first[2].contains(QStringLiteral("Alt+F3")), kde);

    expectQuietSecondShowingAndExit(application, folder.path());
}

INSTANTIATE_TEST_SUITE_P(Desktops, FloatingWindowNotKeptAbove,
                         ::testing::Values(HeadlessCompositor::Kind::Weston, HeadlessCompositor::Kind::KWin),
                         [](const auto& info) { return std::string(HeadlessCompositor::name(info.param)); });


// weston's X11 window manager moves the main window's frame without telling the window,
// and places a sheet where it likes. The notice that the subtitles may be covered stands
// centred on the main window all the same, with its shadow around it and nowhere else,
// and stays in sight when the user clicks the main window; at its showing in each of two
// launches. Judged on weston's screen.
class NoticeOnCompositor : public OnCompositor {};

TEST_P(NoticeOnCompositor, StandsCentredOnTheMainWindowWithItsShadowAtEachLaunch)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
        GTEST_SKIP() << "xwininfo is not installed";
    const QProcessEnvironment environment = compositor->environment();
    const QByteArray platform = launchPlatform(environment);
    ASSERT_EQ(platform, QByteArrayLiteral("xcb"));
    for (int launch = 1; launch <= 2; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        QTemporaryDir folder;
        QProcess application;
        startChild(application, environment, platform, "SK_TEST_FLOATING_HANDSHAKE", folder.path(),
                   "FloatingWindowInSession.TellsOnceWhenNotKeptAbove");
        auto applicationOutput = [&] { return application.readAll().toStdString(); };
        ASSERT_TRUE(awaitStep(folder.path(), QStringLiteral("first"), 120s, &application)) << applicationOutput();
        ASSERT_TRUE(readStep(folder.path(), QStringLiteral("first")).startsWith("notices=1 main=1"))
            << readStep(folder.path(), QStringLiteral("first")).toStdString();

        // Where the X server has the main window and the subtitles (weston keeps its
        // windows' X places where it shows them).
        const QRect main = xWindowArea(*compositor, QStringLiteral("Sonquill Kit"));
        const QRect subtitles = xWindowArea(*compositor, QStringLiteral("悬浮字幕"));
        ASSERT_FALSE(main.isEmpty());
        // The notice's face: its fill, which nothing else on screen has. Judged once it has
        // settled: the same place on two screenshots in a row.
        const QRgb fill = Asset::Greytone_BG().color().rgb();
        QImage screen;
        QRect face;
        QRect before;
        testsupport::processEventsUntil(
            [&] {
                before = face;
                screen = compositor->screenshot().convertToFormat(QImage::Format_RGB32);
                face = areaOfColour(screen, fill);
                return !face.isEmpty() && face == before;
            },
            10s);
        ASSERT_FALSE(screen.isNull());
        screen.save(screenshotPath(("notice-on-weston-launch-" + std::to_string(launch) + ".png").c_str()));
        const std::string where = "the notice's face at " + std::to_string(face.x()) + "," + std::to_string(face.y()) + " "
            + std::to_string(face.width()) + "x" + std::to_string(face.height()) + ", the main window at "
            + std::to_string(main.x()) + "," + std::to_string(main.y()) + " " + std::to_string(main.width()) + "x"
            + std::to_string(main.height());
        ASSERT_FALSE(face.isEmpty()) << "no notice on screen";

        // On the main window, centred across it.
        EXPECT_TRUE(main.contains(face)) << where;
        EXPECT_LE(std::abs((face.left() + face.right()) - (main.left() + main.right())), 8) << where;

        // Its shadow just below and beside it: darker than the same place a little further out.
        const ShadowCount shadow = shadowAround(screen, face, 4);
        EXPECT_GT(shadow.below, shadow.columns * 9 / 10) << "no shadow under the notice; " << where;
        EXPECT_GT(shadow.beside, shadow.rows * 9 / 10) << "no shadow beside the notice; " << where;

        // And nowhere else on the main window: no patch of deep grey away from the notice
        // (text is too thin for one; the subtitles, dark grey themselves, are left out).
        const int veiled = [&] {
            std::map<QRgb, int> counts;
            for (int y = main.top(); y <= main.bottom(); y += 3)
                for (int x = main.left(); x <= main.right(); x += 3)
                    ++counts[screen.pixel(x, y)];
            return qRed(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                       return a.second < b.second;
                   })->first) * 3;
        }();
        const QRect nearNotice = face.adjusted(-40, -40, 40, 40);
        QRect patches;
        for (int y = main.top(); y + 8 <= main.bottom(); y += 8) {
            for (int x = main.left(); x + 8 <= main.right(); x += 8) {
                const QRect block(x, y, 8, 8);
                if (block.intersects(nearNotice) || block.intersects(subtitles.adjusted(-40, -40, 40, 40)))
                    continue;
                int darkest = 3 * 255;
                int lightest = 0;
                bool grey = true;
                for (int by = block.top(); by <= block.bottom(); ++by) {
                    for (int bx = block.left(); bx <= block.right(); ++bx) {
                        const QRgb pixel = screen.pixel(bx, by);
                        grey = grey && std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)})
                                    - std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)}) < 12;
                        darkest = std::min(darkest, lightness(screen, bx, by));
                        lightest = std::max(lightest, lightness(screen, bx, by));
                    }
                }
                if (grey && lightest - darkest < 18 && lightest < veiled - 120)
                    patches |= block;
            }
        }
        EXPECT_TRUE(patches.isEmpty()) << "a shadow away from the notice, over " << patches.x() << "," << patches.y() << " "
                                       << patches.width() << "x" << patches.height() << "; " << where;

        // A click on the main window, which the notice holds: weston brings the window to
        // the front; the notice comes back over it, where it was.
        const QRect shownAt = face;
        ASSERT_TRUE(compositor->click(QPoint(main.left() + 60, main.bottom() - 60)));
        QImage afterClick;
        auto faceBack = [&] {
            afterClick = compositor->screenshot().convertToFormat(QImage::Format_RGB32);
            return areaOfColour(afterClick, fill) == shownAt;
        };
        EXPECT_TRUE(testsupport::processEventsUntil(faceBack, 10s)) << "covered after a click on the main window; " << where;
        ASSERT_FALSE(afterClick.isNull());
        afterClick.save(screenshotPath(("notice-on-weston-clicked-launch-" + std::to_string(launch) + ".png").c_str()));

        writeStep(folder.path(), QStringLiteral("seen"));
        expectQuietSecondShowingAndExit(application, folder.path());
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, NoticeOnCompositor, ::testing::Values(HeadlessCompositor::Kind::Weston),
                         [](const auto& info) { return std::string(HeadlessCompositor::name(info.param)); });

// A sheet on the Wayland platform, where the compositor decides where it goes: its
// shadow is drawn with it. The application's side runs in a child process.
TEST(SheetOnDesktop, ShowsItsSheet)
{
    const QString folder = qEnvironmentVariable("SK_TEST_SHEET_HANDSHAKE");
    if (folder.isEmpty())
        GTEST_SKIP() << "the application's side of the sheet test, started by it";
    KitSheetFrame::install();
    QWidget window;
    window.setWindowTitle(QStringLiteral("main"));
    QPalette colours = window.palette();
    colours.setColor(QPalette::Window, QColor(220, 220, 235));
    window.setPalette(colours);
    window.setAutoFillBackground(true);
    window.resize(900, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* sheet = new KitPlainAlertController(&window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->content = QStringLiteral("开启云空间后，记录会备份到云端。");
    sheet->clickBlock = [](bool) {};
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    testsupport::processEventsFor(800ms);
    // The page under the sheet changes while it is up: what shows around the sheet must
    // follow (under a sheet made opaque, the compositor leaves what it last drew there).
    colours.setColor(QPalette::Window, QColor(120, 120, 140));
    window.setPalette(colours);
    window.update();
    testsupport::processEventsFor(800ms);
    writeStep(folder, QStringLiteral("sheet"), Asset::Greytone_BG().color().name().toUtf8());
    ASSERT_TRUE(awaitStep(folder, QStringLiteral("done"), 60s));
    window.close();
}

class SheetOnCompositor : public OnCompositor {};

TEST_P(SheetOnCompositor, CarriesItsShadowWhereTheCompositorPutsIt)
{
    QTemporaryDir folder;
    QProcess application;
    startChild(application, compositor->environment(), "wayland", "SK_TEST_SHEET_HANDSHAKE", folder.path(),
               "SheetOnDesktop.*");
    ASSERT_TRUE(awaitStep(folder.path(), QStringLiteral("sheet"), 120s, &application)) << application.readAll().toStdString();
    const QColor face(QString::fromLatin1(readStep(folder.path(), QStringLiteral("sheet"))));
    const QImage screen = compositor->screenshot().convertToFormat(QImage::Format_RGB32);
    writeStep(folder.path(), QStringLiteral("done"));
    ASSERT_FALSE(screen.isNull());
    screen.save(screenshotPath((std::string("sheet-on-") + HeadlessCompositor::name(GetParam()) + ".png").c_str()));

    // The sheet's face: its fill, which nothing else on screen has (the window under it is veiled).
    const QRect sheet = areaOfColour(screen, face.rgb());
    ASSERT_FALSE(sheet.isEmpty()) << "no sheet on screen";
    // Just below and beside the sheet lies its shadow: darker than the same place a little
    // further out.
    auto level = [&](int x, int y) { return lightness(screen, x, y); };
    const ShadowCount shadow = shadowAround(screen, sheet, 3);
    EXPECT_GT(shadow.below, shadow.columns * 9 / 10) << "no shadow under the sheet at " << sheet.x() << "," << sheet.y()
                                                     << " " << sheet.width() << "x" << sheet.height();
    EXPECT_GT(shadow.beside, shadow.rows * 9 / 10) << "no shadow beside the sheet";
    // The band the shadow lies in is clear but for the shadow, which only darkens what
    // lies under it, and never to black: a window made opaque shows a solid band there
    // instead (black, or whatever its buffer holds).
    int opaque = 0;
    int samples = 0;
    auto sample = [&](QPoint inBand, QPoint further) {
        ++samples;
        const int band = level(inBand.x(), inBand.y());
        const int under = level(further.x(), further.y());
        opaque += band * 8 < under || band > under + 12 ? 1 : 0;
    };
    // (The sheet's one-pixel edge lies just outside its fill.)
    for (int d = 2; d <= 12; ++d) {
        for (int x = sheet.left() + sheet.width() / 3; x < sheet.right() - sheet.width() / 3; x += 4) {
            sample(QPoint(x, sheet.bottom() + d), QPoint(x, sheet.bottom() + 30));
            sample(QPoint(x, sheet.top() - d), QPoint(x, sheet.top() - 30));
        }
        for (int y = sheet.top() + sheet.height() / 3; y < sheet.bottom() - sheet.height() / 3; y += 4) {
            sample(QPoint(sheet.left() - d, y), QPoint(sheet.left() - 30, y));
            sample(QPoint(sheet.right() + d, y), QPoint(sheet.right() + 30, y));
        }
    }
    EXPECT_EQ(opaque, 0) << "of " << samples << " points around the sheet, " << opaque << " show a solid band";
    ASSERT_TRUE(application.waitForFinished(testsupport::scaledMs(60000)));
    EXPECT_EQ(application.exitCode(), 0) << application.readAll().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Desktops, SheetOnCompositor,
                         ::testing::Values(HeadlessCompositor::Kind::Mutter, HeadlessCompositor::Kind::KWin),
                         [](const auto& info) { return std::string(HeadlessCompositor::name(info.param)); });
