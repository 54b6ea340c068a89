#pragma once

#include <Chordwell/Export.h>

#include <QString>
#include <QTextCharFormat>
#include <QTextDocumentFragment>
#include <QVariant>

#include <memory>
#include <optional>

namespace Chordwell {

class HotKey;

// Turns a text ("⌘ N", "command n", "Shift Command N") into a registered hot key without
// handlers, or none. The last word names the key, each earlier one a modifier (by name or
// glyph; a run of glyphs counts each; an unknown word is skipped, any other key spoils the
// text). A text that leaves no modifier at all gives none.
// Every call announces its result on hotKeyMappingChangedSubject().
CHORDWELL_EXPORT std::shared_ptr<HotKey> handleStringToHotKey(const QString& text);

// Converts between a hot-key field's text and a hot key. It remembers the last text it
// was given, so that an emptied field or a redisplay of the same text behave.
class CHORDWELL_EXPORT HotKeyFormatter {
public:
    HotKeyFormatter() = default;

    const std::optional<QString>& lastValue() const { return m_lastValue; }

    // The display text for an object: a text is parsed and shown in its text form; the
    // same text as last time comes back unchanged; anything else clears the memory.
    // A null QVariant is no object.
    std::optional<QString> stringForObjectValue(const QVariant& object);

    // The hot key of the field's text. An empty field means no hot key. When object is
    // null nothing is parsed. Always succeeds.
    bool getObjectValue(std::shared_ptr<HotKey>* object, const QString& string, QString* errorDescription = nullptr);

    // The display text of stringForObjectValue() as formatted text, every character in
    // the given format (the default format when none); none where that gives no text.
    std::optional<QTextDocumentFragment> attributedStringForObjectValue(
        const QVariant& object, const std::optional<QTextCharFormat>& attributes = std::nullopt);

private:
    std::optional<QString> m_lastValue;
};

} // namespace Chordwell
