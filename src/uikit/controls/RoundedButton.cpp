#include "uikit/controls/RoundedButton.h"

#include "uikit/Asset.h"
#include "uikit/controls/ControlPainting.h"

#include <QPainter>

RoundedButton::RoundedButton(const QString& title, QWidget* parent)
    : QAbstractButton(parent)
    , m_normalColor(Asset::Greytone_NormalD7().color())
    , m_selectedColor(Asset::Greytone_Normal().color())
    , m_hilightedColor(Asset::Greytone_NormalD2().color())
    , m_stateOnBackgroundColor(Asset::Greytone_NormalD7().color())
{
    setText(title);
}

#define SK_COLOR_SETTER(setter, member)                                                                                \
    void RoundedButton::setter(const QColor& color)                                                                   \
    {                                                                                                                  \
        member = color;                                                                                                \
        update();                                                                                                      \
    }
SK_COLOR_SETTER(setNormalColor, m_normalColor)
SK_COLOR_SETTER(setSelectedColor, m_selectedColor)
SK_COLOR_SETTER(setHilightedColor, m_hilightedColor)
SK_COLOR_SETTER(setStateOnBackgroundColor, m_stateOnBackgroundColor)
SK_COLOR_SETTER(setStateOffBackgroundColor, m_stateOffBackgroundColor)
SK_COLOR_SETTER(setBorderColor, m_borderColor)
#undef SK_COLOR_SETTER

void RoundedButton::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    update();
}

void RoundedButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.5);
    ControlPainting::fillRoundedBox(painter, QRectF(rect()), m_cornerRadius, Qt::transparent, m_borderColor);
    ControlPainting::drawImageAndTitle(painter, QRectF(rect()), icon(), iconSize(), text(), font(),
                                       palette().color(QPalette::ButtonText));
}

QSize RoundedButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()) + 24, std::max(metrics.height() + 12, 28));
}
