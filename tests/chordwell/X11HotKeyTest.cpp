#include <Chordwell/HotKey.h>
#include <Chordwell/HotKeyBackend.h>
#include <Chordwell/HotKeyFiledEditor.h>
#include <Chordwell/Key.h>

#include "support/TestSupport.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace Chordwell;
using namespace std::chrono_literals;

namespace {

int g_xError = 0;
int recordXError(Display*, XErrorEvent* event)
{
    g_xError = event->error_code;
    return 0;
}

// A real X server (the test services' Xvfb): our library grabs through its own
// connection, and keys are pressed through XTest from another one, as a keyboard would.
class X11HotKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            GTEST_SKIP() << "needs an X server";
        m_keyboard = XOpenDisplay(display);
        int event, error, major, minor;
        if (m_keyboard == nullptr || !XTestQueryExtension(m_keyboard, &event, &error, &major, &minor))
            GTEST_SKIP() << "needs an X server with XTest";
        // A fresh connection of the library's own for every test.
        HotKeyBackend::install(nullptr);
    }

    void TearDown() override
    {
        HotKeyBackend::install(nullptr);
        if (!m_savedLayout.empty())
            setLayout(m_savedLayout);
        if (m_other != nullptr)
            XCloseDisplay(m_other);
        if (m_keyboard != nullptr) {
            releaseLocks();
            XCloseDisplay(m_keyboard);
        }
    }

    unsigned keycode(KeySym sym) const { return XKeysymToKeycode(m_keyboard, sym); }

    void key(KeySym sym, bool down)
    {
        XTestFakeKeyEvent(m_keyboard, keycode(sym), down ? True : False, CurrentTime);
        XFlush(m_keyboard);
    }

    // Presses the modifiers, taps the key, lets the modifiers go.
    void chord(const std::vector<KeySym>& modifiers, KeySym sym)
    {
        for (const KeySym modifier : modifiers)
            key(modifier, true);
        key(sym, true);
        key(sym, false);
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
            key(*it, false);
        XSync(m_keyboard, False);
    }

    void toggleLock(KeySym lock)
    {
        key(lock, true);
        key(lock, false);
        XSync(m_keyboard, False);
        m_locksToggled.push_back(lock);
    }

    void releaseLocks()
    {
        for (const KeySym lock : m_locksToggled) {
            key(lock, true);
            key(lock, false);
        }
        XSync(m_keyboard, False);
        m_locksToggled.clear();
    }

    bool waitFor(const std::function<bool()>& condition) { return testsupport::processEventsUntil(condition, 3s); }
    void settle() { testsupport::processEventsUntil([] { return false; }, 300ms); }

    // Another program that grabs a combination for itself; true when the server let it.
    bool grabElsewhere(KeySym sym, unsigned modifiers)
    {
        if (m_other == nullptr)
            m_other = XOpenDisplay(std::getenv("DISPLAY"));
        XSync(m_other, False);
        g_xError = 0;
        auto* previous = XSetErrorHandler(recordXError);
        XGrabKey(m_other, static_cast<int>(XKeysymToKeycode(m_other, sym)), modifiers, DefaultRootWindow(m_other), True,
                 GrabModeAsync, GrabModeAsync);
        XSync(m_other, False);
        XSetErrorHandler(previous);
        return g_xError == 0;
    }

    void ungrabElsewhere(KeySym sym, unsigned modifiers)
    {
        XUngrabKey(m_other, static_cast<int>(XKeysymToKeycode(m_other, sym)), modifiers, DefaultRootWindow(m_other));
        XSync(m_other, False);
    }

    // Switches the server's keyboard layout, as a user does from the desktop; false when
    // there is no setxkbmap. The first switch remembers the layout to go back to.
    bool setLayout(const std::string& layout)
    {
        if (m_savedLayout.empty()) {
            FILE* query = popen("setxkbmap -query 2>/dev/null", "r");
            if (query == nullptr)
                return false;
            char line[256];
            while (std::fgets(line, sizeof line, query) != nullptr) {
                std::string text(line);
                if (text.rfind("layout:", 0) == 0) {
                    text = text.substr(7);
                    text.erase(0, text.find_first_not_of(' '));
                    text.erase(text.find_last_not_of(" \n") + 1);
                    m_savedLayout = text;
                }
            }
            pclose(query);
            if (m_savedLayout.empty())
                return false;
        }
        const std::string command = "setxkbmap -layout " + layout;
        if (std::system(command.c_str()) != 0)
            return false;
        // Our own connections keep a copy of the old map: open them afresh. The new one
        // first: an X server left without clients resets, and its keymap with it.
        Display* fresh = XOpenDisplay(std::getenv("DISPLAY"));
        if (m_other != nullptr) {
            XCloseDisplay(m_other);
            m_other = nullptr;
        }
        if (m_keyboard != nullptr)
            XCloseDisplay(m_keyboard);
        m_keyboard = fresh;
        return m_keyboard != nullptr;
    }

    // True when another client (our library) holds the combination on the server.
    bool takenByOthers(KeySym sym, unsigned modifiers)
    {
        if (!grabElsewhere(sym, modifiers))
            return true;
        ungrabElsewhere(sym, modifiers);
        return false;
    }

    HotKey::Handler note(const std::string& what)
    {
        return [this, what] { calls.push_back(what); };
    }

    Display* m_keyboard = nullptr;
    Display* m_other = nullptr;
    std::vector<KeySym> m_locksToggled;
    std::string m_savedLayout;
    std::vector<std::string> calls;
};

TEST_F(X11HotKeys, PressAndReleaseReachTheHandlersInOrder)
{
    // Command is the Ctrl key on this desktop.
    HotKey hotKey(Key::n, ModifierFlags::command, note("down"), note("up"));
    chord({XK_Control_L}, XK_n);
    ASSERT_TRUE(waitFor([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"down", "up"}));

    // The release belongs to the press even when Ctrl is let go first.
    calls.clear();
    key(XK_Control_L, true);
    key(XK_n, true);
    key(XK_Control_L, false);
    key(XK_n, false);
    ASSERT_TRUE(waitFor([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"down", "up"}));

    // Other modifiers make another combination.
    calls.clear();
    chord({XK_Control_L, XK_Shift_L}, XK_n);
    chord({}, XK_n);
    settle();
    EXPECT_TRUE(calls.empty());
}

TEST_F(X11HotKeys, LockKeysDoNotChangeTheCombination)
{
    HotKey hotKey(Key::f5, ModifierFlags::option | ModifierFlags::control, note("down"));
    toggleLock(XK_Num_Lock);
    chord({XK_Alt_L, XK_Super_L}, XK_F5);
    ASSERT_TRUE(waitFor([&] { return calls.size() == 1; })) << "with Num Lock on";
    toggleLock(XK_Caps_Lock);
    chord({XK_Alt_L, XK_Super_L}, XK_F5);
    ASSERT_TRUE(waitFor([&] { return calls.size() == 2; })) << "with Num Lock and Caps Lock on";
}

TEST_F(X11HotKeys, APausedHotKeyIsSilentUntilResumed)
{
    HotKey hotKey(Key::p, ModifierFlags::command, note("down"));
    hotKey.setIsPaused(true);
    chord({XK_Control_L}, XK_p);
    settle();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(grabElsewhere(XK_p, ControlMask)) << "the paused combination is free for others";
    ungrabElsewhere(XK_p, ControlMask);

    hotKey.setIsPaused(false);
    chord({XK_Control_L}, XK_p);
    EXPECT_TRUE(waitFor([&] { return calls.size() == 1; }));
}

TEST_F(X11HotKeys, ACombinationHeldByAnotherProgramFailsQuietly)
{
    ASSERT_TRUE(grabElsewhere(XK_k, ControlMask));
    HotKey hotKey(Key::k, ModifierFlags::command, note("down"));
    EXPECT_NE(hotKey.carbonHotKeyID(), 0u) << "filed, and the process lives on";
    chord({XK_Control_L}, XK_k);
    settle();
    EXPECT_TRUE(calls.empty()) << "the key went to the other program";

    // Other combinations still work after the refusal.
    HotKey other(Key::l, ModifierFlags::command, note("other"));
    chord({XK_Control_L}, XK_l);
    EXPECT_TRUE(waitFor([&] { return calls == std::vector<std::string>{"other"}; }));
}

TEST_F(X11HotKeys, TwoHotKeysOnOneCombinationShareTheGrab)
{
    auto first = std::make_unique<HotKey>(Key::j, ModifierFlags::command, note("first"));
    HotKey second(Key::j, ModifierFlags::command, note("second"));
    chord({XK_Control_L}, XK_j);
    ASSERT_TRUE(waitFor([&] { return calls.size() == 2; }));

    calls.clear();
    first.reset();
    chord({XK_Control_L}, XK_j);
    ASSERT_TRUE(waitFor([&] { return calls.size() == 1; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"second"}));
    EXPECT_FALSE(grabElsewhere(XK_j, ControlMask)) << "still ours";
}

// y and z swap places between the US and the German layout: after a switch each hot key
// must follow its key, and one press must run one hot key, the right one.
TEST_F(X11HotKeys, HotKeysFollowTheKeyboardLayout)
{
    if (!setLayout("us"))
        GTEST_SKIP() << "needs setxkbmap";
    HotKey zed(Key::z, ModifierFlags::command, note("z"));
    HotKey why(Key::y, ModifierFlags::command, note("y"));
    // The semicolon moves to another key altogether (Shift+comma): it shows when the
    // library has grabbed again, as its new place is free until then.
    HotKey probe(Key::semicolon, ModifierFlags::command, note(";"));
    chord({XK_Control_L}, XK_z);
    ASSERT_TRUE(waitFor([&] { return calls.size() == 1; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"z"}));

    const unsigned usZ = keycode(XK_z);
    ASSERT_TRUE(setLayout("de"));
    ASSERT_NE(keycode(XK_z), usZ) << "the German layout puts z elsewhere";
    ASSERT_TRUE(waitFor([&] { return takenByOthers(XK_semicolon, ControlMask); })) << "grabbed again after the switch";

    for (const auto& [sym, name] : {std::pair{XK_z, "z"}, std::pair{XK_y, "y"}}) {
        SCOPED_TRACE(name);
        calls.clear();
        chord({XK_Control_L}, sym);
        ASSERT_TRUE(waitFor([&] { return !calls.empty(); }));
        settle();
        EXPECT_EQ(calls, (std::vector<std::string>{name}));
    }

    // And back: the keys return to their old places.
    ASSERT_TRUE(setLayout("us"));
    ASSERT_TRUE(waitFor([&] { return takenByOthers(XK_semicolon, ControlMask); }));
    calls.clear();
    chord({XK_Control_L}, XK_z);
    ASSERT_TRUE(waitFor([&] { return !calls.empty(); }));
    settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"z"}));
}

// A key's place is the X server's key code for it: on a US layout each key's symbol sits
// where Chordwell places the key, and on a Russian one the key where N sits types т.
TEST_F(X11HotKeys, KeysArePlacedWhereTheServerHasThem)
{
    if (!setLayout("us"))
        GTEST_SKIP() << "needs setxkbmap";
    std::vector<std::pair<Key, KeySym>> keys = {
        {Key::period, XK_period},       {Key::quote, XK_apostrophe},   {Key::rightBracket, XK_bracketright},
        {Key::semicolon, XK_semicolon}, {Key::slash, XK_slash},        {Key::backslash, XK_backslash},
        {Key::comma, XK_comma},         {Key::equal, XK_equal},        {Key::grave, XK_grave},
        {Key::leftBracket, XK_bracketleft}, {Key::minus, XK_minus},    {Key::space, XK_space},
        {Key::tab, XK_Tab},             {Key::return_, XK_Return},     {Key::command, XK_Control_L},
        {Key::rightCommand, XK_Control_R}, {Key::option, XK_Alt_L},    {Key::control, XK_Super_L},
        {Key::rightControl, XK_Super_R}, {Key::shift, XK_Shift_L},     {Key::rightShift, XK_Shift_R},
        {Key::capsLock, XK_Caps_Lock},  {Key::pageUp, XK_Prior},       {Key::pageDown, XK_Next},
        {Key::home, XK_Home},           {Key::end, XK_End},            {Key::upArrow, XK_Up},
        {Key::rightArrow, XK_Right},    {Key::downArrow, XK_Down},     {Key::leftArrow, XK_Left},
        {Key::keypadDecimal, XK_KP_Delete /* its "." is a second level */}, {Key::keypadDivide, XK_KP_Divide}, {Key::keypadEnter, XK_KP_Enter},
        {Key::keypadMinus, XK_KP_Subtract}, {Key::keypadMultiply, XK_KP_Multiply}, {Key::keypadPlus, XK_KP_Add},
        {Key::escape, XK_Escape},       {Key::delete_, XK_BackSpace},  {Key::forwardDelete, XK_Delete},
    };
    for (int i = 0; i < 26; ++i)
        keys.emplace_back(static_cast<Key>(static_cast<int>(Key::a) + i), XK_a + i);
    for (int i = 0; i < 10; ++i) {
        keys.emplace_back(static_cast<Key>(static_cast<int>(Key::zero) + i), XK_0 + i);
        keys.emplace_back(static_cast<Key>(static_cast<int>(Key::keypad0) + i), XK_KP_0 + i);
    }
    for (int i = 0; i < 12; ++i)
        keys.emplace_back(static_cast<Key>(static_cast<int>(Key::f1) + i), XK_F1 + i);
    for (const auto& [key, sym] : keys) {
        SCOPED_TRACE(keyName(key).toStdString());
        const unsigned code = keycode(sym);
        ASSERT_NE(code, 0u);
        EXPECT_EQ(nativeKeyCode(key), code);
        EXPECT_EQ(keyFromNativeKeyCode(code), key);
    }
    EXPECT_EQ(nativeKeyCode(Key::function), std::nullopt);

    ASSERT_TRUE(setLayout("ru"));
    const unsigned te = keycode(XK_Cyrillic_te);
    EXPECT_EQ(keyFromNativeKeyCode(te), Key::n);
    ASSERT_TRUE(setLayout("us"));
}

TEST_F(X11HotKeys, OurOwnCombinationReachesTheFieldWhileItRecords)
{
    HotKey hotKey(Key::n, ModifierFlags::command, note("down"));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new HotKeyFiledEditor(&window);
    auto* next = new QLineEdit(&window);
    layout->addWidget(field);
    layout->addWidget(next);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, testsupport::scaledMs(5000)));
    field->setFocus();
    ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));

    // The server no longer holds the combination for us, so it goes to the focused window.
    chord({XK_Control_L}, XK_n);
    settle();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(grabElsewhere(XK_n, ControlMask));
    ungrabElsewhere(XK_n, ControlMask);

    next->setFocus();
    ASSERT_TRUE(waitFor([&] { return next->hasFocus(); }));
    chord({XK_Control_L}, XK_n);
    EXPECT_TRUE(waitFor([&] { return calls.size() == 1; })) << "grabbed again once the field is done";
}

} // namespace

namespace {

std::vector<QString> g_messages;

void keepMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_messages.push_back(message);
}

} // namespace

// A Wayland session without X: hot keys cannot be grabbed, which is said once, naming
// the first key as the user's keyboard shows it, and nothing claims that the desktop
// refused anything.
TEST(HotKeysWithoutX, RegistrationFailsQuietlyAndTheLogSaysSoOnce)
{
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    HotKeyBackend::install(nullptr);
    g_messages.clear();
    const auto previous = qInstallMessageHandler(keepMessage);
    {
        int fired = 0;
        HotKey first(Key::f9, ModifierFlags::shift | ModifierFlags::command, [&] { ++fired; });
        HotKey second(Key::m, ModifierFlags::command, [&] { ++fired; });
        EXPECT_NE(first.carbonHotKeyID(), 0u);
        EXPECT_EQ(fired, 0);
    }
    qInstallMessageHandler(previous);
    if (!saved.empty())
        setenv("DISPLAY", saved.c_str(), 1);
    HotKeyBackend::install(nullptr);
    ASSERT_EQ(g_messages.size(), 1u) << g_messages.back().toStdString();
    const QString& line = g_messages.front();
    EXPECT_TRUE(line.contains("hot keys are unavailable")) << line.toStdString();
    EXPECT_TRUE(line.contains("Ctrl+Shift+F9")) << line.toStdString();
    EXPECT_FALSE(line.contains("refused")) << line.toStdString();
}

// A combination another program holds is logged once, by the name the user sees.
TEST_F(X11HotKeys, ARefusalIsLoggedOnceWithTheKeysName)
{
    ASSERT_TRUE(grabElsewhere(XK_F9, ControlMask | ShiftMask));
    g_messages.clear();
    const auto previous = qInstallMessageHandler(keepMessage);
    {
        HotKey hotKey(Key::f9, ModifierFlags::shift | ModifierFlags::command, note("down"));
        settle();
    }
    qInstallMessageHandler(previous);
    const auto refusals = std::count_if(g_messages.begin(), g_messages.end(),
                                        [](const QString& m) { return m.contains("refused"); });
    EXPECT_EQ(refusals, 1);
    const auto named = std::count_if(g_messages.begin(), g_messages.end(), [](const QString& m) {
        return m.contains("refused") && m.contains("Ctrl+Shift+F9") && !m.contains(QChar(0xF860));
    });
    EXPECT_EQ(named, 1);
}
