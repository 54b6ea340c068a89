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
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <memory>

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
        const std::string failed = compositor->start();
        ASSERT_TRUE(failed.empty()) << failed;
    }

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
              QStringLiteral("%1 %2 %3 %4 platform=%5 focus=%6 main=%7 notice=%8 area=%9,%10,%11,%12 opened=%13")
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
}

// Where the desktop cannot keep the subtitles above other windows: the user is told, the
// first time only, on the main window, which stays.
TEST_F(FloatingWindowInSession, TellsOnceWhenNotKeptAbove)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testsupport::scaledMs(20000)));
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
        report += QStringLiteral(" on-main=%1\n%2\n%3")
                      .arg(main.contains(sheet.center()) ? 1 : 0)
                      .arg(notice->titleLabel()->text(), notice->contentLabel()->text());
    }
    writeStep(folder, QStringLiteral("first"), report.toUtf8());
    ASSERT_TRUE(awaitStep(folder, QStringLiteral("seen"), 60s));

    // The user has read it, and ends the recording from the subtitles.
    if (first.size() == 1 && first.front() != nullptr)
        first.front()->okButton()->click();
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

class FloatingWindowOnCompositor : public OnCompositor {};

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
    bool back = false;
    for (int attempt = 0; attempt < 5 && !back; ++attempt) {
        ASSERT_TRUE(compositor->click(QPoint(compositor->size().width() - 40, 40)));
        back = testsupport::processEventsUntil(otherActive, 10s);
        testsupport::processEventsFor(1500ms);
        back = back && otherActive();
    }
    ASSERT_TRUE(back) << otherSays.toStdString();
    writeStep(folder.path(), QStringLiteral("user-back"));
    ASSERT_TRUE(awaitStep(folder.path(), QStringLiteral("subtitles"), 60s, &application)) << applicationOutput();
    const QString report = QString::fromUtf8(readStep(folder.path(), QStringLiteral("subtitles")));
    const QStringList fields = report.split(QLatin1Char(' '));
    ASSERT_GE(fields.size(), 4) << report.toStdString();
    const QRect subtitles(fields[0].toInt(), fields[1].toInt(), fields[2].toInt(), fields[3].toInt());
    SCOPED_TRACE(report.toStdString());

    // The focus stayed with the user's window.
    testsupport::processEventsFor(500ms);
    const qint64 opened = report.section(QStringLiteral("opened="), 1).toLongLong();
    EXPECT_FALSE(otherLostFocusSince(opened)) << "the subtitles took the focus: " << otherSays.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("focus=none")));

    // Where the compositor keeps the subtitles above other windows, they show where the
    // application put them (300 from the left, 100 above the bottom of the work area),
    // over the user's window, which now comes to the front with a click.
    const bool keptAbove = report.contains(QStringLiteral("notice=0"));
    ASSERT_TRUE(compositor->click(QPoint(40, 40)));
    testsupport::processEventsFor(800ms);
    const QImage screen = compositor->screenshot();
    ASSERT_FALSE(screen.isNull());
    screen.save(screenshotPath((std::string("floating-on-") + HeadlessCompositor::name(GetParam()) + ".png").c_str()));
    if (keptAbove) {
        EXPECT_TRUE(report.contains(QStringLiteral("main=0")));
        EXPECT_EQ(subtitles.size(), QSize(EPWindow::kMinimumWidth, EPWindow::kMinimumHeight));
        EXPECT_EQ(subtitles.x(), 300);
        EXPECT_EQ(subtitles.bottom(), compositor->size().height() - 1 - 100);
        EXPECT_LT(otherWindowShare(screen, subtitles.adjusted(12, 12, -12, -12)), 0.05)
            << "the user's window covers the subtitles";
        EXPECT_GT(otherWindowShare(screen, QRect(subtitles.right() + 20, subtitles.top(), 100, subtitles.height())), 0.9)
            << "the subtitles are not where the application put them";
    } else {
        // Otherwise the user was told, and the main window stayed.
        EXPECT_TRUE(report.contains(QStringLiteral("main=1")));
    }

    // A click on the subtitles gives them the focus and brings up their controls.
    if (keptAbove) {
        ASSERT_TRUE(compositor->pointTo(subtitles.topLeft() + QPoint(50, 26)));
        ASSERT_TRUE(compositor->click(subtitles.topLeft() + QPoint(60, 30)));
        ASSERT_TRUE(compositor->pointTo(subtitles.topLeft() + QPoint(70, 34)));
        writeStep(folder.path(), QStringLiteral("clicked"));
        ASSERT_TRUE(awaitStep(folder.path(), QStringLiteral("after-click"), 30s, &application)) << applicationOutput();
        EXPECT_EQ(readStep(folder.path(), QStringLiteral("after-click")), QByteArray("focused=1 panel=1"));
    } else {
        writeStep(folder.path(), QStringLiteral("clicked"));
    }
    writeStep(folder.path(), QStringLiteral("done"));
    ASSERT_TRUE(application.waitForFinished(testsupport::scaledMs(60000))) << applicationOutput();
    const std::string output = applicationOutput();
    EXPECT_EQ(application.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    testsupport::endProcess(other, 5000);
}

INSTANTIATE_TEST_SUITE_P(Desktops, FloatingWindowOnCompositor,
                         ::testing::Values(HeadlessCompositor::Kind::Mutter, HeadlessCompositor::Kind::KWin,
                                           HeadlessCompositor::Kind::Sway),
                         [](const auto& info) { return std::string(HeadlessCompositor::name(info.param)); });

// A compositor whose X11 window manager cannot keep a window above others (weston's
// offers no "above" state): a media recording tells the user so once, on the main
// window, which stays in sight.
class FloatingWindowNotKeptAbove : public OnCompositor {};

TEST_P(FloatingWindowNotKeptAbove, TellsTheUserOnceAndKeepsTheMainWindow)
{
    // The application, on the platform its launch chooses for this session.
    QTemporaryDir folder;
    QProcess application;
    const QByteArray platform = launchPlatform(compositor->environment());
    startChild(application, compositor->environment(), platform, "SK_TEST_FLOATING_HANDSHAKE", folder.path(),
               "FloatingWindowInSession.TellsOnceWhenNotKeptAbove");
    auto applicationOutput = [&] { return application.readAll().toStdString(); };
    ASSERT_TRUE(awaitStep(folder.path(), QStringLiteral("first"), 120s, &application)) << applicationOutput();
    const QImage screen = compositor->screenshot();
    writeStep(folder.path(), QStringLiteral("seen"));
    ASSERT_FALSE(screen.isNull());
    screen.save(screenshotPath((std::string("not-kept-above-on-") + HeadlessCompositor::name(GetParam()) + ".png").c_str()));

    const QStringList first = QString::fromUtf8(readStep(folder.path(), QStringLiteral("first"))).split(QLatin1Char('\n'));
    ASSERT_EQ(first.size(), 3) << first.join(QLatin1Char('\n')).toStdString() << compositor->log().toStdString();
    EXPECT_EQ(first[0].toStdString(), "notices=1 main=1 platform=" + platform.toStdString() + " on-main=1");
    EXPECT_EQ(first[1].toStdString(), "悬浮字幕");
    EXPECT_EQ(first[2].toStdString(), std::string("这个桌面不能让悬浮字幕始终显示在其他窗口之上，其他窗口可能会盖住字幕，所以主窗口保持打开。"
                                       "要让字幕置顶，请点一下字幕窗口，按 Alt+空格（KDE 为 Alt+F3）打开窗口菜单，选择“置顶”"
                                       "（Always on Top）。"));

    ASSERT_TRUE(awaitStep(folder.path(), QStringLiteral("second"), 60s, &application)) << applicationOutput();
    EXPECT_EQ(readStep(folder.path(), QStringLiteral("second")).toStdString(), "notices=0 main=1");
    writeStep(folder.path(), QStringLiteral("done"));
    ASSERT_TRUE(application.waitForFinished(testsupport::scaledMs(60000))) << applicationOutput();
    const std::string output = applicationOutput();
    EXPECT_EQ(application.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Desktops, FloatingWindowNotKeptAbove, ::testing::Values(HeadlessCompositor::Kind::Weston),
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
    QRect sheet;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (screen.pixel(x, y) == face.rgb())
                sheet |= QRect(x, y, 1, 1);
    ASSERT_FALSE(sheet.isEmpty()) << "no sheet on screen";
    // Just below and beside the sheet lies its shadow: darker than the same place a little
    // further out.
    auto level = [&](int x, int y) {
        const QRgb pixel = screen.pixel(std::clamp(x, 0, screen.width() - 1), std::clamp(y, 0, screen.height() - 1));
        return qRed(pixel) + qGreen(pixel) + qBlue(pixel);
    };
    int darker = 0;
    int columns = 0;
    for (int x = sheet.left() + sheet.width() / 3; x < sheet.right() - sheet.width() / 3; x += 4, ++columns)
        darker += level(x, sheet.bottom() + 3) + 20 < level(x, sheet.bottom() + 30) ? 1 : 0;
    EXPECT_GT(darker, columns * 9 / 10) << "no shadow under the sheet at " << sheet.x() << "," << sheet.y() << " "
                                        << sheet.width() << "x" << sheet.height();
    int darkerBeside = 0;
    int rows = 0;
    for (int y = sheet.top() + sheet.height() / 3; y < sheet.bottom() - sheet.height() / 3; y += 4, ++rows)
        darkerBeside += level(sheet.right() + 3, y) + 12 < level(sheet.right() + 30, y) ? 1 : 0;
    EXPECT_GT(darkerBeside, rows * 9 / 10) << "no shadow beside the sheet";
    ASSERT_TRUE(application.waitForFinished(testsupport::scaledMs(60000)));
    EXPECT_EQ(application.exitCode(), 0) << application.readAll().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Desktops, SheetOnCompositor,
                         ::testing::Values(HeadlessCompositor::Kind::Mutter, HeadlessCompositor::Kind::KWin),
                         [](const auto& info) { return std::string(HeadlessCompositor::name(info.param)); });
