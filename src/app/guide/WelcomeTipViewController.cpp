/*
 * Builds a three-tab connection guide: a title, three tab buttons and three rounded boxes, of
 * which only one is visible. The first two boxes hold three picture-and-caption columns plus a
 * link button to the next tab, and the third holds a spaced text. A tab's button is off while its
 * tab is shown. Clicks go through tabAlreadyShown, which undoes a click on the shown tab, and then
 * showTab, which turns the other buttons on, shows one box and sets the title from kTitles. The
 * size is fixed at each show.
 */
#include "app/guide/WelcomeTipViewController.h"

#include "uikit/Asset.h"
#include "uikit/ImageAsset.h"
#include "uikit/controls/TintColorButton.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

#include <array>

namespace {

// Makes a fixed-size picture label. When the catalogue has no such image the label stays empty but
// keeps its size, so the columns still line up.
QLabel* picture(const QString& name, QSize size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFixedSize(size);
    label->setAlignment(Qt::AlignCenter);
    if (auto image = ImageAsset::optionalImage(name))
        label->setPixmap(image->pixmap(size));
    return label;
}

QFrame* tabBox(QWidget* parent)
{
    auto* box = new QFrame(parent);
    // The .QFrame selector matches only plain QFrame objects, not subclasses such as QLabel. This
    // keeps the captions and text inside from getting the background and rounded corners.
    box->setStyleSheet(QStringLiteral(".QFrame { background: %1; border-radius: 8px; }")
                           .arg(Asset::Greytone_Normal().color().name()));
    return box;
}

// The titles by tab index, 0 to 2, as showTab reads them. The first is set directly at start.
const QString kTitles[3] = {
    QStringLiteral("Sonquill Kit 连接流程"),
    QStringLiteral("Sonquill 如何进入配对状态"),
    QStringLiteral("无法完成配对？"),
};

} // namespace

WelcomeTipViewController::WelcomeTipViewController(QWidget* parent)
    : GuideSheet(parent)
{
    setObjectName(QStringLiteral("WelcomeTipViewController"));
    // This is only a starting size, which the layout may grow. showEvent then fixes whatever size
    // results.
    resize(640, 480);
    const QColor dark = Asset::Greytone_NormalD7().color();
    const QColor grey = Asset::Greytone_NormalD5().color();

    titleLabel = makeLabel(kTitles[0], 18, dark, this, true);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    body()->addWidget(titleLabel, 0, Qt::AlignHCenter);

    auto* tabs = new QHBoxLayout();
    tabs->setSpacing(8);
    tabs->addStretch(1);
    connectButton = makeTabButton(QStringLiteral("连接流程"), this);
    pairButton = makeTabButton(QStringLiteral("进入配对"), this);
    failButton = makeTabButton(QStringLiteral("无法配对"), this);
    connectButton->setObjectName(QStringLiteral("connectButton"));
    pairButton->setObjectName(QStringLiteral("pairButton"));
    failButton->setObjectName(QStringLiteral("failButton"));
    for (auto* tab : {connectButton, pairButton, failButton}) {
        tab->setMinimumWidth(96);
        tabs->addWidget(tab);
    }
    tabs->addStretch(1);
    body()->addLayout(tabs);

    // First tab: the three steps of a first connection.
    guideOneBox = tabBox(this);
    guideOneBox->setObjectName(QStringLiteral("guideOneBox"));
    auto* one = new QVBoxLayout(guideOneBox);
    one->setContentsMargins(20, 20, 20, 16);
    auto* steps = new QHBoxLayout();
    steps->setSpacing(16);
    // The columns keep the captions' width: a wider column has its caption's height
    // worked out for its own width, one line short where the caption wraps once more
    // at 160 points, and the caption's end is cut off.
    steps->addStretch(1);
    // Pairs of catalogue image name and caption, one column each, from left to right.
    const std::array<std::pair<const char*, QString>, 3> stepTexts{{
        {"icon_welcom_step1", QStringLiteral("1. 将 Sonquill Kit 插入电脑的 USB 接口")},
        {"icon_welcom_step2", QStringLiteral("2. 让耳机进入配对状态")},
        {"icon_welcom_step3", QStringLiteral("3. 将耳机靠近 Sonquill Kit，等待自动连接")},
    }};
    for (const auto& [image, text] : stepTexts) {
        auto* column = new QVBoxLayout();
        column->addWidget(picture(QString::fromLatin1(image), QSize(160, 120), guideOneBox), 0, Qt::AlignHCenter);
        auto* caption = makeLabel(text, 13, grey, guideOneBox);
        caption->setWordWrap(true);
        caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        caption->setFixedWidth(160);
        column->addWidget(caption);
        column->addStretch(1);
        steps->addLayout(column);
    }
    steps->addStretch(1);
    one->addLayout(steps, 1);
    auto* howPair = makeLinkButton(QStringLiteral("如何进入配对状态？"), guideOneBox);
    howPair->setObjectName(QStringLiteral("howPairButton"));
    connect(howPair, &QAbstractButton::clicked, this, &WelcomeTipViewController::howPairButtonClick);
    one->addWidget(howPair, 0, Qt::AlignHCenter);
    body()->addWidget(guideOneBox, 1);

    // Second tab: how each edition enters pairing.
    guideTwoBox = tabBox(this);
    guideTwoBox->setObjectName(QStringLiteral("guideTwoBox"));
    auto* two = new QVBoxLayout(guideTwoBox);
    two->setContentsMargins(20, 20, 20, 16);
    auto* editions = new QHBoxLayout();
    editions->setSpacing(16);
    editions->addStretch(1);
    const std::array<std::pair<const char*, QString>, 3> editionTexts{{
        {"welcome_vanta_black", QStringLiteral("Sonquill Vanta：打开盒盖，长按功能键直至指示灯闪烁")},
        {"welcome_mirel_black", QStringLiteral("Sonquill Mirel：打开盒盖，长按功能键直至指示灯闪烁")},
        {"welcome_orsa", QStringLiteral("Sonquill Orsa：开机后分别长按两只耳机的触控区域直至指示灯闪烁")},
    }};
    for (const auto& [image, text] : editionTexts) {
        auto* column = new QVBoxLayout();
        column->addWidget(picture(QString::fromLatin1(image), QSize(160, 120), guideTwoBox), 0, Qt::AlignHCenter);
        auto* caption = makeLabel(text, 13, grey, guideTwoBox);
        caption->setWordWrap(true);
        caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        caption->setFixedWidth(160);
        column->addWidget(caption);
        column->addStretch(1);
        editions->addLayout(column);
    }
    editions->addStretch(1);
    two->addLayout(editions, 1);
    auto* failToPair = makeLinkButton(QStringLiteral("无法完成配对？"), guideTwoBox);
    failToPair->setObjectName(QStringLiteral("failToPairButton"));
    connect(failToPair, &QAbstractButton::clicked, this, &WelcomeTipViewController::failToPairButton);
    two->addWidget(failToPair, 0, Qt::AlignHCenter);
    body()->addWidget(guideTwoBox, 1);

    // Third tab: what to try when pairing does not finish.
    guideThreeBox = tabBox(this);
    guideThreeBox->setObjectName(QStringLiteral("guideThreeBox"));
    auto* three = new QVBoxLayout(guideThreeBox);
    three->setContentsMargins(32, 28, 32, 20);
    guideThreeLabel = new QLabel(guideThreeBox);
    guideThreeLabel->setObjectName(QStringLiteral("guideThreeLabel"));
    three->addWidget(guideThreeLabel);
    three->addStretch(1);
    body()->addWidget(guideThreeBox, 1);

    // viewDidLoad: the third tab's text.
    setSpacedText(guideThreeLabel,
                  {QStringLiteral("1、请长按 Sonquill Kit 的触控区域，直至白灯闪烁；"),
                   QStringLiteral("2、请确保您的耳机正处于配对状态，并尽可能将其靠近 Sonquill Kit。")},
                  16, dark);

    // The sheet starts on the first tab: its button off, the other two on and the other boxes
    // hidden. showTab(0) is not called, so the title stays as set above.
    connectButton->setState(TintColorButton::State::off);
    pairButton->setState(TintColorButton::State::on);
    failButton->setState(TintColorButton::State::on);
    guideTwoBox->hide();
    guideThreeBox->hide();

    connect(connectButton, &QAbstractButton::clicked, this, &WelcomeTipViewController::connectButtonClick);
    connect(pairButton, &QAbstractButton::clicked, this, &WelcomeTipViewController::pairButtonClick);
    connect(failButton, &QAbstractButton::clicked, this, &WelcomeTipViewController::failButtonClick);
}

// Calls the base first, then fixes the current size so that switching tabs, which hides and shows
// boxes, does not change the sheet's size.
void WelcomeTipViewController::showEvent(QShowEvent* event)
{
    GuideSheet::showEvent(event);
    // The guide keeps the size it was laid out for.
    setFixedSize(size());
}

// Returns true when the click hit the tab already shown: the click flipped its button from off to
// on, and this turns it back off so the caller does nothing more. Example: with the pair tab
// shown, clicking it leaves pairButton on, so it is reset and true is returned. Clicking connect
// instead finds it off and returns false.
bool WelcomeTipViewController::tabAlreadyShown(TintColorButton* sender)
{
    // A click has already flipped the state: on means the tab was the one shown.
    if (sender->state() != TintColorButton::State::on)
        return false;
    sender->setState(TintColorButton::State::off);
    return true;
}

// Expects an index from 0 to 2, which indexes the buttons, the boxes and kTitles alike, so the
// order of the boxes must match the order of the buttons.
void WelcomeTipViewController::showTab(int index)
{
    const std::array<TintColorButton*, 3> buttons{connectButton, pairButton, failButton};
    const std::array<QFrame*, 3> boxes{guideOneBox, guideTwoBox, guideThreeBox};
    for (int i = 0; i < 3; ++i) {
        // The chosen tab's button is left alone: a click has already turned it off, and the link
        // handlers set it off before calling.
        if (i != index)
            buttons[i]->setState(TintColorButton::State::on);
        boxes[i]->setVisible(i == index);
    }
    titleLabel->setText(kTitles[index]);
}

void WelcomeTipViewController::connectButtonClick()
{
    if (!tabAlreadyShown(connectButton))
        showTab(0);
}

void WelcomeTipViewController::pairButtonClick()
{
    if (!tabAlreadyShown(pairButton))
        showTab(1);
}

void WelcomeTipViewController::failButtonClick()
{
    if (!tabAlreadyShown(failButton))
        showTab(2);
}

// No click has touched pairButton here, so it is set off by hand before showTab, which leaves the
// chosen button as it is.
void WelcomeTipViewController::howPairButtonClick()
{
    pairButton->setState(TintColorButton::State::off);
    showTab(1);
}

// The same as howPairButtonClick, for the third tab and failButton.
void WelcomeTipViewController::failToPairButton()
{
    failButton->setState(TintColorButton::State::off);
    showTab(2);
}
