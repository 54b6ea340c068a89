/*
 * Paints a single line of text in a set colour and alignment, vertically centred and elided at the
 * right to the widget's width.
 */
#include "VerticallyCenteredTextField.h"

#include <QPainter>

namespace Plenfold {

VerticallyCenteredTextField::VerticallyCenteredTextField(const QString& text, const QFont& font, const QColor& color,
                                                         Qt::Alignment horizontalAlignment, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_color(color)
    , m_alignment(horizontalAlignment)
{
    setFont(font);
    setAttribute(Qt::WA_TranslucentBackground);
    // Expands sideways to take the row's spare width but keeps one line's height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void VerticallyCenteredTextField::setTextColor(const QColor& color)
{
    // An unchanged colour skips the repaint.
    if (m_color == color)
        return;
    m_color = color;
    update();
}

QSize VerticallyCenteredTextField::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The preferred size is the unelided text's width and one line's height.
    return QSize(metrics.horizontalAdvance(m_text), metrics.height());
}

QSize VerticallyCenteredTextField::minimumSizeHint() const
{
    // A zero minimum width lets layouts squeeze the field, which then elides.
    return QSize(0, QFontMetrics(font()).height());
}

void VerticallyCenteredTextField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(m_color);
    const QFontMetrics metrics(font());
    // Text wider than the field is cut with an ellipsis at its end.
    const QString shown = metrics.elidedText(m_text, Qt::ElideRight, width());
    painter.drawText(rect(), int(m_alignment | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}

} // namespace Plenfold
