#include "AppShellFixture.h"

#include "app/settings/KitSettingViewController.h"
#include "device/DongleKitManager.h"

#include <Chordwell/HotKeyFiledEditor.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

using namespace apptest;

namespace {

// Counts the key presses that reach one widget.
class KeySpy : public QObject {
public:
    int presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_N)
            ++presses;
        return false;
    }
};

} // namespace

class MainScreen : public AppShell {
protected:
    void SetUp() override
    {
        AppShell::SetUp();
        signedInEarlier();
        launch();
        main = delegate->mainVC();
        ASSERT_EQ(window->contentViewController(), main);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), testsupport::scaledMs(5000)));
        commandN = commandNPressedSubject().subscribe([this](const std::monostate&) { ++presses; });
    }
    void TearDown() override
    {
        commandN.dispose();
        AppShell::TearDown();
    }
    void press(int key, Qt::KeyboardModifiers modifiers)
    {
        QTest::keyClick(window->windowHandle(), key, modifiers);
        pump(10);
    }

    KitMainViewController* main = nullptr;
    int presses = 0;
    base::rx::Disposable commandN;
};

TEST_F(MainScreen, SidebarSwitchesPagesAndKeepsEachPageInstance)
{
    QWidget* device = main->childScreen(0);
    EXPECT_EQ(main->selectIndex(), 0);
    QTest::mouseClick(main->settingButton(), Qt::LeftButton);
    EXPECT_EQ(main->selectIndex(), 2);
    EXPECT_TRUE(main->settingButton()->isChecked());
    EXPECT_FALSE(main->deviceButton()->isChecked());
    EXPECT_EQ(main->selectedLinePosition(), 128);
    EXPECT_TRUE(main->childScreen(2)->isVisible());
    QTest::mouseClick(main->recordButton(), Qt::LeftButton);
    EXPECT_EQ(main->selectedLinePosition(), 64);
    QTest::mouseClick(main->deviceButton(), Qt::LeftButton);
    EXPECT_EQ(main->childScreen(0), device);
    EXPECT_TRUE(device->isVisible());
    EXPECT_EQ(main->selectedLinePosition(), 0);

    // Clicking the button of the page shown keeps it on and changes nothing.
    QTest::mouseClick(main->deviceButton(), Qt::LeftButton);
    EXPECT_TRUE(main->deviceButton()->isChecked());
    EXPECT_EQ(main->selectIndex(), 0);
    EXPECT_EQ(main->selectedLinePosition(), 0);
}

// Only the device page is built with the screen; the record page and the settings are
// built by their first click, and the record list then loads and syncs as it would have
// at launch. Building a page leaves the window as it is.
TEST_F(MainScreen, PagesAreBuiltWhenFirstShown)
{
    ASSERT_NE(main->builtChildScreen(0), nullptr);
    EXPECT_TRUE(main->builtChildScreen(0)->isVisible());
    EXPECT_EQ(main->builtChildScreen(1), nullptr);
    EXPECT_EQ(main->builtChildScreen(2), nullptr);
    const QSize windowSize = window->size();

    QTest::mouseClick(main->recordButton(), Qt::LeftButton);
    QWidget* records = main->builtChildScreen(1);
    ASSERT_NE(records, nullptr);
    EXPECT_TRUE(records->isVisible());
    EXPECT_EQ(main->builtChildScreen(2), nullptr);
    EXPECT_TRUE(waitFor([&] { return requestsFor("transfer/record/sync/info") > 0; }));

    QTest::mouseClick(main->settingButton(), Qt::LeftButton);
    QWidget* settings = main->builtChildScreen(2);
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_FALSE(records->isVisible());

    // Shown again, each page is the one built first.
    QTest::mouseClick(main->recordButton(), Qt::LeftButton);
    EXPECT_EQ(main->builtChildScreen(1), records);
    QTest::mouseClick(main->settingButton(), Qt::LeftButton);
    EXPECT_EQ(main->builtChildScreen(2), settings);
    pump(50);
    EXPECT_EQ(window->size(), windowSize);
}

TEST_F(MainScreen, SidebarKeepsItsWidthWhenTheWindowResizes)
{
    window->resize(1400, 900);
    pump(50);
    const int before = main->deviceButton()->parentWidget()->width();
    window->resize(950, 640);
    pump(50);
    EXPECT_EQ(main->deviceButton()->parentWidget()->width(), before);
    EXPECT_EQ(before, KitMainViewController::kSidebarWidth);
}

TEST_F(MainScreen, CtrlNReachesTheRecordingStartOncePerPress)
{
    struct Case {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        int key;
        int expected;
    };
    const Case cases[] = {
        {"Ctrl+N", Qt::ControlModifier, Qt::Key_N, 1},
        {"Ctrl+Shift+N", Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_N, 1},
        {"Ctrl+Alt+N", Qt::ControlModifier | Qt::AltModifier, Qt::Key_N, 1},
        {"N", Qt::NoModifier, Qt::Key_N, 0},
        {"Shift+N", Qt::ShiftModifier, Qt::Key_N, 0},
        {"Ctrl+M", Qt::ControlModifier, Qt::Key_M, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        presses = 0;
        press(c.key, c.modifiers);
        EXPECT_EQ(presses, c.expected);
    }
}

TEST_F(MainScreen, CtrlNLeavesTheKeyToTheFocusedField)
{
    auto* field = new QLineEdit(main->childScreen(0));
    field->show();
    field->setFocus();
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
    KeySpy spy;
    field->installEventFilter(&spy);
    press(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(spy.presses, 1);
    QTest::keyClick(window->windowHandle(), 'n');
    pump(10);
    EXPECT_EQ(field->text(), "n");
    EXPECT_EQ(presses, 1);
}

TEST_F(MainScreen, CtrlNInTheHotKeyFieldIsOnlyRecorded)
{
    main->showSettingPage();
    auto* field = main->findChild<KitSettingViewController*>()->hotKeylabel();
    field->setFocus();
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
    press(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(field->keyText(), QStringLiteral("⌘ N"));
    EXPECT_EQ(presses, 0) << "a combination being recorded starts nothing";
    // Out of the field, the same keys start a recording again.
    ASSERT_FALSE(field->hasFocus());
    press(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(presses, 1);
}

TEST_F(MainScreen, CtrlNDoesNothingOnTheLoginScreen)
{
    UserAccountManager::shared().logout();
    ASSERT_EQ(window->contentViewController(), delegate->loginVC());
    press(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(presses, 0);
    // Signed in again: the main screen takes the key again.
    UserAccountManager::shared().updateUserInfo(UserAccountItem::decode(accountJson()));
    press(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(presses, 1);
}

TEST_F(MainScreen, SignInTurnsToTheDevicePageAndAFinishedRecordingToTheRecordPage)
{
    main->showSettingPage();
    DongleKitManager::shared().newRecordGenerateSubject.onNext(std::monostate{});
    EXPECT_EQ(main->selectIndex(), 1);
    EXPECT_TRUE(main->recordButton()->isChecked());

    main->showSettingPage();
    // A restored sign-in and a sign-out leave the page alone.
    UserAccountManager::shared().logout();
    pump(50);
    EXPECT_EQ(main->selectIndex(), 2);
    UserAccountManager::shared().updateUserInfo(UserAccountItem::decode(accountJson()));
    ASSERT_TRUE(waitFor([&] { return main->selectIndex() == 0; }));
    EXPECT_TRUE(main->deviceButton()->isChecked());
}
