/*
 * The shared recording screen that the media and call screens build on. The constructor builds
 * both layouts: the live transcript with its wave strip and menus, and the only-record panel with
 * a large duration and wave box. `setupUI`, called from a subclass's `viewDidLoad`, shows one of
 * them according to the recording setting and fills in the parts that need the subclass's engine
 * and transcript source. Choices from the language and translation menus update the engine, the
 * transcript source and the saved settings, then publish their titles through the two menu-title
 * relays. `observeMenuTitles` listens to those relays so every open screen refreshes its buttons.
 * Levels and durations must reach `showVolumes` and `durationDidChange` on the main thread.
 */
#include "screens/recording/KitRecordingViewController.h"

#include "screens/recording/RecTestCellDelegate.h"
#include "screens/waveform/EPAudioVolumeWaveView.h"
#include "screens/waveform/KitOnlyRecordView.h"
#include "speech/datasource/KitTranscriptDataSource.h"
#include "speech/engines/KitRecordEngineBase.h"
#include "speech/layout/KitTranscriptBubbleMetrics.h"

#include "base/MainQueue.h"
#include "foundation/SharedSignals.h"
#include "foundation/account/RecognitionDisplayNames.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/log/LogHelper.h"
#include "uikit/Asset.h"
#include "uikit/controls/KitCustomDropButton.h"
#include "uikit/helpers/RecognitionLanguageMenu.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>
#include <QThread>

namespace {

// The content column is centred in the screen. The list starts 24 px inside it and is 707 px wide,
// so its right edge is at 731 and the margin on the right is also 24 px.
constexpr int kColumnWidth = 755;
constexpr int kListTop = 166;
constexpr int kListLeading = 24;
constexpr int kListWidth = 707;
constexpr int kListBottom = 20;

// This is both the first translation menu item and the button text when translation is off.
// `updateTranslationValue` treats any title that names no language as turning translation off.
const QString kTranslationOff = QStringLiteral("翻译关闭");

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

QString languageName(LanguageCode language)
{
    return qs(RecognitionDisplayNames::languageName(language));
}

// Colour goes through the palette's WindowText role rather than a style sheet. The size is set in
// pixels, so it does not follow the screen's point scaling.
QLabel* makeLabel(QWidget* parent, const char* name, int pixelSize, const QColor& color, bool bold = false)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The selector is the box's object name, so the rounded background applies to this box only and
// not to its children. `WA_StyledBackground` is what makes a plain QWidget paint a style-sheet
// background at all.
QWidget* makeBox(QWidget* parent, const char* name, const QColor& color)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setAttribute(Qt::WA_StyledBackground, true);
    box->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 8px; }").arg(box->objectName(), color.name()));
    return box;
}

// If the image is not found, the button gets an empty icon and shows text only. "Off" is the
// resting state; `popUpMenu` switches it on while its menu is open.
KitCustomDropButton* makeDropButton(QWidget* parent, const char* name, const QString& image)
{
    auto* button = new KitCustomDropButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setCustomImage(ImageAsset::optionalImage(image).value_or(QIcon()));
    button->setNormalColor(Asset::Greytone_NormalD7().color());
    button->setSelectedColor(Asset::Emphtone_Normal().color());
    button->setStateOffBackgroundColor(Asset::Greytone_BG().color());
    button->setStateOnBackgroundColor(Asset::Greytone_NormalD1().color());
    button->setCornerRadius(6);
    return button;
}

// The live transcript list. A list view lays all its rows out again, and repaints them
// all, on any change of a row; a change that leaves the row's size alone repaints just
// that row here.
class TranscriptListView : public QListView {
public:
    using QListView::QListView;

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override
    {
        // An empty role list means every role may have changed, size included, so only then, or
        // when the size hint itself changed, does the full relayout run.
        if (roles.isEmpty() || roles.contains(Qt::SizeHintRole))
            QListView::dataChanged(topLeft, bottomRight, roles);
        else
            QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    }
};

} // namespace

// `onlyWaveFrame` is kept for the only-record wave view, which `setupUI` creates. Nothing here
// calls `engine()` or `transcriptSource()`, because during the base constructor those virtual
// calls would not reach the subclass.
KitRecordingViewController::KitRecordingViewController(const QString& title, const QRect& onlyWaveFrame, QWidget* parent)
    : QWidget(parent)
    , m_onlyWaveFrame(onlyWaveFrame)
{
    // What the interface file of the screen holds: the outlets, their texts and looks.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Asset::Greytone_Normal().color());
    setPalette(palette);

    titleLabel = makeLabel(this, "titleLabel", 18, Asset::Greytone_NormalD7().color(), true);
    titleLabel->setText(title);
    titleLabel->adjustSize();

    stopRecordButton = new KitCustomButton(this);
    stopRecordButton->setObjectName(QStringLiteral("stopRecordButton"));
    stopRecordButton->setCustomText(QStringLiteral("结束录音"));
    stopRecordButton->setNormalColor(Qt::white);
    stopRecordButton->setSelectedColor(Qt::white);
    // A text-only plate: the label sits between equal margins.
    stopRecordButton->updateImageLeading(16);
    stopRecordButton->updateLabelInsets(0, 16);
    // Sized after its text and insets are set, so the size hint already includes both margins. The
    // height is fixed at 32 px.
    stopRecordButton->resize(stopRecordButton->sizeHint().width(), 32);
    connect(stopRecordButton, &QAbstractButton::clicked, this, [this] { stopButtonClick(); });

    realTimeBaseView = new QWidget(this);
    realTimeBaseView->setObjectName(QStringLiteral("realTimeBaseView"));
    contentView = new QWidget(realTimeBaseView);
    contentView->setObjectName(QStringLiteral("contentView"));
    timeLabel = makeLabel(contentView, "timeLabel", 13, Asset::Greytone_NormalD5().color());
    timeLabel->setGeometry(24, 58, 200, 20);
    durationLabel = makeLabel(contentView, "durationLabel", 22, Asset::Greytone_NormalD7().color(), true);
    durationLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // x = 24 + 707 − 200 = 531, which puts the label's right edge at 731, flush with the list's
    // right edge.
    durationLabel->setGeometry(kListLeading + kListWidth - 200, 50, 200, 30);
    durationLabel->setText(durationText(0));
    // The text changes every second; a label of a fixed size does not have its parent laid
    // out again for it, it is only repainted, and one that fills its ground with the
    // screen's colour (its palette's, as the screen's own) is repainted alone.
    durationLabel->setFixedSize(durationLabel->size());
    durationLabel->setAutoFillBackground(true);
    waveBaseView = makeBox(contentView, "waveBaseView", Asset::Greytone_BG().color());
    // x = 24 + (707 − 688) / 2 = 24 + 9 = 33, which centres the 688 px box over the list's width;
    // integer division drops the half pixel.
    waveBaseView->setGeometry(kListLeading + (kListWidth - 688) / 2, 84, 688, 46);

    languageButton = makeDropButton(contentView, "languageButton", QStringLiteral("icon_recording_lang"));
    languageButton->setCustomText(languageName(LanguageCode::cn));
    // The language, translation and floating buttons share one row at y 136, between the wave box
    // and the list at 166.
    languageButton->setGeometry(kListLeading, 136, 128, 26);
    connect(languageButton, &QAbstractButton::clicked, this, [this] { popUpMenu(makeLanguageMenu(), languageButton); });
    transButton = makeDropButton(contentView, "transButton", QStringLiteral("icon_recording_translate"));
    transButton->setCustomText(kTranslationOff);
    // 136 px to the right of the language button: its 128 px width plus an 8 px gap.
    transButton->setGeometry(kListLeading + 136, 136, 128, 26);
    connect(transButton, &QAbstractButton::clicked, this, [this] { popUpMenu(makeTranslationMenu(), transButton); });
    floatingTranslateButton = new KitCustomButton(contentView);
    floatingTranslateButton->setObjectName(QStringLiteral("floatingTranslateButton"));
    floatingTranslateButton->setCustomText(QStringLiteral("悬浮字幕"));
    floatingTranslateButton->setCustomImage(
        ImageAsset::optionalImage(QStringLiteral("icon_recording_subtitle")).value_or(QIcon()));
    floatingTranslateButton->setNormalColor(Asset::Greytone_NormalD7().color());
    floatingTranslateButton->setSelectedColor(Asset::Emphtone_Normal().color());
    floatingTranslateButton->setStateOffBackgroundColor(Asset::Greytone_BG().color());
    floatingTranslateButton->setCornerRadius(6);
    // x = 24 + 707 − 104 = 627, so the button ends on the list's right edge.
    floatingTranslateButton->setGeometry(kListLeading + kListWidth - 104, 136, 104, 26);
    connect(floatingTranslateButton, &QAbstractButton::clicked, this, [this] { clickFloatingTranslateButton(); });

    onlyRecordBox = new QWidget(this);
    onlyRecordBox->setObjectName(QStringLiteral("onlyRecordBox"));
    onlyRecordTimeLabel = makeLabel(onlyRecordBox, "onlyRecordTimeLabel", 13, Asset::Greytone_NormalD5().color());
    onlyRecordTimeLabel->setAlignment(Qt::AlignCenter);
    onlyRecordTimeLabel->setGeometry(kListLeading, 40, kListWidth, 20);
    onlyRecordDurationLabel = makeLabel(onlyRecordBox, "onlyRecordDurationLabel", 40, Asset::Greytone_NormalD7().color(), true);
    onlyRecordDurationLabel->setAlignment(Qt::AlignCenter);
    onlyRecordDurationLabel->setGeometry(kListLeading, 70, kListWidth, 56);
    onlyRecordDurationLabel->setText(durationText(0));
    onlyRecordDurationLabel->setFixedSize(onlyRecordDurationLabel->size());
    onlyRecordDurationLabel->setAutoFillBackground(true);
    onlyRecordWaveBgBox = makeBox(onlyRecordBox, "onlyRecordWaveBgBox", Asset::Greytone_BG().color());
    // x = 24 + (707 − 692) / 2 = 31, centring the 692 px box under the labels.
    onlyRecordWaveBgBox->setGeometry(kListLeading + (kListWidth - 692) / 2, 150, 692, 250);
}

KitRecordingViewController::~KitRecordingViewController() = default;

// Month and day are unpadded; hours use the 24-hour clock.
QString KitRecordingViewController::startTimeText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy/M/d HH:mm"));
}

// Negative input shows as zero. Hours do not wrap, so 3725 s gives 01:02:05, and 100 hours or more
// gives three hour digits.
QString KitRecordingViewController::durationText(int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                             static_cast<long long>((seconds % 3600) / 60), static_cast<long long>(seconds % 60));
}

// Domain names are checked first, against the trimmed title, and a domain always means Chinese
// recognition. Language names are then compared with the untrimmed title, so a title that matches
// both resolves as a domain.
std::optional<KitRecordingViewController::LanguageChoice> KitRecordingViewController::languageForTitle(const std::string& title)
{
    const std::string trimmed = QString::fromStdString(title).trimmed().toStdString();
    for (const RecDomain& domain : RecDomain::allCases()) {
        if (RecognitionDisplayNames::domainName(domain) == trimmed)
            return LanguageChoice {LanguageCode::cn, domain};
    }
    for (const LanguageCode& language : LanguageCode::allCases()) {
        if (RecognitionDisplayNames::languageName(language) == title)
            return LanguageChoice {language, std::nullopt};
    }
    return std::nullopt;
}

// Only an exact language name counts; the "off" title and unknown titles give no target.
std::optional<LanguageCode> KitRecordingViewController::translationTargetForTitle(const std::string& title)
{
    for (const LanguageCode& language : LanguageCode::allCases()) {
        if (RecognitionDisplayNames::languageName(language) == title)
            return language;
    }
    return std::nullopt;
}

bool KitRecordingViewController::translationAllowed(LanguageCode language)
{
    const std::string raw = language.rawValue();
    // "cn" itself allows translation, as does any code without "cn" in it. Any other code that
    // contains "cn" disables it.
    return raw == "cn" || raw.find("cn") == std::string::npos;
}

// Reads the live-text setting once. The branch taken decides which of `collectionView`,
// `liveTextStoppedLabel`, `waveView` and `onlyWaveView` exist, and later methods test those
// pointers before using them.
void KitRecordingViewController::setupUI()
{
    const bool liveText = UserAccountManager::shared().appSetting().recordingSetting().convertTextInRecording.wrappedValue;
    realTimeBaseView->setVisible(liveText);
    onlyRecordBox->setVisible(!liveText);
    // `realTimeBaseView` and `onlyRecordBox` are created after the button and are resized to cover
    // the screen, so without this they would hide it.
    stopRecordButton->raise();

    if (!liveText) {
        onlyWaveView = new KitOnlyRecordView(m_onlyWaveFrame, onlyRecordWaveBgBox);
        onlyWaveView->setObjectName(QStringLiteral("onlyWaveView"));
        onlyRecordTimeLabel->setText(startTimeText());
        // This is virtual, so the subclass places its own header controls here as well.
        layoutHeader();
        return;
    }

    // The transcript list shows the engine's transcript source itself.
    auto* list = new TranscriptListView(contentView);
    list->setObjectName(QStringLiteral("collectionView"));
    list->setFrameShape(QFrame::NoFrame);
    // The list is repainted with every result. Its page is filled with the screen's own
    // colour, so that a repaint stays within the list instead of going down through the
    // screen beneath it; the picture is the same.
    list->setAutoFillBackground(false);
    QPalette listPalette = list->palette();
    listPalette.setColor(QPalette::Base, Asset::Greytone_Normal().color());
    list->setPalette(listPalette);
    list->viewport()->setAutoFillBackground(true);
    list->setFlow(QListView::TopToBottom);
    list->setSpacing(0);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    KitTranscriptDataSource& source = transcriptSource();
    // The cell delegate is parented to the list and goes away with it. The model is the engine's
    // source, which the list does not own.
    m_cellDelegate = new RecTestCellDelegate(&source, list);
    list->setItemDelegate(m_cellDelegate);
    list->setModel(&source);
    QPointer<QListView> weakList(list);
    // With the list as the context object, the connection ends when the list is destroyed.
    connect(&source, &KitTranscriptDataSource::scrollToEndRequested, list, [weakList] {
        if (weakList)
            weakList->scrollToBottom();
    });
    collectionView = list;

    liveTextStoppedLabel = makeLabel(contentView, "liveTextStoppedLabel", 13, Asset::Greytone_NormalD5().color());
    liveTextStoppedLabel->setAlignment(Qt::AlignCenter);
    liveTextStoppedLabel->setText(QStringLiteral("实时转写已中断，录音仍在继续"));
    liveTextStoppedLabel->setAutoFillBackground(true);
    QPalette stoppedPalette = liveTextStoppedLabel->palette();
    stoppedPalette.setColor(QPalette::Window, Asset::Greytone_BG().color());
    liveTextStoppedLabel->setPalette(stoppedPalette);
    // Starts from the source's current state and then follows its change signal.
    liveTextStoppedLabel->setVisible(source.liveTextStopped());
    connect(&source, &KitTranscriptDataSource::liveTextStoppedChanged, liveTextStoppedLabel, &QWidget::setVisible);

    // The strip is repainted with every batch of levels, as often as the dongle's reports
    // are read. It lies on a plate of the box's own colour, which it paints under its
    // corners itself, so that each repaint stays within the strip rather than going down
    // through the box's styled background, the screen and the window beneath it; the
    // picture is the same.
    auto* wavePlate = new QWidget(waveBaseView);
    wavePlate->setObjectName(QStringLiteral("wavePlate"));
    // This leaves a margin of 4 px on each side and 5 px above and below inside the 688×46 box.
    wavePlate->setGeometry(4, 5, 680, 36);
    wavePlate->setAutoFillBackground(true);
    QPalette platePalette = wavePlate->palette();
    platePalette.setColor(QPalette::Window, Asset::Greytone_BG().color());
    wavePlate->setPalette(platePalette);
    waveView = new EPAudioVolumeWaveView(QRect(0, 0, 680, 36), wavePlate);
    waveView->setObjectName(QStringLiteral("waveView"));
    timeLabel->setText(startTimeText());

    // The buttons start from the engine's current language, replacing the Chinese text the
    // constructor set.
    const LanguageCode language = engine().langCode();
    updateLanguageButtons(language);
    layoutHeader();
}

void KitRecordingViewController::observeMenuTitles()
{
    // Titles only: the menu that wrote a title has applied its choice already, and the
    // title replayed at subscription is not a choice at all.
    QPointer<KitRecordingViewController> self(this);
    // The subscriptions live in `bag`, and the QPointer check skips a title that arrives after the
    // screen has gone.
    languageMenuTitleRelay()
        .asObservable()
        .observeOnMain()
        .subscribe([self](const std::string& title) {
            if (self)
                self->applyLanguageTitle(title);
        })
        .disposed(bag);
    translationMenuTitleRelay()
        .asObservable()
        .observeOnMain()
        .subscribe([self](const std::string& title) {
            if (self)
                self->applyTranslationTitle(title);
        })
        .disposed(bag);
}

void KitRecordingViewController::layoutHeader()
{
    // With a width of 800, columnLeft = (800 − 755) / 2 = 22, and the stop button's right edge
    // lands at 22 + 731 = 753. A screen narrower than 755 px gives a negative value.
    const int columnLeft = (width() - kColumnWidth) / 2;
    stopRecordButton->move(columnLeft + kListLeading + kListWidth - stopRecordButton->width(), 16);
}

void KitRecordingViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // With a height of 600, the list spans 166 to 580 (414 px high) and the stopped label sits at
    // y 550. The label is never placed above the list's top.
    const int columnLeft = (width() - kColumnWidth) / 2;
    titleLabel->move(columnLeft + kListLeading, 20);
    realTimeBaseView->setGeometry(rect());
    contentView->setGeometry(columnLeft, 0, kColumnWidth, height());
    if (collectionView)
        collectionView->setGeometry(kListLeading, kListTop, kListWidth, std::max(0, height() - kListTop - kListBottom));
    if (liveTextStoppedLabel) {
        liveTextStoppedLabel->setGeometry(kListLeading, std::max(kListTop, height() - kListBottom - 30), kListWidth, 30);
        liveTextStoppedLabel->raise();
    }
    // The only-record panel starts 60 px down, below the title and the stop button.
    onlyRecordBox->setGeometry(columnLeft, 60, kColumnWidth, std::max(0, height() - 60));
    layoutHeader();
}

QMenu* KitRecordingViewController::makeLanguageMenu()
{
    // The menu returns the chosen title, which `updateLanguageValue` maps back to a language or a
    // domain.
    return RecognitionLanguageMenu::make(this, [this](const QString& title) { updateLanguageValue(title); });
}

QMenu* KitRecordingViewController::makeTranslationMenu()
{
    // "Off" always comes first. For a non-Chinese recognition language only Chinese is offered;
    // for Chinese, every language whose code lacks "cn" is offered.
    auto* menu = new QMenu(QStringLiteral("翻译选择"), this);
    menu->setObjectName(QStringLiteral("translationMenu"));
    auto add = [this, menu](const QString& title) {
        QAction* item = menu->addAction(title);
        connect(item, &QAction::triggered, this, [this, title] { updateTranslationValue(title); });
    };
    add(kTranslationOff);
    if (engine().langCode().rawValue() != "cn") {
        add(languageName(LanguageCode::cn));
    } else {
        for (const LanguageCode& language : LanguageCode::allCases()) {
            if (language.rawValue().find("cn") == std::string::npos)
                add(languageName(language));
        }
    }
    return menu;
}

void KitRecordingViewController::popUpMenu(QMenu* menu, KitCustomDropButton* from)
{
    // `popUpMenu` owns the menu it is given: it deletes it on hide, or at once when there is no
    // button to anchor it to.
    if (!from) {
        menu->deleteLater();
        return;
    }
    from->setState(TintColorButton::State::on);
    QPointer<KitCustomDropButton> button(from);
    connect(menu, &QMenu::aboutToHide, this, [button, menu] {
        if (button)
            button->setState(TintColorButton::State::off);
        menu->deleteLater();
    });
    // The menu opens at the button's left edge, 2 px below its bottom.
    menu->popup(from->mapToGlobal(QPoint(0, from->height() + 2)));
}

void KitRecordingViewController::updateLanguageValue(const QString& title)
{
    // Titles that map to nothing are ignored. The order of steps matters: the domain is saved
    // first; the engine restarts its recognition only if the language or domain changed; and the
    // language is saved after re-reading the settings, so the domain just written is not
    // overwritten.
    const std::string text = title.toStdString();
    const auto choice = languageForTitle(text);
    if (!choice)
        return;
    auto recording = UserAccountManager::shared().appSetting().recordingSetting();
    // Only a domain title can change the domain; a plain language title leaves the saved domain as
    // it is.
    const bool domainChanged = choice->domain && recording.domian.wrappedValue != *choice->domain;
    const bool languageChanged = engine().langCode() != choice->language;
    KitTranscriptDataSource& source = transcriptSource();
    // The translation state is captured before the engine is told about the new language, so a
    // change the engine makes to it can be detected afterwards.
    const bool translated = source.translateEnable;
    const LanguageCode target = source.translateLanguage;
    if (domainChanged) {
        recording.domian.wrappedValue = *choice->domain;
        UserAccountManager::shared().setRecordingSetting(recording);
    }
    // The same language in the same domain keeps the running recognition.
    if (languageChanged || domainChanged) {
        engine().setLangCode(choice->language);
        engineLanguageDidChange();
        KITLOG(std::string(className()) + " language applied", choice->language.rawValue());
    }
    if (languageChanged) {
        // Re-read because the domain may just have been saved. Writing back the earlier copy would
        // undo that.
        recording = UserAccountManager::shared().appSetting().recordingSetting();
        recording.language.wrappedValue = choice->language;
        UserAccountManager::shared().setRecordingSetting(recording);
    }
    // This screen's own subscription also receives the title and refreshes its buttons again,
    // which repeats work but is harmless.
    languageMenuTitleRelay().accept(text);
    // The new language may have switched translation; the other views show its title.
    if (source.translateEnable != translated || (source.translateEnable && source.translateLanguage != target))
        translationMenuTitleRelay().accept(translationTitle().toStdString());
    // The button shows the engine's language after the change, not the menu title.
    updateLanguageButtons(engine().langCode());
}

void KitRecordingViewController::updateTranslationValue(const QString& title)
{
    const std::string text = title.toStdString();
    KitTranscriptDataSource& source = transcriptSource();
    // The target is not checked against `translationAllowed`; only the disabled button keeps a
    // disallowed choice from being made.
    if (const auto target = translationTargetForTitle(text)) {
        source.translateEnable = true;
        source.translateLanguage = *target;
    } else {
        source.translateEnable = false;
    }
    translationMenuTitleRelay().accept(text);
    updateTranslationButton();
}

void KitRecordingViewController::applyLanguageTitle(const std::string& title)
{
    // Unknown titles are ignored. A known title still displays the engine's current language
    // rather than the title's.
    if (!languageForTitle(title))
        return;
    updateLanguageButtons(engine().langCode());
}

void KitRecordingViewController::applyTranslationTitle(const std::string&)
{
    // The title is not used; the button text comes from the transcript source's own translation
    // state.
    updateTranslationButton();
}

void KitRecordingViewController::updateLanguageButtons(LanguageCode language)
{
    if (languageButton)
        languageButton->setCustomText(languageName(language));
    updateTranslationButton();
}

QString KitRecordingViewController::translationTitle() const
{
    const KitTranscriptDataSource& source = transcriptSource();
    return source.translateEnable ? languageName(source.translateLanguage) : kTranslationOff;
}

void KitRecordingViewController::updateTranslationButton()
{
    if (!transButton)
        return;
    // The button stays visible when disabled, still showing the current translation title.
    transButton->setEnabled(translationAllowed(engine().langCode()));
    transButton->setCustomText(translationTitle());
}

void KitRecordingViewController::clickFloatingTranslateButton()
{
    // The same request the media screen sends when it loads with subtitles turned on.
    floatingWindowSwitchSubject().onNext(true);
}

void KitRecordingViewController::stopButtonClick()
{
    // Each subclass stops its own session. The screen is removed only after the engine has
    // answered.
    stopSession();
}

void KitRecordingViewController::showVolumes(const std::vector<double>& volumes)
{
    // Views are touched on the main thread only; a delegate call from elsewhere must
    // have moved here first.
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    // Levels are narrowed to float for the wave views. Whichever layout `setupUI` built receives
    // them.
    const std::vector<float> levels(volumes.begin(), volumes.end());
    if (waveView)
        waveView->updateVolumes(levels);
    if (onlyWaveView)
        onlyWaveView->updateVolumes(levels);
}

void KitRecordingViewController::durationDidChange(int64_t seconds)
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    // Only the label of the layout that is shown matters, but both are set whenever they exist.
    const QString text = durationText(seconds);
    if (durationLabel)
        durationLabel->setText(text);
    if (onlyRecordDurationLabel)
        onlyRecordDurationLabel->setText(text);
}
