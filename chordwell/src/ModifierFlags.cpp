/*
 * Converts a ModifierFlags set to and from stored modifier bits through the four pairs in kPairs,
 * to and from Qt modifiers, and into glyph text. numericPad has no pair, so it is lost in the
 * stored bits but survives through Qt's keypad modifier.
 */
#include <Chordwell/ModifierFlags.h>

namespace Chordwell {

namespace {
struct Pair {
    uint64_t flag;
    uint32_t carbon;
};
// Each flag pairs with one stored bit, and anything outside these four is dropped in both
// directions.
constexpr Pair kPairs[] = {
    {ModifierFlags::command, ModifierFlags::cmdKey},
    {ModifierFlags::option, ModifierFlags::optionKey},
    {ModifierFlags::control, ModifierFlags::controlKey},
    {ModifierFlags::shift, ModifierFlags::shiftKey},
};
} // namespace

uint32_t ModifierFlags::carbonFlags() const
{
    uint32_t carbon = 0;
    for (const auto& pair : kPairs) {
        if (rawValue & pair.flag)
            carbon |= pair.carbon;
    }
    return carbon;
}

ModifierFlags ModifierFlags::fromCarbonFlags(uint32_t carbonFlags)
{
    uint64_t flags = 0;
    for (const auto& pair : kPairs) {
        if (carbonFlags & pair.carbon)
            flags |= pair.flag;
    }
    return flags;
}

QString ModifierFlags::description() const
{
    QString text;
    // Glyph order is fixed: control, option, shift, command. These are the same glyphs KeyCombo's
    // text reader accepts as a run.
    if (rawValue & control)
        text += QChar(0x2303);
    if (rawValue & option)
        text += QChar(0x2325);
    if (rawValue & shift)
        text += QChar(0x21E7);
    if (rawValue & command)
        text += QChar(0x2318);
    return text;
}

ModifierFlags ModifierFlags::fromQt(Qt::KeyboardModifiers modifiers)
{
    uint64_t flags = 0;
    // Qt's Control is Command here and Meta is Control, the reverse of toQt below, so the two
    // round-trip.
    if (modifiers & Qt::ControlModifier)
        flags |= command;
    if (modifiers & Qt::MetaModifier)
        flags |= control;
    if (modifiers & Qt::AltModifier)
        flags |= option;
    if (modifiers & Qt::ShiftModifier)
        flags |= shift;
    if (modifiers & Qt::KeypadModifier)
        flags |= numericPad;
    return flags;
}

Qt::KeyboardModifiers ModifierFlags::toQt() const
{
    Qt::KeyboardModifiers modifiers;
    if (rawValue & command)
        modifiers |= Qt::ControlModifier;
    if (rawValue & control)
        modifiers |= Qt::MetaModifier;
    if (rawValue & option)
        modifiers |= Qt::AltModifier;
    if (rawValue & shift)
        modifiers |= Qt::ShiftModifier;
    if (rawValue & numericPad)
        modifiers |= Qt::KeypadModifier;
    return modifiers;
}

} // namespace Chordwell
