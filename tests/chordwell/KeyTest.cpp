/*
 * Checks the key tables and the combination types. These are the Key enumeration with its virtual
 * key codes, names and display texts, and ModifierFlags with its conversions to and from the
 * stored bit mask and Qt modifiers. They also include KeyCombo, which stores a key code and a
 * modifier mask. A KeyCombo converts to display text, a dictionary and JSON, and also yields the
 * standard combinations and the shortcuts found in a Qt menu. Most expectations are fixed values,
 * so a change to a table shows up here as a failing anchor.
 */
#include <Chordwell/KeyCombo.h>

#include <QJsonDocument>
#include <QMenu>
#include <QSet>

#include <gtest/gtest.h>

#include <map>

using namespace Chordwell;

namespace {

// Builds a QString from UTF-32, so characters outside the basic plane fit in one literal.
QString u(std::u32string_view text)
{
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TEST(Keys, EveryKeyHasItsOwnCodeAndItsNameNamesIt)
{
    // There are 113 keys, each with a code no other key has, at most 0x7E, that maps back to the
    // key; each name parses back in any letter case, and each key has display text.
    ASSERT_EQ(allKeys().size(), 113u);
    QSet<uint32_t> codes;
    for (const Key key : allKeys()) {
        SCOPED_TRACE(keyName(key).toStdString());
        EXPECT_FALSE(codes.contains(carbonKeyCode(key)));
        codes.insert(carbonKeyCode(key));
        EXPECT_LE(carbonKeyCode(key), 0x7Eu);
        EXPECT_EQ(keyFromCarbonKeyCode(carbonKeyCode(key)), key);
        EXPECT_EQ(keyFromString(keyName(key)), key);
        EXPECT_EQ(keyFromString(keyName(key).toUpper()), key);
        EXPECT_EQ(keyFromString(keyName(key).toLower()), key);
        EXPECT_FALSE(description(key).isEmpty());
    }
    EXPECT_EQ(keyName(Key::return_), "return");
    EXPECT_EQ(keyName(Key::delete_), "delete");
}

TEST(Keys, CodesAreTheVirtualKeyCodes)
{
    // Fixed points of the code table; a shifted table fails here even when the round trips above
    // still hold.
    const std::map<Key, uint32_t> anchors = {
        {Key::a, 0x00}, {Key::s, 0x01}, {Key::n, 0x2D}, {Key::one, 0x12}, {Key::zero, 0x1D}, {Key::return_, 0x24},
        {Key::tab, 0x30}, {Key::space, 0x31}, {Key::delete_, 0x33}, {Key::escape, 0x35}, {Key::rightCommand, 0x36},
        {Key::command, 0x37}, {Key::function, 0x3F}, {Key::keypad0, 0x52}, {Key::f1, 0x7A}, {Key::upArrow, 0x7E},
        {Key::comma, 0x2B}, {Key::slash, 0x2C}, {Key::f5, 0x60}, {Key::f17, 0x40}, {Key::keypad9, 0x5C},
        {Key::forwardDelete, 0x75}, {Key::mute, 0x4A},
    };
    for (const auto& [key, code] : anchors)
        EXPECT_EQ(carbonKeyCode(key), code) << keyName(key).toStdString();
    // Codes with no key give nullopt, both gaps inside the range (0x0A, 0x34, 0x42) and codes
    // beyond it.
    for (const uint32_t unused : {0x0Au, 0x34u, 0x42u, 0x7Fu, 0x80u, 0xFFFFu})
        EXPECT_FALSE(keyFromCarbonKeyCode(unused)) << unused;
    EXPECT_EQ(keyFromCarbonKeyCode(0x24), Key::return_);
}

TEST(Keys, DisplayTexts)
{
    // Keypad digits show the same text as top-row digits, and keypad Enter shows the same as
    // Return; function keys carry one leading character for F1 to F9 and another for F10 and
    // above.
    const std::map<Key, QString> texts = {
        {Key::a, "A"}, {Key::z, "Z"}, {Key::seven, "7"}, {Key::keypad7, "7"}, {Key::quote, "\""},
        {Key::grave, "`"}, {Key::backslash, "\\"}, {Key::keypadPlus, "+"}, {Key::keypadDivide, "/"},
        {Key::space, u(U"\u2423")}, {Key::tab, u(U"\u21E5")}, {Key::return_, u(U"\u21A9\uFE0E")},
        {Key::keypadEnter, u(U"\u21A9\uFE0E")}, {Key::command, u(U"\u2318")}, {Key::rightOption, u(U"\u2325")},
        {Key::rightControl, u(U"\u2303")}, {Key::shift, u(U"\u21E7")}, {Key::function, "fn"},
        {Key::capsLock, u(U"\u21EA")}, {Key::pageUp, u(U"\u21DE")}, {Key::end, u(U"\u2198")},
        {Key::leftArrow, u(U"\u2190")}, {Key::f1, u(U"\uF860F1")}, {Key::f9, u(U"\uF860F9")},
        {Key::f10, u(U"\uF861F10")}, {Key::f20, u(U"\uF861F20")}, {Key::keypadClear, u(U"\u2327")},
        {Key::keypadMultiply, u(U"\U0001D5D1")}, {Key::escape, u(U"\u238B")}, {Key::delete_, u(U"\u232B")},
        {Key::forwardDelete, u(U"\u2326")}, {Key::help, u(U"?\u20DD")}, {Key::volumeUp, u(U"\U0001F50A")},
        {Key::volumeDown, u(U"\U0001F509")}, {Key::mute, u(U"\U0001F507")},
    };
    for (const auto& [key, text] : texts)
        EXPECT_EQ(description(key), text) << keyName(key).toStdString();
}

TEST(Keys, TextsThatNameAKey)
{
    struct Case {
        QString text;
        std::optional<Key> key;
    };
    // Glyphs and names match in any letter case, but only as whole texts: a leading or trailing
    // space spoils a name, while a single space names the space key. A glyph shared by two keys,
    // such as keypad Enter's or right Option's, names the main key; keypad Multiply's text names
    // no key.
    const std::vector<Case> cases = {
        {u(U"\u2318"), Key::command}, {u(U"\uF8FF"), Key::command}, {"Command", Key::command}, {"COMMAND", Key::command},
        {"]", Key::rightBracket}, {"rightbracket", Key::rightBracket}, {"RIGHTBRACKET", Key::rightBracket},
        {"[", Key::leftBracket}, {"leftbracket", Key::leftBracket}, {u(U"\uF860F5"), Key::f5}, {u(U"\uF860f5"), Key::f5},
        {"f5", Key::f5}, {"F5", Key::f5}, {u(U"\uF861F12"), Key::f12}, {"5", Key::five},
        {description(Key::keypadEnter), Key::return_}, {description(Key::rightOption), Key::option},
        {description(Key::keypadMultiply), std::nullopt}, {"+", std::nullopt}, {" a", std::nullopt},
        {"", std::nullopt}, {" ", Key::space}, {u(U"\u2423"), Key::space}, {"\t", Key::tab}, {"\r", Key::return_},
        {u(U"\u23CE"), Key::return_}, {u(U"\u2B90"), Key::return_}, {u(U"\u02CB"), Key::grave},
        {u(U"\uFF40"), Key::grave}, {"`", Key::grave}, {"fn", Key::function}, {"FN", Key::function},
        {"n", Key::n}, {"N", Key::n}, {"keypad5", Key::keypad5}, {"rightShift", Key::rightShift},
        {u(U"\u232B"), Key::delete_}, {u(U"?\u20DD"), Key::help}, {u(U"\U0001F507"), Key::mute},
        {"command ", std::nullopt}, {"ten", std::nullopt},
        // Canonically equivalent texts are the same text.
        {u(U"?\u20DD").normalized(QString::NormalizationForm_D), Key::help},
    };
    // The decomposed form of the help text still names help, so texts are compared after
    // normalization.
    for (const auto& c : cases)
        EXPECT_EQ(keyFromString(c.text), c.key) << c.text.toStdString();
}

TEST(ModifierFlagsTest, ConvertToAndFromTheStoredMask)
{
    // Each modifier has one bit in the stored mask: command 0x100, shift 0x200, option 0x800 and
    // control 0x1000.
    EXPECT_EQ(ModifierFlags(ModifierFlags::command).carbonFlags(), 0x100u);
    EXPECT_EQ(ModifierFlags(ModifierFlags::option).carbonFlags(), 0x800u);
    EXPECT_EQ(ModifierFlags(ModifierFlags::control).carbonFlags(), 0x1000u);
    EXPECT_EQ(ModifierFlags(ModifierFlags::shift).carbonFlags(), 0x200u);
    const ModifierFlags noise = ModifierFlags::capsLock | ModifierFlags::numericPad | ModifierFlags::help
        | ModifierFlags::function | ModifierFlags(0xFF);
    // Caps lock, numeric pad, help, function and the low bits have no place in the stored mask and
    // are dropped.
    EXPECT_EQ(noise.carbonFlags(), 0u);
    // 0x1B00 is 0x1000 + 0x800 + 0x200 + 0x100, which is all four modifiers; the extra 0x4000 and
    // 0x1 bits are dropped.
    EXPECT_EQ(ModifierFlags::fromCarbonFlags(0x1B00 | 0x4000 | 0x1),
              ModifierFlags(ModifierFlags::command | ModifierFlags::option | ModifierFlags::control | ModifierFlags::shift));
    // Description orders the glyphs control, option, shift, command, whatever order the flags were
    // combined in.
    EXPECT_EQ(ModifierFlags(ModifierFlags::command | ModifierFlags::shift | ModifierFlags::option | ModifierFlags::control)
                  .description(),
              u(U"\u2303\u2325\u21E7\u2318"));
    EXPECT_EQ(ModifierFlags(ModifierFlags::capsLock).description(), "");
    // Ctrl is Command, Super (Meta) is Control, Alt is Option.
    EXPECT_EQ(ModifierFlags::fromQt(Qt::ControlModifier), ModifierFlags(ModifierFlags::command));
    EXPECT_EQ(ModifierFlags::fromQt(Qt::MetaModifier), ModifierFlags(ModifierFlags::control));
    EXPECT_EQ(ModifierFlags::fromQt(Qt::AltModifier | Qt::ShiftModifier),
              ModifierFlags(ModifierFlags::option | ModifierFlags::shift));
    // toQt maps back the same way: command becomes Ctrl and control becomes Meta.
    EXPECT_EQ(ModifierFlags(ModifierFlags::command | ModifierFlags::control).toQt(),
              Qt::ControlModifier | Qt::MetaModifier);
}

TEST(KeyComboTest, FieldsKeyAndModifiers)
{
    // Built from ModifierFlags, the mask keeps only the four modifiers: 0x100 | 0x200 = 0x300,
    // with caps lock dropped.
    KeyCombo combo(Key::n, ModifierFlags::command | ModifierFlags::shift | ModifierFlags::capsLock);
    EXPECT_EQ(combo.carbonKeyCode, 0x2Du);
    EXPECT_EQ(combo.carbonModifiers, 0x300u);
    EXPECT_EQ(combo.description(), u(U"\u21E7\u2318 N"));

    // For a raw code with no key, key() is empty and description shows only the modifier glyphs,
    // without the separating space.
    KeyCombo unknown(0x7F, 0x100);
    EXPECT_FALSE(unknown.key());
    EXPECT_EQ(unknown.description(), u(U"\u2318"));

    KeyCombo mask(0x2D, 0x100);
    mask.setModifiers(ModifierFlags::control);
    EXPECT_EQ(mask.carbonModifiers, 0x1000u);
    // Clearing the key sets the code to 0, which is Key::a's code, so the combination still reads
    // as A and stays valid.
    mask.setKey(std::nullopt);
    EXPECT_EQ(mask.carbonKeyCode, 0u);
    EXPECT_EQ(mask.key(), Key::a);
    EXPECT_TRUE(mask.isValid());

    EXPECT_EQ(KeyCombo(Key::n, ModifierFlags::command).description(), u(U"\u2318 N"));
    EXPECT_EQ(KeyCombo(Key::n, ModifierFlags::control | ModifierFlags::command).description(), u(U"\u2303\u2318 N"));
    EXPECT_EQ(KeyCombo(Key::n, ModifierFlags()).description(), " N");
    // The raw-mask constructor keeps bits that ModifierFlags would drop.
    EXPECT_EQ(KeyCombo(0x2D, 0x100 | 0x10000).carbonModifiers, 0x10100u) << "other bits are carried";
    EXPECT_FALSE(KeyCombo::carbonKeyCodeToString(0x2D));
    EXPECT_TRUE(KeyCombo::systemKeyCombos().empty());
}

TEST(KeyComboTest, DictionaryForm)
{
    const KeyCombo combo(0x2D, 0x100);
    const QVariantMap dictionary = combo.dictionary();
    // Values are stored as qint64: 0x2D is 45 and 0x100 is 256.
    EXPECT_EQ(dictionary.value("keyCode"), QVariant(qint64(45)));
    EXPECT_EQ(dictionary.value("modifiers"), QVariant(qint64(256)));
    EXPECT_EQ(KeyCombo::fromDictionary(dictionary), combo);

    struct Case {
        const char* name;
        QVariantMap dictionary;
        bool valid;
    };
    // Accepted values are whole numbers from 0 to 4294967295; a negative, larger, text, fractional
    // or missing value makes the whole dictionary invalid.
    const std::vector<Case> cases = {
        {"ints", {{"keyCode", 1}, {"modifiers", 0}}, true},
        {"largest", {{"keyCode", qint64(4294967295)}, {"modifiers", quint64(4294967295)}}, true},
        {"negative", {{"keyCode", -1}, {"modifiers", 256}}, false},
        {"too large", {{"keyCode", qint64(4294967296)}, {"modifiers", 256}}, false},
        {"text", {{"keyCode", "45"}, {"modifiers", 256}}, false},
        {"fraction", {{"keyCode", 45.5}, {"modifiers", 256}}, false},
        {"missing", {{"keyCode", 45}}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyCombo::fromDictionary(c.dictionary).has_value(), c.valid) << c.name;
}

TEST(KeyComboTest, JsonForm)
{
    const KeyCombo combo(0x2D, 0x1300);
    const QByteArray json = QJsonDocument(combo.toJson()).toJson(QJsonDocument::Compact);
    // 0x1300 is 4864, written as a decimal number under carbonKeyCode and carbonModifiers.
    EXPECT_EQ(json, QByteArray(R"({"carbonKeyCode":45,"carbonModifiers":4864})"));
    EXPECT_EQ(KeyCombo::fromJson(QJsonDocument::fromJson(json).object()), combo);

    // Each malformed object is rejected with a non-empty error message.
    for (const char* bad : {R"({"carbonKeyCode":45})", R"({"carbonKeyCode":-1,"carbonModifiers":0})",
                            R"({"carbonKeyCode":"45","carbonModifiers":0})", R"({"carbonKeyCode":1.5,"carbonModifiers":0})",
                            R"({"carbonKeyCode":4294967296,"carbonModifiers":0})"}) {
        QString error;
        EXPECT_FALSE(KeyCombo::fromJson(QJsonDocument::fromJson(bad).object(), &error)) << bad;
        EXPECT_FALSE(error.isEmpty()) << bad;
    }
}

TEST(KeyComboTest, StandardCombinations)
{
    const auto standard = KeyCombo::standardKeyCombos();
    // There are 46 combinations in a fixed order: the first uses code 0x2B (comma) and the last
    // 0x2C (slash). As masks, 0x900 is option with command, 0xB00 adds shift, 0x1100 is control
    // with command and 0x300 is shift with command.
    ASSERT_EQ(standard.size(), 46u);
    EXPECT_EQ(standard.front(), KeyCombo(0x2B, 0x100));
    EXPECT_EQ(standard[2], KeyCombo(carbonKeyCode(Key::h), 0x900));
    EXPECT_EQ(standard[4], KeyCombo(carbonKeyCode(Key::n), 0x100));
    EXPECT_EQ(standard[17], KeyCombo(carbonKeyCode(Key::v), 0xB00));
    EXPECT_EQ(standard[39], KeyCombo(carbonKeyCode(Key::c), 0x1100));
    EXPECT_EQ(standard.back(), KeyCombo(0x2C, 0x300));
}

TEST(KeyComboTest, WalksAMenusShortcutsDepthFirst)
{
    QMenu menu;
    menu.addAction("New")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    menu.addAction("No shortcut");
    QMenu* sub = menu.addMenu("More");
    sub->menuAction()->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_M));
    sub->addAction("Inner")->setShortcut(QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_F5));
    menu.addAction("Star")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Asterisk));
    menu.addAction("Upper")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The walk is depth-first: a submenu's own shortcut comes before its items, and actions
    // without a shortcut are skipped. Ctrl+Asterisk is dropped, and Qt's Ctrl and Meta become
    // command and control.
    const auto combos = KeyCombo::keyCombos(&menu);
    const std::vector<KeyCombo> expected = {
        KeyCombo(Key::n, ModifierFlags::command),
        KeyCombo(Key::m, ModifierFlags::command | ModifierFlags::option),
        KeyCombo(Key::f5, ModifierFlags::control | ModifierFlags::shift),
        KeyCombo(Key::q, ModifierFlags::command),
    };
    EXPECT_EQ(combos, expected);
    // A null menu yields an empty list.
    EXPECT_TRUE(KeyCombo::keyCombos(static_cast<const QMenu*>(nullptr)).empty());
    EXPECT_TRUE(KeyCombo::mainMenuKeyCombos().empty()) << "no main window";
}
