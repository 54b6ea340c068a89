#include "uikit/richtext/MK_Text_SenTence_String.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace {

// Attributes that draw something besides the glyphs in one font and one colour.
bool decorates(const TextAttributes& a)
{
    return a.backgroundColor || (a.underlineStyle && *a.underlineStyle != TextAttributes::None)
        || (a.strikethroughStyle && *a.strikethroughStyle != TextAttributes::None) || (a.strokeWidth && *a.strokeWidth != 0)
        || (a.baselineOffset && *a.baselineOffset != 0);
}

} // namespace

MK_Text_SenTence_String::MK_Text_SenTence_String(AttributedString text, QSizeF size)
    : str(std::move(text))
    , m_size(size)
{
}

void MK_Text_SenTence_String::append(const AttributedString& character, QSizeF size)
{
    str.append(character);
    grow(size);
}

void MK_Text_SenTence_String::grow(QSizeF size)
{
    m_size = QSizeF(m_size.width() + size.width(), std::max(m_size.height(), size.height()));
}

const TextAttributes* MK_Text_SenTence_String::plainAttributes() const
{
    if (str.isEmpty())
        return nullptr;
    int runStart = 0;
    int runLength = 0;
    const TextAttributes& attributes = str.attributesAt(0, &runStart, &runLength);
    if (runLength != str.length() || decorates(attributes))
        return nullptr;
    // Right-to-left text is drawn as a piece of its own, in its own direction.
    for (const QChar c : str.string()) {
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
            return nullptr;
        default:
            break;
        }
    }
    return &attributes;
}

void MK_Text_SenTence_String::drawPlain(QPainter& painter, const QString& text, const TextAttributes& attributes,
                                        double x, double y)
{
    // Blank runs (the spaces between words) leave nothing to see.
    if (text.trimmed().isEmpty())
        return;
    QFont font = attributes.effectiveFont(AttributedString::defaultFont());
    // The layout measured every character on its own: without kerning the glyphs land
    // exactly where it placed them, however many runs are drawn in one go.
    font.setKerning(false);
    if (painter.font() != font)
        painter.setFont(font);
    const QColor colour = attributes.foregroundColor.value_or(QColor(Qt::black));
    if (painter.pen().color() != colour || painter.pen().style() != Qt::SolidLine)
        painter.setPen(colour);
    const QFontMetricsF metrics(font);
    painter.drawText(QPointF(x, y - metrics.height() / 2 + metrics.ascent()), text);
}

void MK_Text_SenTence_String::draw(QPainter& painter, double x, double y, MK_DrawContext&) const
{
    // Glyphs in one font and one colour, the common case, are drawn straight: a text
    // layout with formats for every run of every line costs several times more.
    if (const TextAttributes* attributes = plainAttributes()) {
        drawPlain(painter, str.string(), *attributes, x, y);
        return;
    }
    // The run never wraps: it was measured to fit its place on the line.
    str.draw(&painter, QPointF(x, y - m_size.height() / 2), AttributedString::kUnbounded);
}
