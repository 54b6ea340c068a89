#pragma once

#include <Chordwell/Export.h>

#include <QString>

class QKeyEvent;

#include <cstdint>
#include <optional>
#include <vector>

namespace Chordwell {

// The physical keys a hot key can be made of, in a fixed order. Each has its virtual key
// code (the stored and exchanged form of a key), a display text and the texts that name it.
enum class Key : uint8_t {
    a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z,
    zero, one, two, three, four, five, six, seven, eight, nine,
    period, quote, rightBracket, semicolon, slash, backslash, comma, equal, grave, leftBracket, minus,
    space, tab, return_,
    command, rightCommand, option, rightOption, control, rightControl, shift, rightShift, function, capsLock,
    pageUp, pageDown, home, end, upArrow, rightArrow, downArrow, leftArrow,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20,
    keypad0, keypad1, keypad2, keypad3, keypad4, keypad5, keypad6, keypad7, keypad8, keypad9,
    keypadClear, keypadDecimal, keypadDivide, keypadEnter, keypadEquals, keypadMinus, keypadMultiply, keypadPlus,
    escape, delete_, forwardDelete, help, volumeUp, volumeDown, mute,
};

// Every key, in declaration order.
CHORDWELL_EXPORT const std::vector<Key>& allKeys();
// The key's name as written in the declaration ("rightCommand", "return", "delete").
CHORDWELL_EXPORT QString keyName(Key key);
// The key's virtual key code.
CHORDWELL_EXPORT uint32_t carbonKeyCode(Key key);
// The display text ("A", "⌘", U+F860 "F5", ...).
CHORDWELL_EXPORT QString description(Key key);
// The key a text names: its name in any letter case, or one of its further texts; none
// for anything else (no trimming).
CHORDWELL_EXPORT std::optional<Key> keyFromString(const QString& text);
// The key with that virtual key code, or none.
CHORDWELL_EXPORT std::optional<Key> keyFromCarbonKeyCode(uint32_t code);

// Keys by their place on the keyboard, whatever the layout types there. The native key
// code is the one this desktop gives a press (X11's and Wayland's key code: the kernel's
// code of the place plus 8, QKeyEvent::nativeScanCode()). None where no key sits there,
// and for the function key, which has no place of its own.
CHORDWELL_EXPORT std::optional<uint32_t> nativeKeyCode(Key key);
CHORDWELL_EXPORT std::optional<Key> keyFromNativeKeyCode(uint32_t nativeKeyCode);
// The key pressed: by its place. A press that a program made up without a native key
// code (0) is named by the key its Qt key code types.
CHORDWELL_EXPORT std::optional<Key> keyOfEvent(const QKeyEvent& event);

} // namespace Chordwell
