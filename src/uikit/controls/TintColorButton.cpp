/*
 * Paints a rounded box whose fill, content colour and opacity follow the enabled, pressed and
 * on/off states; subclasses draw their own content through paintContent. Each paint first runs
 * updateLayer, which derives m_layerBackground, m_alphaValue and m_contentTint from the colour
 * fields. The setters only store a value and repaint, so nothing is worked out ahead of painting.
 * foregroundColor gives subclasses a simpler choice: the selected colour when on or pressed, the
 * normal one otherwise.
 */
#include "uikit/controls/TintColorButton.h"

#include "uikit/Asset.h"
#include "uikit/controls/ControlPainting.h"
#include "uikit/controls/KeyboardFocusCue.h"

#include <QPainter>
#include <QPainterPath>

TintColorButton::TintColorButton(QWidget* parent) : TintColorButton(QString(), parent) {}

TintColorButton::TintColorButton(const QString& title, QWidget* parent)
    : QAbstractButton(parent)
    , m_normalColor(Asset::Greytone_NormalD7().color())
    , m_selectedColor(Asset::Greytone_Normal().color())
    , m_hilightedColor(Asset::Greytone_NormalD2().color())
    , m_stateOnBackgroundColor(Asset::Greytone_NormalD7().color())
{
    setText(title);
    setAttribute(Qt::WA_Hover);
    // As on the desktop the design comes from, a click does not take the keyboard focus;
    // Tab reaches the button, and then its ring shows where the focus is.
    setFocusPolicy(Qt::TabFocus);
    KeyboardFocusCue::install();
}

// Each setter stores the colour and repaints; the next paint's updateLayer picks the new colour
// up.
#define SK_COLOR_SETTER(setter, member)                                                                                \
    void TintColorButton::setter(const QColor& color)                                                                 \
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

void TintColorButton::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    update();
}

void TintColorButton::setState(State state)
{
    m_state = state;
    update();
}

void TintColorButton::nextCheckState()
{
    // Replaces the base toggle of checked: a click on a checkable button flips m_state between on
    // and off, and a non-checkable button keeps its state.
    if (isCheckable())
        setState(m_state == State::on ? State::off : State::on);
}

void TintColorButton::applyEmphasisStyle()
{
    // On and off get the same fill and the same tint, so they look alike; only pressing changes
    // the fill, to Emphtone_NormalL1.
    setStateOnBackgroundColor(Asset::Emphtone_Normal().color());
    setStateOffBackgroundColor(Asset::Emphtone_Normal().color());
    setNormalColor(Asset::Alwaystone_F4().color());
    setSelectedColor(Asset::Alwaystone_F4().color());
    setHilightedColor(Asset::Emphtone_NormalL1().color());
    setCornerRadius(6);
}

void TintColorButton::updateLayer()
{
    std::optional<QColor> tint;
    m_contentAlpha = 1;
    // When disabled, the whole button is drawn at 0.4 opacity over the on background with the
    // selected tint, whatever the state or press.
    if (!isEnabled()) {
        m_alphaValue = 0.4;
        m_layerBackground = m_stateOnBackgroundColor;
        tint = m_selectedColor;
    } else {
        m_alphaValue = 1;
        if (isDown()) {
            tint = m_normalColor;
            m_layerBackground = m_hilightedColor;
        } else if (m_state == State::on) {
            m_layerBackground = m_stateOnBackgroundColor;
            tint = m_selectedColor;
        } else if (m_state == State::off) {
            m_layerBackground = m_stateOffBackgroundColor;
            tint = m_normalColor;
        }
    }
    // A clear tint leaves the content tint as it was.
    if (tint && tint->alpha() != 0)
        m_contentTint = tint;
}

QColor TintColorButton::foregroundColor() const
{
    return m_state == State::on || isDown() ? m_selectedColor : m_normalColor;
}

void TintColorButton::paintEvent(QPaintEvent*)
{
    updateLayer();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_alphaValue);
    ControlPainting::fillRoundedBox(painter, QRectF(rect()), m_cornerRadius, m_layerBackground, m_borderColor);
    // The content's opacity multiplies the layer's; m_contentAlpha is reset to 1 in each
    // updateLayer.
    painter.setOpacity(m_alphaValue * m_contentAlpha);
    paintContent(painter);
    if (KeyboardFocusCue::showsRing(this))
        ControlPainting::drawFocusRing(painter, QRectF(rect()), m_cornerRadius);
}

void TintColorButton::paintContent(QPainter& painter)
{
    const QColor color = m_contentTint.value_or(palette().color(QPalette::ButtonText));
    ControlPainting::drawImageAndTitle(painter, QRectF(rect()), icon(), iconSize(), text(), font(), color);
}

QSize TintColorButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text()) + 24;
    if (!icon().isNull())
        width += iconSize().width() + 4;
    // The text width plus 24, plus the icon and a 4 gap when there is an icon; the height is text
    // + 12 but at least 28.
    return QSize(width, std::max(metrics.height() + 12, 28));
}
