/*
 * Builds a two-tab guide with two tab buttons, one shared picture label and two panels, the light
 * descriptions and the touch operations. Only one panel is visible at a time. The tab buttons use
 * their state inversely, so the shown tab is off. Each click handler reads the state the click has
 * just flipped. If that tab was already shown, it puts the button back to off. Otherwise it turns
 * the other button on, swaps the panels and loads the tab's picture through showImage, which also
 * records the name.
 */
#include "app/guide/KitUserGuideViewController.h"

#include "uikit/Asset.h"
#include "uikit/ImageAsset.h"
#include "uikit/controls/TintColorButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

KitUserGuideViewController::KitUserGuideViewController(QWidget* parent)
    : GuideSheet(parent)
{
    setObjectName(QStringLiteral("KitUserGuideViewController"));
    setFixedSize(520, 460);

    body()->addWidget(makeLabel(QStringLiteral("Sonquill Kit 使用指南"), 18, Asset::Greytone_NormalD7().color(), this, true),
                      0, Qt::AlignHCenter);
    auto* tabs = new QHBoxLayout();
    tabs->setSpacing(8);
    tabs->addStretch(1);
    lightButton = makeTabButton(QStringLiteral("指示灯"), this);
    lightButton->setObjectName(QStringLiteral("lightButton"));
    opButton = makeTabButton(QStringLiteral("触控操作"), this);
    opButton->setObjectName(QStringLiteral("opButton"));
    for (auto* tab : {lightButton, opButton}) {
        tab->setMinimumWidth(96);
        tabs->addWidget(tab);
    }
    tabs->addStretch(1);
    body()->addLayout(tabs);

    imageView = new QLabel(this);
    // The picture label's fixed size is also the size showImage asks the pixmap for.
    imageView->setFixedSize(456, 220);
    imageView->setAlignment(Qt::AlignCenter);
    body()->addWidget(imageView, 0, Qt::AlignHCenter);

    lightView = new QWidget(this);
    auto* light = new QVBoxLayout(lightView);
    light->setContentsMargins(0, 0, 0, 0);
    light->addWidget(makeLabel(QStringLiteral("指示灯说明"), 14, Asset::Greytone_NormalD7().color(), lightView, true));
    lightDesLabel = new QLabel(lightView);
    light->addWidget(lightDesLabel);
    body()->addWidget(lightView);

    opView = new QWidget(this);
    auto* op = new QVBoxLayout(opView);
    op->setContentsMargins(0, 0, 0, 0);
    op->addWidget(makeLabel(QStringLiteral("短按触控区域"), 14, Asset::Greytone_NormalD7().color(), opView, true));
    shortPresslabel = new QLabel(opView);
    op->addWidget(shortPresslabel);
    body()->addWidget(opView);
    // Both panels stay in the layout above the stretch, and hiding one lets the other take its
    // place.
    body()->addStretch(1);

    // viewDidLoad: the two descriptions.
    const QColor text = Asset::Greytone_NormalD6().color();
    setSpacedText(lightDesLabel, {QStringLiteral("白灯闪烁：正在寻找耳机"), QStringLiteral("白灯常亮：蓝牙连接成功")}, 13, text);
    setSpacedText(shortPresslabel, {QStringLiteral("播放音频时：播放/暂停"), QStringLiteral("通话时：静音/取消静音")}, 13,
                  text);

    // The light tab first.
    lightButton->setState(TintColorButton::State::off);
    opButton->setState(TintColorButton::State::on);
    opView->hide();
    showImage(QStringLiteral("icon_home_guide_light"));

    connect(lightButton, &QAbstractButton::clicked, this, &KitUserGuideViewController::lightButtonClick);
    connect(opButton, &QAbstractButton::clicked, this, &KitUserGuideViewController::opButtonClick);
}

void KitUserGuideViewController::showImage(const QString& name)
{
    m_imageName = name;
    auto image = ImageAsset::optionalImage(name);
    // A missing image clears the label instead of leaving the other tab's picture, and the name is
    // stored either way.
    imageView->setPixmap(image ? image->pixmap(imageView->size()) : QPixmap());
}

// A click has already flipped the tab's state: on means the tab was the one shown.
void KitUserGuideViewController::lightButtonClick()
{
    // Example: with the light tab shown (off), clicking it flips it to on, and this sets it back
    // to off with nothing else changed.
    if (lightButton->state() == TintColorButton::State::on) {
        lightButton->setState(TintColorButton::State::off);
        return;
    }
    opButton->setState(TintColorButton::State::on);
    opView->hide();
    lightView->show();
    showImage(QStringLiteral("icon_home_guide_light"));
}

void KitUserGuideViewController::opButtonClick()
{
    if (opButton->state() == TintColorButton::State::on) {
        opButton->setState(TintColorButton::State::off);
        return;
    }
    lightButton->setState(TintColorButton::State::on);
    opView->show();
    lightView->hide();
    showImage(QStringLiteral("icon_home_guide_op"));
}
