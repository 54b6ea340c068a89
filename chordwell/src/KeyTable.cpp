/*
 * Builds the one table that ties each Key to its name, stored key code, display glyph, other
 * accepted texts and X keysym. It also derives a key's kernel input code and its keysym's X name.
 * The rows are made once, on first use. row() finds a key's row by the key's numeric value, so the
 * rows must stay in the order of Key's values. Runs of keys built by loops or indexed arrays
 * (letters, digits, F1 to F20, keypad digits) must also stay consecutive in Key.
 */
#include "KeyTable.h"

#include <X11/X.h>
#include <X11/Xlib.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <linux/input-event-codes.h>

#include <array>

namespace Chordwell {

namespace {

QString u(std::u32string_view text)
{
    // Going through UTF-32 lets characters outside the Basic Multilingual Plane, used by some
    // display glyphs, come out as surrogate pairs.
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

std::vector<KeyTableRow> makeRows()
{
    // Shared by Return and the keypad's Enter, which show the same glyph.
    const QString returnGlyph = u(U"\u21A9\uFE0E");
    // Letters need no accepted texts, because any case of a letter folds to its name, so "S" finds
    // s. Command takes the Ctrl keysyms, Control the Super ones and Option Alt, matching evdevCode
    // and the Qt mapping. Right-side modifiers accept no texts, so each modifier glyph reads back
    // as the left key.
    std::vector<KeyTableRow> rows = {
        {Key::a, "a", 0x00, "A", {}, XK_a},
        {Key::b, "b", 0x0B, "B", {}, XK_b},
        {Key::c, "c", 0x08, "C", {}, XK_c},
        {Key::d, "d", 0x02, "D", {}, XK_d},
        {Key::e, "e", 0x0E, "E", {}, XK_e},
        {Key::f, "f", 0x03, "F", {}, XK_f},
        {Key::g, "g", 0x05, "G", {}, XK_g},
        {Key::h, "h", 0x04, "H", {}, XK_h},
        {Key::i, "i", 0x22, "I", {}, XK_i},
        {Key::j, "j", 0x26, "J", {}, XK_j},
        {Key::k, "k", 0x28, "K", {}, XK_k},
        {Key::l, "l", 0x25, "L", {}, XK_l},
        {Key::m, "m", 0x2E, "M", {}, XK_m},
        {Key::n, "n", 0x2D, "N", {}, XK_n},
        {Key::o, "o", 0x1F, "O", {}, XK_o},
        {Key::p, "p", 0x23, "P", {}, XK_p},
        {Key::q, "q", 0x0C, "Q", {}, XK_q},
        {Key::r, "r", 0x0F, "R", {}, XK_r},
        {Key::s, "s", 0x01, "S", {}, XK_s},
        {Key::t, "t", 0x11, "T", {}, XK_t},
        {Key::u, "u", 0x20, "U", {}, XK_u},
        {Key::v, "v", 0x09, "V", {}, XK_v},
        {Key::w, "w", 0x0D, "W", {}, XK_w},
        {Key::x, "x", 0x07, "X", {}, XK_x},
        {Key::y, "y", 0x10, "Y", {}, XK_y},
        {Key::z, "z", 0x06, "Z", {}, XK_z},
        {Key::zero, "zero", 0x1D, "0", {"0"}, XK_0},
        {Key::one, "one", 0x12, "1", {"1"}, XK_1},
        {Key::two, "two", 0x13, "2", {"2"}, XK_2},
        {Key::three, "three", 0x14, "3", {"3"}, XK_3},
        {Key::four, "four", 0x15, "4", {"4"}, XK_4},
        {Key::five, "five", 0x17, "5", {"5"}, XK_5},
        {Key::six, "six", 0x16, "6", {"6"}, XK_6},
        {Key::seven, "seven", 0x1A, "7", {"7"}, XK_7},
        {Key::eight, "eight", 0x1C, "8", {"8"}, XK_8},
        {Key::nine, "nine", 0x19, "9", {"9"}, XK_9},
        {Key::period, "period", 0x2F, ".", {"."}, XK_period},
        {Key::quote, "quote", 0x27, "\"", {"\""}, XK_apostrophe},
        {Key::rightBracket, "rightBracket", 0x1E, "]", {"]"}, XK_bracketright},
        {Key::semicolon, "semicolon", 0x29, ";", {";"}, XK_semicolon},
        {Key::slash, "slash", 0x2C, "/", {"/"}, XK_slash},
        {Key::backslash, "backslash", 0x2A, "\\", {"\\"}, XK_backslash},
        {Key::comma, "comma", 0x2B, ",", {","}, XK_comma},
        {Key::equal, "equal", 0x18, "=", {"="}, XK_equal},
        {Key::grave, "grave", 0x32, "`", {"`", u(U"\u02CB"), u(U"\uFF40")}, XK_grave},
        {Key::leftBracket, "leftBracket", 0x21, "[", {"["}, XK_bracketleft},
        {Key::minus, "minus", 0x1B, "-", {"-"}, XK_minus},
        {Key::space, "space", 0x31, u(U"\u2423"), {" ", u(U"\u2423")}, XK_space},
        {Key::tab, "tab", 0x30, u(U"\u21E5"), {"\t", u(U"\u21E5")}, XK_Tab},
        {Key::return_, "return", 0x24, returnGlyph, {"\r", returnGlyph, u(U"\u23CE"), u(U"\u2B90")}, XK_Return},
        {Key::command, "command", 0x37, u(U"\u2318"), {u(U"\u2318"), u(U"\uF8FF")}, XK_Control_L},
        {Key::rightCommand, "rightCommand", 0x36, u(U"\u2318"), {}, XK_Control_R},
        {Key::option, "option", 0x3A, u(U"\u2325"), {u(U"\u2325")}, XK_Alt_L},
        {Key::rightOption, "rightOption", 0x3D, u(U"\u2325"), {}, XK_Alt_R},
        {Key::control, "control", 0x3B, u(U"\u2303"), {u(U"\u2303")}, XK_Super_L},
        {Key::rightControl, "rightControl", 0x3E, u(U"\u2303"), {}, XK_Super_R},
        {Key::shift, "shift", 0x38, u(U"\u21E7"), {u(U"\u21E7")}, XK_Shift_L},
        {Key::rightShift, "rightShift", 0x3C, u(U"\u21E7"), {}, XK_Shift_R},
        // The function key never reaches the X server: it has no keysym.
        {Key::function, "function", 0x3F, "fn", {"fn"}, 0UL},
        {Key::capsLock, "capsLock", 0x39, u(U"\u21EA"), {u(U"\u21EA")}, XK_Caps_Lock},
        {Key::pageUp, "pageUp", 0x74, u(U"\u21DE"), {u(U"\u21DE")}, XK_Prior},
        {Key::pageDown, "pageDown", 0x79, u(U"\u21DF"), {u(U"\u21DF")}, XK_Next},
        {Key::home, "home", 0x73, u(U"\u2196"), {u(U"\u2196")}, XK_Home},
        {Key::end, "end", 0x77, u(U"\u2198"), {u(U"\u2198")}, XK_End},
        {Key::upArrow, "upArrow", 0x7E, u(U"\u2191"), {u(U"\u2191")}, XK_Up},
        {Key::rightArrow, "rightArrow", 0x7C, u(U"\u2192"), {u(U"\u2192")}, XK_Right},
        {Key::downArrow, "downArrow", 0x7D, u(U"\u2193"), {u(U"\u2193")}, XK_Down},
        {Key::leftArrow, "leftArrow", 0x7B, u(U"\u2190"), {u(U"\u2190")}, XK_Left},
    };
    // F1 ... F20. The private-use mark before the name says how many characters follow
    // the F: U+F860 for one digit, U+F861 for two.
    const std::array<uint32_t, 20> functionCodes = {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65, 0x6D,
                                                    0x67, 0x6F, 0x69, 0x6B, 0x71, 0x6A, 0x40, 0x4F, 0x50, 0x5A};
    // Both Key values f1 to f20 and the X keysyms from XK_F1 onward are consecutive, so each is
    // reached by adding i. Values of i below 9 cover F1 to F9, the one-digit names, and i = 9
    // gives "F10" with the two-digit mark.
    for (int i = 0; i < 20; ++i) {
        const QString label = QStringLiteral("F%1").arg(i + 1);
        const QString display = (i < 9 ? u(U"\uF860") : u(U"\uF861")) + label;
        // Each F key accepts its display text, so the marked form reads back through
        // keyFromString.
        rows.push_back({static_cast<Key>(static_cast<int>(Key::f1) + i), "f" + QString::number(i + 1),
                        functionCodes[size_t(i)], display, {display}, static_cast<unsigned long>(XK_F1 + i)});
    }
    const std::array<uint32_t, 10> keypadCodes = {0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5B, 0x5C};
    // Keypad digits show the bare digit but accept no text, so "5" names the top-row five, never
    // keypad 5.
    for (int i = 0; i < 10; ++i) {
        rows.push_back({static_cast<Key>(static_cast<int>(Key::keypad0) + i), "keypad" + QString::number(i),
                        keypadCodes[size_t(i)], QString::number(i), {}, static_cast<unsigned long>(XK_KP_0 + i)});
    }
    // These rows follow the keypad digits, so their Key values must come right after keypad9 in
    // this order.
    const std::vector<KeyTableRow> rest = {
        {Key::keypadClear, "keypadClear", 0x47, u(U"\u2327"), {u(U"\u2327")}, XK_Clear},
        {Key::keypadDecimal, "keypadDecimal", 0x41, ".", {}, XK_KP_Decimal},
        {Key::keypadDivide, "keypadDivide", 0x4B, "/", {}, XK_KP_Divide},
        {Key::keypadEnter, "keypadEnter", 0x4C, returnGlyph, {}, XK_KP_Enter},
        {Key::keypadEquals, "keypadEquals", 0x51, "=", {}, XK_KP_Equal},
        {Key::keypadMinus, "keypadMinus", 0x4E, "-", {}, XK_KP_Subtract},
        {Key::keypadMultiply, "keypadMultiply", 0x43, u(U"\U0001D5D1"), {}, XK_KP_Multiply},
        {Key::keypadPlus, "keypadPlus", 0x45, "+", {}, XK_KP_Add},
        {Key::escape, "escape", 0x35, u(U"\u238B"), {u(U"\u238B")}, XK_Escape},
        {Key::delete_, "delete", 0x33, u(U"\u232B"), {u(U"\u232B")}, XK_BackSpace},
        {Key::forwardDelete, "forwardDelete", 0x75, u(U"\u2326"), {u(U"\u2326")}, XK_Delete},
        {Key::help, "help", 0x72, u(U"?\u20DD"), {u(U"?\u20DD")}, XK_Help},
        {Key::volumeUp, "volumeUp", 0x48, u(U"\U0001F50A"), {u(U"\U0001F50A")}, XF86XK_AudioRaiseVolume},
        {Key::volumeDown, "volumeDown", 0x49, u(U"\U0001F509"), {u(U"\U0001F509")}, XF86XK_AudioLowerVolume},
        {Key::mute, "mute", 0x4A, u(U"\U0001F507"), {u(U"\U0001F507")}, XF86XK_AudioMute},
    };
    rows.insert(rows.end(), rest.begin(), rest.end());
    return rows;
}

} // namespace

const std::vector<KeyTableRow>& KeyTable::rows()
{
    // Built on the first call. Later calls return the same vector, which is never changed, so
    // references into it stay valid.
    static const std::vector<KeyTableRow> table = makeRows();
    return table;
}

const KeyTableRow& KeyTable::row(Key key)
{
    // There is no bounds check: the key's value must be below the row count, and the row at that
    // index must be that key's own.
    return rows()[static_cast<size_t>(key)];
}

QString KeyTable::keysymName(Key key)
{
    const unsigned long keysym = row(key).keysym;
    // A keysym of 0, which only the function key has, skips the X call. A keysym that X has no
    // name for also gives an empty string.
    const char* name = keysym != 0 ? XKeysymToString(keysym) : nullptr;
    return name != nullptr ? QString::fromLatin1(name) : QString();
}

std::optional<uint32_t> KeyTable::evdevCode(Key key)
{
    static const std::array<uint32_t, 26> letters = {
        KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
        KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    static const std::array<uint32_t, 10> digits = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4,
                                                    KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
    static const std::array<uint32_t, 20> functionKeys = {
        KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10,
        KEY_F11, KEY_F12, KEY_F13, KEY_F14, KEY_F15, KEY_F16, KEY_F17, KEY_F18, KEY_F19, KEY_F20};
    static const std::array<uint32_t, 10> keypadDigits = {KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4,
                                                          KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9};
    // Each array covers one consecutive run of Key values and is indexed by the distance from the
    // run's first key. For example, Key::c, two past Key::a, gives KEY_C.
    const int index = static_cast<int>(key);
    if (key >= Key::a && key <= Key::z)
        return letters[size_t(index - static_cast<int>(Key::a))];
    if (key >= Key::zero && key <= Key::nine)
        return digits[size_t(index - static_cast<int>(Key::zero))];
    if (key >= Key::f1 && key <= Key::f20)
        return functionKeys[size_t(index - static_cast<int>(Key::f1))];
    if (key >= Key::keypad0 && key <= Key::keypad9)
        return keypadDigits[size_t(index - static_cast<int>(Key::keypad0))];
    switch (key) {
    case Key::period: return KEY_DOT;
    case Key::quote: return KEY_APOSTROPHE;
    case Key::rightBracket: return KEY_RIGHTBRACE;
    case Key::semicolon: return KEY_SEMICOLON;
    case Key::slash: return KEY_SLASH;
    case Key::backslash: return KEY_BACKSLASH;
    case Key::comma: return KEY_COMMA;
    case Key::equal: return KEY_EQUAL;
    case Key::grave: return KEY_GRAVE;
    case Key::leftBracket: return KEY_LEFTBRACE;
    case Key::minus: return KEY_MINUS;
    case Key::space: return KEY_SPACE;
    case Key::tab: return KEY_TAB;
    case Key::return_: return KEY_ENTER;
    // Command is the Ctrl key here, Control the Super key, Option Alt.
    case Key::command: return KEY_LEFTCTRL;
    case Key::rightCommand: return KEY_RIGHTCTRL;
    case Key::option: return KEY_LEFTALT;
    case Key::rightOption: return KEY_RIGHTALT;
    case Key::control: return KEY_LEFTMETA;
    case Key::rightControl: return KEY_RIGHTMETA;
    case Key::shift: return KEY_LEFTSHIFT;
    case Key::rightShift: return KEY_RIGHTSHIFT;
    case Key::capsLock: return KEY_CAPSLOCK;
    case Key::pageUp: return KEY_PAGEUP;
    case Key::pageDown: return KEY_PAGEDOWN;
    case Key::home: return KEY_HOME;
    case Key::end: return KEY_END;
    case Key::upArrow: return KEY_UP;
    case Key::rightArrow: return KEY_RIGHT;
    case Key::downArrow: return KEY_DOWN;
    case Key::leftArrow: return KEY_LEFT;
    // The keypad's Clear sits where a PC keypad has Num Lock, Help where it has Insert.
    case Key::keypadClear: return KEY_NUMLOCK;
    case Key::keypadDecimal: return KEY_KPDOT;
    case Key::keypadDivide: return KEY_KPSLASH;
    case Key::keypadEnter: return KEY_KPENTER;
    case Key::keypadEquals: return KEY_KPEQUAL;
    case Key::keypadMinus: return KEY_KPMINUS;
    case Key::keypadMultiply: return KEY_KPASTERISK;
    case Key::keypadPlus: return KEY_KPPLUS;
    case Key::escape: return KEY_ESC;
    // delete_ is the key with the BackSpace keysym, so it takes the kernel's Backspace code, while
    // forwardDelete takes Delete.
    case Key::delete_: return KEY_BACKSPACE;
    case Key::forwardDelete: return KEY_DELETE;
    case Key::help: return KEY_INSERT;
    case Key::volumeUp: return KEY_VOLUMEUP;
    case Key::volumeDown: return KEY_VOLUMEDOWN;
    case Key::mute: return KEY_MUTE;
    // The function key lands here and gets no code, and so no native code either.
    default: return std::nullopt;
    }
}

QString KeyTable::folded(const QString& text)
{
    // Lower-casing comes before NFC, so "Shift" and "SHIFT" both fold to "shift". A decomposed
    // accented letter likewise folds to the same text as its composed form.
    return text.toLower().normalized(QString::NormalizationForm_C);
}

} // namespace Chordwell
