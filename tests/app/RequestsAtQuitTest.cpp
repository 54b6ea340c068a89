// The application ends while requests hang: the business API's, the update feed's and a
// cloud download's. Nothing of them may be left for the leak checker at exit, whether the
// application quits through its quit path or simply ends, as a test does.
#include "AppShellFixture.h"

#include "app/KitQuitController.h"
#include "app/UpdaterController.h"
#include "foundation/records/EPRecordModel.h"
#include "network/NetworkSession.h"
#include "network/download/EPDownloadhelper.h"

#include <QApplication>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdlib>

using namespace apptest;

namespace {

constexpr const char* kChildVariable = "SK_REQUESTS_AT_QUIT_CHILD";

constexpr bool underLeakChecker()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

// A server that takes every connection and never answers. It lives as long as the
// process, so that the requests to it are still open when the application ends.
QTcpServer& silentServer()
{
    static auto* server = [] {
        auto* made = new QTcpServer;
        made->listen(QHostAddress::LocalHost);
        QObject::connect(made, &QTcpServer::newConnection, made, [made] {
            while (QTcpSocket* socket = made->nextPendingConnection())
                socket->setParent(made);
        });
        return made;
    }();
    return *server;
}

int silentConnections()
{
    return int(silentServer().findChildren<QTcpSocket*>().size());
}

} // namespace

TEST(RequestsAtQuit, NothingIsLeftForTheLeakCheckerAtExit)
{
    if (!underLeakChecker())
        GTEST_SKIP() << "needs the leak checker of an address-checked build";
    for (const char* way : {"quit", "end"}) {
        SCOPED_TRACE(way);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kChildVariable, way);
        environment.insert("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0");
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=RequestsAtQuitChild.*"});
        ASSERT_TRUE(child.waitForFinished(testsupport::scaledMs(120000)));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_FALSE(output.contains("LeakSanitizer")) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
}

class RequestsAtQuitChild : public AppShell {};

TEST_F(RequestsAtQuitChild, EndsWithRequestsHanging)
{
    const char* way = std::getenv(kChildVariable);
    if (way == nullptr)
        GTEST_SKIP() << "runs only as the child of RequestsAtQuit.NothingIsLeftForTheLeakCheckerAtExit";
    const std::string silent = "http://127.0.0.1:" + std::to_string(silentServer().serverPort());
    setenv("SONQUILL_API_BASE_URL", silent.c_str(), 1);
    setenv("SONQUILL_UPDATE_FEED_URL", (silent + "/appcast.xml").c_str(), 1);

    signedInEarlier();
    launch();
    // The record list asks the business API as soon as its page is made.
    delegate->mainVC()->childScreen(1);
    updaterController().check([](const UpdaterController::Outcome&) { ADD_FAILURE() << "the feed never answers"; });
    auto record = std::make_shared<EPRecordModel>();
    record->recordId = "1700000000001";
    record->recordType = 0;
    record->fileSize = 1000;
    record->audioDownloadURL = silent + "/audio/1700000000001.mp3";
    EPDownloadhelper::shared().submitDownloadTask(record, {});
    ASSERT_TRUE(waitFor([] { return silentConnections() >= 3; }, testsupport::scaledMs(20000)));
    ASSERT_GE(NetworkSession::openReplyCount(), 3);

    if (std::string(way) == "quit") {
        // As the application's main() runs it: the event loop, ended by a quit, and the
        // delegate told that the application terminates.
        KitQuitController quitter;
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, delegate.get(), &AppDelegate::applicationWillTerminate);
        QTimer::singleShot(0, [&] { quitter.terminate("test"); });
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_EQ(NetworkSession::openReplyCount(), 0) << "the requests ended with the application";
    }
    // Otherwise the test simply ends, with the requests still open, as any test may.
}
