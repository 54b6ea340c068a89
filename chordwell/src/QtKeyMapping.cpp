/*
 * Maps between Qt key codes and Key in both directions. Letters, digits and F1 to F20 are found by
 * offset inside runs that are consecutive in both Qt's and Key's numbering. Every other key goes
 * through a switch, and anything unmatched gives nullopt. The mapping back to Qt returns a key
 * combination, so keypad keys can carry Qt's keypad modifier, which the bare key code read by
 * keyForQtKey lacks.
 */
#include "QtKeyMapping.h"

#include <Qt>

namespace Chordwell {

std::optional<Key> QtKeyMapping::keyForQtKey(int qtKey)
{
    // Qt reports letters by their upper-case code whatever the shift state, so one range covers
    // them. For example, Qt::Key_C is two past Key_A and gives Key::c.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return static_cast<Key>(static_cast<int>(Key::a) + (qtKey - Qt::Key_A));
    // Keypad digits arrive as the same codes as top-row digits, so they come back as Key::zero to
    // Key::nine.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return static_cast<Key>(static_cast<int>(Key::zero) + (qtKey - Qt::Key_0));
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F20)
        return static_cast<Key>(static_cast<int>(Key::f1) + (qtKey - Qt::Key_F1));
    switch (qtKey) {
    case Qt::Key_Period: return Key::period;
    // Key_QuoteDbl also maps to the quote key, so a shifted press of that key still names it.
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return Key::quote;
    case Qt::Key_BracketRight: return Key::rightBracket;
    case Qt::Key_Semicolon: return Key::semicolon;
    case Qt::Key_Slash: return Key::slash;
    case Qt::Key_Backslash: return Key::backslash;
    case Qt::Key_Comma: return Key::comma;
    case Qt::Key_Equal: return Key::equal;
    case Qt::Key_QuoteLeft: return Key::grave;
    case Qt::Key_BracketLeft: return Key::leftBracket;
    case Qt::Key_Minus: return Key::minus;
    case Qt::Key_Space: return Key::space;
    case Qt::Key_Tab: return Key::tab;
    case Qt::Key_Return:
    // Enter comes back as the main Return key, not the keypad's Enter.
    case Qt::Key_Enter: return Key::return_;
    // Qt has one code per modifier kind, so only left-side keys come out. Meta and both Super
    // codes give Control.
    case Qt::Key_Control: return Key::command;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return Key::control;
    case Qt::Key_Alt: return Key::option;
    case Qt::Key_Shift: return Key::shift;
    case Qt::Key_CapsLock: return Key::capsLock;
    case Qt::Key_PageUp: return Key::pageUp;
    case Qt::Key_PageDown: return Key::pageDown;
    case Qt::Key_Home: return Key::home;
    case Qt::Key_End: return Key::end;
    case Qt::Key_Up: return Key::upArrow;
    case Qt::Key_Right: return Key::rightArrow;
    case Qt::Key_Down: return Key::downArrow;
    case Qt::Key_Left: return Key::leftArrow;
    // Clear maps to the keypad's Clear, the one Key whose row has the Clear keysym.
    case Qt::Key_Clear: return Key::keypadClear;
    case Qt::Key_Escape: return Key::escape;
    case Qt::Key_Help: return Key::help;
    case Qt::Key_VolumeUp: return Key::volumeUp;
    case Qt::Key_VolumeDown: return Key::volumeDown;
    case Qt::Key_VolumeMute: return Key::mute;
    default: return std::nullopt;
    }
}

std::optional<QKeyCombination> QtKeyMapping::qtKeyForKey(Key key)
{
    const int index = static_cast<int>(key);
    // plain marks keys with no modifier. keypad adds Qt's keypad modifier so the keypad's digits
    // and signs stay apart from the main ones in shortcut text.
    const auto plain = [](int qtKey) { return QKeyCombination(Qt::NoModifier, static_cast<Qt::Key>(qtKey)); };
    const auto keypad = [](int qtKey) { return QKeyCombination(Qt::KeypadModifier, static_cast<Qt::Key>(qtKey)); };
    if (key >= Key::a && key <= Key::z)
        return plain(Qt::Key_A + (index - static_cast<int>(Key::a)));
    if (key >= Key::zero && key <= Key::nine)
        return plain(Qt::Key_0 + (index - static_cast<int>(Key::zero)));
    if (key >= Key::f1 && key <= Key::f20)
        return plain(Qt::Key_F1 + (index - static_cast<int>(Key::f1)));
    if (key >= Key::keypad0 && key <= Key::keypad9)
        return keypad(Qt::Key_0 + (index - static_cast<int>(Key::keypad0)));
    switch (key) {
    case Key::period: return plain(Qt::Key_Period);
    case Key::quote: return plain(Qt::Key_Apostrophe);
    case Key::rightBracket: return plain(Qt::Key_BracketRight);
    case Key::semicolon: return plain(Qt::Key_Semicolon);
    case Key::slash: return plain(Qt::Key_Slash);
    case Key::backslash: return plain(Qt::Key_Backslash);
    case Key::comma: return plain(Qt::Key_Comma);
    case Key::equal: return plain(Qt::Key_Equal);
    case Key::grave: return plain(Qt::Key_QuoteLeft);
    case Key::leftBracket: return plain(Qt::Key_BracketLeft);
    case Key::minus: return plain(Qt::Key_Minus);
    case Key::space: return plain(Qt::Key_Space);
    case Key::tab: return plain(Qt::Key_Tab);
    case Key::return_: return plain(Qt::Key_Return);
    // Both sides of a modifier give the same Qt key, since Qt does not tell them apart by code.
    case Key::command:
    case Key::rightCommand: return plain(Qt::Key_Control);
    case Key::option:
    case Key::rightOption: return plain(Qt::Key_Alt);
    case Key::control:
    case Key::rightControl: return plain(Qt::Key_Meta);
    case Key::shift:
    case Key::rightShift: return plain(Qt::Key_Shift);
    case Key::capsLock: return plain(Qt::Key_CapsLock);
    case Key::pageUp: return plain(Qt::Key_PageUp);
    case Key::pageDown: return plain(Qt::Key_PageDown);
    case Key::home: return plain(Qt::Key_Home);
    case Key::end: return plain(Qt::Key_End);
    case Key::upArrow: return plain(Qt::Key_Up);
    case Key::rightArrow: return plain(Qt::Key_Right);
    case Key::downArrow: return plain(Qt::Key_Down);
    case Key::leftArrow: return plain(Qt::Key_Left);
    case Key::keypadClear: return keypad(Qt::Key_Clear);
    case Key::keypadDecimal: return keypad(Qt::Key_Period);
    case Key::keypadDivide: return keypad(Qt::Key_Slash);
    case Key::keypadEnter: return keypad(Qt::Key_Enter);
    case Key::keypadEquals: return keypad(Qt::Key_Equal);
    case Key::keypadMinus: return keypad(Qt::Key_Minus);
    case Key::keypadMultiply: return keypad(Qt::Key_Asterisk);
    case Key::keypadPlus: return keypad(Qt::Key_Plus);
    case Key::escape: return plain(Qt::Key_Escape);
    // delete_ is shown as Backspace, matching its keysym and kernel code.
    case Key::delete_: return plain(Qt::Key_Backspace);
    case Key::forwardDelete: return plain(Qt::Key_Delete);
    case Key::help: return plain(Qt::Key_Help);
    case Key::volumeUp: return plain(Qt::Key_VolumeUp);
    case Key::volumeDown: return plain(Qt::Key_VolumeDown);
    case Key::mute: return plain(Qt::Key_VolumeMute);
    // The function key has no Qt code and falls here, which sends KeyCombo::nativeText to its own
    // fallback text.
    default: return std::nullopt;
    }
}

} // namespace Chordwell
