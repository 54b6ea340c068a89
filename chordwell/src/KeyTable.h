#pragma once

#include <Chordwell/Key.h>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace Chordwell {

// One row of the key table: the stored code, the texts, and the X keysym at the edge.
struct KeyTableRow {
    Key key;
    QString name;
    uint32_t carbonKeyCode;
    QString display;
    // Texts besides the name that name the key.
    QStringList accepted;
    unsigned long keysym;
};

class KeyTable {
public:
    static const std::vector<KeyTableRow>& rows();
    static const KeyTableRow& row(Key key);
    // The kernel's input code of the place where the key sits on a PC keyboard (where the
    // key's own code puts it on the other platform's keyboards); none for the function key,
    // which has no place of its own.
    static std::optional<uint32_t> evdevCode(Key key);
    // The X name of the key's keysym ("F9", "r", "comma"); empty for a key without one.
    static QString keysymName(Key key);
    // Lower-cased, canonically composed, so that equal texts compare equal.
    static QString folded(const QString& text);
};

} // namespace Chordwell
