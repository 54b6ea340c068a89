/*
 * Gives the guide sheets their frame and building blocks. The frame is a frameless, window-modal
 * dialog with a close button at the top right and a body layout, m_body, that subclasses fill.
 * Helpers make labels, tab buttons and link buttons in the sheets' colours. presentSheet shows any
 * dialog as a sheet over a widget's window and hands its lifetime to Qt.
 */
#include "app/guide/GuideSheet.h"

#include "uikit/Asset.h"
#include "uikit/controls/MouseEffectCloseButton.h"
#include "uikit/controls/TintColorButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

GuideSheet::GuideSheet(QWidget* parent)
    : QDialog(parent ? parent->window() : nullptr, Qt::Sheet | Qt::FramelessWindowHint | Qt::Dialog)
{
    setWindowModality(Qt::WindowModal);
    // Without a title bar the edge is what sets the sheet apart from the window under it.
    setStyleSheet(QStringLiteral("GuideSheet { background: %1; border: 1px solid %2; }")
                      .arg(Asset::Greytone_BG().color().name(), Asset::Greytone_NormalD3().color().name()));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 12, 12, 0);
    header->addStretch(1);
    m_closeButton = new MouseEffectCloseButton(this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(m_closeButton, &QAbstractButton::clicked, this, &GuideSheet::closeButtonClick);
    header->addWidget(m_closeButton);
    outer->addLayout(header);
    m_body = new QVBoxLayout();
    m_body->setContentsMargins(32, 0, 32, 28);
    m_body->setSpacing(12);
    outer->addLayout(m_body, 1);
}

void GuideSheet::closeButtonClick()
{
    reject();
}

void GuideSheet::presentSheet(QWidget* over, QDialog* sheet)
{
    if (sheet == nullptr)
        return;
    QWidget* window = over ? over->window() : nullptr;
    // With no visible window to attach to, the sheet is deleted at once. A shown sheet deletes
    // itself on close, so in either case the caller must not use the pointer after this call.
    if (window == nullptr || !window->isVisible()) {
        delete sheet;
        return;
    }
    // setParent resets the window flags, so the sheet and dialog flags are passed along with it to
    // keep the dialog a top-level sheet.
    if (sheet->parentWidget() != window)
        sheet->setParent(window, sheet->windowFlags() | Qt::Sheet | Qt::Dialog);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once; the window modality blocks only the window under the sheet.
    sheet->open();
}

void GuideSheet::setSpacedText(QLabel* label, const QStringList& lines, int pixelSize, const QColor& color)
{
    QStringList escaped;
    // Each line is HTML-escaped before the lines are joined with <br/>, so text containing < or &
    // shows literally under RichText.
    for (const QString& line : lines)
        escaped << line.toHtmlEscaped();
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    // pixelSize fills %1, then the two-argument arg fills %2 with the colour and %3 with the
    // joined lines.
    label->setText(QStringLiteral("<div style=\"font-size:%1px; color:%2; line-height:120%;\">%3</div>")
                       .arg(pixelSize)
                       .arg(color.name(), escaped.join(QStringLiteral("<br/>"))));
}

QLabel* GuideSheet::makeLabel(const QString& text, int pixelSize, const QColor& color, QWidget* parent, bool bold)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    QPalette colors = label->palette();
    colors.setColor(QPalette::WindowText, color);
    label->setPalette(colors);
    return label;
}

TintColorButton* GuideSheet::makeTabButton(const QString& title, QWidget* parent)
{
    auto* button = new TintColorButton(title, parent);
    // Checkable, so a tab keeps its state after the press; the off and on backgrounds set below
    // differ between the two states.
    button->setCheckable(true);
    button->setCornerRadius(6);
    button->setStateOffBackgroundColor(Asset::Emphtone_NormalL2().color());
    button->setNormalColor(Asset::Emphtone_Normal().color());
    button->setStateOnBackgroundColor(Qt::transparent);
    button->setSelectedColor(Asset::Greytone_NormalD5().color());
    button->setHilightedColor(Asset::Greytone_NormalD2().color());
    QFont font = button->font();
    font.setPixelSize(13);
    button->setFont(font);
    button->setMinimumHeight(30);
    return button;
}

TintColorButton* GuideSheet::makeLinkButton(const QString& title, QWidget* parent)
{
    auto* button = new TintColorButton(title, parent);
    // Unlike a tab button, it has a transparent background of its own and is not checkable.
    button->setStateOffBackgroundColor(Qt::transparent);
    button->setNormalColor(Asset::Emphtone_Normal().color());
    button->setHilightedColor(Asset::Greytone_NormalD2().color());
    button->setCornerRadius(6);
    QFont font = button->font();
    font.setPixelSize(13);
    button->setFont(font);
    return button;
}
