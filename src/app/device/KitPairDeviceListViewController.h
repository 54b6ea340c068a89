#pragma once

#include "base/rx/Rx.h"
#include "device/EarbudsInfoModel.h"
#include "device/protocol/EPClassicDevice.h"

#include <QDialog>
#include <QPointer>

#include <map>
#include <memory>
#include <vector>

class CommandManager;
class DongleKitManager;
class QListWidget;

// The headsets paired with the dongle: connect one by clicking its row, forget one after
// a confirmation. The list comes from the dongle; each headset's model from the business
// API, which picks its icon.
class KitPairDeviceListViewController : public QDialog {
    Q_OBJECT
public:
    KitPairDeviceListViewController(std::shared_ptr<DongleKitManager> hub, CommandManager* commands,
                                    QWidget* parent = nullptr);
    ~KitPairDeviceListViewController() override;

    // The dongle's list; called on the HID thread.
    void onReceivePairList(const std::vector<EPClassicDevice>& devices);
    void refreshPairListOnMain();
    void closeButtonClicked();
    void connectRow(int row);
    // Asks first; on OK the pairing is deleted.
    void deletePairing(const EPClassicDevice& device);

    const std::vector<EPClassicDevice>& dataSource() const { return m_dataSource; }
    QListWidget* collectionView() const { return m_collectionView; }
    // The icon name a row shows.
    QString iconNameFor(const EPClassicDevice& device) const;

private:
    class PairListReceiver;

    CommandManager& commands();
    void reload();

    std::shared_ptr<DongleKitManager> m_hub;
    CommandManager* m_commands = nullptr;
    std::shared_ptr<PairListReceiver> m_receiver;
    std::vector<EPClassicDevice> m_dataSource;
    std::map<std::string, EarbudsInfoModel> m_macToEarbudsInfoDic;
    QListWidget* m_collectionView = nullptr;
    base::rx::DisposeBag m_bag;
    std::shared_ptr<base::rx::DisposeBag> m_fetchInfobag;
};
