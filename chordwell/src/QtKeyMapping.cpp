#include "QtKeyMapping.h"

#include <Qt>

namespace Chordwell {

std::optional<Key> QtKeyMapping::keyForQtKey(int qtKey)
{
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return static_cast<Key>(static_cast<int>(Key::a) + (qtKey - Qt::Key_A));
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return static_cast<Key>(static_cast<int>(Key::zero) + (qtKey - Qt::Key_0));
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F20)
        return static_cast<Key>(static_cast<int>(Key::f1) + (qtKey - Qt::Key_F1));
    switch (qtKey) {
    case Qt::Key_Period: return Key::period;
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
    case Qt::Key_Enter: return Key::return_;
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
    case Qt::Key_Clear: return Key::keypadClear;
    case Qt::Key_Escape: return Key::escape;
    case Qt::Key_Help: return Key::help;
    case Qt::Key_VolumeUp: return Key::volumeUp;
    case Qt::Key_VolumeDown: return Key::volumeDown;
    case Qt::Key_VolumeMute: return Key::mute;
    default: return std::nullopt;
    }
}

} // namespace Chordwell
