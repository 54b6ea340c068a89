/*
 * Turns field text into hot keys. Each parse builds and registers a new HotKey without handlers,
 * announces it or null on the shared subject and prints a trace line. The formatter remembers the
 * last text, so formatting that same text again skips parsing.
 */
#include <Chordwell/HotKeyFormatter.h>

#include <Chordwell/HotKey.h>
#include <Chordwell/HotKeyMappingChangedSubject.h>

#include "HotKeysController.h"

#include <QTextCursor>
#include <QTextDocument>

#include <cstdio>

namespace Chordwell {

namespace {

std::shared_ptr<HotKey> parse(const QString& text)
{
    const auto combo = KeyCombo::fromText(text);
    if (!combo)
        return nullptr;
    // Without a handler the entry is filed but not grabbed; the combination must be set first,
    // because registration copies it.
    auto hotKey = std::make_shared<HotKey>();
    hotKey->setKeyCombo(*combo);
    HotKeysController::registerHotKey(*hotKey);
    return hotKey;
}

} // namespace

std::shared_ptr<HotKey> handleStringToHotKey(const QString& text)
{
    auto hotKey = parse(text);
    // Null is announced too, so subscribers drop the old mapping.
    hotKeyMappingChangedSubject().onNext(hotKey);
    const QString shown = hotKey && hotKey->keyCombo() ? hotKey->keyCombo()->description() : QString();
    std::printf("\"handleStringToHotKey\" \"%s\" \";\" \"%s\"\n", shown.toUtf8().constData(), text.toUtf8().constData());
    std::fflush(stdout);
    return hotKey;
}

std::optional<QString> HotKeyFormatter::stringForObjectValue(const QVariant& object)
{
    const bool isText = object.typeId() == QMetaType::QString;
    // Same text as last time: no new hot key and no announcement.
    if (isText && m_lastValue && object.toString() == *m_lastValue)
        return m_lastValue;
    if (!m_lastValue && (!object.isValid() || !isText))
        return std::nullopt;
    // An invalid value keeps the remembered text and parses it again, while a valid value that is
    // not text forgets it.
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
        // Remembered, so formatting this text later skips parsing.
        m_lastValue = string;
        return true;
    }
    // An emptied field means no hot key: the last text must not come back.
    m_lastValue = QString();
    if (object)
        *object = handleStringToHotKey(QString());
    return true;
}

std::optional<QTextDocumentFragment> HotKeyFormatter::attributedStringForObjectValue(
    const QVariant& object, const std::optional<QTextCharFormat>& attributes)
{
    const auto text = stringForObjectValue(object);
    if (!text)
        return std::nullopt;
    QTextDocument document;
    QTextCursor(&document).insertText(*text, attributes.value_or(QTextCharFormat()));
    return QTextDocumentFragment(&document);
}

} // namespace Chordwell
