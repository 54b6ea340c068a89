#include "app/AppDelegate.h"
#include "app/KitWindowController.h"
#include "app/SingleInstanceGuard.h"
#include "app/UpdaterController.h"
#include "screens/rectest/RecTestViewController.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the program through the event loop, so that the log is closed
// as on a normal quit.
void quitOnTerminationSignals(QApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(g_signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Every screen speaks Chinese; Qt's own dialogs and buttons (the folder chooser, the
    // message boxes' standard buttons) should too.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);
    QApplication::setApplicationName(QStringLiteral("Sonquill_Kit"));
    QApplication::setApplicationDisplayName(QStringLiteral("Sonquill Kit"));
    QApplication::setApplicationVersion(UpdaterController::currentVersion());
    QApplication::setDesktopFileName(QStringLiteral("sonquill-kit"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("sonquill-kit"), QIcon(QStringLiteral(":/sonquill-kit.svg"))));
    // The floating subtitle window may be all that shows; the application goes on.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstanceGuard guard;
    if (!guard.tryToRun())
        return 0;
    quitOnTerminationSignals(app);

    KitWindowController window;
    AppDelegate delegate(&window);
    QObject::connect(&guard, &SingleInstanceGuard::activationRequested, &delegate,
                     &AppDelegate::activateFromSecondStart);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    delegate.applicationDidFinishLaunching();
    window.show();
    // For developers: "--rec-test-screen" also opens the real-time text test screen, which
    // shows the recognition results posted as "testAAA" notifications.
    std::unique_ptr<RecTestViewController> recTest;
    if (QCoreApplication::arguments().contains(QStringLiteral("--rec-test-screen"))) {
        recTest = std::make_unique<RecTestViewController>();
        recTest->show();
    }
    return app.exec();
}
