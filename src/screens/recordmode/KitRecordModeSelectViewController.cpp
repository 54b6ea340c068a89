/*
 * Builds the recording mode sheet: language and domain drop buttons, three setting check boxes,
 * and the call, media and close buttons. Each control takes its starting state from the account's
 * recording setting. Each user change goes back through changeRecording. The drop buttons build a
 * fresh menu on each click, and a picked item is matched back to its case by its display text. The
 * two entry buttons ask actions() whether a call or session is running, close the sheet with
 * accept, and only then start an engine.
 */
#include "screens/recordmode/KitRecordModeSelectViewController.h"

#include "device/DongleKitManager.h"
#include "foundation/account/RecognitionDisplayNames.h"
#include "foundation/account/LanguageCode.h"
#include "foundation/account/RecDomain.h"
#include "foundation/account/UserAccountManager.h"
#include "speech/engines/KitA2DPRecordEngine.h"
#include "speech/engines/KitCallRecordEngine.h"
#include "uikit/controls/KitSimpleDropButton.h"
#include "uikit/controls/ToastView.h"

#include <QCheckBox>
#include <QCursor>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Read-modify-write of the whole recording setting, so the other fields keep their stored values;
// every setting change on the sheet goes through here.
void changeRecording(const std::function<void(AppSetting::Recording&)>& change)
{
    AppSetting::Recording recording = UserAccountManager::shared().appSetting().recordingSetting();
    change(recording);
    UserAccountManager::shared().setRecordingSetting(recording);
}

} // namespace

// Built once on first call and returned by reference, so its members can be replaced for the whole
// process. The sheet reads them anew on each click and checks each for being empty before calling
// it.
KitRecordModeSelectViewController::Actions& KitRecordModeSelectViewController::actions()
{
    // The process's recording engines, started through their own starts: each engine
    // takes the dongle's answer only to a request it made itself.
    static Actions actions{
        [] {
            const auto engine = KitCallRecordEngine::existing();
            // Prefers the call engine's own hub when that engine exists and has one; otherwise the
            // shared dongle manager answers.
            const auto hub = engine && engine->peers().hub ? engine->peers().hub : DongleKitManager::sharedPointer();
            return hub->callState();
        },
        [] {
            const auto call = KitCallRecordEngine::existing();
            const auto media = KitA2DPRecordEngine::existing();
            // Either engine being busy counts as a running session.
            return (call && call->isOnSessionWorking()) || (media && media->isOnSessionWorking());
        },
        [] {
            // With no engine nothing starts; the sheet has already been accepted by then.
            if (const auto engine = KitCallRecordEngine::existing())
                engine->startCallRecord();
        },
        [] {
            if (const auto engine = KitA2DPRecordEngine::existing())
                engine->openSession();
        }};
    return actions;
}

// Looks up the display text by key, e.g. raw value "cn" gives the key "cn_lang_name".
QString KitRecordModeSelectViewController::languageDisplayText(const std::string& rawValue)
{
    return QString::fromStdString(RecognitionDisplayNames::text(rawValue + "_lang_name"));
}

QString KitRecordModeSelectViewController::domainDisplayText(const std::string& rawValue)
{
    // The key is the raw value with a "domain_" prefix.
    return QString::fromStdString(RecognitionDisplayNames::text("domain_" + rawValue));
}

// A fixed 440 by 360 sheet, window-modal on the presenter's top-level window.
KitRecordModeSelectViewController::KitRecordModeSelectViewController(QWidget* presenting)
    : QDialog(presenting ? presenting->window() : nullptr, Qt::Sheet | Qt::FramelessWindowHint | Qt::Dialog)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("开始录音"));
    setFixedSize(440, 360);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 24);

    auto* grid = new QGridLayout();
    grid->addWidget(new QLabel(QStringLiteral("识别语言"), this), 0, 0);
    m_languageButton = new KitSimpleDropButton(this);
    grid->addWidget(m_languageButton, 0, 1);
    m_domainLabel = new QLabel(QStringLiteral("识别领域"), this);
    grid->addWidget(m_domainLabel, 1, 0);
    m_domainButton = new KitSimpleDropButton(this);
    grid->addWidget(m_domainButton, 1, 1);
    layout->addLayout(grid);

    m_autoConvertTextButton = new QCheckBox(QStringLiteral("录音时实时转写"), this);
    m_saveDataInA2dp = new QCheckBox(QStringLiteral("保存媒体录音"), this);
    m_useSubtitleInA2dpButton = new QCheckBox(QStringLiteral("媒体录音时显示悬浮字幕"), this);
    layout->addWidget(m_autoConvertTextButton);
    layout->addWidget(m_saveDataInA2dp);
    layout->addWidget(m_useSubtitleInA2dpButton);
    layout->addStretch();

    auto* entries = new QHBoxLayout();
    auto* callEntry = new QPushButton(QStringLiteral("通话录音"), this);
    auto* a2dpEntry = new QPushButton(QStringLiteral("媒体录音"), this);
    auto* closeButton = new QPushButton(QStringLiteral("关闭"), this);
    entries->addWidget(callEntry);
    entries->addWidget(a2dpEntry);
    entries->addStretch();
    entries->addWidget(closeButton);
    layout->addLayout(entries);

    const auto& recording = UserAccountManager::shared().appSetting().recordingSetting();
    const LanguageCode language = recording.language;
    m_languageButton->setCustomText(languageDisplayText(language.rawValue()));
    // The domain row is shown only for the raw value "cn". For any other language both label and
    // button are hidden, and the domain button's text is left unset.
    const bool mandarin = language.rawValue() == "cn";
    if (mandarin)
        m_domainButton->setCustomText(domainDisplayText(RecDomain(recording.domian).rawValue()));
    showDomainRow(mandarin);
    m_autoConvertTextButton->setChecked(recording.convertTextInRecording);
    m_saveDataInA2dp->setChecked(recording.saveDataInA2dpRecord);
    m_useSubtitleInA2dpButton->setChecked(recording.useSubtitleInA2dpRecord);

    // A new menu on each click; popUpMenu makes it delete itself when it closes.
    connect(m_languageButton, &QAbstractButton::clicked, this, [this] { popUpMenu(m_languageButton, makeLanguageMenu()); });
    connect(m_domainButton, &QAbstractButton::clicked, this, [this] { popUpMenu(m_domainButton, makeDomainMenu()); });
    // clicked fires only on user action, not on the setChecked calls above, so filling the boxes
    // writes nothing back.
    connect(m_autoConvertTextButton, &QCheckBox::clicked, this,
            [](bool on) { changeRecording([on](AppSetting::Recording& r) { r.convertTextInRecording = on; }); });
    connect(m_saveDataInA2dp, &QCheckBox::clicked, this,
            [](bool on) { changeRecording([on](AppSetting::Recording& r) { r.saveDataInA2dpRecord = on; }); });
    connect(m_useSubtitleInA2dpButton, &QCheckBox::clicked, this,
            [](bool on) { changeRecording([on](AppSetting::Recording& r) { r.useSubtitleInA2dpRecord = on; }); });
    connect(callEntry, &QPushButton::clicked, this, &KitRecordModeSelectViewController::callEntryClick);
    connect(a2dpEntry, &QPushButton::clicked, this, &KitRecordModeSelectViewController::a2dpEntryClick);
    // Closing rejects the sheet and starts nothing.
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
}

void KitRecordModeSelectViewController::showDomainRow(bool shown)
{
    m_domainButton->setVisible(shown);
    m_domainLabel->setVisible(shown);
}

QMenu* KitRecordModeSelectViewController::makeLanguageMenu()
{
    m_languageButton->setChecked(true);
    auto* menu = new QMenu(QStringLiteral("语言选择"), this);
    const auto& cases = LanguageCode::allCases();
    // A disabled action serves as a title that cannot be picked.
    auto header = [menu](const QString& title) { menu->addAction(title)->setEnabled(false); };
    header(QStringLiteral("语言"));
    for (size_t i = 0; i < cases.size(); ++i) {
        // Cases from index 10 on follow a separator under a second header; with 10 or fewer cases
        // that header never appears.
        if (i == 10) {
            menu->addSeparator();
            header(QStringLiteral("方言"));
        }
        QAction* item = menu->addAction(languageDisplayText(cases[i].rawValue()));
        connect(item, &QAction::triggered, this, [this, item] { updateLanguageValue(item); });
    }
    return menu;
}

QMenu* KitRecordModeSelectViewController::makeDomainMenu()
{
    m_domainButton->setChecked(true);
    auto* menu = new QMenu(QStringLiteral("Domain"), this);
    for (const auto& domain : RecDomain::allCases()) {
        // The two trailing spaces only pad the entry; updateDomainValue trims them before
        // matching.
        QAction* item = menu->addAction(domainDisplayText(domain.rawValue()) + QStringLiteral("  "));
        connect(item, &QAction::triggered, this, [this, item] { updateDomainValue(item); });
    }
    return menu;
}

void KitRecordModeSelectViewController::popUpMenu(QWidget* button, QMenu* menu)
{
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Opens at the button's bottom-left corner, mapped to screen coordinates, so the menu drops
    // below the button.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

void KitRecordModeSelectViewController::updateLanguageValue(QAction* item)
{
    // The first case whose display text equals the item's text wins. If none matches, nothing is
    // changed, so two cases sharing a text can never pick the second.
    for (const auto& language : LanguageCode::allCases()) {
        const QString text = languageDisplayText(language.rawValue());
        if (text != item->text())
            continue;
        m_languageButton->setCustomText(text);
        changeRecording([language](AppSetting::Recording& r) { r.language = language; });
        // Switching to "cn" shows the domain row with the stored domain, which is read after the
        // language write. Any other language hides the row but leaves the stored domain as it is.
        const bool mandarin = language.rawValue() == "cn";
        if (mandarin)
            m_domainButton->setCustomText(
                domainDisplayText(RecDomain(UserAccountManager::shared().appSetting().recordingSetting().domian).rawValue()));
        showDomainRow(mandarin);
        return;
    }
}

void KitRecordModeSelectViewController::updateDomainValue(QAction* item)
{
    // E.g. an entry "X  " is matched as "X". Text with no matching case changes nothing.
    const QString title = item->text().trimmed();
    for (const auto& domain : RecDomain::allCases()) {
        const QString text = domainDisplayText(domain.rawValue());
        if (text != title)
            continue;
        changeRecording([domain](AppSetting::Recording& r) { r.domian = domain; });
        m_domainButton->setCustomText(text);
        return;
    }
}

// An empty callInProgress is treated as no call, and the toast is shown.
void KitRecordModeSelectViewController::callEntryClick()
{
    Actions& a = actions();
    if (!a.callInProgress || !a.callInProgress()) {
        ToastView::makeToast(this, QStringLiteral("当前无通话"));
        return;
    }
    // A second start while a session runs would confuse the dongle and the engine.
    if (a.sessionWorking && a.sessionWorking()) {
        ToastView::makeToast(this, QStringLiteral("正在录音中"));
        return;
    }
    // The sheet closes before the engine starts; if startCallRecord is empty it still closes and
    // nothing starts.
    accept();
    if (a.startCallRecord)
        a.startCallRecord();
}

void KitRecordModeSelectViewController::a2dpEntryClick()
{
    // The media entry needs no phone call; only a running session stops it.
    if (actions().sessionWorking && actions().sessionWorking()) {
        ToastView::makeToast(this, QStringLiteral("正在录音中"));
        return;
    }
    accept();
    if (actions().startA2dpRecord)
        actions().startA2dpRecord();
}
