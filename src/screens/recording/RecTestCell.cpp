/*
 * Turns one transcript bubble into two coloured labels, the transcript with its optional speaker
 * prefix and the translation, and draws them with the bubble metrics. refresh rebuilds both labels
 * and their colour runs from the display model and marks the geometry dirty; sizeHint and
 * contentHeight then measure them, and paintContent draws them. Laying out a text is kept in a
 * most-recently-used list of at most 48 entries, keyed on everything that changes the result, so
 * repainting an unchanged bubble reuses its lines.
 */
#include "screens/recording/RecTestCell.h"

#include "foundation/KitRecordingDisplayModel.h"

#include "speech/layout/KitLiveBubbleText.h"
#include "speech/layout/KitTranscriptBubbleMetrics.h"
#include "uikit/Asset.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

using Metrics = KitTranscriptBubbleMetrics;

QTextLayout::FormatRange colorRun(int start, int length, const QColor& color)
{
    QTextLayout::FormatRange range;
    range.start = start;
    range.length = length;
    range.format.setForeground(color);
    return range;
}

// A run clamped to the text it colours: ranges from one text never reach past its end.
void addRun(QList<QTextLayout::FormatRange>& formats, int textLength, int start, int length, const QColor& color)
{
    // Both ends are clamped into the text: with textLength 10, start 8 and length 5 the run
    // becomes 8..10; with start -3 and length 2 the end clamps to 0 and no run is added.
    const int begin = std::clamp(start, 0, textLength);
    const int end = std::clamp(start + length, begin, textLength);
    if (end > begin)
        formats.push_back(colorRun(begin, end - begin, color));
}

} // namespace

QColor RecTestCell::Label::colorAt(int index) const
{
    if (index < 0 || index >= text.size())
        return {};
    QColor color;
    // Every run covering the index is visited and the last one with a foreground wins, matching
    // the order refresh adds runs in; runs without a foreground are ignored, and an index no run
    // covers yields an invalid colour.
    for (const auto& range : formats) {
        if (index >= range.start && index < range.start + range.length && range.format.hasProperty(QTextFormat::ForegroundBrush))
            color = range.format.foreground().color();
    }
    return color;
}

const RecTestCell::LaidOut& RecTestCell::laidOut(const Label& label, double pixelSize, double multiple,
                                                 double width) const
{
    const QFont font = Metrics::font(pixelSize);
    for (auto it = m_laidOut.begin(); it != m_laidOut.end(); ++it) {
        // The key is the whole input, font, sizes, width, text and runs, so any change to one of
        // them lays the text out anew.
        if (it->pixelSize == pixelSize && it->multiple == multiple && it->width == width && it->font == font
            && it->label.text == label.text && it->label.formats == label.formats) {
            // splice moves the hit to the front without copying its layout, keeping the list in
            // most-recently-used order.
            m_laidOut.splice(m_laidOut.begin(), m_laidOut, it);
            return m_laidOut.front();
        }
    }
    LaidOut entry;
    entry.label = label;
    entry.pixelSize = pixelSize;
    entry.multiple = multiple;
    entry.width = width;
    entry.font = font;
    entry.layout = std::make_unique<QTextLayout>(label.text, font);
    entry.layout->setFormats(label.formats);
    entry.lines = Metrics::layoutLines(*entry.layout, width, Metrics::lineHeight(pixelSize, multiple));
    m_laidOut.push_front(std::move(entry));
    // The oldest entry is evicted only after the new one is at the front, so the reference
    // returned below always stays valid.
    if (m_laidOut.size() > kLaidOutBound)
        m_laidOut.pop_back();
    return m_laidOut.front();
}

double RecTestCell::drawText(QPainter& painter, const Label& label, double pixelSize, double multiple,
                             const QPointF& origin, double width) const
{
    // An empty text uses no height and never enters the cache.
    if (label.text.isEmpty())
        return 0;
    const LaidOut& text = laidOut(label, pixelSize, multiple, width);
    text.layout->draw(&painter, origin);
    // The height is the line count times the line height: 3 lines at a line height of 20 use 60.
    return text.lines * Metrics::lineHeight(pixelSize, multiple);
}

RecTestCell::RecTestCell(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("RecTestCell"));
    // The cell does not fill its whole rectangle, so Qt must not treat it as opaque.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void RecTestCell::refresh(const KitRecordingDisplayModel& model, bool showPrefix)
{
    const QString prefix = showPrefix ? Metrics::speakerPrefix(model.isSpeaker) : QString();

    // The texts as shown, cut for display where a peer sent more than a screen can hold.
    const KitLiveBubbleText shown = KitLiveBubbleText::make(model);
    const QString& text = shown.text;
    const QString& translation = shown.translation;
    const int unfinished = shown.unfinishedLength;

    // The transcript, after the prefix: base colour, tagged sentences, then the sentence
    // still being recognised.
    const int offset = int(prefix.size());
    m_label.text = prefix + text;
    m_label.formats.clear();
    const int labelLength = int(m_label.text.size());
    // Order matters because later runs win: prefix colour, then text colour, then tagged sentences
    // over it, and last the unfinished tail, which stays in its own colour even inside a tagged
    // sentence.
    addRun(m_label.formats, labelLength, 0, offset, Asset::Greytone_NormalD4().color());
    addRun(m_label.formats, labelLength, offset, int(text.size()), Asset::Greytone_NormalD7().color());
    for (const auto& span : shown.spans) {
        // Each span names a sentence of the model by index and is shifted past the prefix.
        if (model.sentences[span.sentence]->isTagged)
            addRun(m_label.formats, labelLength, offset + span.start, span.length, Asset::Hightone_Normal().color());
    }
    if (unfinished > 0)
        addRun(m_label.formats, labelLength, labelLength - unfinished, unfinished, Asset::Emphtone_Normal().color());

    // The translation keeps its last text when there is none now; it only takes no room.
    m_translationVisible = !translation.isEmpty();
    if (m_translationVisible) {
        const int pendingLength = shown.pendingTranslationLength;
        const int length = int(translation.size());
        m_transLabel.text = translation;
        m_transLabel.formats.clear();
        // A pending tail is split off the translation: length 12 with 4 pending colours 0..8 as
        // final and 8..12 as pending.
        addRun(m_transLabel.formats, length, 0, length - pendingLength, Asset::Greytone_NormalD5().color());
        if (pendingLength > 0)
            addRun(m_transLabel.formats, length, length - pendingLength, pendingLength, pendingTranslationColor());
    }
    // sizeHint depends on the labels, so the list must ask for it again.
    updateGeometry();
    update();
}

double RecTestCell::contentHeight() const
{
    const double text = Metrics::textHeight(m_label.text, Metrics::kTextPixelSize, Metrics::kTextLineHeightMultiple);
    // The translation gap and height are added only while the translation is visible.
    if (!m_translationVisible)
        return text + Metrics::kBottomPadding + Metrics::kSeparator;
    const double translation = Metrics::textHeight(m_transLabel.text, Metrics::kTranslationPixelSize,
                                                   Metrics::kTranslationLineHeightMultiple);
    return text + Metrics::kTranslationGap + translation + Metrics::kBottomPadding + Metrics::kSeparator;
}

void RecTestCell::paintContent(QPainter& painter, const QRectF& rect) const
{
    painter.save();
    // The clip keeps text that overflows the row out of its neighbours.
    painter.setClipRect(rect);
    const double width = rect.width();
    double y = rect.top() + Metrics::kTopPadding;
    y += drawText(painter, m_label, Metrics::kTextPixelSize, Metrics::kTextLineHeightMultiple, QPointF(rect.left(), y), width);
    if (m_translationVisible) {
        y += Metrics::kTranslationGap;
        drawText(painter, m_transLabel, Metrics::kTranslationPixelSize, Metrics::kTranslationLineHeightMultiple,
                 QPointF(rect.left(), y), width);
    }
    painter.restore();
}

QSize RecTestCell::sizeHint() const
{
    // Rounding up keeps a fractional height from cutting off the last line.
    return QSize(int(Metrics::kItemWidth), int(std::ceil(contentHeight())));
}

void RecTestCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintContent(painter, QRectF(rect()));
}
