#include <Chordwell/HotKeyFormatter.h>

#include <Chordwell/HotKey.h>
#include <Chordwell/HotKeyMappingChangedSubject.h>

#include "HotKeysController.h"

#include <cstdio>

namespace Chordwell {

namespace {

std::optional<uint64_t> modifierOfKey(Key key)
{
    switch (key) {
    case Key::command:
    case Key::rightCommand: return ModifierFlags::command;
    case Key::option:
    case Key::rightOption: return ModifierFlags::option;
    case Key::control:
    case Key::rightControl: return ModifierFlags::control;
    case Key::shift:
    case Key::rightShift: return ModifierFlags::shift;
    default: return std::nullopt;
    }
}

// The text form writes two or more modifiers as one run of glyphs.
std::optional<uint64_t> modifiersOfGlyphRun(const QString& piece)
{
    uint64_t flags = 0;
    for (const QChar c : piece) {
        switch (c.unicode()) {
        case 0x2303: flags |= ModifierFlags::control; break;
        case 0x2325: flags |= ModifierFlags::option; break;
        case 0x21E7: flags |= ModifierFlags::shift; break;
        case 0x2318: flags |= ModifierFlags::command; break;
        default: return std::nullopt;
        }
    }
    return flags;
}

std::shared_ptr<HotKey> parse(const QString& text)
{
    const QStringList pieces = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return nullptr;
    const auto key = keyFromString(pieces.last());
    if (!key)
        return nullptr;
    uint64_t modifiers = 0;
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        if (const auto named = keyFromString(pieces[i])) {
            const auto modifier = modifierOfKey(*named);
            if (!modifier)
                return nullptr; // another key before the last one spoils the text
            modifiers |= *modifier;
        } else if (const auto run = modifiersOfGlyphRun(pieces[i])) {
            modifiers |= *run;
        }
        // Any other word is skipped.
    }
    auto hotKey = std::make_shared<HotKey>();
    hotKey->setKeyCombo(KeyCombo(*key, modifiers));
    HotKeysController::registerHotKey(*hotKey);
    return hotKey;
}

} // namespace

std::shared_ptr<HotKey> handleStringToHotKey(const QString& text)
{
    auto hotKey = parse(text);
    hotKeyMappingChangedSubject().onNext(hotKey);
    const QString shown = hotKey && hotKey->keyCombo() ? hotKey->keyCombo()->description() : QString();
    std::printf("\"handleStringToHotKey\" \"%s\" \";\" \"%s\"\n", shown.toUtf8().constData(), text.toUtf8().constData());
    std::fflush(stdout);
    return hotKey;
}

std::optional<QString> HotKeyFormatter::stringForObjectValue(const QVariant& object)
{
    const bool isText = object.typeId() == QMetaType::QString;
    if (isText && m_lastValue && object.toString() == *m_lastValue)
        return m_lastValue;
    if (!m_lastValue && (!object.isValid() || !isText))
        return std::nullopt;
    if (object.isValid())
        m_lastValue = isText ? std::optional<QString>(object.toString()) : std::nullopt;
    const auto hotKey = handleStringToHotKey(m_lastValue.value_or(QString()));
    if (!hotKey || !hotKey->keyCombo())
        return std::nullopt;
    return hotKey->keyCombo()->description();
}

bool HotKeyFormatter::getObjectValue(std::shared_ptr<HotKey>* object, const QString& string, QString*)
{
    if (!string.isEmpty()) {
        if (object)
            *object = handleStringToHotKey(string);
        m_lastValue = string;
        return true;
    }
    // An emptied field means no hot key: the last text must not come back.
    m_lastValue = QString();
    if (object)
        *object = handleStringToHotKey(QString());
    return true;
}

} // namespace Chordwell
