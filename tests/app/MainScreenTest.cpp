#include "AppShellFixture.h"

#include "app/settings/KitSettingViewController.h"
#include "device/DongleKitManager.h"

#include <Chordwell/HotKeyFiledEditor.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <linux/input-event-codes.h>

using namespace apptest;

namespace {

// Counts the key presses that reach one widget.
class KeySpy : public QObject {
public:
    int presses = 0;
    int anyPresses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            ++anyPresses;
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_N)
                ++presses;
        }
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

// Command+N is the Ctrl key with the key where N sits, told by its place on the keyboard
// (the native key code the desktop gives the press), whatever letter the layout types
// there; other modifiers may be held. Every press goes on to the focused widget.
TEST_F(MainScreen, CommandNIsCtrlWithTheKeyWhereNSits)
{
    auto* field = new QLineEdit(main->childScreen(0));
    field->show();
    field->setFocus();
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
    KeySpy spy;
    field->installEventFilter(&spy);

    // X11's and Wayland's key codes are the kernel's, 8 up.
    const quint32 placeOfN = KEY_N + 8;
    const quint32 placeOfL = KEY_L + 8;
    const quint32 placeOfM = KEY_M + 8;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    struct Case {
        const char* name;
        int key;
        const char* text;
        Qt::KeyboardModifiers modifiers;
        quint32 place;
        int expected;
    };
    const Case cases[] = {
        {"Ctrl+N", Qt::Key_N, "n", ctrl, placeOfN, 1},
        {"Ctrl+Shift+N", Qt::Key_N, "N", ctrl | Qt::ShiftModifier, placeOfN, 1},
        {"Ctrl+Alt+N", Qt::Key_N, "n", ctrl | Qt::AltModifier, placeOfN, 1},
        // Control is the Super key: with Command it does not stand in the way.
        {"Ctrl+Super+N", Qt::Key_N, "n", ctrl | Qt::MetaModifier, placeOfN, 1},
        {"Ctrl+Super+Alt+Shift+N", Qt::Key_N, "N", ctrl | Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier,
         placeOfN, 1},
        {"Ctrl+N on the keypad flag", Qt::Key_N, "n", ctrl | Qt::KeypadModifier, placeOfN, 1},
        // A Russian layout types т where N sits, Dvorak b; Dvorak's n sits where L does.
        {"Ctrl+т (Russian)", 0x0422 /* Т: Qt's key code of a letter is its capital */, "т", ctrl, placeOfN, 1},
        {"Ctrl+B (Dvorak)", Qt::Key_B, "b", ctrl, placeOfN, 1},
        {"Ctrl+N typed where L sits (Dvorak)", Qt::Key_N, "n", ctrl, placeOfL, 0},
        {"N", Qt::Key_N, "n", Qt::NoModifier, placeOfN, 0},
        {"Super+N (Control+N)", Qt::Key_N, "n", Qt::MetaModifier, placeOfN, 0},
        {"Shift+Alt+N", Qt::Key_N, "N", Qt::ShiftModifier | Qt::AltModifier, placeOfN, 0},
        {"Ctrl+M", Qt::Key_M, "m", ctrl, placeOfM, 0},
    };
    QWindow* handle = window->windowHandle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        presses = 0;
        const int delivered = spy.anyPresses;
        const QString text = QString::fromUtf8(c.text);
        QKeyEvent down(QEvent::KeyPress, c.key, c.modifiers, c.place, 0, 0, text);
        QKeyEvent up(QEvent::KeyRelease, c.key, c.modifiers, c.place, 0, 0, text);
        QCoreApplication::sendEvent(handle, &down);
        QCoreApplication::sendEvent(handle, &up);
        pump(10);
        EXPECT_EQ(presses, c.expected);
        EXPECT_EQ(spy.anyPresses, delivered + 1) << "the press goes on to the focused field";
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
