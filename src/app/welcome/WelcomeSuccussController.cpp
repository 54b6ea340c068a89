/*
 * Builds the full-window success page: a picture, a title and a line of text centred between
 * stretches, then a row with a guide button and an enter button. It holds the enterMain callback
 * given by its owner. It calls it with true after presenting the user guide sheet, or with false
 * for the plain way in. Without a callback both buttons only log.
 */
#include "app/welcome/WelcomeSuccussController.h"

#include "app/guide/KitUserGuideViewController.h"
#include "foundation/log/LogHelper.h"
#include "uikit/Asset.h"
#include "uikit/ImageAsset.h"
#include "uikit/controls/SimpleBackImageButton.h"

#include <QLabel>
#include <QHBoxLayout>
#include <QVBoxLayout>

WelcomeSuccussController::WelcomeSuccussController(std::function<void(bool)> enterMain, QWidget* parent)
    : QWidget(parent)
    , m_enterMain(std::move(enterMain))
{
    setObjectName(QStringLiteral("WelcomeSuccussController"));
    // Auto-fill plus the Window palette role paints the page background in the asset colour
    // instead of the parent's.
    setAutoFillBackground(true);
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Asset::Greytone_BG().color());
    setPalette(colors);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch(1);
    auto* picture = new QLabel(this);
    if (auto image = ImageAsset::optionalImage(QStringLiteral("icon_welcome_success")))
        picture->setPixmap(image->pixmap(220, 220));
    layout->addWidget(picture, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("连接成功"), this);
    QFont big = title->font();
    big.setPixelSize(26);
    big.setBold(true);
    title->setFont(big);
    // The colour is applied as a style sheet built from QColor::name(), a #rrggbb string.
    title->setStyleSheet(QStringLiteral("color: %1;").arg(Asset::Greytone_NormalD7().color().name()));
    layout->addWidget(title, 0, Qt::AlignHCenter);
    auto* text = new QLabel(QStringLiteral("Sonquill Kit 已与您的耳机完成连接，现在可以开始录音了。"), this);
    QFont small = text->font();
    small.setPixelSize(14);
    text->setFont(small);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(Asset::Greytone_NormalD5().color().name()));
    layout->addWidget(text, 0, Qt::AlignHCenter);
    auto* guide = new SimpleBackImageButton(QStringLiteral("查看使用指南"), this);
    guide->setCustomType(SimpleBackImageType::ant_sec);
    guide->setTitleColor(Asset::Greytone_NormalD7().color());
    auto* enter = new SimpleBackImageButton(QStringLiteral("进入主界面"), this);
    enter->setCustomType(SimpleBackImageType::ant_main);
    guide->setObjectName(QStringLiteral("useGuiderButton"));
    enter->setObjectName(QStringLiteral("enterMainButton"));
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(16);
    buttons->addStretch(1);
    // Both buttons get the same minimum size and sit between two stretches, so the pair stays
    // centred.
    for (auto* button : {guide, enter}) {
        button->setMinimumSize(140, 40);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    connect(guide, &QAbstractButton::clicked, this, [this] { clickUseGuiderButton(); });
    connect(enter, &QAbstractButton::clicked, this, [this] { clickEnterMainButton(); });
    layout->addSpacing(24);
    layout->addLayout(buttons);
    layout->addStretch(1);
}

void WelcomeSuccussController::clickUseGuiderButton()
{
    // Checked before the sheet is presented, so with no callback no guide appears either.
    if (!m_enterMain) {
        KITLOG("clickUseGuiderButton fail");
        return;
    }
    // The guide sheet belongs to the window, so it stays over the main screen that
    // replaces this page.
    GuideSheet::presentSheet(this, new KitUserGuideViewController(window()));
    // Called after presenting, with true so the owner knows the guide was asked for.
    m_enterMain(true);
}

void WelcomeSuccussController::clickEnterMainButton()
{
    if (!m_enterMain) {
        KITLOG("clickEnterMainButton fail");
        return;
    }
    m_enterMain(false);
}
