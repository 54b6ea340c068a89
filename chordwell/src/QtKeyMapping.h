#pragma once

#include <Chordwell/Key.h>

#include <QKeyCombination>

#include <optional>

namespace Chordwell {

// The key a Qt key code types, as the original platform named a pressed key by its
// character: keypad digits and operators give the main keys, Enter gives return, and
// keys whose character names nothing (Backspace, Delete, "*", "+") give none.
class QtKeyMapping {
public:
    static std::optional<Key> keyForQtKey(int qtKey);
    // The Qt key (with the keypad modifier for keypad keys) this desktop names the key by;
    // none for the function key, which never reaches the desktop.
    static std::optional<QKeyCombination> qtKeyForKey(Key key);
};

} // namespace Chordwell
