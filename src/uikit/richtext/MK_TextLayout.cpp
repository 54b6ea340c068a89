#include "uikit/richtext/MK_TextLayout.h"

#include "base/MainQueue.h"
#include "uikit/richtext/MK_Accessory.h"
#include "uikit/richtext/MK_AttributeKeys.h"
#include "uikit/richtext/MK_QtTextMeasurer.h"
#include "uikit/richtext/MK_TapStringAttr.h"
#include "uikit/richtext/MK_Text_SenTence_Accessory.h"
#include "uikit/richtext/MK_Text_SenTence_String.h"
#include "uikit/richtext/MK_TextLayout_Delegate.h"

#include <QHash>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace {

// The side an auto-sized label starts with, read as "no limit".
constexpr double kPlaceholderSide = 1.0;
constexpr double kUnboundedSide = 10000.0;

// Characters that end a line wherever they stand: line feed, carriage return with or
// without a line feed (one grapheme), and the Unicode line and paragraph separators.
bool isHardBreak(const QString& grapheme)
{
    if (grapheme.isEmpty())
        return false;
    const char16_t first = grapheme.front().unicode();
    return first == u'\n' || first == u'\r' || first == 0x2028 || first == 0x2029;
}

// One pass of the layout over one text.
class LineBuilder {
public:
    LineBuilder(const MK_TextLayout& settings, const AttributedString& text, double maxWidth, double maxHeight)
        : m_settings(settings)
        , m_text(text)
        , m_maxWidth(maxWidth)
        , m_maxHeight(maxHeight)
    {
    }

    void run()
    {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, m_text.string());
        std::vector<std::pair<int, int>> characters;
        int start = 0;
        for (int next = int(finder.toNextBoundary()); next > 0; next = int(finder.toNextBoundary())) {
            characters.emplace_back(start, next - start);
            start = next;
        }
        m_lastIndex = characters.empty() ? -1 : characters.back().first;
        bool endsWithBreak = false;
        for (const auto& [index, length] : characters) {
            const QString grapheme = m_text.string().mid(index, length);
            endsWithBreak = isHardBreak(grapheme);
            if (!(endsWithBreak ? breakLine(index, length) : place(index, length, grapheme)))
                return;
        }
        flushPending();
        // The line after a final break is empty but still as tall as the text's font,
        // as the break's own line is; a text that ends without one has no such line.
        if (endsWithBreak) {
            const double half = m_settings.measurer->measure(m_text.substring(m_lastIndex, 1)).height() / 2;
            m_ascent = std::max(m_ascent, half);
            m_descent = std::max(m_descent, half);
        }
        emitLine(m_x);
    }

    std::vector<std::shared_ptr<MK_TextLine>> lines;
    double widest = 0;
    double totalHeight = 0;

private:
    using Item = std::shared_ptr<MK_Text_Sentence>;

    bool isSeparator(const QString& text) const { return m_settings.wordSeparatorArr.contains(text); }

    // A character of a given run of attributes measures the same wherever it stands:
    // text repeats its characters, and each measurement shapes the text anew.
    QSizeF measure(int index, int length, const QString& grapheme)
    {
        if (!m_settings.measurer->isCacheable())
            return m_settings.measurer->measure(m_text.substring(index, length));
        int runStart = 0;
        m_text.attributesAt(index, &runStart);
        const auto key = std::make_pair(runStart, grapheme);
        const auto found = m_sizes.constFind(key);
        if (found != m_sizes.cend())
            return *found;
        const QSizeF size = m_settings.measurer->measure(m_text.substring(index, length));
        m_sizes.insert(key, size);
        return size;
    }

    // The pending text run is extended character by character without copying: its text
    // is cut from the whole text once, when it leaves the pending place.
    void flushPending()
    {
        if (!m_pending)
            return;
        if (m_lazyRun != nullptr && m_lazyRun == m_pending.get())
            m_lazyRun->str = m_text.substring(m_lazyFrom, m_lazyTo - m_lazyFrom);
        m_lazyRun = nullptr;
        m_items.push_back(std::move(m_pending));
    }

    void startRun(int index, int length, QSizeF size)
    {
        auto run = std::make_shared<MK_Text_SenTence_String>(m_text.substring(index, length), size);
        m_lazyRun = run.get();
        m_lazyFrom = index;
        m_lazyTo = index + length;
        m_pending = std::move(run);
    }

    // Places one character; false when the layout stops.
    bool place(int index, int length, const QString& grapheme)
    {
        // An accessory rides on a space of its own.
        if (grapheme == QStringLiteral(" ")) {
            const auto accessories = MK_AttributeKeys::accessories(m_text.substring(index, length));
            if (!accessories.empty()) {
                const auto& accessory = accessories.front();
                const QSizeF size(accessory->acc_Size.MK_Accessory_Width, accessory->acc_Size.MK_Accessory_Height);
                if (!breakIfNeeded(index, grapheme, size.width()))
                    return false;
                m_x += size.width();
                flushPending();
                m_pending = std::make_shared<MK_Text_SenTence_Accessory>(accessory, size, m_settings.delegate);
                return true;
            }
        }

        const QSizeF size = measure(index, length, grapheme);
        if (!breakIfNeeded(index, grapheme, size.width()))
            return false;
        m_x += size.width();
        auto* run = dynamic_cast<MK_Text_SenTence_String*>(m_pending.get());
        if (run && !m_settings.wordSeparatorArr.isEmpty() && isSeparator(grapheme)) {
            flushPending();
            m_items.push_back(std::make_shared<MK_Text_SenTence_String>(m_text.substring(index, length), size));
        } else if (run && run == m_lazyRun && m_lazyTo == index) {
            run->grow(size);
            m_lazyTo = index + length;
        } else if (run) {
            run->append(m_text.substring(index, length), size);
        } else {
            flushPending();
            startRun(index, length, size);
        }
        return true;
    }

    // A hard break ends the line where it stands; the break itself is not drawn, but an
    // empty line keeps the height of the break's font. False when the layout stops.
    bool breakLine(int index, int length)
    {
        const double half = m_settings.measurer->measure(m_text.substring(index, length)).height() / 2;
        flushPending();
        if (m_items.empty()) {
            m_ascent = std::max(m_ascent, half);
            m_descent = std::max(m_descent, half);
        }
        const double lineHeight = emitLine(m_x);
        if (m_stopped)
            return false;
        m_y += lineHeight;
        m_items.clear();
        m_x = 0;
        m_ascent = 0;
        m_descent = 0;
        return true;
    }

    // Ends the line when a character of width w does not fit; false when the layout stops.
    bool breakIfNeeded(int index, const QString& grapheme, double w)
    {
        if (std::trunc(m_x + w) <= std::trunc(m_maxWidth))
            return true;
        // A character wider than the whole line goes on it alone rather than leaving an
        // empty line behind.
        if (m_items.empty() && !m_pending)
            return true;
        flushPending();
        Item carried;
        double lineWidth = m_x;
        if (index != m_lastIndex && m_items.size() > 1 && !isSeparator(grapheme)
            && m_settings.makeNewLineEarlyConditionBlock && m_settings.makeNewLineEarlyConditionBlock(m_text, index)) {
            carried = std::move(m_items.back());
            m_items.pop_back();
            lineWidth -= carried->size().width();
        }
        const double lineHeight = emitLine(lineWidth);
        if (m_stopped)
            return false;
        m_y += lineHeight;
        m_items.clear();
        m_x = carried ? carried->size().width() : 0;
        m_ascent = carried ? carried->ascentHeight() : 0;
        m_descent = carried ? carried->descentHeight() : 0;
        m_pending = std::move(carried);
        return true;
    }

    // Emits the current items as a line; gives its height and sets m_stopped when the
    // layout must stop.
    double emitLine(double lineWidth)
    {
        double ascent = m_ascent;
        double descent = m_descent;
        for (const Item& item : m_items) {
            ascent = std::max(ascent, item->ascentHeight());
            descent = std::max(descent, item->descentHeight());
        }
        auto line = std::make_shared<MK_TextLine>();
        line->sentenceArr = std::move(m_items);
        m_items.clear();
        line->lineHeight = ascent + descent;
        line->centerOff = (ascent - descent) / 2;
        line->lineStartCenterPoint = QPointF(0, m_y + line->lineHeight / 2);
        m_usedHeight += line->lineHeight;
        totalHeight += line->lineHeight;
        widest = std::max(widest, lineWidth);
        m_lineWidths.push_back(lineWidth);
        // A line that would pass the bottom of the box is dropped.
        if (std::ceil(m_usedHeight) <= std::ceil(m_maxHeight)) {
            line->xOff = alignmentOffset(m_maxWidth, lineWidth);
            lines.push_back(line);
        }
        if (m_usedHeight >= m_maxHeight)
            m_stopped = true;
        else if (m_settings.numberOfLine >= 1 && int(lines.size()) >= m_settings.numberOfLine)
            m_stopped = true;
        return line->lineHeight;
    }

public:
    double alignmentOffset(double boxWidth, double lineWidth) const
    {
        switch (m_settings.alignment) {
        case MK_TextAlignment::left:
            return 0;
        case MK_TextAlignment::center:
            return (boxWidth - lineWidth) / 2;
        case MK_TextAlignment::right:
            return boxWidth - lineWidth;
        }
        return 0;
    }

    double widthOf(const MK_TextLine& line) const
    {
        double width = 0;
        for (const auto& item : line.sentenceArr)
            width += item->size().width();
        return width;
    }

private:
    const MK_TextLayout& m_settings;
    const AttributedString& m_text;
    double m_maxWidth;
    double m_maxHeight;
    int m_lastIndex = -1;
    double m_x = 0;
    double m_ascent = 0;
    double m_descent = 0;
    Item m_pending;
    MK_Text_SenTence_String* m_lazyRun = nullptr;
    int m_lazyFrom = 0;
    int m_lazyTo = 0;
    std::vector<Item> m_items;
    double m_y = 0;
    double m_usedHeight = 0;
    bool m_stopped = false;
    std::vector<double> m_lineWidths;
    QHash<std::pair<int, QString>, QSizeF> m_sizes;
};

} // namespace

MK_TextLayout::MK_TextLayout()
    : wordSeparatorArr{QStringLiteral(" ")}
    , measurer(std::make_shared<MK_QtTextMeasurer>())
{
}

MK_TextLayout::Result MK_TextLayout::layout(const AttributedString& text, QSizeF size)
{
    double maxWidth = size.width();
    double maxHeight = size.height();
    if (isAutoLayoutSize) {
        if (maxWidth == kPlaceholderSide)
            maxWidth = kUnboundedSide;
        if (maxHeight == kPlaceholderSide)
            maxHeight = kUnboundedSide;
    }
    Result result;
    if (!text.isEmpty()) {
        LineBuilder builder(*this, text, maxWidth, maxHeight);
        builder.run();
        result.lines = std::move(builder.lines);
        if (isAutoLayoutSize) {
            // Lines are placed from the top, so they already start at the top of a box
            // exactly as tall as the text. Alignment is against the text's own width, not
            // the unbounded box it was laid out in.
            for (const auto& line : result.lines)
                line->xOff = builder.alignmentOffset(builder.widest, builder.widthOf(*line));
            result.size = QSizeF(builder.widest, builder.totalHeight);
        } else {
            result.size = QSizeF(maxWidth, maxHeight);
        }
    } else {
        result.size = isAutoLayoutSize ? QSizeF(0, 0) : QSizeF(maxWidth, maxHeight);
    }
    lineArray = result.lines;

    if (isAutoLayoutSize && delegate) {
        const QPointer<QWidget> target = delegate;
        const QSizeF natural = result.size;
        auto update = [target, natural] {
            if (auto* sized = dynamic_cast<MK_TextLayout_Delegate*>(target.data()))
                sized->updateSize(natural.width(), natural.height());
        };
        if (base::MainQueue::isMainThread())
            update();
        else
            base::MainQueue::async(update);
    }
    return result;
}

std::shared_ptr<MK_TapStringAttr> MK_TextLayout::tapAttribute(QPointF point) const
{
    if (!lineArray)
        return nullptr;
    double bottom = 0;
    for (const auto& line : *lineArray) {
        bottom += line->lineHeight;
        if (bottom >= point.y()) {
            const auto character = line->attributedCharacter(point.x());
            if (!character)
                return nullptr;
            const auto taps = MK_AttributeKeys::tapAttributes(*character);
            return taps.empty() ? nullptr : taps.front();
        }
    }
    return nullptr;
}
