/*
 * Builds and drives the device page: a left column with either a not-found card or a stack of
 * state cards (kit, sound device, earbuds, and an earbuds detail card with battery, firmware
 * version and serial number), link buttons to sheets, a model picture on the right and a record
 * bar across the bottom. The constructor builds every widget, subscribes to the hub's subjects and
 * then applies the current values once. Each subscription is delivered on the main thread and
 * guarded by a QPointer, and each feeds one of the update methods, which only switch pictures,
 * texts, colours and visibility. The record settings box is built lazily, floats above its button
 * and is closed by an outside-click monitor. Each switch or language change is written straight
 * into the user's recording setting. The sound fix runs asynchronously, with a flag that blocks a
 * second run until the first answers.
 */
#include "app/device/KitDeviceViewController.h"

#include "app/KitMainViewController.h"
#include "app/device/KitPairDeviceListViewController.h"
#include "app/device/OutsideClickMonitor.h"
#include "app/guide/GuideSheet.h"
#include "app/guide/KitMeetQuestionViewController.h"
#include "app/guide/KitUserGuideViewController.h"
#include "app/welcome/WelcomeNoticeSheet.h"
#include "device/DongleKitManager.h"
#include "device/audio/AudioDevice.h"
#include "device/protocol/CommandManager.h"
#include "foundation/account/LanguageCode.h"
#include "foundation/account/RecognitionDisplayNames.h"
#include "foundation/account/RecDomain.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/log/LogHelper.h"
#include "speech/engines/KitA2DPRecordEngine.h"
#include "speech/engines/KitCallRecordEngine.h"
#include "uikit/Asset.h"
#include "uikit/AssetCatalogue.h"
#include "uikit/controls/KitCustomButton.h"
#include "uikit/controls/KitSimpleDropButton.h"
#include "uikit/controls/ToastView.h"
#include "uikit/helpers/RecognitionLanguageMenu.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// How long 修复 waits for a sound server that is not there: one restarting (an update, a
// crash, the user's own restart) is back within a second or two; and, once one has come
// back, for the kit's card, which the server (or what loads the card into it) makes a
// moment after it listens, well within a second as a rule.
constexpr std::chrono::milliseconds kSoundFixServerWait{5000};
constexpr std::chrono::milliseconds kSoundFixCardWait{3000};

// A missing image gives a null pixmap, so the label shows nothing. The size is used for both width
// and height.
QPixmap pixmapFor(const QString& name, int size)
{
    auto icon = ImageAsset::optionalImage(name);
    return icon ? icon->pixmap(size, size) : QPixmap();
}

// Gives the shown name of the three known models. For other, and for any value the switch does not
// list, it gives an empty string; updateBluetoothPanel never formats other with it.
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

// Paints the background from the palette's Window role, with auto-fill turned on, instead of from
// a style sheet.
void fill(QWidget* widget, const QColor& colour)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
}

// A new style sheet polishes the widget and all below it again: only a change is set.
void restyle(QWidget* widget, const QString& sheet)
{
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

// The page draws its colours with palettes and its own painting rather than style
// sheets: a style sheet puts every widget below it through the style sheet machinery,
// which costs the first show of the page several milliseconds.
void textColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    // Returns early only when the colour already matches and the palette was set explicitly.
    // Because of the attribute check, the first call still sets an explicit palette even when the
    // inherited colour is the same.
    if (palette.color(QPalette::WindowText) == colour && widget->testAttribute(Qt::WA_SetPalette))
        return;
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// Makes a child label owned by the parent, with a pixel-sized font, optional bold, and its text
// colour set through the palette.
QLabel* label(const QString& text, int pixelSize, const QColor& colour, QWidget* parent, bool bold = false)
{
    auto* result = new QLabel(text, parent);
    QFont font = result->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    result->setFont(font);
    textColour(result, colour);
    return result;
}

// A frame with a rounded background of 8 points, filled antialiased along the outline
// a style sheet's "background; border-radius: 8px" gives; the frame's children keep
// their own backgrounds.
class RoundedCard : public QFrame {
public:
    static constexpr qreal kRadius = 8;

    explicit RoundedCard(QWidget* parent)
        : QFrame(parent)
    {
    }

    // Repaints only on a real change. The default invalid colour leaves the background unpainted.
    void setColour(const QColor& colour)
    {
        if (colour == m_colour)
            return;
        m_colour = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The fill is drawn first and QFrame's own painting after it, so any frame line lies on
        // top of the rounded fill.
        if (m_colour.isValid()) {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(outline(QRectF(rect())), m_colour);
        }
        QFrame::paintEvent(event);
    }

private:
    static QPainterPath outline(const QRectF& rect)
    {
        // The radius is capped at half the shorter side. A 40 by 10 box gets r = 5, so its ends
        // become half circles instead of overlapping arcs.
        const qreal r = std::min({kRadius, rect.width() / 2, rect.height() / 2});
        QPainterPath path;
        // Traces clockwise from just right of the top-left corner. Each side is followed by a
        // 90-degree arc with a negative sweep, which is clockwise in Qt's angle convention, and
        // the path ends with the top-left arc.
        path.moveTo(rect.x() + r, rect.y());
        path.lineTo(rect.right() - r, rect.y());
        path.arcTo(rect.right() - 2 * r, rect.y(), 2 * r, 2 * r, 90, -90);
        path.lineTo(rect.right(), rect.bottom() - r);
        path.arcTo(rect.right() - 2 * r, rect.bottom() - 2 * r, 2 * r, 2 * r, 0, -90);
        path.lineTo(rect.x() + r, rect.bottom());
        path.arcTo(rect.x(), rect.bottom() - 2 * r, 2 * r, 2 * r, 270, -90);
        path.lineTo(rect.x(), rect.y() + r);
        path.arcTo(rect.x(), rect.y(), 2 * r, 2 * r, 180, -90);
        path.closeSubpath();
        return path;
    }

    // Invalid until setColour is called, and then nothing is filled.
    QColor m_colour;
};

// The rounded background of a card (made with roundedCard()).
void setCardColour(QFrame* box, const QColor& colour)
{
    // A box not made by roundedCard is left unchanged.
    if (auto* card = dynamic_cast<RoundedCard*>(box))
        card->setColour(colour);
}

QFrame* roundedCard(QWidget* parent, const QColor& colour)
{
    auto* box = new RoundedCard(parent);
    box->setColour(colour);
    return box;
}

// A state card: a rounded box with an icon, a caption and a value at its end.
QFrame* card(QWidget* parent)
{
    // The fixed height of 52 keeps every state row the same height whatever it holds.
    auto* box = roundedCard(parent, Asset::Greytone_NormalD1().color());
    box->setFixedHeight(52);
    return box;
}

// Gives the display text for a key. It is used both to show names and, in applyMenuChoice, to
// match a chosen menu title back to its domain or language.
QString localized(const std::string& key)
{
    return QString::fromStdString(RecognitionDisplayNames::text(key));
}

} // namespace

// A null hub falls back to the shared DongleKitManager, so m_hub is never null afterwards. The
// commands pointer is kept as given and is passed on to the pairing list.
KitDeviceViewController::KitDeviceViewController(std::shared_ptr<DongleKitManager> hub, CommandManager* commands,
                                                 QWidget* parent)
    : QWidget(parent)
    , m_hub(hub ? std::move(hub) : DongleKitManager::sharedPointer())
    , m_commands(commands)
{
    setObjectName(QStringLiteral("KitDeviceViewController"));
    // Must run first: the bindings and the updates below all touch widgets that buildView creates.
    buildView();
    bindDongleState();
    // The state at hand before the first show: what it hides is not laid out for nothing.
    // The subscriptions above bring the same values again, and every later change.
    updateKitState();
    updateSoundPanel(m_hub->SoundConnectedChangedSubject.value());
    earbudsMutedIcon->setVisible(m_hub->earbudsMuteStateChangedSubject.value());
    callingTipImage->setVisible(m_hub->earbudsCallStateSubject.value());
}

KitDeviceViewController::~KitDeviceViewController() = default;

// Builds the whole page once, except the record settings box, which buildRecordSettingBox makes on
// demand. The root holds a row with the left column and the model picture, and the record bar
// below it.
void KitDeviceViewController::buildView()
{
    const QColor dark = Asset::Greytone_NormalD7().color();
    const QColor grey = Asset::Greytone_NormalD5().color();
    fill(this, Asset::Greytone_BG().color());
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(32, 24, 32, 24);
    root->setSpacing(16);

    auto* body = new QHBoxLayout();
    body->setSpacing(24);
    root->addLayout(body, 1);

    auto* left = new QVBoxLayout();
    left->setSpacing(12);
    body->addLayout(left, 1);
    left->addWidget(label(QStringLiteral("我的设备"), 20, dark, this, true));

    // Shown instead of the card stack while no kit is present; updateKitState switches between the
    // two.
    kitNotFoundBox = roundedCard(this, Asset::Greytone_NormalD1().color());
    kitNotFoundBox->setObjectName(QStringLiteral("kitNotFoundBox"));
    auto* notFound = new QVBoxLayout(kitNotFoundBox);
    notFound->setContentsMargins(24, 32, 24, 32);
    auto* kitIcon = new QLabel(kitNotFoundBox);
    kitIcon->setPixmap(pixmapFor(QStringLiteral("icon_home_no_kit"), 96));
    notFound->addWidget(kitIcon, 0, Qt::AlignHCenter);
    notFound->addWidget(label(QStringLiteral("未检测到 Sonquill Kit"), 16, dark, kitNotFoundBox, true), 0, Qt::AlignHCenter);
    auto* notFoundText = label(QStringLiteral("请将 Sonquill Kit 插入电脑的 USB 接口"), 13, grey, kitNotFoundBox);
    notFound->addWidget(notFoundText, 0, Qt::AlignHCenter);
    left->addWidget(kitNotFoundBox);

    // Read once per process. When SK_NO_CARDS is set to a non-empty value, the card stack gets no
    // parent and is never added to the layout, so it does not appear on the page. Its child
    // widgets still exist for the update methods.
    static const bool noCards = !qEnvironmentVariableIsEmpty("SK_NO_CARDS");
    cardStackView = new QWidget(noCards ? nullptr : this);
    auto* cards = new QVBoxLayout(cardStackView);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(8);
    if (!noCards) left->addWidget(cardStackView);

    auto* kitCard = card(cardStackView);
    auto* kitRow = new QHBoxLayout(kitCard);
    kitRow->setContentsMargins(16, 0, 16, 0);
    auto* kitCardIcon = new QLabel(kitCard);
    // The picture is not loaded here. The label, name and size are recorded, and showCardPictures
    // loads them all the first time the kit is present.
    m_cardPictures.push_back({kitCardIcon, QStringLiteral("icon_home_pannel_kit_connected"), 24});
    kitRow->addWidget(kitCardIcon);
    kitRow->addWidget(label(QStringLiteral("Sonquill Kit"), 14, dark, kitCard), 1);
    kitRow->addWidget(label(QStringLiteral("已连接"), 14, grey, kitCard));
    cards->addWidget(kitCard);

    pannelSoundBox = card(cardStackView);
    auto* soundRow = new QHBoxLayout(pannelSoundBox);
    soundRow->setContentsMargins(16, 0, 16, 0);
    pannelSoundImageView = new QLabel(pannelSoundBox);
    soundRow->addWidget(pannelSoundImageView);
    soundRow->addWidget(label(QStringLiteral("声音设备"), 14, dark, pannelSoundBox), 1);
    // Visible only while the sound device is not ready (updateSoundPanel). Its click is connected
    // at the end of buildView.
    pannelSoundFixButton = new TintColorButton(QStringLiteral("修复"), pannelSoundBox);
    pannelSoundFixButton->setObjectName(QStringLiteral("pannelSoundFixButton"));
    pannelSoundFixButton->setStateOffBackgroundColor(Asset::Errortone_Normal().color());
    pannelSoundFixButton->setNormalColor(Asset::Alwaystone_F4().color());
    pannelSoundFixButton->setHilightedColor(Asset::Errortone_NormalD1().color());
    pannelSoundFixButton->setCornerRadius(6);
    pannelSoundFixButton->setMinimumWidth(56);
    soundRow->addWidget(pannelSoundFixButton);
    soundRow->addSpacing(8);
    // Starts empty; updateSoundPanel fills it.
    pannelSoundLabel = label(QString(), 14, grey, pannelSoundBox);
    soundRow->addWidget(pannelSoundLabel);
    cards->addWidget(pannelSoundBox);

    pannelBluetoothBox = card(cardStackView);
    auto* budsRow = new QHBoxLayout(pannelBluetoothBox);
    budsRow->setContentsMargins(16, 0, 16, 0);
    pannelBluetoothImageView = new QLabel(pannelBluetoothBox);
    budsRow->addWidget(pannelBluetoothImageView);
    budsRow->addWidget(label(QStringLiteral("耳机"), 14, dark, pannelBluetoothBox), 1);
    callingTipImage = new QLabel(pannelBluetoothBox);
    // Its visibility follows earbudsCallStateSubject.
    m_cardPictures.push_back({callingTipImage, QStringLiteral("icon_home_calling_tip"), 20});
    callingTipImage->setToolTip(QStringLiteral("通话中"));
    budsRow->addWidget(callingTipImage);
    pannelBluetoothLabel = label(QString(), 14, grey, pannelBluetoothBox);
    budsRow->addWidget(pannelBluetoothLabel);
    cards->addWidget(pannelBluetoothBox);

    // Shown only while the earbuds' SPP link is up (updateSppState).
    auto* infoBox = roundedCard(cardStackView, Asset::Greytone_NormalD1().color());
    earbudsInfoStackView = infoBox;
    earbudsInfoStackView->setObjectName(QStringLiteral("earbudsInfoStackView"));
    auto* info = new QVBoxLayout(earbudsInfoStackView);
    info->setContentsMargins(16, 12, 16, 12);
    info->setSpacing(8);
    auto* power = new QHBoxLayout();
    power->setSpacing(8);
    earbudsPowerImageView = new QLabel(earbudsInfoStackView);
    power->addWidget(earbudsPowerImageView);
    earbudsPowerLabel = new QLabel(earbudsInfoStackView);
    // Rich text because updateBattery writes HTML spans in two font sizes.
    earbudsPowerLabel->setTextFormat(Qt::RichText);
    power->addWidget(earbudsPowerLabel);
    power->addStretch(1);
    earbudsMutedIcon = new QLabel(earbudsInfoStackView);
    earbudsMutedIcon->setObjectName(QStringLiteral("earbudsMutedIcon"));
    m_cardPictures.push_back({earbudsMutedIcon, QStringLiteral("icon_earbuds_muted"), 20});
    earbudsMutedIcon->setToolTip(QStringLiteral("耳机麦克风已静音"));
    power->addWidget(earbudsMutedIcon);
    info->addLayout(power);
    earbudsPowerProgress = new QProgressBar(earbudsInfoStackView);
    // updateBattery clamps its value into this 0 to 100 range.
    earbudsPowerProgress->setRange(0, 100);
    earbudsPowerProgress->setTextVisible(false);
    earbudsPowerProgress->setFixedHeight(6);
    info->addWidget(earbudsPowerProgress);
    // Adds a row with an icon, a grey caption and a right-aligned, selectable value label. The
    // value label is written through the reference, so the caller's member points at it, and the
    // icon joins the deferred card pictures.
    const auto detailRow = [&](const QString& iconName, const QString& caption, QLabel*& value) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        auto* icon = new QLabel(earbudsInfoStackView);
        m_cardPictures.push_back({icon, iconName, 16});
        row->addWidget(icon);
        row->addWidget(label(caption, 13, grey, earbudsInfoStackView));
        value = label(QString(), 13, dark, earbudsInfoStackView);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(value, 1);
        info->addLayout(row);
    };
    // The version label is filled from earbudsVerChangedSubject, and the serial label from
    // updateEarbudsModel.
    detailRow(QStringLiteral("ic_hardVersion"), QStringLiteral("固件版本"), earbudsHardVersionLabel);
    detailRow(QStringLiteral("ic_sn"), QStringLiteral("序列号"), earbudsSNLabel);
    cards->addWidget(earbudsInfoStackView);

    auto* links = new QHBoxLayout();
    links->setSpacing(4);
    // Pairing and the data-link help need the kit: they go with the cards.
    m_kitLinks = new QWidget(this);
    auto* kitLinks = new QHBoxLayout(m_kitLinks);
    kitLinks->setContentsMargins(0, 0, 0, 0);
    kitLinks->setSpacing(4);
    links->addWidget(m_kitLinks);
    // Parented to m_kitLinks, so it hides together with the cards when no kit is present.
    pairButton = GuideSheet::makeLinkButton(QStringLiteral("配对管理"), m_kitLinks);
    pairButton->setObjectName(QStringLiteral("pairButton"));
    connect(pairButton, &QAbstractButton::clicked, this, [this] { pairManageClick(); });
    kitLinks->addWidget(pairButton);
    // The guide and question links sit outside m_kitLinks, so they stay visible without a kit.
    guideButton = GuideSheet::makeLinkButton(QStringLiteral("使用指南"), this);
    guideButton->setObjectName(QStringLiteral("guideButton"));
    connect(guideButton, &QAbstractButton::clicked, this, [this] { guideButtonClick(); });
    links->addWidget(guideButton);
    questionButton = GuideSheet::makeLinkButton(QStringLiteral("遇到问题"), this);
    questionButton->setObjectName(QStringLiteral("questionButton"));
    connect(questionButton, &QAbstractButton::clicked, this, [this] { questionButtonClick(); });
    links->addWidget(questionButton);
    // Also inside m_kitLinks, so it can show only while the kit links do. updateSppState and
    // updateEarbudsModel set its own visibility.
    sppFailButton = GuideSheet::makeLinkButton(QStringLiteral("耳机数据连接失败？"), m_kitLinks);
    sppFailButton->setObjectName(QStringLiteral("sppFailButton"));
    sppFailButton->setNormalColor(Asset::Errortone_Normal().color());
    connect(sppFailButton, &QAbstractButton::clicked, this, [this] { sppFaildButtonClick(); });
    kitLinks->addWidget(sppFailButton);
    links->addStretch(1);
    left->addLayout(links);
    left->addStretch(1);

    // This fixed 260-pixel square holds the 240-pixel model picture drawn by updateEarbudsModel.
    rightViewImageView = new QLabel(this);
    rightViewImageView->setObjectName(QStringLiteral("rightViewImageView"));
    rightViewImageView->setFixedSize(260, 260);
    rightViewImageView->setAlignment(Qt::AlignCenter);
    body->addWidget(rightViewImageView, 0, Qt::AlignVCenter);

    recordBgView = roundedCard(this, Asset::Greytone_NormalD1().color());
    recordBgView->setObjectName(QStringLiteral("recordBgView"));
    auto* recordRow = new QHBoxLayout(recordBgView);
    recordRow->setContentsMargins(16, 12, 16, 12);
    recordRow->setSpacing(12);
    auto* hint = new QVBoxLayout();
    hint->setSpacing(2);
    hint->addWidget(label(QStringLiteral("录音"), 15, dark, recordBgView, true));
    hint->addWidget(label(QStringLiteral("通话中开始录制通话，否则录制电脑播放的声音（Ctrl+N）"), 12, grey, recordBgView));
    recordRow->addLayout(hint, 1);
    // Its on and off state mirrors whether the settings box is visible; toggleRecordSettingBox and
    // handleOutsideClick both set it.
    recordSettingButton = new TintColorButton(QStringLiteral("录音设置"), recordBgView);
    recordSettingButton->setObjectName(QStringLiteral("recordSettingButton"));
    recordSettingButton->setCheckable(true);
    recordSettingButton->setCornerRadius(8);
    recordSettingButton->setStateOffBackgroundColor(Asset::Greytone_NormalD2().color());
    recordSettingButton->setNormalColor(dark);
    recordSettingButton->setStateOnBackgroundColor(Asset::Emphtone_NormalL2().color());
    recordSettingButton->setSelectedColor(Asset::Emphtone_Normal().color());
    recordSettingButton->setHilightedColor(Asset::Greytone_NormalD3().color());
    recordSettingButton->setMinimumSize(96, 40);
    connect(recordSettingButton, &QAbstractButton::clicked, this, [this] { toggleRecordSettingBox(); });
    recordRow->addWidget(recordSettingButton);
    // Enabled only while the sound device is ready and SPP is connected. When disabled it is drawn
    // at alpha 0.24.
    startRecordButton = new KitCustomButton(recordBgView);
    startRecordButton->setObjectName(QStringLiteral("startRecordButton"));
    startRecordButton->setCustomText(QStringLiteral("开始录音"));
    // Drawn in the button's tint, the record picture reads as a plain record dot.
    startRecordButton->setCustomImage(QIcon(pixmapFor(QStringLiteral("icon_home_start_record"), 16)));
    startRecordButton->applyEmphasisStyle();
    startRecordButton->setCornerRadius(8);
    startRecordButton->setMinimumSize(136, 40);
    startRecordButton->setDisableAlpha(0.24);
    startRecordButton->updateImageLeading(12);
    startRecordButton->updateLabelInsets(8, 12);
    // Passes the button itself, so startRecording puts it back in the off state.
    connect(startRecordButton, &QAbstractButton::clicked, this, [this] { startRecording(startRecordButton); });
    recordRow->addWidget(startRecordButton);
    root->addWidget(recordBgView);

    connect(pannelSoundFixButton, &QAbstractButton::clicked, this, [this] { soundFixButtonClick(); });
}

// Returns at once once the box exists, so toggleRecordSettingBox, makeLanguageMenu and
// applyMenuChoice can all call it first. The box is a plain child of the page, not a layout item,
// and placeRecordSettingBox positions it.
void KitDeviceViewController::buildRecordSettingBox()
{
    if (recordSettingBox)
        return;
    const QColor dark = Asset::Greytone_NormalD7().color();
    // The settings box floats over the page just above its button.
    recordSettingBox = new QFrame(this);
    recordSettingBox->setObjectName(QStringLiteral("recordSettingBox"));
    // The object-name selector limits the rounded, bordered background to the box itself and keeps
    // it off its child widgets.
    recordSettingBox->setStyleSheet(QStringLiteral("QFrame#recordSettingBox { background: %1; border: 1px solid %2; "
                                                   "border-radius: 8px; }")
                                        .arg(Asset::Greytone_NormalD1().color().name(),
                                             Asset::Greytone_NormalD3().color().name()));
    auto* settings = new QVBoxLayout(recordSettingBox);
    settings->setContentsMargins(16, 12, 16, 12);
    settings->setSpacing(10);
    auto* languageRow = new QHBoxLayout();
    languageRow->addWidget(label(QStringLiteral("识别语言"), 13, dark, recordSettingBox), 1);
    languageButton = new KitSimpleDropButton(recordSettingBox);
    languageButton->setObjectName(QStringLiteral("languageButton"));
    languageButton->setMinimumWidth(140);
    connect(languageButton, &QAbstractButton::clicked, this, [this] { langButtonClick(); });
    languageRow->addWidget(languageButton);
    settings->addLayout(languageRow);
    autoConvertTextButton = new QCheckBox(QStringLiteral("录音时实时转写文字"), recordSettingBox);
    saveDataInA2dp = new QCheckBox(QStringLiteral("媒体录音时保存录音数据"), recordSettingBox);
    useSubtitleInA2dpButton = new QCheckBox(QStringLiteral("媒体录音时显示字幕"), recordSettingBox);
    // Any of the three boxes writes all three switches. They connect to clicked rather than
    // toggled, so the setChecked calls in toggleRecordSettingBox write nothing back.
    for (auto* box : {autoConvertTextButton, saveDataInA2dp, useSubtitleInA2dpButton}) {
        settings->addWidget(box);
        connect(box, &QCheckBox::clicked, this, [this] { writeRecordingSwitch(); });
    }
    recordSettingBox->adjustSize();
    // The box starts hidden, so the first toggle, which tests isHidden, shows it.
    recordSettingBox->hide();
}

// Every callback holds only a QPointer and does nothing once the page is gone. Each subscription
// is handed to m_bag for disposal.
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
            // Reads the current sound value in the same step, so the record button keeps the rule
            // of updateSoundPanel (sound ready and SPP up) whichever of the two changes last.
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
            // The label is updated first, then the model picture and serial.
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
            // A null device is ignored. The shown level is the device's maxPower.
            if (weakSelf && device)
                weakSelf->updateBattery(device->maxPower());
        })
        .disposed(m_bag);
    hub->earbudsVerChangedSubject.asObservable()
        .observeOnMain()
        .subscribe([weakSelf](const std::string& version) {
            // A dash until the earbuds have told their version.
            if (weakSelf)
                weakSelf->earbudsHardVersionLabel->setText(version.empty() ? QStringLiteral("-")
                                                                           : QString::fromStdString(version));
        })
        .disposed(m_bag);
    hub->earbudsCallStateSubject.asObservable()
        .observeOnMain()
        .subscribe([weakSelf](const bool& inCall) {
            if (weakSelf)
                weakSelf->callingTipImage->setVisible(inCall);
        })
        .disposed(m_bag);
    // Each Ctrl+N press arrives here and runs the same start as a click on the record button.
    commandNPressedSubject()
        .asObservable()
        .observeOnMain()
        .subscribe([weakSelf](const std::monostate&) {
            if (weakSelf)
                weakSelf->startRecording(weakSelf->startRecordButton);
        })
        .disposed(m_bag);
}

// Switches the icon, text, text colour and card colour between the normal and error looks. The fix
// button shows only in the error look.
void KitDeviceViewController::updateSoundPanel(bool ready)
{
    pannelSoundImageView->setPixmap(
        pixmapFor(ready ? QStringLiteral("icon_home_pannel_sound_nor") : QStringLiteral("icon_home_pannel_sound_err"), 24));
    pannelSoundLabel->setText(ready ? QStringLiteral("正常") : QStringLiteral("异常"));
    textColour(pannelSoundLabel, ready ? Asset::Greytone_NormalD5().color() : Asset::Errortone_Normal().color());
    setCardColour(pannelSoundBox, ready ? Asset::Greytone_NormalD1().color() : Asset::Errortone_NormalL2().color());
    pannelSoundFixButton->setVisible(!ready);
    startRecordButton->setEnabled(ready && m_hub->sppConnected());
}

// Kit presence follows the HID connection. Present shows the cards and kit links and hides the
// not-found box; absent does the reverse. The SPP part is refreshed on every call.
void KitDeviceViewController::updateKitState()
{
    const bool present = m_hub->hidConnected();
    if (present)
        showCardPictures();
    cardStackView->setVisible(present);
    m_kitLinks->setVisible(present);
    kitNotFoundBox->setVisible(!present);
    updateSppState();
}

void KitDeviceViewController::showCardPictures()
{
    // std::exchange empties the list while the loop walks the old contents. Each picture therefore
    // loads once, and later calls find an empty list and do nothing.
    for (const CardPicture& picture : std::exchange(m_cardPictures, {}))
        picture.label->setPixmap(pixmapFor(picture.name, picture.size));
}

void KitDeviceViewController::updateSppState()
{
    const bool spp = m_hub->SPPConnectedChangedSubject.value();
    earbudsInfoStackView->setVisible(spp);
    const auto info = m_hub->earbudsInfo();
    // The data-link help shows only without SPP, and only when the kit reports earbuds info of a
    // known model. With null info it stays hidden.
    sppFailButton->setVisible(!spp && info
                              && earbudsModelTypeFromHeadsetType(info->headset_type) != EarbudsModelType::other);
    pannelBluetoothImageView->setPixmap(pixmapFor(
        spp ? QStringLiteral("icon_home_pannel_bluetooth") : QStringLiteral("icon_home_pannel_bluetooth_dis"), 24));
    if (spp)
        updateBluetoothPanel(m_hub->earbudsTypeChangedSubject.value());
    else
        pannelBluetoothLabel->setText(QStringLiteral("未连接"));
}

// Checks SPP again because the earbuds-type subscription also calls it and can arrive while SPP is
// down. With SPP up, mirel gives 已连接（Sonquill Mirel）, while other gives plain 已连接.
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
    const QString image = QString::fromStdString(connectImage(type));
    // The same picture again is not drawn again.
    if (image != m_modelImage || rightViewImageView->pixmap().isNull()) {
        m_modelImage = image;
        rightViewImageView->setPixmap(pixmapFor(m_modelImage, 240));
    }
    // Shown only when SPP is down and the model is not other.
    sppFailButton->setVisible(!(m_hub->SPPConnectedChangedSubject.value() || type == EarbudsModelType::other));
    const auto info = m_hub->earbudsInfo();
    // With no earbuds info the serial is cleared.
    earbudsSNLabel->setText(info ? QString::fromStdString(info->sn) : QString());
}

// Maps p to a level: 70 and above is green, 20 to 69 yellow, 0 to 19 red. Below 0 there is no
// level: the text is black and the icon is left as it was. For example, p = 45 gives power_yellow,
// and ic_power_charging_yellow while anything charges.
void KitDeviceViewController::updateBattery(int p)
{
    const auto device = m_hub->device();
    bool charging = false;
    if (device) {
        // Charging when the box or either earpiece reports charging. A missing part counts as not
        // charging.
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
    // The first arg fills both %1 with the colour, and the second fills %2 with p. The lone
    // percent sign has no digit after it, so it stays as text.
    earbudsPowerLabel->setText(
        QStringLiteral("<span style=\"color:%1;font-size:21px;font-weight:900\">%2</span>"
                       "<span style=\"color:%1;font-size:10px\">%</span>")
            .arg(colour.name())
            .arg(p));
    // restyle sets the sheet only when the colour changes, sparing a repolish on every battery
    // update.
    restyle(earbudsPowerProgress,
        QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: %1; }"
                       "QProgressBar::chunk { border-radius: 3px; background: %2; }")
            .arg(Asset::Greytone_NormalD2().color().name(), colour.name()));
    // The bar is clamped but the text is not. For p = -1 the bar is empty and the label reads -1.
    earbudsPowerProgress->setValue(std::clamp(p, 0, 100));
}

void KitDeviceViewController::startRecording(TintColorButton* sender)
{
    // Reset first, so the button does not stay pressed even when the start is refused below.
    if (sender)
        sender->setState(TintColorButton::State::off);
    // Ctrl+N goes through the same checks as the button it stands for.
    if (!startRecordButton->isEnabled())
        return;
    if (m_hub->earbudsTypeChangedSubject.value() == EarbudsModelType::other) {
        ToastView::makeToast(this, QStringLiteral("暂不支持该耳机录音"), ToastDisplayStyle::error);
        return;
    }
    // The engines exist from launch, over the same dongle link; without them a start
    // would have no one to record it.
    const auto callEngine = KitCallRecordEngine::existing();
    const auto mediaEngine = KitA2DPRecordEngine::existing();
    if (!callEngine || !mediaEngine) {
        KITLOG("no recording engines, nothing started");
        return;
    }
    // A session already working on either engine makes the press do nothing, so a second press
    // never opens a second session.
    if (mediaEngine->isOnSessionWorking() || callEngine->isOnSessionWorking())
        return;
    // Through the engines' own starts: each expects the dongle's answer only to a request
    // it made itself, and the call engine keeps the audio that comes before the answer.
    if (m_hub->callState())
        callEngine->startCallRecord();
    else
        mediaEngine->openSession();
}

// Refreshes the box's controls from the stored recording setting on every toggle, then flips its
// visibility. When shown, the box is placed over its button and raised above its siblings.
void KitDeviceViewController::toggleRecordSettingBox()
{
    buildRecordSettingBox();
    const auto& recording = UserAccountManager::shared().appSetting().recordingSetting();
    languageButton->setCustomText(localized(recording.language.wrappedValue.displayKey()));
    autoConvertTextButton->setChecked(recording.convertTextInRecording.wrappedValue);
    saveDataInA2dp->setChecked(recording.saveDataInA2dpRecord.wrappedValue);
    useSubtitleInA2dpButton->setChecked(recording.useSubtitleInA2dpRecord.wrappedValue);
    recordSettingBox->setVisible(recordSettingBox->isHidden());
    recordSettingButton->setState(recordSettingBox->isVisible() ? TintColorButton::State::on
                                                                 : TintColorButton::State::off);
    if (recordSettingBox->isVisible()) {
        placeRecordSettingBox();
        recordSettingBox->raise();
    }
    // A new monitor for every toggle, also when the box has just been hidden.
    removeOutsideClickMonitor();
    QPointer<KitDeviceViewController> weakSelf(this);
    // The callback holds only a QPointer, so a click after the page is gone does nothing.
    m_monitor = std::make_unique<OutsideClickMonitor>([weakSelf](const QPoint& globalPosition) {
        if (weakSelf)
            weakSelf->handleOutsideClick(globalPosition);
    });
}

void KitDeviceViewController::removeOutsideClickMonitor()
{
    m_monitor.reset();
}

// Works in global coordinates. A click outside both the box and its button hides the box, drops
// the monitor and turns the button off, but only while a monitor exists.
void KitDeviceViewController::handleOutsideClick(const QPoint& globalPosition)
{
    if (recordBgView->parentWidget() == nullptr || recordSettingBox == nullptr)
        return;
    const QRect box(recordSettingBox->mapToGlobal(QPoint(0, 0)), recordSettingBox->size());
    const QRect button(recordSettingButton->mapToGlobal(QPoint(0, 0)), recordSettingButton->size());
    // Clicks on the button are left to its own handler. Otherwise this would close the box first,
    // and toggleRecordSettingBox would then find it hidden and open it again.
    if (box.contains(globalPosition) || button.contains(globalPosition))
        return;
    KITLOG("close menu!!!");
    if (m_monitor) {
        removeOutsideClickMonitor();
        recordSettingBox->hide();
        recordSettingButton->setState(TintColorButton::State::off);
    }
}

// The width is at least 300. The box's right edge lines up with the button's right edge and its
// bottom sits 8 above the button's top, both clamped to the page's left and top. For example, a
// button top-right at (700, 500) with a 300 by 160 box gives x = 400 and y = 332.
void KitDeviceViewController::placeRecordSettingBox()
{
    recordSettingBox->adjustSize();
    const QSize size(std::max(recordSettingBox->sizeHint().width(), 300), recordSettingBox->sizeHint().height());
    const QPoint buttonTopRight = recordSettingButton->mapTo(this, QPoint(recordSettingButton->width(), 0));
    const int x = std::max(0, buttonTopRight.x() - size.width());
    const int y = std::max(0, buttonTopRight.y() - size.height() - 8);
    recordSettingBox->setGeometry(QRect(QPoint(x, y), size));
}

// Keeps an open settings box attached to its button when the page changes size.
void KitDeviceViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (recordSettingBox && recordSettingBox->isVisible())
        placeRecordSettingBox();
}

// Copies the stored setting, overwrites only the three switches and stores it back, so the
// language and domian are kept.
void KitDeviceViewController::writeRecordingSwitch()
{
    auto recording = UserAccountManager::shared().appSetting().recordingSetting();
    recording.convertTextInRecording = autoConvertTextButton->isChecked();
    recording.saveDataInA2dpRecord = saveDataInA2dp->isChecked();
    recording.useSubtitleInA2dpRecord = useSubtitleInA2dpButton->isChecked();
    UserAccountManager::shared().setRecordingSetting(recording);
}

void KitDeviceViewController::langButtonClick()
{
    QMenu* menu = makeLanguageMenu();
    QFont font = menu->font();
    font.setPixelSize(14);
    menu->setFont(font);
    // The menu deletes itself when closed, so each click builds a fresh one and old menus do not
    // pile up.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Opens at the button's bottom-left corner.
    menu->popup(languageButton->mapToGlobal(QPoint(0, languageButton->height())));
}

// Builds the box first, so languageButton exists even when the menu is asked for before any
// toggle.
QMenu* KitDeviceViewController::makeLanguageMenu()
{
    buildRecordSettingBox();
    languageButton->setState(TintColorButton::State::on);
    return RecognitionLanguageMenu::make(this, [this](const QString& title) { applyMenuChoice(title); });
}

// Matches the title against the trimmed domain names first, then against the language names. A
// domain match stores that domain and sets the language to cn. A title matching neither changes
// nothing.
void KitDeviceViewController::applyMenuChoice(const QString& title)
{
    buildRecordSettingBox();
    languageButton->setState(TintColorButton::State::on);
    const QString trimmed = title.trimmed();
    for (const auto& domain : RecDomain::allCases()) {
        if (localized(domain.displayKey()) != trimmed)
            continue;
        auto recording = UserAccountManager::shared().appSetting().recordingSetting();
        recording.domian = domain;
        UserAccountManager::shared().setRecordingSetting(recording);
        // applyLanguage reads the setting afresh, so the domian stored just above is kept.
        applyLanguage(LanguageCode::cn);
        return;
    }
    for (const auto& language : LanguageCode::allCases()) {
        if (localized(language.displayKey()) == title) {
            applyLanguage(language);
            return;
        }
    }
}

// Updates the button text and stores the language, leaving the rest of the recording setting as it
// was.
void KitDeviceViewController::applyLanguage(const LanguageCode& language)
{
    languageButton->setCustomText(localized(language.displayKey()));
    auto recording = UserAccountManager::shared().appSetting().recordingSetting();
    recording.language = language;
    UserAccountManager::shared().setRecordingSetting(recording);
}

void KitDeviceViewController::soundFixButtonClick()
{
    // The card shows what the server confirms: the hub checks again when the server
    // announces the new defaults, which it may do a moment after it took them. A server
    // that is restarting lists no devices until it is back, and the kit's card a moment
    // after that: the fix waits for them, the window going on meanwhile and the button
    // saying that the fix is under way. Without a USB sound card on either side, or
    // without a server once the wait is over, the user is told instead of the click
    // seeming to do nothing.
    if (m_soundFixRunning)
        return;
    // The flag blocks a second run until this one answers.
    setSoundFixRunning(true);
    // The answer comes later, possibly after the page is gone; the QPointer makes it do nothing
    // then.
    const QPointer<KitDeviceViewController> self(this);
    AudioDevice::setUSBDeviceAsDefaultOnceConnected(kSoundFixServerWait, kSoundFixCardWait,
                                                    [self](AudioDevice::DefaultsFix fix) {
        if (!self)
            return;
        self->setSoundFixRunning(false);
        // Only these two outcomes give a toast; any other outcome just re-enables the button.
        if (fix == AudioDevice::DefaultsFix::noUsbDevice) {
            KITLOG("修复声卡: 没有 USB 声卡");
            ToastView::makeToast(self, QStringLiteral("未找到 Dongle 的声卡，请确认 Dongle 已插好"), ToastDisplayStyle::error);
        } else if (fix == AudioDevice::DefaultsFix::noServer) {
            KITLOG("修复声卡: 没有声音服务");
            ToastView::makeToast(self, QStringLiteral("未连接到系统声音服务，请稍后再试"), ToastDisplayStyle::error);
        }
    });
}

// While running, the button is disabled, reads 修复中… and shows a busy cursor. The flag also guards
// soundFixButtonClick against re-entry.
void KitDeviceViewController::setSoundFixRunning(bool running)
{
    m_soundFixRunning = running;
    pannelSoundFixButton->setEnabled(!running);
    pannelSoundFixButton->setText(running ? QStringLiteral("修复中…") : QStringLiteral("修复"));
    if (running)
        pannelSoundFixButton->setCursor(Qt::BusyCursor);
    else
        pannelSoundFixButton->unsetCursor();
}

// All four link sheets are shown through GuideSheet::presentSheet, with this page as the
// presenter.
void KitDeviceViewController::presentSheet(QDialog* sheet)
{
    GuideSheet::presentSheet(this, sheet);
}

// A handler set in m_presentPairList takes over. Otherwise a pairing-list sheet is built over the
// same hub and commands.
void KitDeviceViewController::pairManageClick()
{
    if (m_presentPairList) {
        m_presentPairList();
        return;
    }
    // Parented to the top-level window rather than to this page.
    presentSheet(new KitPairDeviceListViewController(m_hub, m_commands, window()));
}

void KitDeviceViewController::sppFaildButtonClick()
{
    // Explains earbuds whose data link failed, using the budUnsupported notice.
    presentSheet(new WelcomeNoticeSheet(WelcomeNoticeSheet::Kind::budUnsupported, window()));
}

void KitDeviceViewController::guideButtonClick()
{
    // A new guide sheet on every click, parented to the window.
    presentSheet(new KitUserGuideViewController(window()));
}

void KitDeviceViewController::questionButtonClick()
{
    // Likewise a new question sheet on every click.
    presentSheet(new KitMeetQuestionViewController(window()));
}
