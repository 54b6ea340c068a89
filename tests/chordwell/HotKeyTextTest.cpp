/*
 * Checks the text form of a hot key. handleStringToHotKey parses words such as "shift command n",
 * or modifier glyphs, into a registered HotKey, and announces each result, whether a hot key or
 * null, through the global hotKeyMappingChangedSubject. HotKeyFormatter builds on that parser: it
 * remembers the last text it was given and turns it into display text, formatted text or a HotKey.
 * The file also checks the desktop-facing names of a KeyCombo (nativeText for display,
 * shortcutTrigger for a shortcut service). It checks KeyCombo::fromText too, which parses the same
 * way without registering or announcing.
 */
#include "FakeHotKeyBackend.h"

#include <Chordwell/HotKey.h>
#include <Chordwell/HotKeyFormatter.h>
#include <Chordwell/HotKeyMappingChangedSubject.h>

#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace Chordwell;

namespace {

QString u(std::u32string_view text)
{
    // Builds a QString from UTF-32, so glyphs outside the basic plane can be written as single
    // literals.
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

class HotKeyText : public ::testing::Test {
protected:
    void SetUp() override
    {
        log = FakeHotKeyBackend::install();
        // Each announcement is recorded as the hot key's combination, or as nullopt when the hot
        // key is null or has no combination.
        m_connection = QObject::connect(&hotKeyMappingChangedSubject(), &HotKeyMappingChangedSubject::next,
                                        [this](std::shared_ptr<HotKey> hotKey) {
                                            published.push_back(hotKey && hotKey->keyCombo()
                                                                    ? std::optional(*hotKey->keyCombo())
                                                                    : std::nullopt);
                                        });
    }
    // The lambda captures this, so it must be disconnected before the fixture is destroyed.
    void TearDown() override { QObject::disconnect(m_connection); }

    std::shared_ptr<FakeHotKeyBackend::Log> log;
    std::vector<std::optional<KeyCombo>> published;
    QMetaObject::Connection m_connection;
};

TEST_F(HotKeyText, ParsesTheTextForm)
{
    const auto command = ModifierFlags::command;
    struct Case {
        QString text;
        std::optional<KeyCombo> combo;
    };
    // The last word is the key, and each earlier word must be a modifier or a word naming no key,
    // which is skipped; letter case and extra spaces do not matter.
    const std::vector<Case> cases = {
        {"command n", KeyCombo(Key::n, command)},
        {"COMMAND   N", KeyCombo(Key::n, command)},
        {"  command n  ", KeyCombo(Key::n, command)},
        {"command", std::nullopt},
        {"n", std::nullopt},
        {"", std::nullopt},
        {u(U"\u2318 N"), KeyCombo(Key::n, command)},
        {u(U"\u2303\u2318 N"), KeyCombo(Key::n, ModifierFlags::control | command)},
        {"shift command n", KeyCombo(Key::n, ModifierFlags::shift | command)},
        {"rightOption rightcontrol RIGHTSHIFT rightCommand x",
         KeyCombo(Key::x, ModifierFlags::option | ModifierFlags::control | ModifierFlags::shift | command)},
        // Words that name nothing are skipped...
        {"foo command n", KeyCombo(Key::n, command)},
        {"command ctrl r", KeyCombo(Key::r, command)},
        {u(U"\u2318\u2325x shift n"), KeyCombo(Key::n, ModifierFlags::shift)},
        // ...but a text left without any modifier is no hot key: R alone would be taken
        // from every program on the desktop.
        {"ctrl alt r", std::nullopt},
        {"foo n", std::nullopt},
        {u(U"\u2318\u2325x n"), std::nullopt},
        // A key that is no modifier before the last word spoils the text.
        {"a command n", std::nullopt},
        {"command fn n", std::nullopt},
        {"command f5", KeyCombo(Key::f5, command)},
        {"command zz", std::nullopt},
    };
    // Each case is parsed exactly once, whether it yields a hot key or not; the published count
    // after the loop depends on that.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto hotKey = handleStringToHotKey(c.text);
        ASSERT_EQ(hotKey != nullptr, c.combo.has_value());
        if (hotKey) {
            EXPECT_EQ(*hotKey->keyCombo(), *c.combo);
            EXPECT_NE(hotKey->carbonHotKeyID(), 0u) << "registered";
            // A parsed hot key has no key-down handler, so it registers without grabbing.
            EXPECT_FALSE(hotKey->keyDownHandler());
        }
    }
    EXPECT_EQ(published.size(), cases.size()) << "every parse announces exactly one result";
    EXPECT_TRUE(log->grabs.empty()) << "nothing is grabbed for a hot key nobody handles";
}

TEST_F(HotKeyText, TheTextFormReadsBackExceptWhereItCannot)
{
    // Every key is written out with description and parsed back, once with Command and once with
    // Control, Option and Shift.
    for (const Key key : allKeys()) {
        for (const uint64_t modifiers : {ModifierFlags::command, ModifierFlags::control | ModifierFlags::option | ModifierFlags::shift}) {
            const KeyCombo combo(key, modifiers);
            const auto parsed = handleStringToHotKey(combo.description());
            // A key's display text may name a different key or no key at all, so the expectation
            // follows keyFromString of that text rather than the key itself.
            const auto named = keyFromString(description(key));
            SCOPED_TRACE(keyName(key).toStdString());
            if (!named) {
                EXPECT_EQ(parsed, nullptr);
            } else {
                ASSERT_NE(parsed, nullptr);
                EXPECT_EQ(*parsed->keyCombo(), KeyCombo(*named, modifiers));
            }
        }
    }
    // With no modifiers the description is a space followed by the key; that is one word naming a
    // key with no modifier, so the parse gives null.
    EXPECT_EQ(handleStringToHotKey(KeyCombo(Key::n, ModifierFlags()).description()), nullptr)
        << "without modifiers the text is one word";
}

TEST_F(HotKeyText, HotKeyIsReleasedWithItsLastHolder)
{
    auto hotKey = handleStringToHotKey("command n");
    const uint32_t id = hotKey->carbonHotKeyID();
    // The handler makes the hot key grab; dropping the only shared_ptr then destroys the HotKey,
    // which lets go of the grab and unregisters the id.
    hotKey->setKeyDownHandler([] {});
    EXPECT_EQ(log->held.size(), 1u);
    hotKey.reset();
    EXPECT_TRUE(log->held.empty());
    EXPECT_EQ(HotKeyBackend::dispatchEvent(HotKeyBackend::signature(), id, HotKeyBackend::kindPressed),
              HotKeyBackend::eventNotHandledErr);
}

TEST_F(HotKeyText, FormatterShowsTheTextFormAndRemembersTheLastText)
{
    HotKeyFormatter formatter;
    // With nothing remembered, a missing or non-text value yields nothing and parses nothing.
    EXPECT_EQ(formatter.stringForObjectValue(QVariant()), std::nullopt);
    EXPECT_EQ(formatter.stringForObjectValue(QVariant(42)), std::nullopt);
    EXPECT_TRUE(published.empty()) << "nothing parsed while nothing is remembered";

    // A text is parsed, returned in display form and remembered as lastValue.
    EXPECT_EQ(formatter.stringForObjectValue(QString("command n")), u(U"\u2318 N"));
    EXPECT_EQ(formatter.lastValue(), QString("command n"));
    // Given the remembered text again, the formatter returns it as it is without parsing, so only
    // one announcement is published.
    EXPECT_EQ(formatter.stringForObjectValue(QString("command n")), QString("command n")) << "the same text unparsed";
    EXPECT_EQ(published.size(), 1u);

    // An empty value falls back to the remembered text and shows it in display form.
    EXPECT_EQ(formatter.stringForObjectValue(QVariant()), u(U"\u2318 N")) << "no object: the remembered text";
    // A text that does not parse yields nothing but is still remembered.
    EXPECT_EQ(formatter.stringForObjectValue(QString("nonsense")), std::nullopt);
    EXPECT_EQ(formatter.lastValue(), QString("nonsense"));

    EXPECT_EQ(formatter.stringForObjectValue(QVariant(7)), std::nullopt) << "not a text: forgets";
    EXPECT_EQ(formatter.lastValue(), std::nullopt);
}

// The formatted form is the display text in the caller's format, through the same
// memory of the last text.
TEST_F(HotKeyText, FormatterGivesTheTextFormattedAsAsked)
{
    HotKeyFormatter formatter;
    EXPECT_EQ(formatter.attributedStringForObjectValue(QVariant()), std::nullopt);

    QTextCharFormat format;
    format.setForeground(QColor(0x12, 0x34, 0x56));
    format.setFontWeight(QFont::Bold);
    // The display form of "shift command n" is four characters: the shift glyph, the command
    // glyph, a space and N.
    const auto formatted = formatter.attributedStringForObjectValue(QString("shift command n"), format);
    ASSERT_TRUE(formatted.has_value());
    EXPECT_EQ(formatted->toPlainText(), u(U"\u21E7\u2318 N"));
    EXPECT_EQ(formatter.lastValue(), QString("shift command n"));
    QTextDocument document;
    QTextCursor(&document).insertFragment(*formatted);
    // A cursor's charFormat at a position is that of the character before it, so positions 1 to 4
    // cover all four characters.
    for (int position = 1; position <= 4; ++position) {
        QTextCursor at(&document);
        at.setPosition(position);
        EXPECT_EQ(at.charFormat().foreground().color(), QColor(0x12, 0x34, 0x56)) << position;
        EXPECT_EQ(at.charFormat().fontWeight(), QFont::Bold) << position;
    }

    // No format given: the text as it is. The same text again comes back unparsed.
    const auto plain = formatter.attributedStringForObjectValue(QString("shift command n"));
    // The previous call remembered "shift command n", so the same text comes back unchanged and
    // unformatted.
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->toPlainText(), QString("shift command n"));
    EXPECT_EQ(formatter.attributedStringForObjectValue(QString("nonsense")), std::nullopt);
    // Two parses in all, "shift command n" once and "nonsense" once; the empty value at the start
    // parsed nothing.
    EXPECT_EQ(published.size(), 2u);
}

TEST_F(HotKeyText, AnEmptiedFieldMeansNoHotKey)
{
    HotKeyFormatter formatter;
    std::shared_ptr<HotKey> object;
    // getObjectValue parses the text into the shared HotKey and remembers the text.
    EXPECT_TRUE(formatter.getObjectValue(&object, "command n"));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(*object->keyCombo(), KeyCombo(Key::n, ModifierFlags::command));
    EXPECT_EQ(formatter.lastValue(), QString("command n"));

    QString error = "untouched";
    // An empty field succeeds with a null object, leaves the error text alone and forgets the
    // remembered text, so stringForObjectValue of no value then gives nothing.
    EXPECT_TRUE(formatter.getObjectValue(&object, "", &error));
    EXPECT_EQ(object, nullptr) << "the last combination does not come back";
    EXPECT_EQ(error, "untouched");
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back(), std::nullopt) << "and the change is announced";
    EXPECT_EQ(formatter.stringForObjectValue(QVariant()), std::nullopt);

    // A null out pointer is accepted, and the text is still remembered.
    EXPECT_TRUE(formatter.getObjectValue(nullptr, "option k"));
    EXPECT_EQ(formatter.lastValue(), QString("option k"));
}

} // namespace

// What a settings field shows on this desktop: the key names of its menus, never the
// other platform's glyphs; the text form itself is left to storing and parsing.
TEST_F(HotKeyText, DesktopNamesOfACombination)
{
    // Modifiers are shown in the order Meta, Ctrl, Alt, Shift: control shows as Meta, command as
    // Ctrl and option as Alt.
    const uint64_t command = ModifierFlags::command;
    const struct {
        KeyCombo combo;
        const char* shown;
    } cases[] = {
        {KeyCombo(Key::n, command), "Ctrl+N"},
        {KeyCombo(Key::r, ModifierFlags::option | command), "Ctrl+Alt+R"},
        {KeyCombo(Key::n, ModifierFlags::shift | command), "Ctrl+Shift+N"},
        {KeyCombo(Key::k, ModifierFlags::control | ModifierFlags::option | ModifierFlags::shift | command),
         "Meta+Ctrl+Alt+Shift+K"},
        {KeyCombo(Key::f5, command), "Ctrl+F5"},
        {KeyCombo(Key::space, command), "Ctrl+Space"},
        {KeyCombo(Key::return_, command), "Ctrl+Return"},
        {KeyCombo(Key::delete_, command), "Ctrl+Backspace"},
        {KeyCombo(Key::forwardDelete, command), "Ctrl+Del"},
        {KeyCombo(Key::leftArrow, command), "Ctrl+Left"},
        {KeyCombo(Key::comma, command), "Ctrl+,"},
        {KeyCombo(Key::keypad5, command), "Ctrl+Num+5"},
        {KeyCombo(Key::escape, command), "Ctrl+Esc"},
        {KeyCombo(Key::function, command), "Ctrl+fn"},
        {KeyCombo(0x7F, ModifierFlags::cmdKey), "Ctrl"},
        {KeyCombo(Key::n, ModifierFlags()), "N"},
    };
    // A code with no key (0x7F) shows only the modifiers, with no trailing plus; with no
    // modifiers, only the key name is shown.
    for (const auto& c : cases)
        EXPECT_EQ(c.combo.nativeText().toStdString(), c.shown);

    const QString glyphs = u(U"\u2318\u2325\u2303\u21E7");
    // For every key, the name after the nine-character "Ctrl+Alt+" prefix must be non-empty, and
    // no modifier glyph may appear anywhere.
    for (const Key key : allKeys()) {
        const QString shown = KeyCombo(key, ModifierFlags::option | command).nativeText();
        SCOPED_TRACE(keyName(key).toStdString() + " " + shown.toStdString());
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Ctrl+Alt+")));
        EXPECT_GT(shown.size(), 9);
        for (const QChar glyph : glyphs)
            EXPECT_FALSE(shown.contains(glyph));
    }
}

// What a desktop's shortcut service is asked for: the keys actually pressed, as the
// freedesktop.org shortcuts specification names them.
TEST(ShortcutTrigger, NamesThePressedModifiersAndTheKeysym)
{
    // Modifiers are written CTRL, LOGO (for control), ALT and SHIFT, ahead of a key name such as
    // r, F9, comma or KP_5.
    const ModifierFlags command = ModifierFlags::command;
    const struct {
        KeyCombo combo;
        const char* trigger;
    } cases[] = {
        {KeyCombo(Key::f9, ModifierFlags::shift | command), "CTRL+SHIFT+F9"},
        {KeyCombo(Key::r, ModifierFlags::option | command), "CTRL+ALT+r"},
        {KeyCombo(Key::comma, ModifierFlags::control | command), "CTRL+LOGO+comma"},
        {KeyCombo(Key::return_, command), "CTRL+Return"},
        {KeyCombo(Key::keypad5, command), "CTRL+KP_5"},
        {KeyCombo(Key::function, command), ""},
        {KeyCombo(0x7F, ModifierFlags::cmdKey), ""},
    };
    // fn and a code with no key both give an empty trigger.
    for (const auto& c : cases)
        EXPECT_EQ(c.combo.shortcutTrigger().toStdString(), c.trigger);
}

// Reading the text form back registers nothing and announces nothing.
TEST_F(HotKeyText, TheTextFormReadsBackWithoutRegistering)
{
    // fromText follows the same rules as handleStringToHotKey: unknown words are skipped, and a
    // non-modifier before the last word, or no modifier at all, gives nullopt.
    EXPECT_EQ(KeyCombo::fromText(u(U"\u2325\u2318 R")), KeyCombo(Key::r, ModifierFlags::option | ModifierFlags::command));
    EXPECT_EQ(KeyCombo::fromText(QStringLiteral("foo command n")), KeyCombo(Key::n, ModifierFlags::command));
    EXPECT_EQ(KeyCombo::fromText(QStringLiteral("ctrl alt r")), std::nullopt);
    EXPECT_EQ(KeyCombo::fromText(QStringLiteral("a command n")), std::nullopt);
    EXPECT_EQ(KeyCombo::fromText(QStringLiteral("command")), std::nullopt);
    EXPECT_TRUE(log->held.empty());
    EXPECT_TRUE(published.empty());
}
