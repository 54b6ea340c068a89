#pragma once

#include "base/rx/Rx.h"
#include "device/EarbudsModelType.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class CommandManager;
class DongleKitManager;
class KitCustomButton;
class KitSimpleDropButton;
class LanguageCode;
class OutsideClickMonitor;
class QCheckBox;
class QDialog;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class TintColorButton;

// The first page of the main screen: the dongle kit's and the earbuds' state as the hub
// publishes it, the start of a recording (its button and Ctrl+N) and the record settings.
// A recording is started through the process's recording engines, which the launch makes.
class KitDeviceViewController : public QWidget {
    Q_OBJECT
public:
    // Without a hub or protocol the process-wide ones are used.
    explicit KitDeviceViewController(std::shared_ptr<DongleKitManager> hub = nullptr,
                                     CommandManager* commands = nullptr, QWidget* parent = nullptr);
    ~KitDeviceViewController() override;

    // What the pairing button opens; by default a pairing-list sheet over this page.
    void setPairListPresenter(std::function<void()> presenter) { m_presentPairList = std::move(presenter); }

    void startRecording(TintColorButton* sender);
    void toggleRecordSettingBox();
    void soundFixButtonClick();
    bool soundFixRunning() const { return m_soundFixRunning; }
    void pairManageClick();
    void sppFaildButtonClick();
    void guideButtonClick();
    void questionButtonClick();
    void langButtonClick();
    // The language menu, built anew for each click.
    QMenu* makeLanguageMenu();
    // A language-menu item's title: a domain of Mandarin or a language.
    void applyMenuChoice(const QString& title);
    // For every left or right mouse press of the application while the monitor is
    // installed: a press outside the box and its button closes the box.
    void handleOutsideClick(const QPoint& globalPosition);
    bool hasOutsideClickMonitor() const { return m_monitor != nullptr; }

    // The parts a test looks at.
    KitCustomButton* startRecordButton = nullptr;
    TintColorButton* recordSettingButton = nullptr;
    QFrame* kitNotFoundBox = nullptr;
    QWidget* cardStackView = nullptr;
    QFrame* pannelSoundBox = nullptr;
    QLabel* pannelSoundImageView = nullptr;
    QLabel* pannelSoundLabel = nullptr;
    TintColorButton* pannelSoundFixButton = nullptr;
    QFrame* pannelBluetoothBox = nullptr;
    QLabel* pannelBluetoothImageView = nullptr;
    QLabel* pannelBluetoothLabel = nullptr;
    QWidget* earbudsInfoStackView = nullptr;
    QLabel* rightViewImageView = nullptr;
    TintColorButton* sppFailButton = nullptr;
    QLabel* earbudsMutedIcon = nullptr;
    QLabel* earbudsPowerImageView = nullptr;
    QProgressBar* earbudsPowerProgress = nullptr;
    QLabel* earbudsPowerLabel = nullptr;
    QLabel* earbudsSNLabel = nullptr;
    QLabel* earbudsHardVersionLabel = nullptr;
    QFrame* recordBgView = nullptr;
    // Null until the box is first needed (toggleRecordSettingBox(), the language menu).
    QFrame* recordSettingBox = nullptr;
    KitSimpleDropButton* languageButton = nullptr;
    QCheckBox* autoConvertTextButton = nullptr;
    QCheckBox* saveDataInA2dp = nullptr;
    QCheckBox* useSubtitleInA2dpButton = nullptr;
    QLabel* callingTipImage = nullptr;
    TintColorButton* pairButton = nullptr;
    TintColorButton* guideButton = nullptr;
    TintColorButton* questionButton = nullptr;

    // The name of the battery picture and colour last chosen, for checks.
    QString batteryIconName() const { return m_batteryIcon; }
    QString batteryColorName() const { return m_batteryColor; }
    QString modelImageName() const { return m_modelImage; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildView();
    // The record settings box (recordSettingBox and the controls in it), built when
    // first needed: it starts hidden.
    void buildRecordSettingBox();
    void bindDongleState();
    void updateSoundPanel(bool ready);
    // 修复 under way: the button shows it and takes no press until the fix is judged.
    void setSoundFixRunning(bool running);
    void updateKitState();
    // The fixed pictures of the kit's cards, drawn when the cards first show (without a
    // kit they never do).
    void showCardPictures();
    void updateSppState();
    void updateBluetoothPanel(EarbudsModelType type);
    void updateEarbudsModel(EarbudsModelType type);
    void updateBattery(int p);
    void writeRecordingSwitch();
    void applyLanguage(const LanguageCode& language);
    void placeRecordSettingBox();
    void presentSheet(QDialog* sheet);
    void removeOutsideClickMonitor();

    std::shared_ptr<DongleKitManager> m_hub;
    CommandManager* m_commands = nullptr;
    std::function<void()> m_presentPairList;
    QString m_batteryIcon;
    QString m_batteryColor;
    QString m_modelImage;
    QWidget* m_kitLinks = nullptr;
    bool m_soundFixRunning = false;
    std::unique_ptr<OutsideClickMonitor> m_monitor;
    struct CardPicture {
        QLabel* label;
        QString name;
        int size;
    };
    std::vector<CardPicture> m_cardPictures;
    base::rx::DisposeBag m_bag;
};
