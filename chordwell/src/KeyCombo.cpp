/*
 * Holds a shortcut as a raw key code and raw modifier bits in the table's stored form. It converts
 * that pair to and from several forms: Key and ModifierFlags, a spaced text, display text, a
 * desktop trigger string, a variant map and a JSON object. Each reader checks its input and
 * returns nullopt rather than build a combo from bad data. Other functions collect combos from Qt
 * actions and menus, recursing into submenus, or list a fixed set of standard shortcuts. Key and
 * modifiers are read back through the table on each call.
 */
#include <Chordwell/KeyCombo.h>

#include "KeyTable.h"
#include "QtKeyMapping.h"

#include <QAction>
#include <QApplication>
#include <QJsonValue>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <cmath>
#include <limits>

namespace Chordwell {

KeyCombo::KeyCombo(uint32_t keyCode, uint32_t modifiers)
    : carbonKeyCode(keyCode)
    , carbonModifiers(modifiers)
{
}

KeyCombo::KeyCombo(Key key, ModifierFlags modifiers)
    : carbonKeyCode(Chordwell::carbonKeyCode(key))
    , carbonModifiers(modifiers.carbonFlags())
{
}

std::optional<Key> KeyCombo::key() const
{
    // A code with no table row gives nullopt, though the raw code stays stored.
    return keyFromCarbonKeyCode(carbonKeyCode);
}

void KeyCombo::setKey(std::optional<Key> key)
{
    carbonKeyCode = key ? Chordwell::carbonKeyCode(*key) : 0;
}

ModifierFlags KeyCombo::modifiers() const
{
    return ModifierFlags::fromCarbonFlags(carbonModifiers);
}

void KeyCombo::setModifiers(ModifierFlags modifiers)
{
    carbonModifiers = modifiers.carbonFlags();
}

namespace {

std::optional<uint64_t> modifierOfKey(Key key)
{
    // Left and right keys of one kind give the same flag, since the flags do not tell sides apart.
    switch (key) {
    case Key::command:
    case Key::rightCommand: return ModifierFlags::command;
    case Key::option:
    case Key::rightOption: return ModifierFlags::option;
    case Key::control:
    case Key::rightControl: return ModifierFlags::control;
    case Key::shift:
    case Key::rightShift: return ModifierFlags::shift;
    default: return std::nullopt;
    }
}

// The text form writes two or more modifiers as one run of glyphs.
std::optional<uint64_t> modifiersOfGlyphRun(const QString& piece)
{
    // Each known glyph ORs in its flag, and any other character rejects the whole piece, which the
    // caller then skips. These are the same glyphs ModifierFlags::description writes.
    uint64_t flags = 0;
    for (const QChar c : piece) {
        switch (c.unicode()) {
        case 0x2303: flags |= ModifierFlags::control; break;
        case 0x2325: flags |= ModifierFlags::option; break;
        case 0x21E7: flags |= ModifierFlags::shift; break;
        case 0x2318: flags |= ModifierFlags::command; break;
        default: return std::nullopt;
        }
    }
    return flags;
}

} // namespace

std::optional<KeyCombo> KeyCombo::fromText(const QString& text)
{
    // Splitting on single spaces with empty parts dropped lets runs of spaces act as one. The last
    // piece names the key, and each earlier piece must add modifiers or be skipped. For example,
    // "command shift s" gives S with command and shift, while "a s" fails because A is no
    // modifier.
    const QStringList pieces = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    const auto key = keyFromString(pieces.last());
    if (!key)
        return std::nullopt;
    uint64_t modifiers = 0;
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        if (const auto named = keyFromString(pieces[i])) {
            const auto modifier = modifierOfKey(*named);
            if (!modifier)
                return std::nullopt; // another key before the last one spoils the text
            modifiers |= *modifier;
        } else if (const auto run = modifiersOfGlyphRun(pieces[i])) {
            modifiers |= *run;
        }
        // Any other word is skipped.
    }
    // Words we do not know ("ctrl alt r") must not leave a bare key behind: grabbing R
    // alone would take it from every program on the desktop.
    if (modifiers == 0)
        return std::nullopt;
    return KeyCombo(*key, modifiers);
}

QString KeyCombo::nativeText() const
{
    const Qt::KeyboardModifiers held = modifiers().toQt();
    const auto named = key();
    const auto qtKey = named ? QtKeyMapping::qtKeyForKey(*named) : std::nullopt;
    // A key Qt can name gets Qt's own native text. Any keypad modifier from the key's combination
    // is ORed into the held modifiers first.
    if (qtKey)
        return QKeySequence(QKeyCombination(held | qtKey->keyboardModifiers(), qtKey->key()))
            .toString(QKeySequence::NativeText);
    // No key Qt can name: the desktop's modifier names, as Qt writes them before a key,
    // then the key's own text.
    const QString withSpace = QKeySequence(QKeyCombination(held, Qt::Key_Space)).toString(QKeySequence::NativeText);
    const QString space = QKeySequence(Qt::Key_Space).toString(QKeySequence::NativeText);
    // Qt writes modifiers before the key, so cutting the text of Space alone off "modifiers plus
    // Space" leaves the prefix. With Ctrl held, for example, "Ctrl+Space" less "Space" leaves
    // "Ctrl+", and the function key then reads "Ctrl+fn". With nothing held, the prefix is empty.
    QString text = withSpace.left(withSpace.size() - space.size());
    if (named)
        return text + Chordwell::description(*named);
    // With no key, the trailing separator is dropped, leaving for example "Ctrl".
    if (text.endsWith(QLatin1Char('+')))
        text.chop(1);
    return text;
}

QString KeyCombo::shortcutTrigger() const
{
    const auto named = key();
    const QString keyName = named ? KeyTable::keysymName(*named) : QString();
    // A key without a keysym, such as the function key, gets an empty trigger. So does a code
    // outside the table.
    if (keyName.isEmpty())
        return {};
    // The keys that Command, Control and Option stand for here: Ctrl, Super, Alt.
    QStringList parts;
    // Parts always come in the order CTRL, ALT, SHIFT, LOGO, then the key, so command plus shift
    // on R gives "CTRL+SHIFT+r". Stored bits other than these four are not written.
    if (carbonModifiers & ModifierFlags::cmdKey)
        parts << QStringLiteral("CTRL");
    if (carbonModifiers & ModifierFlags::optionKey)
        parts << QStringLiteral("ALT");
    if (carbonModifiers & ModifierFlags::shiftKey)
        parts << QStringLiteral("SHIFT");
    if (carbonModifiers & ModifierFlags::controlKey)
        parts << QStringLiteral("LOGO");
    parts << keyName;
    return parts.join(QLatin1Char('+'));
}

QString KeyCombo::description() const
{
    // Glyphs come first, then a space and the key's display text. Without a known key, only the
    // glyphs remain.
    QString text = modifiers().description();
    if (const auto named = key())
        text += QLatin1Char(' ') + Chordwell::description(*named);
    return text;
}

QVariantMap KeyCombo::dictionary() const
{
    // Both values are stored as 64-bit integers, which the reader below accepts as LongLong. Note
    // that these names differ from the JSON form's "carbonKeyCode" and "carbonModifiers".
    return {{QStringLiteral("keyCode"), qint64(carbonKeyCode)}, {QStringLiteral("modifiers"), qint64(carbonModifiers)}};
}

namespace {

std::optional<uint32_t> unsigned32(const QVariant& value)
{
    // Only integer types pass, range-checked into 0 to 4294967295. A missing entry arrives as an
    // invalid QVariant and falls to the default, just like strings and doubles do.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short: {
        const qlonglong number = value.toLongLong();
        if (number < 0 || number > qlonglong(std::numeric_limits<uint32_t>::max()))
            return std::nullopt;
        return static_cast<uint32_t>(number);
    }
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort: {
        const qulonglong number = value.toULongLong();
        if (number > std::numeric_limits<uint32_t>::max())
            return std::nullopt;
        return static_cast<uint32_t>(number);
    }
    default:
        return std::nullopt;
    }
}

std::optional<uint32_t> unsigned32(const QJsonValue& value)
{
    // JSON keeps every number as a double, so whole values from 0 to the 32-bit maximum pass.
    // Values such as 3.5, -1 or 4294967296 are refused.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number < 0 || number > double(std::numeric_limits<uint32_t>::max()) || std::floor(number) != number)
        return std::nullopt;
    return static_cast<uint32_t>(number);
}

} // namespace

std::optional<KeyCombo> KeyCombo::fromDictionary(const QVariantMap& dictionary)
{
    const auto code = unsigned32(dictionary.value(QStringLiteral("keyCode")));
    const auto modifiers = unsigned32(dictionary.value(QStringLiteral("modifiers")));
    // Both entries must parse, so one missing or out-of-range entry rejects the whole map.
    if (!code || !modifiers)
        return std::nullopt;
    return KeyCombo(*code, *modifiers);
}

QJsonObject KeyCombo::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("carbonKeyCode"), qint64(carbonKeyCode));
    object.insert(QStringLiteral("carbonModifiers"), qint64(carbonModifiers));
    return object;
}

std::optional<KeyCombo> KeyCombo::fromJson(const QJsonObject& object, QString* error)
{
    // Names are checked in this order and the first failure stops the loop, so when both are
    // missing the error names carbonKeyCode. The error text is written only when a pointer is
    // given.
    for (const char* name : {"carbonKeyCode", "carbonModifiers"}) {
        const QString key = QString::fromLatin1(name);
        if (!object.contains(key)) {
            if (error)
                *error = QStringLiteral("key \"%1\" is missing").arg(key);
            return std::nullopt;
        }
        if (!unsigned32(object.value(key))) {
            if (error)
                *error = QStringLiteral("\"%1\" is not an unsigned 32-bit number").arg(key);
            return std::nullopt;
        }
    }
    // Both values passed the loop above, so each optional here holds a value.
    return KeyCombo(*unsigned32(object.value(QStringLiteral("carbonKeyCode"))),
                    *unsigned32(object.value(QStringLiteral("carbonModifiers"))));
}

std::optional<QString> KeyCombo::carbonKeyCodeToString(uint32_t)
{
    return std::nullopt;
}

std::vector<KeyCombo> KeyCombo::systemKeyCombos()
{
    return {};
}

std::vector<KeyCombo> KeyCombo::keyCombos(const QList<QAction*>& actions)
{
    std::vector<KeyCombo> combos;
    // Each action's own shortcut comes before the combos of its submenu, so the result is in
    // depth-first menu order.
    for (const QAction* action : actions) {
        const QKeySequence shortcut = action->shortcut();
        if (!shortcut.isEmpty()) {
            // Only the first chord of a multi-chord shortcut is taken, and a Qt key with no
            // mapping adds nothing.
            const QKeyCombination first = shortcut[0];
            if (const auto key = QtKeyMapping::keyForQtKey(first.key())) {
                // Only the shortcut's own modifiers count: an upper-case letter adds no shift.
                const auto modifiers = ModifierFlags::fromQt(first.keyboardModifiers());
                combos.emplace_back(*key, modifiers);
            }
        }
        if (const QMenu* submenu = action->menu()) {
            const auto inner = keyCombos(submenu);
            combos.insert(combos.end(), inner.begin(), inner.end());
        }
    }
    return combos;
}

std::vector<KeyCombo> KeyCombo::keyCombos(const QMenu* menu)
{
    return menu ? keyCombos(menu->actions()) : std::vector<KeyCombo>{};
}

std::vector<KeyCombo> KeyCombo::mainMenuKeyCombos()
{
    // Returns nothing unless the application object is a QApplication, since the search below goes
    // through widget windows.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return {};
    // The active window is tried first; failing that, the first top-level QMainWindow found is
    // used.
    QMainWindow* main = qobject_cast<QMainWindow*>(QApplication::activeWindow());
    if (main == nullptr) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if ((main = qobject_cast<QMainWindow*>(widget)))
                break;
        }
    }
    // Checking menuWidget first avoids calling menuBar() on a window that has no menu, since
    // menuBar() would create one.
    if (main == nullptr || main->menuWidget() == nullptr)
        return {};
    return keyCombos(main->menuBar()->actions());
}

std::vector<KeyCombo> KeyCombo::standardKeyCombos()
{
    // These are raw stored bits, not ModifierFlags values, because each entry goes straight to the
    // raw-code constructor.
    constexpr uint32_t cmd = ModifierFlags::cmdKey, shift = ModifierFlags::shiftKey, opt = ModifierFlags::optionKey,
                       ctrl = ModifierFlags::controlKey;
    const std::pair<Key, uint32_t> list[] = {
        {Key::comma, cmd},           {Key::h, cmd},
        {Key::h, opt | cmd},         {Key::q, cmd},
        {Key::n, cmd},               {Key::o, cmd},
        {Key::w, cmd},               {Key::s, cmd},
        {Key::s, shift | cmd},       {Key::r, cmd},
        {Key::p, shift | cmd},       {Key::p, cmd},
        {Key::z, cmd},               {Key::z, shift | cmd},
        {Key::x, cmd},               {Key::c, cmd},
        {Key::v, cmd},               {Key::v, opt | shift | cmd},
        {Key::a, cmd},               {Key::f, cmd},
        {Key::f, opt | cmd},         {Key::g, cmd},
        {Key::g, shift | cmd},       {Key::e, cmd},
        {Key::j, cmd},               {Key::semicolon, shift | cmd},
        {Key::semicolon, cmd},       {Key::t, cmd},
        {Key::b, cmd},               {Key::i, cmd},
        {Key::u, cmd},               {Key::equal, shift | cmd},
        {Key::minus, cmd},           {Key::c, shift | cmd},
        {Key::c, opt | cmd},         {Key::v, opt | cmd},
        {Key::leftBracket, shift | cmd}, {Key::backslash, shift | cmd},
        {Key::rightBracket, shift | cmd}, {Key::c, ctrl | cmd},
        {Key::v, ctrl | cmd},        {Key::t, opt | cmd},
        {Key::s, ctrl | cmd},        {Key::f, ctrl | cmd},
        {Key::m, cmd},               {Key::slash, shift | cmd},
    };
    std::vector<KeyCombo> combos;
    for (const auto& [key, modifiers] : list)
        combos.emplace_back(Chordwell::carbonKeyCode(key), modifiers);
    return combos;
}

} // namespace Chordwell
