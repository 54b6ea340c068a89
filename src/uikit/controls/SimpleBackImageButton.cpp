/*
 * Picks a catalogue background picture from the style and state, stretches it over the button, and
 * places the picture and title either through an optional SimpleBackImageButtonCell or centred
 * together. Hover is tracked in m_isHovered by enterEvent and leaveEvent, and backgroundImageName
 * reads it at paint time. Setters that change the size call updateGeometry before update, so
 * layouts ask for sizeHint again.
 */
#include "uikit/controls/SimpleBackImageButton.h"

#include "uikit/Asset.h"
#include "uikit/ImageAsset.h"
#include "uikit/controls/ControlPainting.h"
#include "uikit/controls/KeyboardFocusCue.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

SimpleBackImageButton::SimpleBackImageButton(const QString& title, QWidget* parent)
    : QAbstractButton(parent)
    , m_titleColor(Asset::Alwaystone_F4().color())
{
    setText(title);
    QFont titleFont = font();
    // A 13-pixel title font; sizeHint and titleSize both measure with it.
    titleFont.setPixelSize(13);
    setFont(titleFont);
    setAttribute(Qt::WA_Hover);
    // Tab reaches it, a click does not take the focus; the ring shows where it is.
    setFocusPolicy(Qt::TabFocus);
    KeyboardFocusCue::install();
}

void SimpleBackImageButton::setTitleColor(const QColor& color)
{
    m_titleColor = color;
    update();
}

void SimpleBackImageButton::setHorizontalPadding(double padding)
{
    m_horizontalPadding = padding;
    updateGeometry();
    update();
}

void SimpleBackImageButton::setVerticalPadding(double padding)
{
    m_verticalPadding = padding;
    updateGeometry();
    update();
}

void SimpleBackImageButton::setCustomType(SimpleBackImageType type)
{
    m_customType = type;
    update();
}

void SimpleBackImageButton::setSimpleBackImageStr(const QString& raw)
{
    setCustomType(simpleBackImageType(raw).value_or(SimpleBackImageType::ant_main));
}

std::optional<QString> SimpleBackImageButton::backgroundImageName() const
{
    // A held-down button counts as active even while disabled, but hover only counts while
    // enabled. So a disabled round_main button shows "bt_round_main_dis" at rest and
    // "bt_round_main_tap" while down.
    const bool active = isDown() || (isEnabled() && m_isHovered);
    if (m_customType == SimpleBackImageType::ant_main_empty) {
        // ant_main_empty has no pictures of its own. It borrows ant_main's default picture while
        // active and has no background otherwise.
        if (active)
            return QStringLiteral("bt_ant_main_default");
        return std::nullopt;
    }
    const QString base = QStringLiteral("bt_") + rawValue(m_customType);
    if (active)
        return base + QStringLiteral("_tap");
    if (!isEnabled())
        return base + QStringLiteral("_dis");
    return base + QStringLiteral("_default");
}

void SimpleBackImageButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // If either the name or the picture lookup fails, the background is skipped; the picture and
    // title are still drawn.
    if (const std::optional<QString> name = backgroundImageName())
        if (const std::optional<QIcon> picture = ImageAsset::optionalImage(*name))
            ControlPainting::drawStretchedFromCentre(painter, rect(), *picture);
    if (m_cell) {
        const QRectF bounds(rect());
        const bool hasImage = !icon().isNull();
        const QSizeF title = titleSize();
        // Both rectangles come from the cell, using the same rounded-up title size that sizeHint
        // gave it.
        if (hasImage)
            icon().paint(&painter, m_cell->imageRect(bounds, title, hasImage).toAlignedRect());
        if (!text().isEmpty()) {
            painter.setFont(font());
            painter.setPen(m_titleColor);
            painter.drawText(m_cell->titleRect(bounds, title, hasImage), Qt::AlignCenter | Qt::TextSingleLine, text());
        }
    } else if (!text().isEmpty() || !icon().isNull()) {
        ControlPainting::drawImageAndTitle(painter, QRectF(rect()), icon(), iconSize(), text(), font(), m_titleColor);
    }
    // The background pictures are rounded boxes of this radius.
    if (KeyboardFocusCue::showsRing(this))
        ControlPainting::drawFocusRing(painter, QRectF(rect()), 6);
}

void SimpleBackImageButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    m_isHovered = true;
    update();
}

void SimpleBackImageButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    m_isHovered = false;
    update();
}

void SimpleBackImageButton::setCell(std::shared_ptr<SimpleBackImageButtonCell> cell)
{
    m_cell = std::move(cell);
    updateGeometry();
    update();
}

QSizeF SimpleBackImageButton::titleSize() const
{
    if (text().isEmpty())
        return {0, 0};
    const QSizeF size = QFontMetricsF(font()).size(Qt::TextSingleLine, text());
    // Rounded up so that the cell's size and rectangles never cut a fraction off the text.
    return {std::ceil(size.width()), std::ceil(size.height())};
}

// With a cell, the cell's size; otherwise the standard size of a push button, widened
// and heightened by the paddings beyond the three points a bezel already leaves.
QSize SimpleBackImageButton::sizeHint() const
{
    if (m_cell) {
        const QSizeF size = m_cell->cellSize(titleSize(), !icon().isNull());
        return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
    }
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text()) + 12;
    if (!icon().isNull())
        width += iconSize().width() + (text().isEmpty() ? 0 : 4);
    const int height = std::max(metrics.height(), icon().isNull() ? 0 : iconSize().height()) + 6;
    // Each padding beyond 3 counts twice. A 50-wide title with no icon gives 62, and with the
    // default paddings 12 and 8 becomes 62 + 18 = 80 wide, while a height of h + 6 becomes h + 16.
    return QSize(int(width + 2 * (m_horizontalPadding - 3)), int(height + 2 * (m_verticalPadding - 3)));
}

void SimpleBackImageButton::sizeAlike(std::initializer_list<SimpleBackImageButton*> buttons, int minimumWidth, int height)
{
    int width = minimumWidth;
    // The widest title plus 32 wins over minimumWidth: titles 60 and 100 wide with the default 120
    // give 132. The second loop then gives every button that one width.
    for (SimpleBackImageButton* button : buttons)
        width = std::max(width, button->fontMetrics().horizontalAdvance(button->text()) + 2 * 16);
    for (SimpleBackImageButton* button : buttons)
        button->setFixedSize(width, height);
}
