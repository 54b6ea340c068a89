#include "uikit/richtext/MK_TextLayout.h"

#include "base/MainQueue.h"
#include "uikit/richtext/MK_Accessory.h"
#include "uikit/richtext/MK_AttributeKeys.h"
#include "uikit/richtext/MK_QtTextMeasurer.h"
#include "uikit/richtext/MK_TapStringAttr.h"
#include "uikit/richtext/MK_Text_SenTence_Accessory.h"
#include "uikit/richtext/MK_Text_SenTence_String.h"
#include "uikit/richtext/MK_TextLayout_Delegate.h"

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
            const AttributedString character = m_text.substring(index, length);
            endsWithBreak = isHardBreak(character.string());
            if (!(endsWithBreak ? breakLine(character) : place(index, character)))
                return;
        }
        if (m_pending)
            m_items.push_back(std::move(m_pending));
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

    // Places one character; false when the layout stops.
    bool place(int index, const AttributedString& character)
    {
        const auto accessories = MK_AttributeKeys::accessories(character);
        if (character.string() == QStringLiteral(" ") && !accessories.empty()) {
            const auto& accessory = accessories.front();
            const QSizeF size(accessory->acc_Size.MK_Accessory_Width, accessory->acc_Size.MK_Accessory_Height);
            if (!breakIfNeeded(index, character, size.width()))
                return false;
            m_x += size.width();
            if (m_pending)
                m_items.push_back(std::move(m_pending));
            m_pending = std::make_shared<MK_Text_SenTence_Accessory>(accessory, size, m_settings.delegate);
            return true;
        }

        const QSizeF size = m_settings.measurer->measure(character);
        if (!breakIfNeeded(index, character, size.width()))
            return false;
        m_x += size.width();
        auto* run = dynamic_cast<MK_Text_SenTence_String*>(m_pending.get());
        if (run && !m_settings.wordSeparatorArr.isEmpty() && isSeparator(character.string())) {
            m_items.push_back(std::move(m_pending));
            m_items.push_back(std::make_shared<MK_Text_SenTence_String>(character, size));
        } else if (run) {
            run->append(character, size);
        } else {
            if (m_pending)
                m_items.push_back(std::move(m_pending));
            m_pending = std::make_shared<MK_Text_SenTence_String>(character, size);
        }
        return true;
    }

    // A hard break ends the line where it stands; the break itself is not drawn, but an
    // empty line keeps the height of the break's font. False when the layout stops.
    bool breakLine(const AttributedString& character)
    {
        const double half = m_settings.measurer->measure(character).height() / 2;
        if (m_pending)
            m_items.push_back(std::move(m_pending));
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
    bool breakIfNeeded(int index, const AttributedString& character, double w)
    {
        if (std::trunc(m_x + w) <= std::trunc(m_maxWidth))
            return true;
        // A character wider than the whole line goes on it alone rather than leaving an
        // empty line behind.
        if (m_items.empty() && !m_pending)
            return true;
        if (m_pending)
            m_items.push_back(std::move(m_pending));
        Item carried;
        double lineWidth = m_x;
        if (index != m_lastIndex && m_items.size() > 1 && !isSeparator(character.string())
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
    std::vector<Item> m_items;
    double m_y = 0;
    double m_usedHeight = 0;
    bool m_stopped = false;
    std::vector<double> m_lineWidths;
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
