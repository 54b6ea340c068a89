/*
 * Keeps the editor's text in a private document and reports edits in batches. Each mutator
 * brackets itself in beginEditing/endEditing and calls edited, which folds the change into one
 * pending range, action set and length change. When the outermost bracket closes, processEditing
 * emits a single signal and clears the pending state.
 */
#include "HotKeyTextStorage.h"

#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace Chordwell {

HotKeyTextStorage::HotKeyTextStorage(QObject* parent)
    : QObject(parent)
{
}

HotKeyTextStorage::HotKeyTextStorage(const QString& string, const QTextCharFormat& attributes, QObject* parent)
    : QObject(parent)
{
    // Filled directly, without edited(), so construction emits nothing.
    QTextCursor(&m_storage).insertText(string, attributes);
}

HotKeyTextStorage::HotKeyTextStorage(const QTextDocumentFragment& attributedString, QObject* parent)
    : QObject(parent)
{
    QTextCursor(&m_storage).insertFragment(attributedString);
}

QString HotKeyTextStorage::string() const
{
    QString text = m_storage.toRawText();
    // One character for one, so positions in string() match positions in the document.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

QTextCharFormat HotKeyTextStorage::attributes(int location, Range* effectiveRange) const
{
    if (effectiveRange)
        *effectiveRange = Range{location, 0};
    if (location < 0 || location >= length())
        return {};
    const QTextBlock block = m_storage.findBlock(location);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        // A block's final break belongs to no fragment, so it falls through to the block's format.
        if (fragment.contains(location)) {
            if (effectiveRange)
                *effectiveRange = Range{fragment.position(), fragment.length()};
            return fragment.charFormat();
        }
    }
    // The break at the end of a paragraph carries the paragraph's own format.
    if (effectiveRange)
        *effectiveRange = Range{location, 1};
    return block.charFormat();
}

void HotKeyTextStorage::setAttributes(const QTextCharFormat& attributes, Range range)
{
    beginEditing();
    QTextCursor cursor(&m_storage);
    cursor.setPosition(range.location);
    cursor.setPosition(range.location + range.length, QTextCursor::KeepAnchor);
    cursor.setCharFormat(attributes);
    edited(editedAttributes, range, 0);
    endEditing();
}

void HotKeyTextStorage::replaceCharacters(Range range, const QString& string)
{
    beginEditing();
    int from = range.location;
    // An insertion at 3 reads the format of character 2; an insertion at 0 reads that of character
    // 0.
    if (range.length == 0 && from > 0)
        from -= 1;
    // Clamped to the last character so that appends take its format; on an empty text attributes()
    // gives the default format.
    const QTextCharFormat format = attributes(std::min(from, std::max(0, length() - 1)));
    QTextCursor cursor(&m_storage);
    cursor.setPosition(range.location);
    cursor.setPosition(range.location + range.length, QTextCursor::KeepAnchor);
    cursor.insertText(string, format);
    // Replacing 2 characters with 5 reports +3.
    edited(editedCharacters, range, int(string.size()) - range.length);
    endEditing();
}

void HotKeyTextStorage::beginEditing()
{
    ++m_editingDepth;
}

void HotKeyTextStorage::endEditing()
{
    // An unmatched endEditing() is ignored.
    if (m_editingDepth == 0)
        return;
    if (--m_editingDepth == 0 && m_pendingActions)
        processEditing();
}

void HotKeyTextStorage::edited(EditActions actions, Range range, int changeInLength)
{
    // The range as it lies in the new text.
    const Range changed{range.location, std::max(0, range.length + changeInLength)};
    if (!m_pendingActions) {
        m_pendingRange = changed;
    } else {
        // An earlier range behind this change moves with it.
        int end = m_pendingRange.location + m_pendingRange.length;
        // With pending {2,3}, inserting 4 characters at 0 moves end 5 to 9, and the merged range
        // is {0,9}; a deletion that covers the end pins it at the change's start.
        if (end > range.location)
            end = std::max(range.location, end + changeInLength);
        const int start = std::min(m_pendingRange.location, changed.location);
        m_pendingRange = Range{start, std::max(end, changed.location + changed.length) - start};
    }
    m_pendingActions |= actions;
    m_pendingChange += changeInLength;
    if (m_editingDepth == 0)
        processEditing();
}

void HotKeyTextStorage::processEditing()
{
    const EditActions actions = m_pendingActions;
    const Range range = m_pendingRange;
    const int change = m_pendingChange;
    // Cleared before emitting, so an edit made from a slot starts a report of its own.
    m_pendingActions = {};
    m_pendingRange = {};
    m_pendingChange = 0;
    emit processedEditing(actions, range.location, range.length, change);
}

} // namespace Chordwell
