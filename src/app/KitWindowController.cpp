#include "app/KitWindowController.h"

#include "uikit/controls/KitSheetFrame.h"

#include "base/MainQueue.h"
#include "base/NotificationCenter.h"
#include "foundation/SharedSignals.h"
#include "foundation/log/LogHelper.h"
#include "screens/recording/KitA2DPRecordingViewController.h"
#include "screens/recording/KitCallRecordingViewController.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTimer>

KitWindowController::KitWindowController(QWidget* parent)
    : QMainWindow(parent)
    , m_stack(new QStackedWidget(this))
{
    setWindowTitle(QStringLiteral("Sonquill Kit"));
    // Every sheet over this window is drawn as a sheet: the window dims behind it.
    KitSheetFrame::install();
    setCentralWidget(m_stack);
    // Narrow enough for a small screen, wide enough for the record page's sidebar, list
    // and the whole detail with its actions (64 + 264 + 611 points).
    setMinimumSize(940, 600);
    resize(1100, 720);

    QMenu* appMenu = menuBar()->addMenu(QStringLiteral("Sonquill Kit"));
    m_updateMenuItem = appMenu->addAction(QStringLiteral("检查更新…"));
    m_updateMenuItem->setObjectName(QStringLiteral("updateMenuItem"));
    appMenu->addSeparator();
    QAction* quit = appMenu->addAction(QStringLiteral("退出"));
    // Ctrl+Q whatever the desktop's key scheme: some platform themes bind no quit key.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, qApp, &QApplication::quit);

    windowDidLoad();
}

KitWindowController::~KitWindowController() = default;

void KitWindowController::windowDidLoad()
{
    auto on = [this](const char* name, void (KitWindowController::*handler)()) {
        QPointer<KitWindowController> self(this);
        base::NotificationCenter::defaultCenter()
            .addObserver(name,
                         [self, handler](const base::Notification&) {
                             // The engines post on the main thread; anything else is moved there.
                             auto run = [self, handler] {
                                 if (self)
                                     (self.data()->*handler)();
                             };
                             if (base::MainQueue::isMainThread())
                                 run();
                             else
                                 base::MainQueue::async(run);
                         })
            .disposed(m_bag);
    };
    on(KitA2DPRecordStopNotification, &KitWindowController::backMainPage);
    on(KitCallRecordStopNotification, &KitWindowController::backMainPage);
    on(KitA2DPRecordStartNotification, &KitWindowController::showA2dpRecordingPage);
    on(KitCallRecordStartNotification, &KitWindowController::showCallRecordingPage);
}

void KitWindowController::setContentViewController(QWidget* screen)
{
    if (screen == nullptr)
        return;
    if (m_stack->indexOf(screen) < 0)
        m_stack->addWidget(screen);
    m_stack->setCurrentWidget(screen);
    // A recording screen is made for one recording; once it is replaced it goes.
    if (m_recordingScreen && m_recordingScreen != screen) {
        QWidget* old = m_recordingScreen;
        m_recordingScreen = nullptr;
        m_stack->removeWidget(old);
        old->deleteLater();
    }
}

void KitWindowController::addContentViewController(QWidget* screen)
{
    if (screen != nullptr && m_stack->indexOf(screen) < 0)
        m_stack->addWidget(screen);
}

QWidget* KitWindowController::contentArea() const
{
    return m_stack;
}

QWidget* KitWindowController::contentViewController() const
{
    return m_stack->currentWidget();
}

bool KitWindowController::signedIn() const
{
    return m_isSignedIn && m_isSignedIn();
}

void KitWindowController::showRecordingScreen(QWidget* screen)
{
    QWidget* previous = m_recordingScreen;
    m_stack->addWidget(screen);
    m_stack->setCurrentWidget(screen);
    m_recordingScreen = screen;
    if (previous) {
        m_stack->removeWidget(previous);
        previous->deleteLater();
    }
}

void KitWindowController::showA2dpRecordingPage()
{
    // Recordings belong to a signed-in user; nobody else sees one.
    if (!signedIn())
        return;
    showRecordingScreen(new KitA2DPRecordingViewController());
}

void KitWindowController::showCallRecordingPage()
{
    if (!signedIn())
        return;
    showRecordingScreen(new KitCallRecordingViewController());
}

void KitWindowController::backMainPage()
{
    if (!signedIn()) {
        // A user who signed out meanwhile gets the screen of the signed-out, never the
        // main screen.
        if (m_recordingScreen && m_routeSignedOut)
            m_routeSignedOut();
        return;
    }
    if (appMainViewController)
        setContentViewController(appMainViewController);
}

bool KitWindowController::event(QEvent* event)
{
    if (event->type() == QEvent::Paint && !m_painted) {
        m_painted = true;
        // After the drawing has gone to the screen, not inside it.
        QTimer::singleShot(0, this, &KitWindowController::firstPainted);
    }
    return QMainWindow::event(event);
}

void KitWindowController::closeEvent(QCloseEvent* event)
{
    // Closing hides the window; the application keeps running (the floating window, and
    // a later start, bring it back).
    event->accept();
    emit windowClosed();
}
