#include "app/device/KitDeviceViewController.h"

#include "app/KitMainViewController.h"
#include "app/device/KitPairDeviceListViewController.h"
#include "device/DongleKitManager.h"
#include "device/audio/AudioDevice.h"
#include "device/protocol/CommandManager.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/log/LogHelper.h"
#include "uikit/Asset.h"
#include "uikit/AssetCatalogue.h"
#include "uikit/controls/ToastView.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QPixmap pixmapFor(const QString& name, int size)
{
    auto icon = ImageAsset::optionalImage(name);
    return icon ? icon->pixmap(size, size) : QPixmap();
}

QString modelName(EarbudsModelType type)
{
    switch (type) {
    case EarbudsModelType::mirel:
        return QStringLiteral("Sonquill Mirel");
    case EarbudsModelType::vanta:
        return QStringLiteral("Sonquill Vanta");
    case EarbudsModelType::orsa:
        return QStringLiteral("Sonquill Orsa");
    case EarbudsModelType::other:
        break;
    }
    return {};
}

QFrame* card(QWidget* parent)
{
    auto* box = new QFrame(parent);
    box->setAutoFillBackground(true);
    box->setFixedHeight(56);
    return box;
}

void fill(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

} // namespace

KitDeviceViewController::KitDeviceViewController(std::shared_ptr<DongleKitManager> hub, CommandManager* commands,
                                                 QWidget* parent)
    : QWidget(parent)
    , m_hub(hub ? std::move(hub) : DongleKitManager::sharedPointer())
    , m_commands(commands)
{
    setObjectName(QStringLiteral("KitDeviceViewController"));
    buildView();
    bindDongleState();
}

KitDeviceViewController::~KitDeviceViewController() = default;

CommandManager& KitDeviceViewController::commands()
{
    // The process-wide protocol starts the dongle link on first use.
    return m_commands ? *m_commands : CommandManager::sharedManager();
}

void KitDeviceViewController::buildView()
{
    setAutoFillBackground(true);
    fill(this, Asset::Greytone_NormalD1().color());
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(32, 24, 32, 24);
    root->setSpacing(16);

    auto* body = new QHBoxLayout();
    body->setSpacing(24);
    root->addLayout(body, 1);

    auto* left = new QVBoxLayout();
    left->setSpacing(12);
    body->addLayout(left, 1);

    kitNotFoundBox = new QFrame(this);
    auto* notFound = new QVBoxLayout(kitNotFoundBox);
    auto* kitIcon = new QLabel(kitNotFoundBox);
    kitIcon->setPixmap(pixmapFor(QStringLiteral("icon_home_pannel_kit_disconnect"), 48));
    notFound->addWidget(kitIcon, 0, Qt::AlignHCenter);
    auto* notFoundText = new QLabel(QStringLiteral("未检测到 Sonquill Kit，请将其插入电脑的 USB 接口"), kitNotFoundBox);
    notFoundText->setWordWrap(true);
    notFound->addWidget(notFoundText, 0, Qt::AlignHCenter);
    left->addWidget(kitNotFoundBox);

    cardStackView = new QWidget(this);
    auto* cards = new QVBoxLayout(cardStackView);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(8);
    left->addWidget(cardStackView);

    auto* kitCard = card(cardStackView);
    fill(kitCard, Asset::Greytone_NormalD1().color());
    auto* kitRow = new QHBoxLayout(kitCard);
    auto* kitCardIcon = new QLabel(kitCard);
    kitCardIcon->setPixmap(pixmapFor(QStringLiteral("icon_home_pannel_kit_connected"), 24));
    kitRow->addWidget(kitCardIcon);
    kitRow->addWidget(new QLabel(QStringLiteral("Sonquill Kit"), kitCard), 1);
    kitRow->addWidget(new QLabel(QStringLiteral("已连接"), kitCard));
    cards->addWidget(kitCard);

    pannelSoundBox = card(cardStackView);
    auto* soundRow = new QHBoxLayout(pannelSoundBox);
    pannelSoundImageView = new QLabel(pannelSoundBox);
    soundRow->addWidget(pannelSoundImageView);
    soundRow->addWidget(new QLabel(QStringLiteral("声音设备"), pannelSoundBox), 1);
    pannelSoundFixButton = new QPushButton(QStringLiteral("修复"), pannelSoundBox);
    soundRow->addWidget(pannelSoundFixButton);
    pannelSoundLabel = new QLabel(pannelSoundBox);
    soundRow->addWidget(pannelSoundLabel);
    cards->addWidget(pannelSoundBox);

    pannelBluetoothBox = card(cardStackView);
    fill(pannelBluetoothBox, Asset::Greytone_NormalD1().color());
    auto* budsRow = new QHBoxLayout(pannelBluetoothBox);
    auto* budsIcon = new QLabel(pannelBluetoothBox);
    budsIcon->setPixmap(pixmapFor(QStringLiteral("icon_home_pannel_bluetooth"), 24));
    budsRow->addWidget(budsIcon);
    budsRow->addWidget(new QLabel(QStringLiteral("耳机"), pannelBluetoothBox), 1);
    pannelBluetoothLabel = new QLabel(pannelBluetoothBox);
    budsRow->addWidget(pannelBluetoothLabel);
    cards->addWidget(pannelBluetoothBox);

    earbudsInfoStackView = new QWidget(cardStackView);
    auto* info = new QVBoxLayout(earbudsInfoStackView);
    info->setContentsMargins(8, 8, 8, 8);
    auto* power = new QHBoxLayout();
    earbudsPowerImageView = new QLabel(earbudsInfoStackView);
    power->addWidget(earbudsPowerImageView);
    earbudsPowerLabel = new QLabel(earbudsInfoStackView);
    earbudsPowerLabel->setTextFormat(Qt::RichText);
    power->addWidget(earbudsPowerLabel);
    earbudsMutedIcon = new QLabel(earbudsInfoStackView);
    earbudsMutedIcon->setPixmap(pixmapFor(QStringLiteral("icon_earbuds_muted"), 20));
    earbudsMutedIcon->setToolTip(QStringLiteral("麦克风已静音"));
    power->addWidget(earbudsMutedIcon);
    callingTipImage = new QLabel(QStringLiteral("通话中"), earbudsInfoStackView);
    power->addWidget(callingTipImage);
    power->addStretch(1);
    info->addLayout(power);
    earbudsPowerProgress = new QProgressBar(earbudsInfoStackView);
    earbudsPowerProgress->setRange(0, 100);
    earbudsPowerProgress->setTextVisible(false);
    earbudsPowerProgress->setFixedHeight(6);
    info->addWidget(earbudsPowerProgress);
    auto* version = new QHBoxLayout();
    version->addWidget(new QLabel(QStringLiteral("固件版本"), earbudsInfoStackView));
    earbudsHardVersionLabel = new QLabel(earbudsInfoStackView);
    earbudsHardVersionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    version->addWidget(earbudsHardVersionLabel, 1, Qt::AlignRight);
    info->addLayout(version);
    auto* serial = new QHBoxLayout();
    serial->addWidget(new QLabel(QStringLiteral("序列号"), earbudsInfoStackView));
    earbudsSNLabel = new QLabel(earbudsInfoStackView);
    earbudsSNLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    serial->addWidget(earbudsSNLabel, 1, Qt::AlignRight);
    info->addLayout(serial);
    cards->addWidget(earbudsInfoStackView);

    auto* links = new QHBoxLayout();
    auto* pairButton = new QPushButton(QStringLiteral("配对管理"), this);
    connect(pairButton, &QPushButton::clicked, this, [this] { pairManageClick(); });
    links->addWidget(pairButton);
    sppFailButton = new QPushButton(QStringLiteral("耳机暂不支持"), this);
    links->addWidget(sppFailButton);
    links->addStretch(1);
    left->addLayout(links);
    left->addStretch(1);

    rightViewImageView = new QLabel(this);
    rightViewImageView->setFixedSize(240, 240);
    rightViewImageView->setAlignment(Qt::AlignCenter);
    body->addWidget(rightViewImageView, 0, Qt::AlignTop);

    auto* recordBgView = new QFrame(this);
    recordBgView->setAutoFillBackground(true);
    fill(recordBgView, Qt::white);
    auto* recordRow = new QHBoxLayout(recordBgView);
    startRecordButton = new QPushButton(QStringLiteral("开始录音"), recordBgView);
    startRecordButton->setMinimumHeight(40);
    connect(startRecordButton, &QPushButton::clicked, this, [this] { startRecording(startRecordButton); });
    recordRow->addWidget(startRecordButton, 1);
    recordSettingButton = new QPushButton(QStringLiteral("录音设置"), recordBgView);
    recordSettingButton->setCheckable(true);
    connect(recordSettingButton, &QPushButton::clicked, this, [this] { toggleRecordSettingBox(); });
    recordRow->addWidget(recordSettingButton);
    root->addWidget(recordBgView);

    recordSettingBox = new QFrame(this);
    recordSettingBox->setFrameShape(QFrame::StyledPanel);
    auto* settings = new QVBoxLayout(recordSettingBox);
    autoConvertTextButton = new QCheckBox(QStringLiteral("录音时实时转写"), recordSettingBox);
    saveDataInA2dp = new QCheckBox(QStringLiteral("媒体录音时保存录音"), recordSettingBox);
    useSubtitleInA2dpButton = new QCheckBox(QStringLiteral("媒体录音时显示字幕"), recordSettingBox);
    for (auto* box : {autoConvertTextButton, saveDataInA2dp, useSubtitleInA2dpButton}) {
        settings->addWidget(box);
        connect(box, &QCheckBox::clicked, this, [this] { writeRecordingSwitch(); });
    }
    recordSettingBox->hide();
    root->addWidget(recordSettingBox);

    connect(pannelSoundFixButton, &QPushButton::clicked, this, [this] { soundFixButtonClick(); });
}

void KitDeviceViewController::bindDongleState()
{
    QPointer<KitDeviceViewController> weakSelf(this);
    auto* hub = m_hub.get();
    hub->SoundConnectedChangedSubject.asObservable()
        .observeOnMain()
        .subscribe([weakSelf](const bool& ready) {
            if (weakSelf)
                weakSelf->updateSoundPanel(ready);
        })
        .disposed(m_bag);
    hub->SPPConnectedChangedSubject.asObservable()
        .observeOnMain()
        .subscribe([weakSelf](const bool& spp) {
            if (!weakSelf)
                return;
            weakSelf->updateKitState();
            weakSelf->startRecordButton->setEnabled(weakSelf->m_hub->SoundConnectedChangedSubject.value() && spp);
        })
        .disposed(m_bag);
    // The model arrives on the main queue already (the lookup's answer), but a hub fed
    // from elsewhere may publish it on another thread: the page only touches widgets on
    // the main thread.
    hub->earbudsTypeChangedSubject.asObservable()
        .observeOnMain()
        .subscribe([weakSelf](const EarbudsModelType& type) {
            if (!weakSelf)
                return;
            weakSelf->updateBluetoothPanel(type);
            weakSelf->updateEarbudsModel(type);
        })
        .disposed(m_bag);
    hub->earbudsMuteStateChangedSubject.asObservable()
        .observeOnMain()
        .subscribe([weakSelf](const bool& muted) {
            if (weakSelf)
                weakSelf->earbudsMutedIcon->setVisible(muted);
        })
        .disposed(m_bag);
    hub->earbudsDeviceChangedSubject.asObservable()
        .observeOnMain()
        .subscribe([weakSelf](const std::shared_ptr<EPCompositDevice>& device) {
            if (weakSelf && device)
                weakSelf->updateBattery(device->maxPower());
        })
        .disposed(m_bag);
    hub->earbudsVerChangedSubject.asObservable()
        .observeOnMain()
        .subscribe([weakSelf](const std::string& version) {
            if (weakSelf)
                weakSelf->earbudsHardVersionLabel->setText(QString::fromStdString(version));
        })
        .disposed(m_bag);
    hub->earbudsCallStateSubject.asObservable()
        .observeOnMain()
        .subscribe([weakSelf](const bool& inCall) {
            if (weakSelf)
                weakSelf->callingTipImage->setVisible(inCall);
        })
        .disposed(m_bag);
    commandNPressedSubject()
        .asObservable()
        .observeOnMain()
        .subscribe([weakSelf](const std::monostate&) {
            if (weakSelf)
                weakSelf->startRecording(weakSelf->startRecordButton);
        })
        .disposed(m_bag);
}

void KitDeviceViewController::updateSoundPanel(bool ready)
{
    pannelSoundImageView->setPixmap(
        pixmapFor(ready ? QStringLiteral("icon_home_pannel_sound_nor") : QStringLiteral("icon_home_pannel_sound_err"), 24));
    pannelSoundLabel->setText(ready ? QStringLiteral("正常") : QStringLiteral("异常"));
    QPalette text = pannelSoundLabel->palette();
    text.setColor(QPalette::WindowText,
                  ready ? Asset::Greytone_NormalD5().color() : Asset::Errortone_Normal().color());
    pannelSoundLabel->setPalette(text);
    fill(pannelSoundBox, ready ? Asset::Greytone_NormalD1().color() : Asset::Errortone_NormalL2().color());
    pannelSoundFixButton->setVisible(!ready);
    startRecordButton->setEnabled(ready && m_hub->sppConnected());
}

void KitDeviceViewController::updateKitState()
{
    const bool present = m_hub->hidConnected();
    cardStackView->setVisible(present);
    kitNotFoundBox->setVisible(!present);
    updateSppState();
}

void KitDeviceViewController::updateSppState()
{
    const bool spp = m_hub->SPPConnectedChangedSubject.value();
    earbudsInfoStackView->setVisible(spp);
    const auto info = m_hub->earbudsInfo();
    sppFailButton->setVisible(!spp && info
                              && earbudsModelTypeFromHeadsetType(info->headset_type) != EarbudsModelType::other);
    pannelBluetoothLabel->setText(spp ? pannelBluetoothLabel->text() : QStringLiteral("未连接"));
    if (spp)
        updateBluetoothPanel(m_hub->earbudsTypeChangedSubject.value());
}

void KitDeviceViewController::updateBluetoothPanel(EarbudsModelType type)
{
    if (!m_hub->SPPConnectedChangedSubject.value()) {
        pannelBluetoothLabel->setText(QStringLiteral("未连接"));
        return;
    }
    pannelBluetoothLabel->setText(type == EarbudsModelType::other
                                      ? QStringLiteral("已连接")
                                      : QStringLiteral("已连接（%1）").arg(modelName(type)));
}

void KitDeviceViewController::updateEarbudsModel(EarbudsModelType type)
{
    m_modelImage = QString::fromStdString(connectImage(type));
    rightViewImageView->setPixmap(pixmapFor(m_modelImage, 220));
    sppFailButton->setVisible(!(m_hub->SPPConnectedChangedSubject.value() || type == EarbudsModelType::other));
    const auto info = m_hub->earbudsInfo();
    earbudsSNLabel->setText(info ? QString::fromStdString(info->sn) : QString());
}

void KitDeviceViewController::updateBattery(int p)
{
    const auto device = m_hub->device();
    bool charging = false;
    if (device) {
        charging = (device->chargeBox && device->chargeBox->isCharging())
                   || (device->leftEarPhone && device->leftEarPhone->isCharging())
                   || (device->rightEarPhone && device->rightEarPhone->isCharging());
    }
    QColor colour = Qt::black;
    QString level;
    if (p >= 70)
        level = QStringLiteral("green");
    else if (p >= 20)
        level = QStringLiteral("yellow");
    else if (p >= 0)
        level = QStringLiteral("red");
    if (!level.isEmpty()) {
        m_batteryColor = QStringLiteral("power_") + level;
        colour = *ColorAsset::optionalColor(m_batteryColor);
        m_batteryIcon = (charging ? QStringLiteral("ic_power_charging_") : QStringLiteral("ic_power_")) + level;
        earbudsPowerImageView->setPixmap(pixmapFor(m_batteryIcon, 24));
    } else {
        m_batteryColor = QStringLiteral("black");
    }
    earbudsPowerLabel->setText(
        QStringLiteral("<span style=\"color:%1;font-size:21px;font-weight:900\">%2</span>"
                       "<span style=\"color:%1;font-size:10px\">%</span>")
            .arg(colour.name())
            .arg(p));
    earbudsPowerProgress->setStyleSheet(
        QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: %1; }"
                       "QProgressBar::chunk { border-radius: 3px; background: %2; }")
            .arg(Asset::Greytone_NormalD2().color().name(), colour.name()));
    earbudsPowerProgress->setValue(std::clamp(p, 0, 100));
}

void KitDeviceViewController::startRecording(QPushButton* sender)
{
    if (sender && sender->isCheckable())
        sender->setChecked(false);
    // Ctrl+N goes through the same checks as the button it stands for.
    if (!startRecordButton->isEnabled())
        return;
    if (m_hub->earbudsTypeChangedSubject.value() == EarbudsModelType::other) {
        ToastView::makeToast(this, QStringLiteral("暂不支持该耳机录音"), ToastDisplayStyle::error);
        return;
    }
    if (m_engines.sessionRunning())
        return;
    if (m_hub->callState()) {
        commands().startCallRecord();
        m_engines.callSessionStarted();
    } else {
        commands().observeA2dpPlayState(true);
    }
}

void KitDeviceViewController::toggleRecordSettingBox()
{
    const auto& recording = UserAccountManager::shared().appSetting().recordingSetting();
    autoConvertTextButton->setChecked(recording.convertTextInRecording.wrappedValue);
    saveDataInA2dp->setChecked(recording.saveDataInA2dpRecord.wrappedValue);
    useSubtitleInA2dpButton->setChecked(recording.useSubtitleInA2dpRecord.wrappedValue);
    recordSettingBox->setVisible(recordSettingBox->isHidden());
    recordSettingButton->setChecked(recordSettingBox->isVisible());
}

void KitDeviceViewController::writeRecordingSwitch()
{
    auto recording = UserAccountManager::shared().appSetting().recordingSetting();
    recording.convertTextInRecording = autoConvertTextButton->isChecked();
    recording.saveDataInA2dpRecord = saveDataInA2dp->isChecked();
    recording.useSubtitleInA2dpRecord = useSubtitleInA2dpButton->isChecked();
    UserAccountManager::shared().setRecordingSetting(recording);
}

void KitDeviceViewController::soundFixButtonClick()
{
    AudioDevice::setUSBDeviceAsDefault();
    m_hub->kitClosre();
}

void KitDeviceViewController::pairManageClick()
{
    if (m_presentPairList) {
        m_presentPairList();
        return;
    }
    auto* list = new KitPairDeviceListViewController(m_hub, m_commands, window());
    list->setAttribute(Qt::WA_DeleteOnClose);
    list->open();
}
