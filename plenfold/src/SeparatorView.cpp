/*
 * Draws a separator line inside configured vertical and horizontal padding, with the widget's
 * height fixed from those paddings and the thickness.
 */
#include "SeparatorView.h"

#include <QPainter>

#include <cmath>

namespace Plenfold {

SeparatorView::SeparatorView(std::shared_ptr<const Configuration> configuration, QWidget* parent)
    : QWidget(parent)
    , m_configuration(std::move(configuration))
{
    setAttribute(Qt::WA_TranslucentBackground);
    const Padding::Vertical padding = m_configuration->separatorVerticlaPadding();
    // Padding of 4 above and below with thickness 1 fixes the height at 9.
    setFixedHeight(int(std::lround(padding.top + m_configuration->separatorThickness() + padding.bottom)));
}

QRectF SeparatorView::lineRect() const
{
    const Padding::Horizontal sides = m_configuration->separatorHorizontalPadding();
    const Padding::Vertical padding = m_configuration->separatorVerticlaPadding();
    // The line spans the width between the side paddings and sits below the top padding.
    return QRectF(sides.left, padding.top, width() - sides.left - sides.right, m_configuration->separatorThickness());
}

void SeparatorView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(lineRect(), m_configuration->separatorColor());
}

} // namespace Plenfold
