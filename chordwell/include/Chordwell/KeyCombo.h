#pragma once

#include <Chordwell/Export.h>
#include <Chordwell/Key.h>
#include <Chordwell/ModifierFlags.h>

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <vector>

class QMenu;
class QAction;

namespace Chordwell {

// A key combination in its stored form: a virtual key code (which need not belong to a
// known key) and the modifier mask (cmdKey, shiftKey, optionKey, controlKey; other bits
// are carried unchanged).
struct CHORDWELL_EXPORT KeyCombo {
    uint32_t carbonKeyCode = 0;
    uint32_t carbonModifiers = 0;

    KeyCombo() = default;
    KeyCombo(uint32_t keyCode, uint32_t modifiers);
    KeyCombo(Key key, ModifierFlags modifiers);

    // The key of the code, or none. Setting none stores code 0 (which reads back as A).
    std::optional<Key> key() const;
    void setKey(std::optional<Key> key);
    ModifierFlags modifiers() const;
    void setModifiers(ModifierFlags modifiers);
    bool isValid() const { return true; }

    // The text form: the modifier glyphs, then a space and the key's display text when
    // the code names a key ("⌘ N").
    QString description() const;
    // The combination read back from its text form: the last word names the key, each
    // earlier one a modifier (by name or glyph); words that name nothing are skipped.
    // None when there is no key, only one word, an earlier word names a key that is no
    // modifier, or no modifier is left at all. Nothing is registered.
    static std::optional<KeyCombo> fromText(const QString& text);
    // The combination as this desktop's menus and shortcut settings write it: Qt's native
    // names of the keys actually pressed, joined by "+" ("Ctrl+Alt+R" for the text form
    // "⌥⌘ R"). Only for showing; the text form stays what is stored and parsed.
    QString nativeText() const;
    // The combination as the freedesktop.org shortcuts specification writes a trigger, for
    // asking a desktop's shortcut service for it: the modifiers of the keys actually
    // pressed (CTRL, ALT, SHIFT, LOGO) and the key's X keysym name, joined by "+"
    // ("CTRL+SHIFT+F9" for "⇧⌘ F9"). Empty when the key has no keysym (fn, or no key).
    QString shortcutTrigger() const;

    // {"keyCode": code, "modifiers": mask}, both as 64-bit integers.
    QVariantMap dictionary() const;
    // None unless both are integers within 0 ... 4294967295.
    static std::optional<KeyCombo> fromDictionary(const QVariantMap& dictionary);

    // {"carbonKeyCode": code, "carbonModifiers": mask}.
    QJsonObject toJson() const;
    // None (and the reason in error) when a key is missing or not an unsigned 32-bit number.
    static std::optional<KeyCombo> fromJson(const QJsonObject& object, QString* error = nullptr);

    // No virtual key code has a text of its own here.
    static std::optional<QString> carbonKeyCodeToString(uint32_t code);

    // Combinations already in use. The desktop offers no list of its own reserved keys,
    // so the first is empty.
    static std::vector<KeyCombo> systemKeyCombos();
    // The shortcuts of the main window's menu bar; empty without one. Main thread only.
    static std::vector<KeyCombo> mainMenuKeyCombos();
    // The shortcuts of a menu's actions, depth first (an item before its submenu).
    static std::vector<KeyCombo> keyCombos(const QMenu* menu);
    static std::vector<KeyCombo> keyCombos(const QList<QAction*>& actions);
    // The common Command shortcuts every program uses.
    static std::vector<KeyCombo> standardKeyCombos();

    friend bool operator==(const KeyCombo& a, const KeyCombo& b)
    {
        return a.carbonKeyCode == b.carbonKeyCode && a.carbonModifiers == b.carbonModifiers;
    }
};

} // namespace Chordwell
