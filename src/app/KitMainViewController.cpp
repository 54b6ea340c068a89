#include "app/KitMainViewController.h"

#include "app/CommandNMonitor.h"
#include "app/KitSplitView.h"
#include "app/device/KitDeviceViewController.h"
#include "screens/container/KitRecordContainerViewController.h"
#include "screens/detail/KitRecordDetailViewController.h"
#include "app/settings/GlobalHotKeyController.h"
#include "app/settings/KitSettingViewController.h"
#include "base/MainQueue.h"
#include "device/DongleKitManager.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/log/LogHelper.h"
#include "uikit/Asset.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIconEngine>
#include <QPainter>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

namespace {

// The record page: the list beside the chosen record's detail, made anew for each record.
QWidget* makeRecordPage()
{
    auto* page = new KitRecordContainerViewController();
    page->setDetailFactory([](const std::string& recordId) -> QWidget* {
        auto* detail = new KitRecordDetailViewController();
        detail->showRecord(recordId);
        return detail;
    });
    return page;
}

// The pages' stack on their background colour, painted: a style sheet here would put
// every page below it through the style sheet machinery, which makes their first show
// slower.
class ContentPane : public QStackedWidget {
public:
    ContentPane(const QColor& colour, QWidget* parent)
        : QStackedWidget(parent)
        , m_colour(colour)
    {
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter(this).fillRect(rect(), m_colour);
        QStackedWidget::paintEvent(event);
    }

private:
    QColor m_colour;
};

// A page button's picture: the plain one, or the selected one when the button is on,
// each drawn at 24 points when first shown (a page button shows one of the two until it
// is clicked; the pictures are vector drawings, slow to read and draw).
class PageButtonIconEngine : public QIconEngine {
public:
    PageButtonIconEngine(const ImageAsset& plain, const ImageAsset& selected)
        : m_plain(plain)
        , m_selected(selected)
    {
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon(state).pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon(state).pixmap(size, scale, mode, state);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon(state).paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon(state).actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon(state).availableSizes(mode, state);
    }
    QIconEngine* clone() const override { return new PageButtonIconEngine(*this); }
    QString key() const override { return QStringLiteral("PageButtonIconEngine"); }

private:
    // The picture of one state, as a pixmap icon of 24 points.
    QIcon& icon(QIcon::State state)
    {
        const bool on = state == QIcon::On;
        std::optional<QIcon>& made = on ? m_selectedIcon : m_plainIcon;
        if (!made) {
            made.emplace();
            made->addPixmap((on ? m_selected : m_plain).image().pixmap(QSize(24, 24)), QIcon::Normal, state);
        }
        return *made;
    }

    ImageAsset m_plain;
    ImageAsset m_selected;
    std::optional<QIcon> m_plainIcon;
    std::optional<QIcon> m_selectedIcon;
};

constexpr int kButtonsTop = 24;
constexpr int kButtonHeight = 64;
constexpr int kMarkerHeight = 24;
constexpr int kMarkerAnimationMs = 500;

} // namespace

base::rx::PublishSubject<std::monostate>& commandNPressedSubject()
{
    static auto* subject = new base::rx::PublishSubject<std::monostate>();
    return *subject;
}

KitMainViewController::KitMainViewController(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("KitMainViewController"));
    // The key monitor: it reports Ctrl+N and passes every key on.
    QPointer<KitMainViewController> weakSelf(this);
    m_hotkeyMonitor = std::make_unique<CommandNMonitor>([weakSelf] { return weakSelf && weakSelf->acceptsCommandN(); },
                                                        [weakSelf] {
                                                            if (weakSelf)
                                                                weakSelf->handleKeyDown();
                                                        });

    // The recorded global hot key starts a recording as Ctrl+N does, with the same checks.
    GlobalHotKeyController::shared().setAction([weakSelf] {
        if (weakSelf && weakSelf->acceptsCommandN())
            weakSelf->handleKeyDown();
    });
    GlobalHotKeyController::shared().restore();

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_mainSplitView = new KitSplitView(this);
    layout->addWidget(m_mainSplitView);

    auto* sidebar = new QWidget(m_mainSplitView);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(kSidebarWidth);
    sidebar->setAttribute(Qt::WA_StyledBackground);
    sidebar->setStyleSheet(QStringLiteral("#sidebar { background: %1; }"
                                          "QToolButton { border: none; color: %2; font-size: 11px; }"
                                          "QToolButton:checked { color: %3; }"
                                          "QToolButton:hover { background: %4; }")
                               .arg(Asset::Greytone_BG().color().name(), Asset::Greytone_NormalD5().color().name(),
                                    Asset::Emphtone_Normal().color().name(),
                                    Asset::Darktrans_Alpha_8().color().name(QColor::HexArgb)));
    const std::array<QString, 3> titles{QStringLiteral("设备"), QStringLiteral("记录"), QStringLiteral("设置")};
    const std::array<QString, 3> names{QStringLiteral("deviceButton"), QStringLiteral("recordButton"),
                                       QStringLiteral("settingButton")};
    const std::array<std::pair<const ImageAsset*, const ImageAsset*>, 3> icons{
        std::pair{&Asset::icon_sidebar_home_nor(), &Asset::icon_sidebar_home_sel()},
        std::pair{&Asset::icon_sidebar_record_nor(), &Asset::icon_sidebar_record_sel()},
        std::pair{&Asset::icon_sidebar_setting_nor(), &Asset::icon_sidebar_setting_sel()}};
    for (int i = 0; i < 3; ++i) {
        auto* button = new QToolButton(sidebar);
        button->setObjectName(names[i]);
        button->setText(titles[i]);
        // The picture of a page button changes with its state: plain, or selected.
        button->setIcon(QIcon(new PageButtonIconEngine(*icons[i].first, *icons[i].second)));
        button->setIconSize(QSize(24, 24));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setCheckable(true);
        button->setChecked(i == 0);
        button->setGeometry(0, kButtonsTop + i * kButtonHeight, kSidebarWidth, kButtonHeight);
        button->setCursor(Qt::PointingHandCursor);
        m_buttons[i] = button;
    }
    connect(m_buttons[0], &QToolButton::clicked, this, &KitMainViewController::showDevicePage);
    connect(m_buttons[1], &QToolButton::clicked, this, &KitMainViewController::showRecordPage);
    connect(m_buttons[2], &QToolButton::clicked, this, &KitMainViewController::showSettingPage);
    m_selectedLine = new QFrame(sidebar);
    m_selectedLine->setObjectName(QStringLiteral("selectedLine"));
    m_selectedLine->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 1px;").arg(Asset::Emphtone_Normal().color().name()));
    m_selectedLine->setGeometry(0, kButtonsTop + (kButtonHeight - kMarkerHeight) / 2, 3, kMarkerHeight);
    m_lineAnimation = new QPropertyAnimation(m_selectedLine, "pos", this);
    m_lineAnimation->setDuration(kMarkerAnimationMs);
    m_lineAnimation->setEasingCurve(QEasingCurve::InOutQuad);

    m_contentPane = new ContentPane(Asset::Greytone_BG().color(), m_mainSplitView);
    m_contentPane->setObjectName(QStringLiteral("contentPane"));
    m_mainSplitView->addWidget(sidebar);
    m_mainSplitView->addWidget(m_contentPane);
    // Window resizing changes only the content side.
    m_mainSplitView->setStretchFactor(0, 0);
    m_mainSplitView->setStretchFactor(1, 1);

    // Children in their fixed order; each lives as long as this screen and is built when
    // first shown: the device page when the screen first shows (a launch that shows the
    // login has no use for it yet), the record page (whose list loads and syncs the
    // records and opens the first one) and the settings by their first click.

    // A sign-in turns the screen to the device page; the relay replays its value, so a
    // screen made right after a sign-in turns at once.
    UserAccountManager::shared()
        .userInfoChangedSubject.asObservable()
        .filter([](const UserAccountManager::UserInfoChange& change) {
            return change.reson == UserAccounStatus::loginedSuccess;
        })
        .observeOnMain()
        .subscribe([weakSelf](const UserAccountManager::UserInfoChange&) {
            if (weakSelf)
                weakSelf->showDevicePage();
        })
        .disposed(m_bag);
    // A finished recording leaves the main screen on the record page.
    DongleKitManager::shared()
        .newRecordGenerateSubject.subscribe([weakSelf](const std::monostate&) {
            auto show = [weakSelf] {
                if (weakSelf)
                    weakSelf->showRecordPage();
            };
            if (base::MainQueue::isMainThread())
                show();
            else
                base::MainQueue::async(show);
        })
        .disposed(m_bag);
}

KitMainViewController::~KitMainViewController()
{
    // Nothing to start a recording in any more: the global hot key lets its key go.
    GlobalHotKeyController::shared().setAction({});
}

void KitMainViewController::showEvent(QShowEvent* event)
{
    if (!m_children[m_selectIndex])
        m_contentPane->setCurrentWidget(childScreen(m_selectIndex));
    QWidget::showEvent(event);
}

QWidget* KitMainViewController::makeChild(int index)
{
    switch (index) {
    case 0:
        return new KitDeviceViewController();
    case 1:
        return makeRecordPage();
    default:
        return new KitSettingViewController();
    }
}

QWidget* KitMainViewController::childScreen(int index)
{
    if (index < 0 || index >= 3)
        return nullptr;
    if (!m_children[index]) {
        m_children[index] = makeChild(index);
        m_contentPane->addWidget(m_children[index]);
    }
    return m_children[index];
}

QWidget* KitMainViewController::builtChildScreen(int index) const
{
    return index >= 0 && index < 3 ? m_children[index] : nullptr;
}

void KitMainViewController::showDevicePage()
{
    showPage(0);
}

void KitMainViewController::showRecordPage()
{
    showPage(1);
}

void KitMainViewController::showSettingPage()
{
    showPage(2);
}

void KitMainViewController::showPage(int page)
{
    if (m_selectIndex == page) {
        // Clicking a toggle button that is already on turns it off; keep it on.
        m_buttons[page]->setChecked(true);
        return;
    }
    m_contentPane->setCurrentWidget(childScreen(page));
    m_selectIndex = page;
    updateSideButtons();
    moveSelectedLine(page * kButtonHeight);
}

void KitMainViewController::updateSideButtons()
{
    for (int i = 0; i < 3; ++i)
        m_buttons[i]->setChecked(m_selectIndex == i);
}

void KitMainViewController::moveSelectedLine(int position)
{
    m_markerPosition = position;
    m_lineAnimation->stop();
    m_lineAnimation->setStartValue(m_selectedLine->pos());
    m_lineAnimation->setEndValue(QPoint(0, kButtonsTop + position + (kButtonHeight - kMarkerHeight) / 2));
    m_lineAnimation->start();
}

bool KitMainViewController::acceptsCommandN() const
{
    const auto* stack = qobject_cast<const QStackedWidget*>(parentWidget());
    const bool isContent = stack != nullptr && stack->currentWidget() == this;
    return isContent && UserAccountManager::shared().userInfo.has_value();
}

void KitMainViewController::handleKeyDown()
{
    // The device page starts the recording; the global hot key may come while this
    // screen has not shown yet (the window hidden behind the floating window).
    childScreen(0);
    KITLOG("输入快捷键 Command+N");
    commandNPressedSubject().onNext(std::monostate{});
}
