#include "ControlsTestSupport.h"
#include "support/TimeScale.h"

#include "fakes/FakeHttpServer.h"
#include "uikit/controls/WebViewModule.h"
#include "uikit/controls/WebViewPage.h"
#include "uikit/controls/WebViewWithProgressIndicatorController.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace controlstest;

namespace {

// Serves two pages on loopback: one with a title, one without.
class PageServer : public FakeHttpServer {
public:
    PageServer() : FakeHttpServer(1 << 16, nullptr) {}

protected:
    void handle(QTcpSocket* socket, const Request& request) override
    {
        const QByteArray body = request.path == "/untitled"
            ? QByteArray("<html><body>no title here</body></html>")
            : QByteArray("<html><head><meta charset='utf-8'><title>测试页面</title></head><body>你好</body></html>");
        respond(socket, 200, {{"Content-Type", "text/html; charset=utf-8"}}, body, false);
    }
};

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Whether any library of the web engine is mapped into this process.
bool engineMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains("libQt6WebEngine");
}

// Points the module lookup somewhere else for the length of a test.
class ModulePathOverride {
public:
    explicit ModulePathOverride(const QString& path) { qputenv("SONQUILL_WEBVIEW_MODULE", path.toUtf8()); }
    ~ModulePathOverride() { qunsetenv("SONQUILL_WEBVIEW_MODULE"); }
};

} // namespace

// The program links nothing of the web engine: it is loaded with the first sheet only.
// (The sheets of this suite open in child processes; this one never makes one.)
TEST(WebSheet, NothingOfTheEngineIsLoadedBeforeASheetOpens)
{
    if (onX11())
        GTEST_SKIP() << "the X11 child process opens sheets";
    EXPECT_FALSE(WebViewModule::isLoaded());
    EXPECT_FALSE(engineMapped());
}

// A module that is missing or broken leaves a sheet that says so, and closes as usual.
TEST(WebSheet, WithoutTheModuleTheSheetSaysSo)
{
    if (onX11())
        GTEST_SKIP() << "the X11 child process opens sheets";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile notALibrary(dir.filePath(QStringLiteral("libsk_webview.so")));
    ASSERT_TRUE(notALibrary.open(QIODevice::WriteOnly));
    notALibrary.write("not a shared object\n");
    notALibrary.close();
    const QString cases[] = {dir.filePath(QStringLiteral("missing.so")), notALibrary.fileName()};
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        ModulePathOverride override(path);
        QWidget screen;
        screen.show();
        WebViewWithProgressIndicatorController sheet(&screen);
        sheet.url = QUrl(QStringLiteral("http://127.0.0.1:9/"));
        sheet.open();
        EXPECT_EQ(sheet.webView(), nullptr);
        ASSERT_NE(sheet.unavailableLabel(), nullptr);
        EXPECT_TRUE(sheet.unavailableLabel()->isVisible());
        EXPECT_EQ(sheet.unavailableLabel()->text(), QStringLiteral("无法显示网页：网页组件未能载入"));
        EXPECT_TRUE(sheet.progressIndicator()->isHidden());
        sheet.button()->click();
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_FALSE(WebViewModule::isLoaded());
    }
    EXPECT_FALSE(engineMapped());
}

// The web engine needs a real X server: the suite runs these cases again in a child
// process on the X display the test services started.
TEST(WebSheet, RunsUnderX11)
{
    if (onX11())
        GTEST_SKIP() << "running the X11 cases in this process";
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no X display (run under scripts/with-test-services)";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (!environment.contains(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")))
        environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--no-sandbox"));
    // The engine's own code (not built with the sanitizer) frees some objects with a
    // sized delete of a base class, which AddressSanitizer reports as a mismatch, and
    // keeps allocations until the process ends that the leak checker cannot tell from
    // leaks (its stacks through the engine are not reliable enough to suppress them).
    // The sheet's own code is checked for errors all the same.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), (asan.isEmpty() ? QString() : asan + QLatin1Char(':'))
                                                           + QStringLiteral("new_delete_type_mismatch=0:detect_leaks=0"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=WebSheetOnX11.*")});
    ASSERT_TRUE(child.waitForFinished(testsupport::scaledMs(180000)));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 3 tests")) << output.toStdString();
}

TEST(WebSheetOnX11, LoopbackPageShowsItsTitleAndTheBarGoes)
{
    if (!onX11())
        GTEST_SKIP();
    PageServer server;
    ASSERT_TRUE(server.listen());
    QWidget screen;
    screen.resize(900, 700);
    screen.show();
    WebViewWithProgressIndicatorController sheet(&screen);
    // The engine came with the sheet.
    ASSERT_NE(sheet.webView(), nullptr);
    EXPECT_TRUE(engineMapped());
    EXPECT_EQ(sheet.unavailableLabel(), nullptr);
    sheet.url = QUrl(QString::fromStdString(server.baseUrl() + "/page"));
    bool finished = false;
    QObject::connect(&sheet, &WebViewWithProgressIndicatorController::pageLoadFinished, [&](bool ok) { finished = ok; });
    sheet.open();
    ASSERT_TRUE(waitUntil([&] { return finished; }, 30000));
    EXPECT_TRUE(waitUntil([&] { return sheet.titleLabel()->text() == QStringLiteral("测试页面"); }, 5000))
        << sheet.titleLabel()->text().toStdString();
    EXPECT_TRUE(sheet.progressIndicator()->isHidden());

    // A page without a title leaves the label empty.
    finished = false;
    sheet.webView()->load(QUrl(QString::fromStdString(server.baseUrl() + "/untitled")));
    ASSERT_TRUE(waitUntil([&] { return finished; }, 30000));
    wait(200);
    EXPECT_EQ(sheet.titleLabel()->text(), QString());
    sheet.button()->click();
    EXPECT_FALSE(sheet.isVisible());
}

TEST(WebSheetOnX11, RefusedConnectionHidesTheBar)
{
    if (!onX11())
        GTEST_SKIP();
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close(); // nothing listens there now: the connection is refused
    QWidget screen;
    screen.show();
    WebViewWithProgressIndicatorController sheet(&screen);
    ASSERT_NE(sheet.webView(), nullptr);
    sheet.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    bool done = false, succeeded = true;
    QObject::connect(&sheet, &WebViewWithProgressIndicatorController::pageLoadFinished, [&](bool ok) {
        done = true;
        succeeded = ok;
    });
    sheet.open();
    ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
    EXPECT_FALSE(succeeded);
    wait(100);
    EXPECT_TRUE(sheet.progressIndicator()->isHidden());
}

TEST(WebSheetOnX11, ProgressRuleAndNoAddress)
{
    if (!onX11())
        GTEST_SKIP();
    QWidget screen;
    screen.show();
    WebViewWithProgressIndicatorController sheet(&screen);
    sheet.open(); // no address: nothing loads
    wait(300);
    EXPECT_TRUE(sheet.progressIndicator()->isHidden());
    sheet.updateProgress(0.999);
    EXPECT_FALSE(sheet.progressIndicator()->isHidden());
    EXPECT_EQ(sheet.progressIndicator()->value(), 99);
    sheet.updateProgress(1.0);
    EXPECT_TRUE(sheet.progressIndicator()->isHidden());
}
