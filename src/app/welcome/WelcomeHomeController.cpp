#include "app/welcome/WelcomeHomeController.h"

#include "app/guide/WelcomeTipViewController.h"
#include "app/welcome/WelcomeNoticeSheet.h"
#include "app/welcome/WelcomeSuccussController.h"
#include "base/MainQueue.h"
#include "device/DongleKitManager.h"
#include "device/protocol/CommandManager.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/log/LogHelper.h"
#include "uikit/Asset.h"
#include "uikit/ImageAsset.h"
#include "uikit/controls/TintColorButton.h"

#include <QLabel>
#include <QVBoxLayout>

#include <utility>

WelcomeHomeController::WelcomeHomeController(std::shared_ptr<DongleKitManager> hub, CommandManager* commands,
                                             QWidget* parent)
    : QWidget(parent)
    , m_hub(hub ? std::move(hub) : DongleKitManager::sharedPointer())
    , m_commands(commands)
{
    setObjectName(QStringLiteral("WelcomeHomeController"));
    setAutoFillBackground(true);
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Asset::Greytone_BG().color());
    setPalette(colors);
    const auto styled = [this](const QString& text, int pixelSize, const QColor& colour, bool bold) {
        auto* label = new QLabel(text, this);
        QFont font = label->font();
        font.setPixelSize(pixelSize);
        font.setBold(bold);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
        return label;
    };
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch(1);
    auto* picture = new QLabel(this);
    if (auto image = ImageAsset::optionalImage(QStringLiteral("icon_welcome")))
        picture->setPixmap(image->pixmap(280, 180));
    layout->addWidget(picture, 0, Qt::AlignHCenter);
    layout->addWidget(styled(QStringLiteral("欢迎使用 Sonquill Kit"), 26, Asset::Greytone_NormalD7().color(), true), 0,
                      Qt::AlignHCenter);
    auto* steps = styled(QStringLiteral("1、请将 Sonquill Kit 插入电脑的 USB 接口；\n"
                                        "2、将耳机靠近 Sonquill Kit，等待连接完成。"),
                         14, Asset::Greytone_NormalD6().color(), false);
    layout->addWidget(steps, 0, Qt::AlignHCenter);
    auto* waiting = styled(QStringLiteral("正在等待 Sonquill Kit 与耳机连接…"), 13, Asset::Greytone_NormalD5().color(), false);
    waiting->setObjectName(QStringLiteral("waitingLabel"));
    layout->addSpacing(16);
    layout->addWidget(waiting, 0, Qt::AlignHCenter);
    auto* guide = GuideSheet::makeLinkButton(QStringLiteral("连接遇到问题？查看连接指南"), this);
    guide->setObjectName(QStringLiteral("guideButton"));
    connect(guide, &QAbstractButton::clicked, this, &WelcomeHomeController::guideButtonClick);
    layout->addWidget(guide, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

void WelcomeHomeController::guideButtonClick()
{
    auto* guide = new WelcomeTipViewController(window());
    // Kept with the notices: the link coming up while the guide is open takes it away too.
    QPointer<QDialog> shown(guide);
    GuideSheet::presentSheet(this, guide);
    if (shown)
        track(shown);
}

void WelcomeHomeController::track(QDialog* sheet)
{
    m_sheets.removeAll(nullptr);
    if (!m_sheets.contains(sheet))
        m_sheets.append(sheet);
}

QList<QDialog*> WelcomeHomeController::presentedSheets() const
{
    QList<QDialog*> shown;
    for (const QPointer<QDialog>& sheet : m_sheets)
        if (sheet && sheet->isVisible())
            shown.append(sheet);
    return shown;
}

void WelcomeHomeController::dismissPresentedSheets()
{
    const QList<QPointer<QDialog>> sheets = std::exchange(m_sheets, {});
    for (const QPointer<QDialog>& sheet : sheets)
        if (sheet)
            sheet->close();
}

WelcomeHomeController::~WelcomeHomeController() = default;

void WelcomeHomeController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    observeFirstConnection();
}

void WelcomeHomeController::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A screen taken out of the window stops watching; the next appearance starts again.
    m_bag.reset();
    // Whatever replaced it (the success page, the login after a sign-out) is not covered
    // by this screen's sheets. A window merely hidden keeps them.
    if (isHidden())
        dismissPresentedSheets();
}

void WelcomeHomeController::observeFirstConnection()
{
    // One set of subscriptions per appearance: the previous one ends here.
    m_bag = std::make_unique<base::rx::DisposeBag>();
    m_switched = false;
    QPointer<WelcomeHomeController> weakSelf(this);
    auto* bag = m_bag.get();

    base::MainQueue::asyncAfter(kLinkWatchDelay, [weakSelf, bag] {
        if (!weakSelf || weakSelf->m_bag.get() != bag)
            return;
        // The command protocol exists from here on, and with it the dongle link.
        if (!weakSelf->m_commands && weakSelf->m_startsLink)
            CommandManager::sharedManager();
        // The current value counts too: earbuds linked before the screen appeared (or
        // within the wait) would otherwise never move the flow on.
        weakSelf->m_hub->SPPConnectedChangedSubject.asObservable()
            .observeOnMain()
            .subscribe([weakSelf](const bool& linked) {
                if (weakSelf && linked)
                    weakSelf->switchToSucessPage();
            })
            .disposed(*bag);
    });

    m_hub->earbudsTypeChangedSubject.asObservable()
        .skip(1)
        .observeOnMain()
        .subscribe([weakSelf](const EarbudsModelType& type) {
            if (!weakSelf || type != EarbudsModelType::other)
                return;
            KITLOG("首次连接 展示耳机不支持页");
            weakSelf->present(new WelcomeNoticeSheet(WelcomeNoticeSheet::Kind::budUnsupported));
        })
        .disposed(*m_bag);
    m_hub->earbudsSppConnectFailSubject.asObservable()
        .observeOnMain()
        .subscribe([weakSelf](const bool&) {
            if (!weakSelf)
                return;
            KITLOG("首次连接 展示Spp失败页");
            weakSelf->present(new WelcomeNoticeSheet(WelcomeNoticeSheet::Kind::sppConnectFail));
        })
        .disposed(*m_bag);
}

void WelcomeHomeController::present(QDialog* sheet)
{
    dismissPresentedSheets();
    QPointer<QDialog> next(sheet);
    QPointer<WelcomeHomeController> weakSelf(this);
    base::MainQueue::asyncAfter(kSheetDelay, [weakSelf, next] {
        if (!next)
            return;
        // Once the flow has moved on (the success page is coming, or another screen took
        // this one's place) a notice would only cover what replaced it.
        if (!weakSelf || !weakSelf->window() || weakSelf->m_switched || weakSelf->isHidden()) {
            next->deleteLater();
            return;
        }
        next->setParent(weakSelf->window(), next->windowFlags() | Qt::Sheet | Qt::Dialog);
        next->setAttribute(Qt::WA_DeleteOnClose);
        // A newer event replaces the sheet up now.
        weakSelf->dismissPresentedSheets();
        weakSelf->track(next);
        next->open();
    });
}

void WelcomeHomeController::switchToSucessPage()
{
    if (m_switched)
        return;
    m_switched = true;
    UserAccountManager::shared().updateAppSetting([](AppSetting& setting) { setting.didFnishedWelcomeGuider = true; });
    KITLOG("首次连接成功 展示成功页");
    dismissPresentedSheets();
    QPointer<WelcomeHomeController> weakSelf(this);
    base::MainQueue::asyncAfter(kSheetDelay, [weakSelf] {
        if (!weakSelf || !weakSelf->m_showSuccess)
            return;
        // A sheet opened in the meantime (the guide clicked just now) goes as well.
        weakSelf->dismissPresentedSheets();
        weakSelf->m_showSuccess(new WelcomeSuccussController(weakSelf->m_enterMain));
    });
}
