#include "app/AppDelegate.h"
#include "app/KitApplicationStyle.h"
#include "app/KitQuitController.h"
#include "app/KitWindowController.h"
#include "app/QtPlatformChoice.h"
#include "app/SingleInstanceGuard.h"
#include "app/UpdaterController.h"
#include "screens/rectest/RecTestViewController.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <dlfcn.h>

namespace {

// For measuring the start (bench/AppStartBench.cpp): with SONQUILL_REPORT_FIRST_WINDOW
// set, the moment the first window is exposed is printed once on standard output, in
// nanoseconds of the monotonic clock.
class FirstWindowReporter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && watched->isWindowType() && static_cast<QWindow*>(watched)->isExposed()) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf("first-window-exposed %lld\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            std::fflush(stdout);
            QCoreApplication::instance()->removeEventFilter(this);
        }
        return false;
    }
};

// The first window's texts wait for the fonts: the desktop's font configuration (some
// milliseconds of parsing), the toolkit's list of fonts and the fonts that stand in for
// Chinese characters. These are read on threads of their own while the launch goes on.
//
// The configuration is read beside the toolkit's own start (the library is the
// toolkit's, already loaded, and keeps the first configuration made when two threads
// read it).
class FontConfigurationReader {
public:
    FontConfigurationReader()
    {
        using Init = int (*)();
        if (auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit")))
            m_thread = std::thread(init);
    }
    ~FontConfigurationReader()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    FontConfigurationReader(const FontConfigurationReader&) = delete;
    FontConfigurationReader& operator=(const FontConfigurationReader&) = delete;

private:
    std::thread m_thread;
};

// The list and the stand-ins are read once the application object exists (the toolkit's
// font database keeps them for every thread). The font database goes with the
// application object, so this reader must be made after it and end before it, whichever
// way main() is left.
class FontListReader {
public:
    FontListReader()
        : m_thread([font = QApplication::font()] {
            QFontMetrics(font).horizontalAdvance(QStringLiteral("设备 Sonquill Kit"));
        })
    {
    }
    ~FontListReader() { m_thread.join(); }
    FontListReader(const FontListReader&) = delete;
    FontListReader& operator=(const FontListReader&) = delete;

private:
    std::thread m_thread;
};

} // namespace

int main(int argc, char** argv)
{
    // A second start only asks the running instance to come to the front and leaves. It
    // decides that before it starts a thread or opens the display, so that it has nothing
    // to wind down on its way out.
    const QString instanceSocket = SingleInstanceGuard::defaultSocketName();
    if (SingleInstanceGuard::activateRunningInstance(instanceSocket))
        return 0;

    FontConfigurationReader fontConfiguration;
    // The application object keeps the count and the arguments for its whole life.
    std::vector<char*> arguments = argumentsWithPreferredQtPlatform(argc, argv, QProcessEnvironment::systemEnvironment());
    int argumentCount = int(arguments.size()) - 1;
    QApplication app(argumentCount, arguments.data());
    FontListReader fontList;
    FirstWindowReporter firstWindowReporter;
    if (qEnvironmentVariableIsSet("SONQUILL_REPORT_FIRST_WINDOW"))
        app.installEventFilter(&firstWindowReporter);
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
    // The floating subtitle window may be all that shows; the application goes on.
    QApplication::setQuitOnLastWindowClosed(false);

    // Another start may have come this far at the same moment; one of the two runs.
    SingleInstanceGuard guard(instanceSocket);
    if (!guard.tryToRun())
        return 0;
    // Declared before the windows, so that it is the last to go: its signal deadline
    // covers the whole way out.
    KitQuitController quitController;
    quitController.installSignalHandlers();

    KitApplicationStyle::install();
    KitWindowController window;
    // Looking the icon up in the desktop's icon theme takes a while; the windows get it
    // as soon as the first one is on screen.
    QObject::connect(&window, &KitWindowController::firstPainted, &app, [] {
        QApplication::setWindowIcon(
            QIcon::fromTheme(QStringLiteral("sonquill-kit"), QIcon(QStringLiteral(":/sonquill-kit.svg"))));
    });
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
