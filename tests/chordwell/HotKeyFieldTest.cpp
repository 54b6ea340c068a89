/*
 * Exercises the hot key recording field against a fake desktop backend. Each test installs a fresh
 * fake, builds a window with the field followed by a line edit, and moves focus to the line edit;
 * focusing the field then starts recording. Checks compare the stored key text (a mark form) with
 * the shown text (desktop key names), whether focus left the field, and what the fake's log holds.
 * The fake's log shows combinations being released while recording and grabbed again afterwards.
 */
#include "FakeHotKeyBackend.h"
#include "support/TimeScale.h"

#include <Chordwell/HotKey.h>
#include <Chordwell/HotKeyFiledEditor.h>
#include <Chordwell/HotKeyFormatter.h>

#include <QApplication>
#include <QKeySequence>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace Chordwell;

namespace {

// Takes UTF-32 so test literals can hold code points above U+FFFF, which QString stores as
// surrogate pairs.
QString u(std::u32string_view text)
{
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

class HotKeyField : public ::testing::Test {
protected:
    // The fake is installed before any HotKey exists, so every grab in a test lands in this test's
    // log.
    void SetUp() override
    {
        log = FakeHotKeyBackend::install();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        field = new HotKeyFiledEditor(window.get());
        next = new QLineEdit(window.get());
        layout->addWidget(field);
        layout->addWidget(next);
        window->show();
        QApplication::setActiveWindow(window.get());
        // Key clicks and focus checks need an active window; the timeout goes through
        // testsupport::scaledMs.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), testsupport::scaledMs(5000)));
        // The field is first in line and took the focus on showing: start elsewhere.
        next->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return next->hasFocus(); }, testsupport::scaledMs(5000)));
    }

    // Starts recording with the given text in the field.
    void record(const QString& text)
    {
        // The text is set before focusing so recording begins from a known value that later checks
        // compare against.
        field->setKeyText(text);
        field->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, testsupport::scaledMs(5000)));
    }

    // Shared with the installed fake; held maps each grab id to the combination currently grabbed.
    std::shared_ptr<FakeHotKeyBackend::Log> log;
    std::unique_ptr<QWidget> window;
    // Both widgets are children of window, so window.reset() destroys them.
    HotKeyFiledEditor* field = nullptr;
    QLineEdit* next = nullptr;
};

// A Ctrl press is recorded with the command flag and shown as Ctrl.
TEST_F(HotKeyField, CommandPlusAKeyIsRecordedAndEndsRecording)
{
    record("");
    // Created after record() so only the key click's edit is counted.
    QSignalSpy edited(field, &QLineEdit::textEdited);
    QTest::keyClick(field, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(field->keyText(), u(U"\u2318 N"));
    EXPECT_EQ(field->text(), QStringLiteral("Ctrl+N")) << "shown with the desktop's key names";
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(edited.count(), 1);

    // Command with further modifiers: the set is written in the text form's order and
    // reads back as the same combination.
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        QString shown;
        ModifierFlags flags;
    };
    // Each case gives the Qt modifiers, the expected key text, the shown text and the flags read
    // back by parsing.
    const std::vector<Case> cases = {
        {"ctrl alt r", Qt::Key_R, Qt::ControlModifier | Qt::AltModifier, u(U"\u2325\u2318 R"), "Ctrl+Alt+R",
         ModifierFlags::option | ModifierFlags::command},
        {"ctrl shift n", Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, u(U"\u21E7\u2318 N"), "Ctrl+Shift+N",
         ModifierFlags::shift | ModifierFlags::command},
        {"ctrl super alt shift k", Qt::Key_K,
         Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier, u(U"\u2303\u2325\u21E7\u2318 K"),
         QKeySequence(Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::Key_K)
             .toString(QKeySequence::NativeText),
         ModifierFlags::control | ModifierFlags::option | ModifierFlags::shift | ModifierFlags::command},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record("");
        QTest::keyClick(field, c.key, c.modifiers);
        EXPECT_EQ(field->keyText(), c.text);
        EXPECT_EQ(field->text(), c.shown);
        EXPECT_FALSE(field->hasFocus());
        // Round trip through the parser; ASSERT_NE ends the case before a null result is
        // dereferenced.
        const auto parsed = handleStringToHotKey(field->keyText());
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(parsed->keyCombo()->modifiers(), c.flags);
    }

    record("");
    QTest::keyClick(field, Qt::Key_F5, Qt::ControlModifier);
    EXPECT_EQ(field->keyText(), u(U"\u2318 F5")) << "without the mark no font draws";
    EXPECT_EQ(field->text(), QStringLiteral("Ctrl+F5"));
    EXPECT_EQ(*handleStringToHotKey(field->keyText())->keyCombo(), KeyCombo(Key::f5, ModifierFlags::command));
}

// Presses without Ctrl, with the keypad modifier, or of the Ctrl key alone leave the text
// unchanged and keep recording.
TEST_F(HotKeyField, OtherModifiedPressesChangeNothing)
{
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const std::vector<Case> cases = {
        {"control n (Super)", Qt::Key_N, Qt::MetaModifier},
        {"option n", Qt::Key_N, Qt::AltModifier},
        {"option shift n", Qt::Key_N, Qt::AltModifier | Qt::ShiftModifier},
        {"command option keypad 5", Qt::Key_5, Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier},
        {"command keypad 5", Qt::Key_5, Qt::ControlModifier | Qt::KeypadModifier},
        {"the Ctrl key alone", Qt::Key_Control, Qt::ControlModifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record(u(U"\u2318 K"));
        QTest::keyClick(field, c.key, c.modifiers);
        EXPECT_EQ(field->keyText(), u(U"\u2318 K"));
        EXPECT_EQ(field->text(), QStringLiteral("Ctrl+K"));
        EXPECT_TRUE(field->hasFocus()) << "still recording";
    }
}

// These presses end recording; only Backspace or Delete without modifiers clear the text, while
// command plus Backspace keeps it.
TEST_F(HotKeyField, PlainKeysEndRecordingWithoutChange)
{
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString expected;
    };
    const QString before = u(U"\u2318 K");
    const std::vector<Case> cases = {
        {"n alone", Qt::Key_N, Qt::NoModifier, before},
        {"shift n is typing", Qt::Key_N, Qt::ShiftModifier, before},
        {"a keypad digit alone is swallowed", Qt::Key_5, Qt::KeypadModifier, before},
        {"escape", Qt::Key_Escape, Qt::NoModifier, before},
        {"command backspace", Qt::Key_Backspace, Qt::ControlModifier, before},
        {"backspace empties", Qt::Key_Backspace, Qt::NoModifier, ""},
        {"delete empties", Qt::Key_Delete, Qt::NoModifier, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record(before);
        QTest::keyClick(field, c.key, c.modifiers);
        EXPECT_EQ(field->keyText(), c.expected);
        // An empty key text shows as an empty field; otherwise the kept text shows as Ctrl+K.
        EXPECT_EQ(field->text(), c.expected.isEmpty() ? QString() : QStringLiteral("Ctrl+K"));
        EXPECT_FALSE(field->hasFocus());
    }
}

// Tab is not recorded: the text stays and focus passes to the next widget.
TEST_F(HotKeyField, TabMovesOn)
{
    record(u(U"\u2318 K"));
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_EQ(field->keyText(), u(U"\u2318 K"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return next->hasFocus(); }, testsupport::scaledMs(5000)));
}

TEST_F(HotKeyField, SelectsTheWholeTextAlways)
{
    // The key parts take one UTF-16 unit, a surrogate pair, and two units, so the whole shown text
    // must stay selected in each case.
    for (const QString& text : {u(U"\u2318 N"), u(U"\u2318 \U0001F50A"), u(U"\u2318 \u21A9\uFE0E")}) {
        SCOPED_TRACE(text.toStdString());
        record(text);
        const QString shown = field->text();
        EXPECT_FALSE(shown.isEmpty());
        EXPECT_EQ(field->selectedText(), shown);
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(3, field->height() / 2));
        EXPECT_EQ(field->selectedText(), shown);
        field->setSelection(1, 1);
        EXPECT_EQ(field->selectedText(), shown);
        // Focus leaves so the next record() call gets a fresh focus-in.
        next->setFocus();
    }
}

// Creating the HotKey grabs its combination through the fake, giving one held entry.
TEST_F(HotKeyField, HotKeysLetGoWhileRecording)
{
    int fired = 0;
    HotKey hotKey(Key::n, ModifierFlags::command, [&] { ++fired; });
    ASSERT_EQ(log->held.size(), 1u);

    record("");
    // Recording releases held combinations so the field can receive the same keys.
    EXPECT_TRUE(log->held.empty()) << "our own combination must reach the field";
    QTest::keyClick(field, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(field->keyText(), u(U"\u2318 N"));
    EXPECT_EQ(log->held.size(), 1u) << "grabbed again once recording ended";
    // The click reached the field, not the hot key's callback.
    EXPECT_EQ(fired, 0);

    record("");
    // Destroying the window deletes the field while it is recording; the combination is held again
    // because hotKey is still alive.
    window.reset(); // a field destroyed while recording gives the keys back too
    EXPECT_EQ(log->held.size(), 1u);
}

} // namespace
