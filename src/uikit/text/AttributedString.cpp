/*
 * Keeps text as a QString plus an ordered list of attribute runs, and turns it into Qt layouts for
 * measuring, drawing and hit-testing. Every edit of a range goes through changeRange, which uses
 * splitAt to cut the runs at both ends of the range, changes the runs in between, and then uses
 * coalesce to restore the invariant that runs cover the text with no empty or equal neighbours.
 * The chaining setters apply one attribute over the whole current text through setOverAll.
 * Measuring, drawing and graphemeAtX all call layOut, which splits the text at line feeds into one
 * QTextLayout per paragraph and stacks the lines from the top.
 */
#include "uikit/text/AttributedString.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLine>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// Qt lays text out in fixed point; wider than this is "no limit" in practice.
constexpr double kLayoutLimit = 1.0e7;

// A function-local static, so the reference that attributesAt returns for an index outside every
// run stays valid for the life of the program.
const TextAttributes& noAttributes()
{
    static const TextAttributes none;
    return none;
}

// Left and Right carry AlignAbsolute so that they do not swap in right-to-left text, while Natural
// and any unknown value follow the text direction through AlignLeading.
Qt::Alignment qtAlignment(int alignment)
{
    switch (alignment) {
    case ParagraphStyle::Left:
        return Qt::AlignLeft | Qt::AlignAbsolute;
    case ParagraphStyle::Right:
        return Qt::AlignRight | Qt::AlignAbsolute;
    case ParagraphStyle::Center:
        return Qt::AlignHCenter;
    case ParagraphStyle::Justified:
        return Qt::AlignJustify;
    default:
        return Qt::AlignLeading;
    }
}

// Word wrapping still breaks a word that is wider than the line. Clipping and all three truncating
// modes map to NoWrap, so each paragraph stays on one line.
QTextOption::WrapMode qtWrap(int lineBreakMode)
{
    switch (lineBreakMode) {
    case ParagraphStyle::ByWordWrapping:
        return QTextOption::WrapAtWordBoundaryOrAnywhere;
    case ParagraphStyle::ByCharWrapping:
        return QTextOption::WrapAnywhere;
    default:
        return QTextOption::NoWrap;
    }
}

// The text laid out paragraph by paragraph (each paragraph takes the paragraph style of
// its first character), with the lines placed from the top.
struct Layout {
    std::vector<std::unique_ptr<QTextLayout>> paragraphs;
    QSizeF size;
};

// For "a\n\nb" the loop lays out the three paragraphs "a", "" and "b". For "a\n" it lays out only
// "a", and an empty text gives one empty paragraph. Width and height are clamped to
// 0..kLayoutLimit, so kUnbounded (about 3.4e38) becomes 1e7.
Layout layOut(const AttributedString& text, double width, double height)
{
    Layout result;
    const double lineWidth = std::clamp(width, 0.0, kLayoutLimit);
    const double maxHeight = std::clamp(height, 0.0, kLayoutLimit);
    double y = 0;
    double usedWidth = 0;
    bool full = false;
    int start = 0;
    const QString& all = text.string();
    while (start <= all.size() && !full) {
        int end = all.indexOf('\n', start);
        const bool last = end < 0;
        if (last)
            end = int(all.size());
        // A final line break opens no line of its own.
        if (last && start == all.size() && start > 0)
            break;
        // The style comes from the paragraph's first character. An empty paragraph in the middle
        // takes the style of its own line feed, and std::min keeps the index inside the text.
        const AttributedString paragraph = text.substring(start, end - start);
        const ParagraphStyle style =
            text.isEmpty() ? ParagraphStyle{} : text.attributesAt(std::min(start, text.length() - 1)).paragraphStyle.value_or(ParagraphStyle{});
        auto layout = std::make_unique<QTextLayout>(paragraph.string(), AttributedString::defaultFont());
        QTextOption option;
        option.setWrapMode(qtWrap(style.lineBreakMode));
        option.setAlignment(qtAlignment(style.alignment));
        layout->setTextOption(option);
        layout->setFormats(paragraph.formatRanges());
        if (start > 0)
            y += style.paragraphSpacingBefore;
        bool firstLine = true;
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(lineWidth);
            // The minimum is applied before the maximum, so when both are set the maximum wins.
            // With both equal to 20 and a glyph height of 15, the line box is exactly 20 high and
            // the glyphs sit 5 lower than its top.
            double lineHeight = line.height();
            if (style.minimumLineHeight > 0)
                lineHeight = std::max(lineHeight, style.minimumLineHeight);
            if (style.maximumLineHeight > 0)
                lineHeight = std::min(lineHeight, style.maximumLineHeight);
            const double top = y + (firstLine ? 0 : style.lineSpacing);
            // Lines below the box are not laid out, as in a container of that height.
            if (y > 0 && top + lineHeight > maxHeight) {
                full = true;
                break;
            }
            // The glyphs sit at the bottom of a line box taller or shorter than they are.
            line.setPosition({0, top + lineHeight - line.height()});
            y = top + lineHeight;
            usedWidth = std::max(usedWidth, double(line.naturalTextWidth()));
            firstLine = false;
        }
        layout->endLayout();
        result.paragraphs.push_back(std::move(layout));
        start = end + 1;
    }
    // The reported width is the widest natural line, at most the line width. The height includes
    // line spacing and paragraph spacing up to the bottom of the last kept line.
    result.size = {std::min(usedWidth, lineWidth), y};
    return result;
}

} // namespace

// An empty text gets no run, which keeps the rule that runs cover exactly the text.
AttributedString::AttributedString(const QString& text, const TextAttributes& attributes)
    : m_text(text)
{
    if (!text.isEmpty())
        m_runs.push_back({0, int(text.size()), attributes});
}

AttributedString AttributedString::matt(const QString& text)
{
    return AttributedString(text);
}

QFont AttributedString::defaultFont()
{
    QFont font;
    font.setPixelSize(12);
    return font;
}

// A linear scan over the runs. An index outside every run, including any index in an empty text,
// gives an empty attribute set and reports the run as 0, 0.
const TextAttributes& AttributedString::attributesAt(int index, int* runStart, int* runLength) const
{
    for (const Run& run : m_runs) {
        if (index >= run.start && index < run.start + run.length) {
            if (runStart)
                *runStart = run.start;
            if (runLength)
                *runLength = run.length;
            return run.attributes;
        }
    }
    if (runStart)
        *runStart = 0;
    if (runLength)
        *runLength = 0;
    return noAttributes();
}

// For runs {0,10}, splitAt(4) leaves {0,4} and {4,6} and returns 1. An index at the end of the
// text or beyond it returns m_runs.size(), which acts as an exclusive end position. The insert
// invalidates `run`, so the method returns right after it.
size_t AttributedString::splitAt(int index)
{
    for (size_t i = 0; i < m_runs.size(); ++i) {
        Run& run = m_runs[i];
        if (run.start == index)
            return i;
        if (index > run.start && index < run.start + run.length) {
            Run tail{index, run.start + run.length - index, run.attributes};
            run.length = index - run.start;
            m_runs.insert(m_runs.begin() + long(i) + 1, tail);
            return i + 1;
        }
    }
    return m_runs.size();
}

// Empty runs are dropped and neighbours with equal attributes are joined. Equality includes the
// objects map, so removing an object can merge runs.
void AttributedString::coalesce()
{
    std::vector<Run> merged;
    for (Run& run : m_runs) {
        if (run.length <= 0)
            continue;
        if (!merged.empty() && merged.back().attributes == run.attributes)
            merged.back().length += run.length;
        else
            merged.push_back(std::move(run));
    }
    m_runs = std::move(merged);
}

// For a 10-character text, start -3 with length 5 clamps to the range 0..5. A negative length, or
// an empty text, changes nothing. The start is split before the end: splitting at the end inserts
// only after the run that holds the end, so `first` stays valid.
void AttributedString::changeRange(int start, int length, const std::function<void(TextAttributes&)>& change)
{
    start = std::clamp(start, 0, this->length());
    const int end = std::clamp(start + std::max(length, 0), start, this->length());
    if (start == end)
        return;
    const size_t first = splitAt(start);
    const size_t last = splitAt(end);
    for (size_t i = first; i < last; ++i)
        change(m_runs[i].attributes);
    coalesce();
}

void AttributedString::addAttributes(const TextAttributes& attributes, int start, int length)
{
    // Merge semantics: the attributes the run already has that `attributes` leaves unset stay as
    // they are.
    changeRange(start, length, [&](TextAttributes& run) { run.merge(attributes); });
}

void AttributedString::setAttributes(const TextAttributes& attributes, int start, int length)
{
    // Replaces everything in the covered runs, including their objects and paragraph style.
    changeRange(start, length, [&](TextAttributes& run) { run = attributes; });
}

void AttributedString::addObject(const QString& key, const QVariant& value, int start, int length)
{
    // A set that holds only the object, so merging it leaves every other attribute of the runs
    // untouched.
    TextAttributes attributes;
    attributes.objects.insert(key, value);
    addAttributes(attributes, start, length);
}

void AttributedString::removeObject(const QString& key, int start, int length)
{
    changeRange(start, length, [&](TextAttributes& run) { run.objects.remove(key); });
}

// Each run is intersected with the clamped range and shifted to start at 0. For runs {0,4}{4,6},
// substring(2,5) gives {0,2}{2,3}. Neighbours were already unequal in the source, so no coalesce
// is needed.
AttributedString AttributedString::substring(int start, int length) const
{
    start = std::clamp(start, 0, this->length());
    const int end = std::clamp(start + std::max(length, 0), start, this->length());
    AttributedString result;
    result.m_text = m_text.mid(start, end - start);
    for (const Run& run : m_runs) {
        const int from = std::max(run.start, start);
        const int to = std::min(run.start + run.length, end);
        if (from < to)
            result.m_runs.push_back({from - start, to - from, run.attributes});
    }
    return result;
}

void AttributedString::append(const AttributedString& other)
{
    // The other string's runs are shifted by this length. coalesce then joins the two runs at the
    // seam if their attributes are equal.
    const int offset = length();
    m_text += other.m_text;
    for (const Run& run : other.m_runs)
        m_runs.push_back({run.start + offset, run.length, run.attributes});
    coalesce();
}

void AttributedString::append(const QString& text, const TextAttributes& attributes)
{
    append(AttributedString(text, attributes));
}

AttributedString& AttributedString::font(const QFont& font)
{
    // Like every setter built on setOverAll, this covers only the text present now: an empty
    // string gets nothing, and text appended later keeps its own attributes.
    return setOverAll(&TextAttributes::font, font);
}

AttributedString& AttributedString::color(const QColor& color)
{
    return setOverAll(&TextAttributes::foregroundColor, color);
}

AttributedString& AttributedString::bgColor(const QColor& color)
{
    return setOverAll(&TextAttributes::backgroundColor, color);
}

AttributedString& AttributedString::link(const QString& url)
{
    // StrictMode rejects malformed input instead of repairing it, and for an empty or invalid URL
    // the string is returned unchanged.
    const QUrl parsed(url, QUrl::StrictMode);
    if (url.isEmpty() || !parsed.isValid())
        return *this;
    return linkURL(parsed);
}

AttributedString& AttributedString::linkURL(const QUrl& url)
{
    return setOverAll(&TextAttributes::link, url);
}

AttributedString& AttributedString::oblique(double obliqueness)
{
    return setOverAll(&TextAttributes::obliqueness, obliqueness);
}

AttributedString& AttributedString::kern(double kern)
{
    return setOverAll(&TextAttributes::kern, kern);
}

AttributedString& AttributedString::expansion(double expansion)
{
    return setOverAll(&TextAttributes::expansion, expansion);
}

AttributedString& AttributedString::underline(int style, const QColor& color)
{
    // Two passes over the whole text, and each one coalesces. Style and colour are set together,
    // so a colour is always stored even where only the style matters.
    setOverAll(&TextAttributes::underlineStyle, style);
    return setOverAll(&TextAttributes::underlineColor, color);
}

AttributedString& AttributedString::strikethrough(int style, const QColor& color)
{
    setOverAll(&TextAttributes::strikethroughStyle, style);
    return setOverAll(&TextAttributes::strikethroughColor, color);
}

AttributedString& AttributedString::stroke(const QColor& color, double width)
{
    setOverAll(&TextAttributes::strokeColor, color);
    return setOverAll(&TextAttributes::strokeWidth, width);
}

AttributedString& AttributedString::baseline(double offset)
{
    return setOverAll(&TextAttributes::baselineOffset, offset);
}

AttributedString& AttributedString::paraStyle(int alignment, double lineSpacing, double paragraphSpacingBefore,
                                              int lineBreakMode)
{
    // The minimum and maximum line heights stay 0, which means no bound.
    ParagraphStyle style;
    style.alignment = alignment;
    style.lineSpacing = lineSpacing;
    style.paragraphSpacingBefore = paragraphSpacingBefore;
    style.lineBreakMode = lineBreakMode;
    return paragraphStyle(style);
}

AttributedString& AttributedString::paragraphStyle(const ParagraphStyle& style)
{
    return setOverAll(&TextAttributes::paragraphStyle, style);
}

AttributedString AttributedString::generateAttrWithContent(const QString& content, double height, const QFont& font)
{
    ParagraphStyle style;
    style.lineBreakMode = ParagraphStyle::ByCharWrapping;
    style.minimumLineHeight = height;
    style.maximumLineHeight = height;
    AttributedString text = matt(content);
    // With height 20 and an x-height of 6, the baseline is raised by (20 - 6) * 0.25 = 3.5.
    // charFormat later turns that into a percentage of the font height.
    text.paragraphStyle(style).font(font).baseline((height - QFontMetricsF(font).xHeight()) * 0.25);
    return text;
}

AttributedString AttributedString::generateAttr(const QString& content, double height, const QFont& font,
                                                const QColor& color, bool justified)
{
    ParagraphStyle style;
    style.lineBreakMode = ParagraphStyle::ByCharWrapping;
    style.minimumLineHeight = height;
    style.maximumLineHeight = height;
    if (justified)
        style.alignment = ParagraphStyle::Justified;
    AttributedString text = matt(content);
    text.paragraphStyle(style).font(font).baseline((height - QFontMetricsF(font).xHeight()) * 0.25).color(color);
    return text;
}

QList<QTextLayout::FormatRange> AttributedString::formatRanges(const QFont& baseFont) const
{
    QList<QTextLayout::FormatRange> ranges;
    // One format range for each run, all taken over the same base font.
    for (const Run& run : m_runs)
        ranges.append({run.start, run.length, run.attributes.charFormat(baseFont)});
    return ranges;
}

QSizeF AttributedString::boundingSize(double width, double height) const
{
    // Skips the layout entirely, so an empty text measures 0 by 0 even though layOut would lay out
    // one empty line.
    if (isEmpty())
        return {0, 0};
    return layOut(*this, width, height).size;
}

double AttributedString::textWidth(double height) const
{
    // An unbounded width means only line feeds break lines. A width of 37.2 is reported as 38.
    return std::ceil(boundingSize(kUnbounded, height).width());
}

double AttributedString::textHeight(double width) const
{
    return std::ceil(boundingSize(width, kUnbounded).height());
}

void AttributedString::draw(QPainter* painter, const QPointF& topLeft, double width) const
{
    if (isEmpty())
        return;
    // The height is unbounded so every line is kept. layOut has already placed the lines of each
    // paragraph below those of the one before, which is why every paragraph is drawn at the same
    // topLeft.
    const Layout layout = layOut(*this, width, kUnbounded);
    // Text without a colour of its own is black, whatever pen the painter holds.
    painter->save();
    // Restored afterwards, so the caller's pen is left as it was.
    painter->setPen(Qt::black);
    for (const auto& paragraph : layout.paragraphs)
        paragraph->draw(painter, topLeft);
    painter->restore();
}

std::pair<int, int> AttributedString::graphemeAtX(double x) const
{
    if (isEmpty())
        return {-1, 0};
    const Layout layout = layOut(*this, kUnbounded, kUnbounded);
    const QTextLayout& first = *layout.paragraphs.front();
    // Gives the first UTF-16 unit when the first paragraph produced no line.
    if (first.lineCount() == 0)
        return {0, 1};
    const QTextLine line = first.lineAt(0);
    const QString& text = first.text();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    std::pair<int, int> nearest{-1, 0};
    double nearestDistance = std::numeric_limits<double>::infinity();
    int start = 0;
    // toNextBoundary returns -1 after the last boundary, which ends the loop. Each step covers one
    // grapheme, from start to next.
    for (int next = int(finder.toNextBoundary()); next > 0; next = int(finder.toNextBoundary())) {
        // A grapheme covers the span between its two cursor positions, whichever way the
        // script runs.
        const double a = line.cursorToX(start);
        const double b = line.cursorToX(next);
        const double left = std::min(a, b);
        const double right = std::max(a, b);
        // The span is half-open: x on a shared edge belongs to the grapheme on its right.
        if (x >= left && x < right)
            return {start, next - start};
        const double distance = x < left ? left - x : x - right;
        // A strict comparison, so a tie keeps the earlier grapheme. With "ab" covering 0..7 and
        // 7..14, x = 20 is 6 from b and 13 from a, which gives (1, 1).
        if (distance < nearestDistance) {
            nearestDistance = distance;
            nearest = {start, next - start};
        }
        start = next;
    }
    // Reached only when no grapheme was found, and then the whole text is returned.
    if (nearest.first < 0)
        return {0, length()};
    return nearest;
}

bool AttributedString::operator==(const AttributedString& other) const
{
    // Compares run by run in order, so equal text with equal runs is equal.
    if (m_text != other.m_text || m_runs.size() != other.m_runs.size())
        return false;
    for (size_t i = 0; i < m_runs.size(); ++i) {
        const Run& a = m_runs[i];
        const Run& b = other.m_runs[i];
        if (a.start != b.start || a.length != b.length || a.attributes != b.attributes)
            return false;
    }
    return true;
}
