#include "app/welcome/WelcomeSuccussController.h"

#include "app/guide/KitUserGuideViewController.h"
#include "foundation/log/LogHelper.h"
#include "uikit/ImageAsset.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

WelcomeSuccussController::WelcomeSuccussController(std::function<void(bool)> enterMain, QWidget* parent)
    : QWidget(parent)
    , m_enterMain(std::move(enterMain))
{
    setObjectName(QStringLiteral("WelcomeSuccussController"));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* picture = new QLabel(this);
    if (auto image = ImageAsset::optionalImage(QStringLiteral("dongle_connect_other")))
        picture->setPixmap(image->pixmap(200, 200));
    layout->addWidget(picture, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("连接成功"), this);
    QFont big = title->font();
    big.setPointSize(20);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(new QLabel(QStringLiteral("Sonquill Kit 已与您的耳机完成连接，现在可以开始录音了。"), this), 0,
                      Qt::AlignHCenter);
    auto* guide = new QPushButton(QStringLiteral("查看使用指南"), this);
    auto* enter = new QPushButton(QStringLiteral("进入主界面"), this);
    guide->setObjectName(QStringLiteral("useGuiderButton"));
    enter->setObjectName(QStringLiteral("enterMainButton"));
    enter->setDefault(true);
    connect(guide, &QPushButton::clicked, this, [this] { clickUseGuiderButton(); });
    connect(enter, &QPushButton::clicked, this, [this] { clickEnterMainButton(); });
    layout->addSpacing(24);
    layout->addWidget(guide, 0, Qt::AlignHCenter);
    layout->addWidget(enter, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

void WelcomeSuccussController::clickUseGuiderButton()
{
    if (!m_enterMain) {
        KITLOG("clickUseGuiderButton fail");
        return;
    }
    // The guide sheet belongs to the window, so it stays over the main screen that
    // replaces this page.
    GuideSheet::presentSheet(this, new KitUserGuideViewController(window()));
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
