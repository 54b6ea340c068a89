#pragma once

#include "base/rx/Rx.h"
#include "device/EarbudsModelType.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class CommandManager;
class DongleKitManager;
class QCheckBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

// The first page of the main screen: the dongle kit's and the earbuds' state as the hub
// publishes it, the start of a recording (its button and Ctrl+N) and the record settings.
class KitDeviceViewController : public QWidget {
    Q_OBJECT
public:
    // The recording engines' side of a start: whether a session runs, and how a call
    // session is marked as working once its start is sent.
    struct Engines {
        std::function<bool()> sessionRunning = [] { return false; };
        std::function<void()> callSessionStarted = [] {};
    };

    // Without a hub or protocol the process-wide ones are used.
    explicit KitDeviceViewController(std::shared_ptr<DongleKitManager> hub = nullptr,
                                     CommandManager* commands = nullptr, QWidget* parent = nullptr);
    ~KitDeviceViewController() override;

    void setEngines(Engines engines) { m_engines = std::move(engines); }
    // What the pairing button opens; by default a pairing-list sheet over this page.
    void setPairListPresenter(std::function<void()> presenter) { m_presentPairList = std::move(presenter); }

    void startRecording(QPushButton* sender);
    void toggleRecordSettingBox();
    void soundFixButtonClick();
    void pairManageClick();

    // The parts a test looks at.
    QPushButton* startRecordButton = nullptr;
    QPushButton* recordSettingButton = nullptr;
    QFrame* kitNotFoundBox = nullptr;
    QWidget* cardStackView = nullptr;
    QFrame* pannelSoundBox = nullptr;
    QLabel* pannelSoundImageView = nullptr;
    QLabel* pannelSoundLabel = nullptr;
    QPushButton* pannelSoundFixButton = nullptr;
    QFrame* pannelBluetoothBox = nullptr;
    QLabel* pannelBluetoothLabel = nullptr;
    QWidget* earbudsInfoStackView = nullptr;
    QLabel* rightViewImageView = nullptr;
    QPushButton* sppFailButton = nullptr;
    QLabel* earbudsMutedIcon = nullptr;
    QLabel* earbudsPowerImageView = nullptr;
    QProgressBar* earbudsPowerProgress = nullptr;
    QLabel* earbudsPowerLabel = nullptr;
    QLabel* earbudsSNLabel = nullptr;
    QLabel* earbudsHardVersionLabel = nullptr;
    QFrame* recordSettingBox = nullptr;
    QCheckBox* autoConvertTextButton = nullptr;
    QCheckBox* saveDataInA2dp = nullptr;
    QCheckBox* useSubtitleInA2dpButton = nullptr;
    QLabel* callingTipImage = nullptr;

    // The name of the battery picture and colour last chosen, for checks.
    QString batteryIconName() const { return m_batteryIcon; }
    QString batteryColorName() const { return m_batteryColor; }
    QString modelImageName() const { return m_modelImage; }

private:
    void buildView();
    void bindDongleState();
    void updateSoundPanel(bool ready);
    void updateKitState();
    void updateSppState();
    void updateBluetoothPanel(EarbudsModelType type);
    void updateEarbudsModel(EarbudsModelType type);
    void updateBattery(int p);
    void writeRecordingSwitch();

    std::shared_ptr<DongleKitManager> m_hub;
    CommandManager* m_commands = nullptr;
    CommandManager& commands();
    Engines m_engines;
    std::function<void()> m_presentPairList;
    QString m_batteryIcon;
    QString m_batteryColor;
    QString m_modelImage;
    base::rx::DisposeBag m_bag;
};
