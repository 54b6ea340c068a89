/*
 * Builds one row of the pairing list: a rounded frame holding the icon, the name above the link
 * state, and a delete button. Hovering tints the frame and shows the button, and leaving hides it
 * again. A press on the button runs deleteBlock, which the list sets for each row.
 */
#include "app/device/PairDeviceCell.h"

#include "uikit/Asset.h"
#include "uikit/controls/TintColorButton.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

PairDeviceCell::PairDeviceCell(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PairDeviceCell"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The colour and the rounded corners go on this inner frame through setBackground, not on the
    // cell itself.
    containerView = new QFrame(this);
    outer->addWidget(containerView);
    auto* row = new QHBoxLayout(containerView);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(12);
    iconImageView = new QLabel(containerView);
    iconImageView->setFixedSize(36, 36);
    row->addWidget(iconImageView);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    nameLabel = new QLabel(containerView);
    QFont nameFont = nameLabel->font();
    nameFont.setPixelSize(14);
    nameLabel->setFont(nameFont);
    nameLabel->setStyleSheet(QStringLiteral("color: %1;").arg(Asset::Greytone_NormalD7().color().name()));
    texts->addWidget(nameLabel);
    connectLabel = new QLabel(containerView);
    QFont stateFont = connectLabel->font();
    stateFont.setPixelSize(12);
    connectLabel->setFont(stateFont);
    connectLabel->setStyleSheet(QStringLiteral("color: %1;").arg(Asset::Greytone_NormalD5().color().name()));
    texts->addWidget(connectLabel);
    row->addLayout(texts, 1);
    deleteButton = new TintColorButton(QStringLiteral("删除"), containerView);
    deleteButton->setObjectName(QStringLiteral("deleteButton"));
    deleteButton->setStateOffBackgroundColor(Qt::transparent);
    deleteButton->setNormalColor(Asset::Errortone_Normal().color());
    deleteButton->setHilightedColor(Asset::Errortone_NormalL2().color());
    deleteButton->setBorderColor(Asset::Errortone_NormalL1().color());
    deleteButton->setCornerRadius(6);
    deleteButton->setMinimumWidth(56);
    // Hidden until the pointer enters the row.
    deleteButton->hide();
    connect(deleteButton, &QAbstractButton::clicked, this, &PairDeviceCell::deleteButtonClick);
    row->addWidget(deleteButton);
    setBackground(Qt::transparent);
}

void PairDeviceCell::setBackground(const QColor& colour)
{
    // The .QFrame selector matches only the frame itself and not QFrame subclasses such as the
    // labels, so the labels get no tile of their own. HexArgb keeps the alpha, so transparent
    // stays transparent instead of turning black.
    containerView->setStyleSheet(QStringLiteral(".QFrame { background: %1; border-radius: 8px; }")
                                     .arg(colour.name(QColor::HexArgb)));
}

void PairDeviceCell::mouseEntered()
{
    // A light mark: the row's texts keep their contrast, and the earbud pictures have no
    // tile of their own that would show against it.
    setBackground(Asset::Greytone_NormalD1().color());
    deleteButton->show();
}

void PairDeviceCell::mouseExited()
{
    setBackground(Qt::transparent);
    deleteButton->hide();
}

void PairDeviceCell::deleteButtonClick()
{
    // A cell with no deleteBlock set ignores the press.
    if (deleteBlock)
        deleteBlock();
}

void PairDeviceCell::enterEvent(QEnterEvent* event)
{
    // The base handler runs first, then the row's hover look is applied.
    QWidget::enterEvent(event);
    mouseEntered();
}

void PairDeviceCell::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    mouseExited();
}
