#include "app/AppShellFixture.h"

#include "app/guide/WelcomeTipViewController.h"
#include "app/welcome/WelcomeHomeController.h"
#include "app/welcome/WelcomeNoticeSheet.h"
#include "device/DongleKitManager.h"
#include "device/hid/HidManager.h"
#include "device/hid/HidSocketBackend.h"
#include "device/protocol/CommandManager.h"
#include "fakes/SimulatedDongle.h"
#include "foundation/account/UserAccountManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace std::chrono_literals;

namespace {

// The welcome flow of a user who signed in earlier and has not linked the earbuds yet,
// with the simulated dongle plugged in and its earbuds not linked.
class WelcomeSheets : public apptest::AppShell {
protected:
    void TearDown() override
    {
        delegate.reset();
        window.reset();
        pump(50);
        if (dongle) {
            dongle->pushSppState(SimulatedDongle::SppState::down);
            waitFor([&] { return !hub->sppConnected(); }, 2000);
        }
        commands.reset();
        hid.reset();
        dongle.reset();
        AppShell::TearDown();
    }

    void launchOnWelcome()
    {
        dongle = std::make_unique<SimulatedDongle>(folder.path() + "/dongle.sock");
        ASSERT_TRUE(dongle->start());
        hid = std::make_unique<HidManager>(std::make_unique<HidSocketBackend>(dongle->socketPath()));
        hub = DongleKitManager::sharedPointer();
        commands = CommandManager::create(*hid, hub);
        ASSERT_TRUE(dongle->waitForClient(5s));
        ASSERT_TRUE(waitFor([&] { return hub->hidConnected(); }));
        ASSERT_FALSE(hub->sppConnected());
        signedInEarlier(false);
        launch();
        window->resize(900, 640);
        ASSERT_EQ(window->contentViewController(), delegate->welcomeVC());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testsupport::scaledMs(5000)));
    }

    // Every window of the application on screen besides the main window: sheets, dialogs.
    QList<QWidget*> windowsOverTheMainWindow() const
    {
        QList<QWidget*> shown;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget != window.get() && widget->isVisible() && qobject_cast<QDialog*>(widget) != nullptr)
                shown.append(widget);
        return shown;
    }

    // What the user sees of the main window: the window with every sheet or dialog that
    // lies over it drawn where it is.
    QImage seen() const
    {
        QImage image = window->grab().toImage();
        QPainter painter(&image);
        const QPoint origin = window->geometry().topLeft();
        for (QWidget* over : windowsOverTheMainWindow())
            painter.drawImage(over->geometry().topLeft() - origin, over->grab().toImage());
        painter.end();
        if (const QByteArray dir = qgetenv("SK_SCREENSHOT_DIR"); !dir.isEmpty())
            image.save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("%1-%2.png")
                                     .arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()))
                                     .arg(++shots)));
        return image;
    }

    bool successPageShown() const
    {
        QWidget* page = window->contentViewController();
        return page != nullptr && page->objectName() == QStringLiteral("WelcomeSuccussController") && page->isVisible();
    }

    testsupport::TemporaryDirectory folder;
    std::unique_ptr<SimulatedDongle> dongle;
    std::unique_ptr<HidManager> hid;
    std::shared_ptr<DongleKitManager> hub;
    std::shared_ptr<CommandManager> commands;
    mutable int shots = 0;
};

} // namespace

// Whatever sheet of the welcome flow is up when the earbuds link, the success page is
// what the window shows next, with nothing over it.
TEST_F(WelcomeSheets, TheSuccessPageReplacesEverySheetOfTheWelcomeFlow)
{
    struct Case {
        const char* sheet;
        std::function<void()> open;
        std::function<bool(QWidget*)> isIt;
    };
    const std::vector<Case> cases = {
        {"connection guide",
         [this] {
             QTest::mouseClick(delegate->welcomeVC()->findChild<QAbstractButton*>(QStringLiteral("guideButton")),
                               Qt::LeftButton);
         },
         [](QWidget* w) { return qobject_cast<WelcomeTipViewController*>(w) != nullptr; }},
        {"data link failed notice",
         [this] { ASSERT_TRUE(dongle->pushSppState(SimulatedDongle::SppState::failed)); },
         [](QWidget* w) {
             auto* notice = qobject_cast<WelcomeNoticeSheet*>(w);
             return notice != nullptr && notice->kind() == WelcomeNoticeSheet::Kind::sppConnectFail;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheet);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(launchOnWelcome());
        c.open();
        QWidget* sheet = nullptr;
        ASSERT_TRUE(waitFor([&] {
            const auto shown = windowsOverTheMainWindow();
            sheet = shown.size() == 1 && c.isIt(shown.front()) ? shown.front() : nullptr;
            return sheet != nullptr && QTest::qWaitForWindowExposed(sheet, 0);
        }));
        const QImage withSheet = seen();
        EXPECT_NE(withSheet, window->grab().toImage()) << "the sheet lies over the welcome page";

        // The earbuds link.
        ASSERT_TRUE(dongle->pushSppState(SimulatedDongle::SppState::up));
        ASSERT_TRUE(waitFor([this] { return successPageShown(); }, 8000));
        EXPECT_TRUE(UserAccountManager::shared().appSetting().didFnishedWelcomeGuider);
        EXPECT_TRUE(waitFor([&] { return windowsOverTheMainWindow().isEmpty(); }))
            << "left over the success page: " << windowsOverTheMainWindow().size();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(delegate->welcomeVC()->presentedSheets().isEmpty());
        const auto labels = window->contentViewController()->findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                                [](QLabel* l) { return l->text() == QStringLiteral("连接成功") && l->isVisible(); }));
        // On screen: the success page alone.
        EXPECT_EQ(seen(), window->grab().toImage()) << "something lies over the success page";

        // The page leads on to the main screen, which no sheet covers either.
        QTest::mouseClick(window->contentViewController()->findChild<QAbstractButton*>(QStringLiteral("enterMainButton")),
                          Qt::LeftButton);
        EXPECT_EQ(window->contentViewController(), delegate->mainVC());
        EXPECT_TRUE(windowsOverTheMainWindow().isEmpty());
    }
}

// A notice that was due just as the link came is not put up over the success page.
TEST_F(WelcomeSheets, ANoticeDueAsTheLinkComesStaysAway)
{
    ASSERT_NO_FATAL_FAILURE(launchOnWelcome());
    // The welcome page watches the link a while after it appeared; the failure and the
    // link come together once it does.
    ASSERT_TRUE(dongle->pushSppState(SimulatedDongle::SppState::failed));
    ASSERT_TRUE(dongle->pushSppState(SimulatedDongle::SppState::up));
    ASSERT_TRUE(waitFor([this] { return successPageShown(); }, 8000));
    // The notice would have come 0.4 s after the failure; give it twice that.
    pump(2 * int(WelcomeHomeController::kSheetDelay.count()));
    EXPECT_TRUE(windowsOverTheMainWindow().isEmpty());
    EXPECT_EQ(seen(), window->grab().toImage());
}

// A sign-out while the welcome page has its guide open shows the login page alone.
TEST_F(WelcomeSheets, SigningOutTakesTheGuideAwayWithTheWelcomePage)
{
    ASSERT_NO_FATAL_FAILURE(launchOnWelcome());
    QTest::mouseClick(delegate->welcomeVC()->findChild<QAbstractButton*>(QStringLiteral("guideButton")), Qt::LeftButton);
    ASSERT_EQ(windowsOverTheMainWindow().size(), 1);
    UserAccountManager::shared().logout();
    ASSERT_TRUE(waitFor([&] { return window->contentViewController() == delegate->loginVC(); }));
    EXPECT_TRUE(waitFor([&] { return windowsOverTheMainWindow().isEmpty(); }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
