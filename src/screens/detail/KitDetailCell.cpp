/*
 * Lays out and draws one transcript paragraph with QTextDocument. refresh stores the model and the
 * name flag and calls doRefresh, which rebuilds the main document. doRefresh first sets plain
 * prefix + body text, then merges colours over it in order: tags, search matches, the playing
 * sentence, then the name prefix. Later layers win where ranges overlap. The translation document
 * is rebuilt only in refresh. Heights come three ways: height() reads the laid-out documents,
 * itemHeight lays out throwaway documents in the same styles, and estimatedItemHeight sums cached
 * character advances. A click maps a point to a character, then to the member sentence whose audio
 * offset is played.
 */
#include "screens/detail/KitDetailCell.h"

#include "device/audio/EPAudioPlayer.h"
#include "foundation/SharedSignals.h"
#include "foundation/log/LogHelper.h"
#include "foundation/records/EPSentenceTag.h"
#include "uikit/Asset.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <unordered_map>
#include <cmath>
#include <vector>

namespace {

QFont systemFont(int pixelSize)
{
    QFont font;
    font.setPixelSize(pixelSize);
    return font;
}

// Resets the document to a single block in a single style, so each document position equals the
// same UTF-16 index of the text. The colour ranges rely on that.
void setUp(QTextDocument& document, const QString& text, int pixelSize, int lineHeightPercent, const QColor& colour,
           qreal width)
{
    document.clear();
    document.setDocumentMargin(0);
    document.setDefaultFont(systemFont(pixelSize));
    document.setTextWidth(width);
    QTextCursor cursor(&document);
    QTextBlockFormat block;
    // ProportionalHeight takes the percent of the font's normal line height, so 114 means 1.14
    // lines.
    block.setLineHeight(lineHeightPercent, QTextBlockFormat::ProportionalHeight);
    cursor.setBlockFormat(block);
    QTextCharFormat format;
    format.setForeground(colour);
    format.setFont(systemFont(pixelSize));
    // Line breaks inside a sentence stay line breaks, never new blocks with other formats.
    QString plain = text;
    // Swapping one character for one character keeps every UTF-16 index unchanged.
    plain.replace(QChar('\n'), QChar::LineSeparator);
    cursor.insertText(plain, format);
}

void colour(QTextDocument& document, int start, int length, const QTextCharFormat& format)
{
    // characterCount includes the block's final separator, so end is one past the last text
    // character. For example, for "abc" the count is 4 and end is 3, so colour(doc, 2, 5) colours
    // only index 2. A zero or negative length returns without change.
    const int end = document.characterCount() - 1;
    start = std::clamp(start, 0, end);
    const int stop = std::clamp(start + length, start, end);
    if (stop <= start)
        return;
    QTextCursor cursor(&document);
    cursor.setPosition(start);
    cursor.setPosition(stop, QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(format);
}

QTextCharFormat foreground(const QColor& colour)
{
    QTextCharFormat format;
    format.setForeground(colour);
    return format;
}

} // namespace

KitDetailCell::KitDetailCell() = default;

KitDetailCell::~KitDetailCell() = default;

qreal KitDetailCell::textHeight(const QString& text, int pixelSize, int lineHeightPercent, qreal width)
{
    QTextDocument document;
    // The colour has no effect on height, so black serves.
    setUp(document, text, pixelSize, lineHeightPercent, Qt::black, width);
    return document.size().height();
}

int KitDetailCell::itemHeight(const EPSentenceModel& paragraph, const QString& prefix)
{
    // The 15 px/114% and 13 px/110% styles must match the ones refresh and doRefresh use, or this
    // height would differ from height().
    qreal height = kTopInset + kBottomInset +
                   textHeight(prefix + QString::fromStdString(paragraph.content.value_or("")), 15, 114, kTextWidth);
    const QString translated = QString::fromStdString(paragraph.translatedContent.value_or(""));
    if (!translated.isEmpty())
        height += kTranslationGap + textHeight(translated, 13, 110, kTextWidth);
    return static_cast<int>(std::ceil(height));
}

namespace {

// The laid-out height of one line and the width of a text, in a text style of the cells.
struct LineMeasure {
    qreal lineHeight;
    QFontMetricsF metrics;
    LineMeasure(int pixelSize, int lineHeightPercent)
        : lineHeight(KitDetailCell::textHeight(QStringLiteral("字"), pixelSize, lineHeightPercent, KitDetailCell::kTextWidth))
        , metrics(systemFont(pixelSize))
    {
    }
    // The sum of the characters' advances (no shaping: a long transcript has thousands of
    // paragraphs to list, all measured when the list is shown), each character measured
    // once and then looked up by its code.
    qreal height(const QString& text)
    {
        int lines = 0;
        qreal width = 0;
        for (const QChar c : text) {
            if (c == QChar('\n')) {
                // A newline closes the current run, and even an empty run counts one line. For
                // example, 600 px of advances gives ceil(600/556) = 2 lines; the width then
                // restarts at 0.
                lines += std::max(1, static_cast<int>(std::ceil(width / KitDetailCell::kTextWidth)));
                width = 0;
                continue;
            }
            // Indexed by UTF-16 unit: a character outside the BMP is measured as its two halves.
            float& advance = m_advances[c.unicode()];
            if (advance < 0)
                advance = static_cast<float>(metrics.horizontalAdvance(c));
            width += advance;
        }
        lines += std::max(1, static_cast<int>(std::ceil(width / KitDetailCell::kTextWidth)));
        return lines * lineHeight;
    }

private:
    // One slot per UTF-16 code unit, 65536 in all.
    std::vector<float> m_advances = std::vector<float>(0x10000, -1.0f); // -1: not measured yet
};

} // namespace

int KitDetailCell::estimatedItemHeight(const EPSentenceModel& paragraph, const QString& prefix)
{
    return estimatedItemHeight(EstimateTexts::of(paragraph, prefix));
}

KitDetailCell::EstimateTexts KitDetailCell::EstimateTexts::of(const EPSentenceModel& paragraph, const QString& prefix)
{
    return {prefix + QString::fromStdString(paragraph.content.value_or("")),
            QString::fromStdString(paragraph.translatedContent.value_or(""))};
}

int KitDetailCell::estimatedItemHeight(const EstimateTexts& texts)
{
    // Main thread only, as every drawing of the cells.
    static LineMeasure body(15, 114);
    static LineMeasure translation(13, 110);
    qreal height = kTopInset + kBottomInset + body.height(texts.text);
    if (!texts.translation.isEmpty())
        height += kTranslationGap + translation.height(texts.translation);
    return static_cast<int>(std::ceil(height));
}

void KitDetailCell::refresh(const EPSentenceModelPtr& model, bool shouldShowName)
{
    m_model = model;
    m_shouldShowName = shouldShowName;
    // doRefresh returns early for a null model, and the translation below is cleared in that case.
    doRefresh();
    const QString translated = m_model ? QString::fromStdString(m_model->translatedContent.value_or("")) : QString();
    if (!translated.isEmpty()) {
        setUp(m_translation, translated, 13, 110, Asset::Greytone_NormalD5().color(), kTextWidth);
        m_translationVisible = true;
    } else {
        m_translation.clear();
        m_translationVisible = false;
    }
}

void KitDetailCell::doRefresh()
{
    if (!m_model)
        return;
    const EPSentenceModel& paragraph = *m_model;
    // m_nameLen counts the prefix, full-width colon included, in UTF-16 units, so body index i
    // sits at document position base + i.
    const QString prefix =
        m_shouldShowName ? QString::fromStdString(paragraph.getName()) + QStringLiteral("：") : QString();
    m_nameLen = static_cast<int>(prefix.size());
    const QString body = QString::fromStdString(paragraph.content.value_or(""));

    setUp(m_text, prefix + body, 15, 114, Asset::Greytone_NormalD7().color(), kTextWidth);
    const int base = m_nameLen;

    // Tagged ranges of each member, shifted by the members before it.
    int offset = 0;
    for (const auto& member : paragraph.originalsSentenceModelArray) {
        // Tags index into each member's own text, in the same UTF-16 units as the document.
        const int length = static_cast<int>(QString::fromStdString(member->content.value_or("")).size());
        for (auto tag : EPSentenceTag::tagsFromJsonString(member->tags)) {
            // A tag that starts past the member's last character is dropped, and an empty member
            // gets none. An end of 0, or one past the last character, runs to that last character.
            // For example, for a member of length 10, the tag 3..0 colours indices 3 to 9, since
            // end_index is inclusive.
            if (length == 0 || tag.begin_index > static_cast<uint64_t>(length - 1))
                continue;
            if (tag.end_index == 0 || tag.end_index > static_cast<uint64_t>(length - 1))
                tag.end_index = static_cast<uint64_t>(length - 1);
            // An end before its start names no characters.
            if (tag.end_index < tag.begin_index)
                continue;
            colour(m_text, base + offset + static_cast<int>(tag.begin_index),
                   static_cast<int>(tag.end_index - tag.begin_index + 1), foreground(Asset::Hightone_Normal().color()));
        }
        // The offset advances even for a member without tags, so the next member's tags start
        // right after this member's text.
        offset += length;
    }

    const QString search = QString::fromStdString(searchTextRelay().value());
    if (!search.isEmpty()) {
        // The search text is taken as a regular expression. An invalid pattern is logged, and no
        // matches are coloured.
        const QRegularExpression expression(search);
        if (!expression.isValid()) {
            kitLog({expression.errorString().toStdString()}, true, __FILE__, "doRefresh()", __LINE__);
        } else {
            QTextCharFormat match;
            match.setBackground(Asset::Emphtone_Normal().color());
            match.setForeground(Asset::Alwaystone_F4().color());
            bool any = false;
            // Only the body is searched, so the prefix never matches. base shifts each match past
            // the prefix.
            auto it = expression.globalMatch(body);
            while (it.hasNext()) {
                const auto found = it.next();
                // Zero-length matches, such as "a*" between letters, colour nothing and don't
                // count as a match.
                if (found.capturedLength() == 0)
                    continue;
                any = true;
                colour(m_text, base + static_cast<int>(found.capturedStart()), static_cast<int>(found.capturedLength()),
                       match);
            }
            m_searchMatched = any;
        }
    }

    // A selected paragraph colours its whole body when it has no members. Otherwise it colours the
    // member at selectedIndex, and an index out of range colours nothing.
    if (paragraph.isSelected) {
        const QTextCharFormat playing = foreground(Asset::Emphtone_Normal().color());
        if (paragraph.originalsSentenceModelArray.empty()) {
            colour(m_text, base, static_cast<int>(body.size()), playing);
        } else if (paragraph.selectedIndex >= 0 &&
                   paragraph.selectedIndex < static_cast<int64_t>(paragraph.originalsSentenceModelArray.size())) {
            int start = 0;
            // start sums the lengths of the members before the selected one. For example, with
            // members "ab", "cde" and "f" and selectedIndex 2, start is 5.
            for (int64_t i = 0; i < paragraph.selectedIndex; ++i)
                start += static_cast<int>(
                    QString::fromStdString(paragraph.originalsSentenceModelArray[static_cast<size_t>(i)]->content.value_or(""))
                        .size());
            const auto& member = paragraph.originalsSentenceModelArray[static_cast<size_t>(paragraph.selectedIndex)];
            colour(m_text, base + start, static_cast<int>(QString::fromStdString(member->content.value_or("")).size()),
                   playing);
        }
    }

    // The prefix is coloured last, so no earlier layer overrides it.
    if (m_nameLen >= 1)
        colour(m_text, 0, m_nameLen, foreground(Asset::Greytone_NormalD4().color()));
}

int KitDetailCell::characterIndexAt(const QPointF& point) const
{
    // The character under the point, not the nearest caret position: a click on the right
    // half of a character still names that character.
    const QPointF inText = point - QPointF(0, kTopInset);
    // Lays the text out if nothing has drawn it yet.
    (void)m_text.size();
    const QTextBlock block = m_text.firstBlock();
    const QTextLayout* layout = block.layout();
    if (!layout || inText.y() < 0)
        return -1;
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const QRectF rect = line.rect().translated(layout->position());
        // Lines above the point are skipped, and the first line whose bottom lies below it is
        // taken. A point below the last line gives -1.
        if (inText.y() >= rect.bottom())
            continue;
        const int position = line.xToCursor(inText.x(), QTextLine::CursorOnCharacter);
        const int length = block.length() - 1;
        // The position past the last character (length leaves out the block separator) names no
        // character.
        return position < length ? block.position() + position : -1;
    }
    return -1;
}

void KitDetailCell::gestureFireAt(const QPointF& point)
{
    if (!m_model)
        return;
    const int index = characterIndexAt(point);
    if (index < 0 || !delegate)
        return;
    const auto& members = m_model->originalsSentenceModelArray;
    if (members.empty()) {
        delegate->playAtTime(static_cast<float>(m_model->audioStartOffset) / 1000.0f);
        return;
    }
    // Counting starts at m_nameLen, so a click on the name prefix falls before the first member's
    // end and plays the first sentence. An index past every member plays nothing.
    int position = m_nameLen;
    for (const auto& member : members) {
        const int length = static_cast<int>(QString::fromStdString(member->content.value_or("")).size());
        if (index < position + length) {
            // The offset is divided by 1000 for playAtTime. For example, 2500 becomes 2.5.
            delegate->playAtTime(static_cast<float>(member->audioStartOffset) / 1000.0f);
            return;
        }
        position += length;
    }
}

bool KitDetailCell::higlightChange(const std::vector<std::string>& ids)
{
    // A null model or a missing sentenceId compares as an empty id.
    const std::string own = m_model ? m_model->sentenceId.value_or("") : std::string();
    if (std::find(ids.begin(), ids.end(), own) == ids.end())
        return false;
    // Only the main text is rebuilt, while the translation stays as refresh left it.
    doRefresh();
    return true;
}

int KitDetailCell::height() const
{
    // Uses the same insets and gap as itemHeight, so a laid-out row and its computed item height
    // agree.
    qreal height = kTopInset + kBottomInset + m_text.size().height();
    if (m_translationVisible)
        height += kTranslationGap + m_translation.size().height();
    return static_cast<int>(std::ceil(height));
}

void KitDetailCell::paint(QPainter& painter) const
{
    painter.save();
    painter.translate(0, kTopInset);
    m_text.drawContents(&painter);
    if (m_translationVisible) {
        // The translation sits below the main text by that text's height plus the gap. save and
        // restore undo both translations.
        painter.translate(0, m_text.size().height() + kTranslationGap);
        m_translation.drawContents(&painter);
    }
    painter.restore();
}
