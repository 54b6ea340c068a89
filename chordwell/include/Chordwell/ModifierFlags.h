#pragma once

#include <Chordwell/Export.h>

#include <QString>
#include <Qt>

#include <cstdint>

namespace Chordwell {

// Modifier flags with the desktop event bits of the original platform, so that stored
// combinations are the same everywhere. On this desktop Command is the Ctrl key, Control
// the Super key, Option the Alt key and Shift is Shift.
struct CHORDWELL_EXPORT ModifierFlags {
    static constexpr uint64_t capsLock = 0x10000;
    static constexpr uint64_t shift = 0x20000;
    static constexpr uint64_t control = 0x40000;
    static constexpr uint64_t option = 0x80000;
    static constexpr uint64_t command = 0x100000;
    static constexpr uint64_t numericPad = 0x200000;
    static constexpr uint64_t help = 0x400000;
    static constexpr uint64_t function = 0x800000;
    static constexpr uint64_t deviceIndependentMask = 0xFFFF0000;

    // The modifier bits of a hot key's stored form.
    static constexpr uint32_t cmdKey = 0x100;
    static constexpr uint32_t shiftKey = 0x200;
    static constexpr uint32_t optionKey = 0x800;
    static constexpr uint32_t controlKey = 0x1000;

    uint64_t rawValue = 0;

    constexpr ModifierFlags() = default;
    constexpr ModifierFlags(uint64_t raw)
        : rawValue(raw)
    {
    }

    // The four modifiers as the stored mask; every other flag is dropped.
    uint32_t carbonFlags() const;
    static ModifierFlags fromCarbonFlags(uint32_t carbonFlags);
    // The glyphs of the set modifiers in the order ⌃ ⌥ ⇧ ⌘, run together.
    QString description() const;

    // From and to Qt's modifiers (Ctrl is Command, Meta is Control, Alt is Option).
    static ModifierFlags fromQt(Qt::KeyboardModifiers modifiers);
    Qt::KeyboardModifiers toQt() const;

    bool contains(uint64_t flags) const { return (rawValue & flags) == flags; }
    friend constexpr bool operator==(ModifierFlags a, ModifierFlags b) { return a.rawValue == b.rawValue; }
    friend constexpr ModifierFlags operator|(ModifierFlags a, ModifierFlags b) { return a.rawValue | b.rawValue; }
};

} // namespace Chordwell
