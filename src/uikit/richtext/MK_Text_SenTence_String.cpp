#include "uikit/richtext/MK_Text_SenTence_String.h"

#include <algorithm>

MK_Text_SenTence_String::MK_Text_SenTence_String(AttributedString text, QSizeF size)
    : str(std::move(text))
    , m_size(size)
{
}

void MK_Text_SenTence_String::append(const AttributedString& character, QSizeF size)
{
    str.append(character);
    m_size = QSizeF(m_size.width() + size.width(), std::max(m_size.height(), size.height()));
}

void MK_Text_SenTence_String::draw(QPainter& painter, double x, double y, MK_DrawContext&) const
{
    // The run never wraps: it was measured to fit its place on the line.
    str.draw(&painter, QPointF(x, y - m_size.height() / 2), AttributedString::kUnbounded);
}
