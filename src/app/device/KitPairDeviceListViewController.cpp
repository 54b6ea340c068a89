/*
 * Shows the headsets paired with the dongle in a sheet and lets the user connect to or forget each
 * one. The dongle's list arrives through PairListReceiver, which posts it to the main queue.
 * onReceivePairList then stores the list, rebuilds the rows at once and asks the business API for
 * each headset's model, rebuilding again when the models arrive so the icons change. The list is
 * asked for again when the data link changes, after a successful connect, and shortly after a
 * deletion that leaves the sheet open. Deferred callbacks hold the sheet through a QPointer and do
 * nothing once it is gone.
 */
#include "app/device/KitPairDeviceListViewController.h"

#include "app/device/PairDeviceCell.h"

#include "base/MainQueue.h"
#include "device/DongleKitManager.h"
#include "device/protocol/CommandManager.h"
#include "device/protocol/CommandManagerPairListDelegate.h"
#include "foundation/VeskNSDate.h"
#include "foundation/log/LogHelper.h"
#include "network/APIRequest.h"
#include "network/NetworkError.h"
#include "uikit/Asset.h"
#include "uikit/ImageAsset.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/MouseEffectCloseButton.h"
#include "uikit/controls/ToastView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace {

// The key of a headset in the model map and in the model request: its mac with the order of its
// hex byte pairs reversed by reverseHexBytePairs. The request and iconNameFor both derive the key
// this way, so a model fetched for a row is found again for that row.
std::string addressKey(const EPClassicDevice& device)
{
    return reverseHexBytePairs(QString::fromStdString(device.mac)).toStdString();
}

} // namespace

// The protocol holds its pair-list delegate weakly; this forwards to the list while the
// list is alive.
class KitPairDeviceListViewController::PairListReceiver : public CommandManagerPairListDelegate {
public:
    explicit PairListReceiver(QPointer<KitPairDeviceListViewController> list)
        : m_list(std::move(list))
    {
    }
    // devices is captured by copy, so the protocol's vector may go away once this returns. The
    // QPointer check drops the list if the sheet was destroyed before the main queue ran the task.
    void onReceivePairList(const std::vector<EPClassicDevice>& devices) override
    {
        // The HID thread: the list is only reached through the main queue.
        base::MainQueue::async([list = m_list, devices] {
            if (list)
                list->onReceivePairList(devices);
        });
    }

private:
    QPointer<KitPairDeviceListViewController> m_list;
};

// With no hub given, the process-wide DongleKitManager is used. With no protocol, commands() falls
// back to the shared CommandManager on every call.
KitPairDeviceListViewController::KitPairDeviceListViewController(std::shared_ptr<DongleKitManager> hub,
                                                                 CommandManager* commands, QWidget* parent)
    : QDialog(parent, Qt::Sheet | Qt::FramelessWindowHint | Qt::Dialog)
    , m_hub(hub ? std::move(hub) : DongleKitManager::sharedPointer())
    , m_commands(commands)
    , m_fetchInfobag(std::make_shared<base::rx::DisposeBag>())
{
    setObjectName(QStringLiteral("KitPairDeviceListViewController"));
    setWindowTitle(QStringLiteral("配对管理"));
    setWindowModality(Qt::WindowModal);
    resize(400, 360);
    setStyleSheet(QStringLiteral("KitPairDeviceListViewController { background: %1; border: 1px solid %2; }")
                      .arg(Asset::Greytone_BG().color().name(), Asset::Greytone_NormalD3().color().name()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 12, 16);
    auto* header = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("配对管理"), this);
    QFont bold = title->font();
    bold.setPixelSize(16);
    bold.setBold(true);
    title->setFont(bold);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(Asset::Greytone_NormalD7().color().name()));
    header->addWidget(title, 1);
    auto* close = new MouseEffectCloseButton(this);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QAbstractButton::clicked, this, &KitPairDeviceListViewController::closeButtonClicked);
    header->addWidget(close);
    layout->addLayout(header);
    auto* hint = new QLabel(QStringLiteral("点击耳机即可连接"), this);
    QFont small = hint->font();
    small.setPixelSize(12);
    hint->setFont(small);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(Asset::Greytone_NormalD5().color().name()));
    layout->addWidget(hint);

    m_collectionView = new QListWidget(this);
    m_collectionView->setIconSize(QSize(36, 36));
    m_collectionView->setSpacing(4);
    m_collectionView->setFrameShape(QFrame::NoFrame);
    m_collectionView->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"
                                                   "QListWidget::item:selected, QListWidget::item:hover { background: transparent; }"));
    connect(m_collectionView, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { connectRow(m_collectionView->row(item)); });
    layout->addWidget(m_collectionView, 1);

    m_receiver = std::make_shared<PairListReceiver>(QPointer<KitPairDeviceListViewController>(this));
    // m_receiver owns a share of the receiver, so it lives at least as long as this sheet. It is
    // registered before the first getPairList so that the reply has somewhere to go.
    this->commands().setPairDelegate(m_receiver);
    this->commands().getPairList();

    QPointer<KitPairDeviceListViewController> weakSelf(this);
    // Every change of the data link asks again, the current value included.
    m_hub->SPPConnectedChangedSubject.asObservable()
        .subscribe([weakSelf](const bool&) {
            // This subscription reaches the main queue itself rather than through observeOnMain,
            // and checks the QPointer there because the sheet may be gone by then.
            base::MainQueue::async([weakSelf] {
                if (weakSelf)
                    weakSelf->refreshPairListOnMain();
            });
        })
        .disposed(m_bag);
    m_hub->dongleConnectPairBudsResultSubject.asObservable()
        .observeOnMain()
        .subscribe([weakSelf](const bool& ok) {
            if (!weakSelf)
                return;
            ToastView::makeToast(weakSelf, ok ? QStringLiteral("连接成功") : QStringLiteral("连接失败"),
                                 ok ? ToastDisplayStyle::success : ToastDisplayStyle::error);
            // The rows show who is connected: a headset other than the kit's earbuds
            // changes no link state that would ask for the list again.
            if (ok)
                weakSelf->refreshPairListOnMain();
        })
        .disposed(m_bag);
}

KitPairDeviceListViewController::~KitPairDeviceListViewController() = default;

void KitPairDeviceListViewController::closeButtonClicked()
{
    reject();
}

CommandManager& KitPairDeviceListViewController::commands()
{
    return m_commands ? *m_commands : CommandManager::sharedManager();
}

void KitPairDeviceListViewController::refreshPairListOnMain()
{
    commands().getPairList();
}

void KitPairDeviceListViewController::onReceivePairList(const std::vector<EPClassicDevice>& devices)
{
    // One key per device, in the list's order, with duplicates kept.
    std::vector<std::string> keys;
    keys.reserve(devices.size());
    for (const auto& device : devices)
        keys.push_back(addressKey(device));
    // A new list cancels the model request of the one before.
    m_fetchInfobag = std::make_shared<base::rx::DisposeBag>();
    QPointer<KitPairDeviceListViewController> weakSelf(this);
    // A failed request is swallowed. The rows keep whatever icon the map already gives, which for
    // an unseen headset is the fallback icon.
    requestHeadsetInfo(keys)
        .observeOnMain()
        .subscribe(
            [weakSelf](const nlohmann::json& result) {
                if (!weakSelf || !result.is_object())
                    return;
                // Each entry is decoded on its own, so a bad one is logged and skipped while the
                // rest are still stored. The map is only added to and overwritten, never cleared,
                // so models from earlier lists stay and serve later rows.
                for (const auto& [key, value] : result.items()) {
                    try {
                        weakSelf->m_macToEarbudsInfoDic[key] = EarbudsInfoModel::decode(value);
                    } catch (const std::exception& error) {
                        KITLOG("pair list: no model for " + key + ": " + error.what());
                    }
                }
                weakSelf->reload();
            },
            [](const base::rx::Error&) {})
        .disposed(*m_fetchInfobag);
    // The rows show at once with what the map already holds; the reply above calls reload() again
    // to update the icons.
    m_dataSource = devices;
    reload();
}

QString KitPairDeviceListViewController::iconNameFor(const EPClassicDevice& device) const
{
    const auto found = m_macToEarbudsInfoDic.find(addressKey(device));
    if (found == m_macToEarbudsInfoDic.end())
        return QStringLiteral("dongle_list_other");
    // A known headset whose headset_type is "W63" gets the vanta icon, and any other known type
    // gets the mirel icon. An address with no model gets the other icon.
    return found->second.headset_type == "W63" ? QStringLiteral("dongle_list_vanta") : QStringLiteral("dongle_list_mirel");
}

void KitPairDeviceListViewController::reload()
{
    // The rows are rebuilt from scratch rather than updated, so one call after any change to
    // m_dataSource or to the map is enough.
    m_collectionView->clear();
    QPointer<KitPairDeviceListViewController> weakSelf(this);
    for (const auto& device : m_dataSource) {
        auto* item = new QListWidgetItem(m_collectionView);
        // A width of 0 leaves the width to the list; only the 52-pixel height is fixed.
        item->setSizeHint(QSize(0, 52));
        auto* cell = new PairDeviceCell(m_collectionView);
        cell->nameLabel->setText(QString::fromStdString(device.name));
        cell->connectLabel->setText(device.connected ? QStringLiteral("已连接") : QStringLiteral("未连接"));
        // A missing picture leaves the icon empty instead of failing.
        if (auto image = ImageAsset::optionalImage(iconNameFor(device)))
            cell->iconImageView->setPixmap(image->pixmap(36, 36));
        // The device is captured by copy, so the delete action still names the right headset after
        // later reloads replace m_dataSource.
        cell->deleteBlock = [weakSelf, device] {
            if (weakSelf)
                weakSelf->deletePairing(device);
        };
        m_collectionView->setItemWidget(item, cell);
    }
}

void KitPairDeviceListViewController::connectRow(int row)
{
    // A row outside m_dataSource, such as -1, asks for no connection.
    if (row >= 0 && static_cast<size_t>(row) < m_dataSource.size())
        commands().connectHeadset(m_dataSource[row]);
    // The selection is cleared in every case, so no row stays marked after the press.
    m_collectionView->clearSelection();
}

void KitPairDeviceListViewController::deletePairing(const EPClassicDevice& device)
{
    auto* alert = new KitPlainAlertController(this);
    // The alert deletes itself once closed; nothing else holds it.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->alertTitle = QStringLiteral("删除配对关系");
    alert->content = QStringLiteral("删除配对关系后，将无法自动连接到「%1」。\n是否确定要删除？").arg(QString::fromStdString(device.name));
    alert->okButtonTitle = QStringLiteral("删除");
    QPointer<KitPairDeviceListViewController> weakSelf(this);
    alert->clickBlock = [weakSelf, device](bool ok) {
        // Cancelling, or a sheet that is already gone, leaves the pairing alone.
        if (!ok || !weakSelf)
            return;
        weakSelf->commands().deleteHeadsetPair(device);
        // Deleting the connected headset closes the sheet instead of refreshing it.
        if (device.connected) {
            weakSelf->reject();
            return;
        }
        // Otherwise the list is asked for again 300 ms later rather than at once, and only if the
        // sheet still exists. The new list arrives through the receiver as usual.
        base::MainQueue::asyncAfter(std::chrono::milliseconds(300), [weakSelf] {
            if (weakSelf)
                weakSelf->commands().getPairList();
        });
    };
    alert->open();
}
