/*
 * Paints the menu background as a filled rounded rectangle over the whole widget.
 */
#include "RoundedRectangleView.h"

#include <QPainter>
#include <QPainterPath>

namespace Plenfold {

RoundedRectangleView::RoundedRectangleView(std::shared_ptr<const Configuration> configuration, QWidget* parent)
    : QWidget(parent)
    , m_configuration(std::move(configuration))
{
}

void RoundedRectangleView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A negative configured radius clamps to zero, giving square corners.
    const qreal radius = std::max<qreal>(0, m_configuration->cornerRadius());
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(path, m_configuration->backgroundColor());
}

} // namespace Plenfold
