/*
 * Builds the placeholder's one button, which marks the welcome guide finished in the stored app
 * setting and then calls the finish handler, if one was set.
 */
#include "app/WelcomePlaceholder.h"

#include "foundation/account/UserAccountManager.h"

#include <QPushButton>
#include <QVBoxLayout>

WelcomePlaceholder::WelcomePlaceholder(QWidget* parent)
    : PlaceholderPage(QStringLiteral("欢迎使用 Sonquill Kit"),
                      QStringLiteral("首次连接引导尚未完成。可以直接进入主界面。"), parent)
{
    auto* button = new QPushButton(QStringLiteral("进入主界面"), this);
    button->setObjectName(QStringLiteral("finishGuideButton"));
    // Inserting at count() - 1 puts the button ahead of the layout's last item instead of after
    // it.
    contentLayout()->insertWidget(contentLayout()->count() - 1, button, 0, Qt::AlignHCenter);
    connect(button, &QPushButton::clicked, this, &WelcomePlaceholder::finishGuide);
}

void WelcomePlaceholder::finishGuide()
{
    UserAccountManager::shared().updateAppSetting([](AppSetting& setting) { setting.didFnishedWelcomeGuider = true; });
    if (m_finish)
        m_finish();
}
