/*
 * Builds the settings page inside a scroll area and keeps it in step with shared state. The
 * account label, the recording options and the cloud-backup switch follow subjects that are
 * subscribed through weak pointers and disposed with m_bag. Clicks write back through
 * UserAccountManager or a server request. The hot-key row passes its text and switch to the shared
 * GlobalHotKeyController and redraws its note and field on each noteChanged. The language and
 * domain menus are rebuilt on each click and matched back to their values by localized title.
 */
#include "app/settings/KitSettingViewController.h"

#include "app/UpdaterController.h"
#include "app/settings/GlobalHotKeyController.h"
#include "app/settings/WebPageOpener.h"
#include "base/MainQueue.h"
#include "foundation/SharedSignals.h"
#include "foundation/account/RecognitionDisplayNames.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/log/LogHelper.h"
#include "network/APIRequest.h"
#include "screens/export/ExportManager.h"
#include "screens/export/ExportSuccessAlertController.h"
#include "screens/export/RecordExportAlertController.h"
#include "uikit/Asset.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/KitSimpleDropButton.h"
#include "uikit/controls/SimpleBackImageButton.h"
#include "uikit/controls/ToastView.h"

#include <Chordwell/HotKeyFiledEditor.h>

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#ifndef SK_APP_VERSION
#define SK_APP_VERSION ""
#endif

namespace {

QString localized(const std::string& key)
{
    // Both the menus and their handlers get display text through this, so a picked title finds its
    // value only while both use the same lookup.
    return QString::fromStdString(RecognitionDisplayNames::text(key));
}

QLabel* sectionTitle(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Asset::Greytone_NormalD7().color().name()));
    return label;
}

QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Asset::Greytone_NormalD5().color().name()));
    return label;
}

QFrame* separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    // One pixel high with no border, so only the background colour draws the line.
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Asset::Greytone_NormalD1().color().name()));
    return line;
}

// The secondary button of the toolkit, as the sheets and the device page show it.
SimpleBackImageButton* linkButton(const QString& text, QWidget* parent)
{
    auto* button = new SimpleBackImageButton(text, parent);
    button->setCustomType(SimpleBackImageType::ant_sec);
    button->setTitleColor(Asset::Greytone_NormalD7().color());
    QFont font = button->font();
    font.setPixelSize(13);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    // Sized with the toolkit's helper to 88 by 30.
    SimpleBackImageButton::sizeAlike({button}, 88, 30);
    return button;
}

} // namespace

KitSettingViewController::KitSettingViewController(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("KitSettingViewController"));
    buildViews();

    // Each subscription checks this QPointer, so a value delivered after the page is gone is
    // dropped.
    QPointer<KitSettingViewController> weakSelf(this);
    UserAccountManager::shared()
        .userInfoChangedSubject.subscribe([weakSelf](const UserAccountManager::UserInfoChange& change) {
            if (weakSelf)
                weakSelf->updateAccountLabel(change.info);
        })
        .disposed(m_bag);
    // Shown once from the stored settings, then kept in step by the subject below.
    updateRecordingSettingViews(UserAccountManager::shared().appSetting().recordingSetting());
    recordingSettingChangedSubject()
        .subscribe([weakSelf](const AppSetting::Recording& recording) {
            if (weakSelf)
                weakSelf->updateRecordingSettingViews(recording);
        })
        .disposed(m_bag);
    autoBackupEnableRelay()
        .subscribe([weakSelf](const bool& enabled) {
            if (weakSelf)
                weakSelf->m_autoBackupButton->setChecked(enabled);
        })
        .disposed(m_bag);
    // Deferred to the main queue, so it runs after the constructor returns; the weak pointer drops
    // it if the page is destroyed first.
    base::MainQueue::async([weakSelf] {
        if (weakSelf)
            weakSelf->scrollToTop();
    });
    m_versionLabel->setText(QStringLiteral("当前版本: ") + UpdaterController::currentVersion());
}

void KitSettingViewController::buildViews()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scrollViewContainerView = new QScrollArea(this);
    m_scrollViewContainerView->setObjectName(QStringLiteral("scrollViewContainerView"));
    // The content widget is resized with the viewport, so the rows stretch with the window.
    m_scrollViewContainerView->setWidgetResizable(true);
    m_scrollViewContainerView->setFrameShape(QFrame::NoFrame);
    outer->addWidget(m_scrollViewContainerView);

    auto* content = new QWidget(m_scrollViewContainerView);
    content->setObjectName(QStringLiteral("settingContent"));
    // The page's grey, the text colours of the catalogue and white cards, as on the
    // device page.
    m_scrollViewContainerView->setStyleSheet(QStringLiteral("QScrollArea { background: %1; border: none; }")
                                                 .arg(Asset::Greytone_BG().color().name()));
    // The background rule is scoped to the content by object name, so it does not cascade into
    // child widgets; the QCheckBox rule styles every check box on the page.
    content->setStyleSheet(QStringLiteral("#settingContent { background: %1; }"
                                          "QCheckBox { font-size: 13px; color: %2; spacing: 8px; }")
                               .arg(Asset::Greytone_BG().color().name(), Asset::Greytone_NormalD7().color().name()));
    auto* layout = new QVBoxLayout(content);
    // Sized to show whole, without a scroll bar, down to the main window's smallest size.
    layout->setContentsMargins(40, 20, 40, 20);
    layout->setSpacing(9);
    m_scrollViewContainerView->setWidget(content);

    // Account.
    layout->addWidget(sectionTitle(QStringLiteral("账号"), content));
    auto* accountRow = new QHBoxLayout();
    m_acountNameLabel = new QLabel(content);
    m_acountNameLabel->setObjectName(QStringLiteral("acountNameLabel"));
    m_acountNameLabel->setStyleSheet(
        QStringLiteral("font-size: 14px; color: %1;").arg(Asset::Greytone_NormalD7().color().name()));
    auto* logout = linkButton(QStringLiteral("退出登录"), content);
    logout->setObjectName(QStringLiteral("logoutButton"));
    connect(logout, &QAbstractButton::clicked, this, &KitSettingViewController::clickLogoutButton);
    accountRow->addWidget(m_acountNameLabel);
    accountRow->addStretch();
    accountRow->addWidget(logout);
    layout->addLayout(accountRow);
    layout->addWidget(separator(content));

    // Recording options.
    layout->addWidget(sectionTitle(QStringLiteral("录音设置"), content));
    // Builds a check box bound to one bool member of AppSetting::Recording through a pointer to
    // member; a click writes only that field through changeRecording and leaves the other stored
    // settings as they were.
    auto makeCheck = [&](const char* name, const QString& text, auto AppSetting::Recording::*field) {
        auto* box = new QCheckBox(text, content);
        box->setObjectName(QString::fromLatin1(name));
        box->setCursor(Qt::PointingHandCursor);
        // box and field are captured by value because the slot runs long after buildViews returns;
        // the captures by reference in makeCheck are used only during buildViews.
        connect(box, &QCheckBox::clicked, this, [this, box, field] {
            const bool on = box->isChecked();
            // on is read when the click arrives, so the stored value matches the box's new checked
            // state.
            changeRecording([&](AppSetting::Recording& recording) { (recording.*field) = on; });
        });
        layout->addWidget(box);
        return box;
    };
    m_autoRecordCheckButton = makeCheck("autoRecordCheckButton", QStringLiteral("通话时自动录音"), &AppSetting::Recording::autoRecord);
    m_autoConvertTextButton = makeCheck("autoConvertTextButton", QStringLiteral("录音时实时转写文字"),
                                        &AppSetting::Recording::convertTextInRecording);
    m_saveDataInA2dp = makeCheck("saveDataInA2dp", QStringLiteral("媒体录音时保存录音数据"),
                                 &AppSetting::Recording::saveDataInA2dpRecord);
    m_useSubtitleInA2dpButton = makeCheck("useSubtitleInA2dpButton", QStringLiteral("媒体录音时显示字幕"),
                                          &AppSetting::Recording::useSubtitleInA2dpRecord);

    auto* languageRow = new QHBoxLayout();
    languageRow->addWidget(caption(QStringLiteral("识别语言"), content));
    m_languageButton = new KitSimpleDropButton(content);
    m_languageButton->setObjectName(QStringLiteral("languageButton"));
    m_languageButton->setMinimumWidth(160);
    // A new menu is built on each click, and popUpMenu makes it delete itself on close.
    connect(m_languageButton, &QAbstractButton::clicked, this,
            [this] { popUpMenu(m_languageButton, makeLanguageMenu()); });
    languageRow->addWidget(m_languageButton);
    languageRow->addSpacing(24);
    m_domainLabel = caption(QStringLiteral("识别领域"), content);
    m_domainLabel->setObjectName(QStringLiteral("domainLabel"));
    languageRow->addWidget(m_domainLabel);
    m_domainButton = new KitSimpleDropButton(content);
    m_domainButton->setObjectName(QStringLiteral("domainButton"));
    m_domainButton->setMinimumWidth(120);
    connect(m_domainButton, &QAbstractButton::clicked, this, [this] { popUpMenu(m_domainButton, makeDomainMenu()); });
    languageRow->addWidget(m_domainButton);
    languageRow->addStretch();
    layout->addLayout(languageRow);
    layout->addWidget(separator(content));

    // Cloud space.
    layout->addWidget(sectionTitle(QStringLiteral("云空间"), content));
    m_autoBackupButton = new QCheckBox(QStringLiteral("自动备份录音到云空间"), content);
    m_autoBackupButton->setObjectName(QStringLiteral("autoBackupButton"));
    connect(m_autoBackupButton, &QCheckBox::clicked, this, &KitSettingViewController::autoBackupButtonClick);
    layout->addWidget(m_autoBackupButton);
    layout->addWidget(separator(content));

    // Global hot key.
    layout->addWidget(sectionTitle(QStringLiteral("快捷键"), content));
    // The switch with, under it, the key the desktop gives the hot key, or why it does not
    // give it everywhere.
    auto* hotKeyRow = new QGridLayout();
    hotKeyRow->setHorizontalSpacing(0);
    hotKeyRow->setVerticalSpacing(4);
    hotKeyRow->addWidget(caption(QStringLiteral("开始录音"), content), 0, 0);
    hotKeyRow->setColumnMinimumWidth(1, 8);
    m_hotKeylabel = new Chordwell::HotKeyFiledEditor(content);
    m_hotKeylabel->setObjectName(QStringLiteral("hotKeylabel"));
    m_hotKeylabel->setFixedWidth(160);
    m_hotKeylabel->setFixedHeight(30);
    m_hotKeylabel->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                                                " padding: 0 8px; font-size: 13px; }"
                                                "QLineEdit:focus { border-color: %4; }")
                                     .arg(Asset::Greytone_Normal().color().name(), Asset::Greytone_NormalD7().color().name(),
                                          Asset::Greytone_NormalD3().color().name(), Asset::Emphtone_Normal().color().name()));
    m_hotKeylabel->setPlaceholderText(QStringLiteral("点击后按下快捷键"));
    // Filled from storage first; showNote below may then replace it with the desktop's key.
    m_hotKeylabel->setKeyText(GlobalHotKeyController::shared().savedText());
    // textEdited fires only for the user's edits, not for setKeyText or setText, so the page's own
    // updates do not apply the key again.
    connect(m_hotKeylabel, &QLineEdit::textEdited, this, &KitSettingViewController::hotKeyEdited);
    hotKeyRow->addWidget(m_hotKeylabel, 0, 2);
    hotKeyRow->setColumnMinimumWidth(3, 16);
    m_hotKeySwitch = new QCheckBox(QStringLiteral("启用全局快捷键"), content);
    m_hotKeySwitch->setObjectName(QStringLiteral("hotKeySwitch"));
    m_hotKeySwitch->setChecked(GlobalHotKeyController::shared().savedEnabled());
    connect(m_hotKeySwitch, &QCheckBox::clicked, this, &KitSettingViewController::switchHotKeyEnable);
    hotKeyRow->addWidget(m_hotKeySwitch, 0, 4);
    hotKeyRow->setColumnStretch(5, 1);
    m_hotKeyNote = new QLabel(content);
    m_hotKeyNote->setObjectName(QStringLiteral("hotKeyNote"));
    m_hotKeyNote->setWordWrap(true);
    m_hotKeyNote->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(Asset::Greytone_NormalD7().color().name()));
    hotKeyRow->addWidget(m_hotKeyNote, 1, 4, 1, 2);
    layout->addLayout(hotKeyRow);
    auto showNote = [this] {
        const GlobalHotKeyController& controller = GlobalHotKeyController::shared();
        const QString note = controller.note();
        m_hotKeyNote->setText(note);
        // The label is hidden when the note is empty, so the row takes no extra height.
        m_hotKeyNote->setVisible(!note.isEmpty());
        // The field shows the key that fires: the desktop's, where it keeps its own. Not
        // while the user records one.
        if (m_hotKeylabel->hasFocus())
            return;
        // The stored key is set first, then replaced by shownKey when that has a value; for
        // example, a bound portal with an empty trigger leaves the field blank.
        m_hotKeylabel->setKeyText(controller.savedText());
        if (const auto shown = controller.shownKey())
            m_hotKeylabel->setText(*shown);
    };
    showNote();
    // The note label is the context object, so the connection ends when the label is destroyed
    // with the page, while the controller lives on.
    connect(&GlobalHotKeyController::shared(), &GlobalHotKeyController::noteChanged, m_hotKeyNote, showNote);
    // The desktop's questions about the key belong to the window this page is in.
    GlobalHotKeyController::shared().setParentWindow(this);
    layout->addWidget(separator(content));

    // About.
    layout->addWidget(sectionTitle(QStringLiteral("关于"), content));
    auto* versionRow = new QHBoxLayout();
    m_versionLabel = caption(QString(), content);
    m_versionLabel->setObjectName(QStringLiteral("versionLabel"));
    auto* update = linkButton(QStringLiteral("检查更新"), content);
    update->setObjectName(QStringLiteral("checkUpdateButton"));
    connect(update, &QAbstractButton::clicked, this, &KitSettingViewController::clickCheckAppUpdate);
    auto* exportLog = linkButton(QStringLiteral("导出日志"), content);
    exportLog->setObjectName(QStringLiteral("exportLogButton"));
    connect(exportLog, &QAbstractButton::clicked, this, &KitSettingViewController::clickExportXLogButton);
    m_exportLogButton = exportLog;
    versionRow->addWidget(m_versionLabel);
    versionRow->addSpacing(16);
    versionRow->addWidget(update);
    versionRow->addWidget(exportLog);
    versionRow->addStretch();
    layout->addLayout(versionRow);

    auto* pagesRow = new QHBoxLayout();
    auto* web = linkButton(QStringLiteral("官方网站"), content);
    connect(web, &QAbstractButton::clicked, this, [this] { WebPageOpener::open(QStringLiteral("/"), this); });
    auto* agreement = linkButton(QStringLiteral("用户协议"), content);
    connect(agreement, &QAbstractButton::clicked, this,
            [this] { WebPageOpener::open(QStringLiteral("/pages/agreement.html"), this); });
    auto* privacy = linkButton(QStringLiteral("隐私政策"), content);
    connect(privacy, &QAbstractButton::clicked, this,
            [this] { WebPageOpener::open(QStringLiteral("/pages/privacy.html"), this); });
    pagesRow->addWidget(web);
    pagesRow->addWidget(agreement);
    pagesRow->addWidget(privacy);
    pagesRow->addStretch();
    layout->addLayout(pagesRow);
    // Pushes the sections to the top when the viewport is taller than the content.
    layout->addStretch();
}

QString KitSettingViewController::maskedAccount(const QString& caller)
{
    // Only an 11-character value is masked, keeping 3 characters before and 4 after; for example,
    // 12345678901 becomes 123 **** 8901. Any other length is shown unchanged.
    if (caller.size() != 11)
        return caller;
    return caller.left(3) + QStringLiteral(" **** ") + caller.right(4);
}

void KitSettingViewController::updateAccountLabel(const std::optional<UserAccountItem>& account)
{
    // A null account leaves the last label text as it was.
    if (!account)
        return;
    m_acountNameLabel->setText(maskedAccount(QString::fromStdString(account->userinfo.caller.wrappedValue)));
}

void KitSettingViewController::updateRecordingSettingViews(const AppSetting::Recording& recording)
{
    m_autoRecordCheckButton->setChecked(recording.autoRecord);
    m_autoConvertTextButton->setChecked(recording.convertTextInRecording);
    m_saveDataInA2dp->setChecked(recording.saveDataInA2dpRecord);
    m_useSubtitleInA2dpButton->setChecked(recording.useSubtitleInA2dpRecord);
    const LanguageCode& language = recording.language;
    m_languageButton->setCustomText(localized(language.displayKey()));
    // The domain only applies to Mandarin recognition; the row follows the language
    // wherever it was changed.
    const bool isChinese = language.rawValue() == "cn";
    m_domainButton->setVisible(isChinese);
    m_domainLabel->setVisible(isChinese);
    if (isChinese) {
        const RecDomain& domain = recording.domian;
        m_domainButton->setCustomText(localized(domain.displayKey()));
    }
}

void KitSettingViewController::changeRecording(const std::function<void(AppSetting::Recording&)>& change)
{
    // The whole recording struct is read, changed and written back. The change starts from the
    // freshest stored values, so fields set elsewhere are not overwritten with stale ones.
    auto recording = UserAccountManager::shared().appSetting().recordingSetting();
    change(recording);
    UserAccountManager::shared().setRecordingSetting(recording);
}

void KitSettingViewController::popUpMenu(KitSimpleDropButton* button, QMenu* menu)
{
    QFont font = menu->font();
    font.setPixelSize(14);
    menu->setFont(font);
    // Deleted on close, since a new menu is built on each click.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Opens at the button's lower-left corner, in screen coordinates.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

QMenu* KitSettingViewController::makeLanguageMenu()
{
    m_languageButton->setChecked(true);
    auto* menu = new QMenu(QStringLiteral("语言选择"), this);
    menu->setObjectName(QStringLiteral("languageMenu"));
    // Headers are disabled actions, so they show as labels and cannot be picked.
    auto addHeader = [menu](const QString& title) { menu->addAction(title)->setEnabled(false); };
    const auto& cases = LanguageCode::allCases();
    addHeader(QStringLiteral("语言"));
    for (size_t i = 0; i < cases.size(); ++i) {
        // A separator and a second header come before the entry at index 10. With 14 cases, for
        // example, indices 0 to 9 sit under the first header and 10 to 13 under the second.
        if (i == 10) {
            menu->addSeparator();
            addHeader(QStringLiteral("方言"));
        }
        const QString title = localized(cases[i].displayKey());
        // The handler gets only the title and finds the language again by it, so the first
        // language with that display text is the one chosen.
        connect(menu->addAction(title), &QAction::triggered, this, [this, title] { updateLanguageValue(title); });
    }
    return menu;
}

QMenu* KitSettingViewController::makeDomainMenu()
{
    m_domainButton->setChecked(true);
    auto* menu = new QMenu(QStringLiteral("Domain"), this);
    menu->setObjectName(QStringLiteral("domainMenu"));
    for (const auto& domain : RecDomain::allCases()) {
        // Two trailing spaces are added for the menu only; updateDomainValue trims them before
        // matching.
        const QString title = localized(domain.displayKey()) + QStringLiteral("  ");
        connect(menu->addAction(title), &QAction::triggered, this, [this, title] { updateDomainValue(title); });
    }
    return menu;
}

void KitSettingViewController::updateLanguageValue(const QString& title)
{
    // A linear search by localized name; a title that matches none changes nothing.
    for (const auto& language : LanguageCode::allCases()) {
        const QString name = localized(language.displayKey());
        if (name != title)
            continue;
        m_languageButton->setCustomText(name);
        changeRecording([&](AppSetting::Recording& recording) { recording.language = language; });
        // The domain row is shown or hidden here as well, because a pick does not wait for the
        // settings subject.
        const bool isChinese = language.rawValue() == "cn";
        m_domainButton->setVisible(isChinese);
        m_domainLabel->setVisible(isChinese);
        return;
    }
}

void KitSettingViewController::updateDomainValue(const QString& title)
{
    // Removes the spaces makeDomainMenu added, so the title compares equal to the plain name.
    const QString trimmed = title.trimmed();
    for (const auto& domain : RecDomain::allCases()) {
        const QString name = localized(domain.displayKey());
        if (name != trimmed)
            continue;
        changeRecording([&](AppSetting::Recording& recording) { recording.domian = domain; });
        m_domainButton->setCustomText(name);
        return;
    }
}

void KitSettingViewController::autoBackupButtonClick()
{
    // Turning the switch on goes straight to the server; turning it off asks for confirmation
    // first.
    if (m_autoBackupButton->isChecked()) {
        requestAutoBackupChange(true);
        return;
    }
    auto* alert = new KitPlainAlertController(this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->alertTitle = QStringLiteral("确认关闭云空间？");
    alert->okButtonTitle = QStringLiteral("确认");
    alert->content = QStringLiteral("关闭云空间后，您在移动端和桌面端上产生的数据均无法备份到云端。软件卸载后，您的录音数据将全部丢失。");
    QPointer<KitSettingViewController> weakSelf(this);
    // Cancelling puts the switch back on, because the click has already unchecked it.
    alert->clickBlock = [weakSelf](bool ok) {
        if (!weakSelf)
            return;
        if (ok)
            weakSelf->requestAutoBackupChange(false);
        else
            weakSelf->m_autoBackupButton->setChecked(true);
    };
    alert->open();
}

void KitSettingViewController::requestAutoBackupChange(bool enable)
{
    QPointer<KitSettingViewController> weakSelf(this);
    // The server's answer decides. Only on success is the setting stored and the relay updated,
    // and the relay also sets the switch through the constructor's subscription.
    requestOtherConfig(enable)
        .subscribe(
            [weakSelf, enable](const ApiVoid&) {
                // Stored even if the page is gone, because the server has already changed.
                UserAccountManager::shared().updateAppSetting(
                    [enable](AppSetting& setting) { setting.cloudSetting->autoBackupEnable = enable; });
                autoBackupEnableRelay().accept(enable);
                if (weakSelf)
                    ToastView::makeToast(weakSelf, enable ? QStringLiteral("云空间已开启") : QStringLiteral("云空间已关闭"),
                                         ToastDisplayStyle::success);
            },
            [weakSelf](auto) {
                if (!weakSelf)
                    return;
                // The server kept the old value, so the switch shows it again.
                weakSelf->m_autoBackupButton->setChecked(autoBackupEnableRelay().value());
                ToastView::makeToast(weakSelf, QStringLiteral("操作失败"), ToastDisplayStyle::error);
            })
        .disposed(m_bag);
}

void KitSettingViewController::hotKeyEdited()
{
    // Applies on each edit with the switch's current state, so the stored text always follows the
    // field.
    GlobalHotKeyController::shared().apply(m_hotKeylabel->keyText(), m_hotKeySwitch->isChecked());
}

void KitSettingViewController::switchHotKeyEnable()
{
    // Ends an edit in the hot-key field first, so that what it shows is what is applied.
    if (window() && window()->focusWidget() == m_hotKeylabel)
        m_hotKeylabel->clearFocus();
    // Same call as an edit; with the switch off, the text is still stored but the key is released.
    GlobalHotKeyController::shared().apply(m_hotKeylabel->keyText(), m_hotKeySwitch->isChecked());
}

void KitSettingViewController::clickCheckAppUpdate()
{
    updaterController().checkForUpdates(this);
}

void KitSettingViewController::clickExportXLogButton()
{
    // Parented to the window rather than the page, so the sheet is centred over the whole window.
    auto* sheet = new RecordExportAlertController(true, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<KitSettingViewController> self(this);
    // The selected type does not apply to a log export.
    sheet->closure = [self](const std::string& path, ExportSelectType) {
        if (!self)
            return;
        // The button is disabled during the export so a second export cannot start; the completion
        // enables it again.
        self->showLogExportBusy(true);
        // The completion checks the page again, because the export may finish after the page is
        // gone.
        ExportManager::shared().exportLog(path, [self](const std::optional<std::string>& archive, const std::string& error) {
            if (!self)
                return;
            self->showLogExportBusy(false);
            // A missing archive path means the export failed, and error carries the message shown
            // to the user.
            if (!archive) {
                RecordExportAlertController::presentFailure(self, QStringLiteral("导出日志失败"), error);
                return;
            }
            auto* success = new ExportSuccessAlertController(true, self->window());
            success->setAttribute(Qt::WA_DeleteOnClose);
            success->open();
        });
    };
    sheet->open();
}

void KitSettingViewController::showLogExportBusy(bool busy)
{
    // Enabled state and text change together, so a busy button reads as busy.
    m_exportLogButton->setEnabled(!busy);
    m_exportLogButton->setText(busy ? QStringLiteral("导出中…") : QStringLiteral("导出日志"));
}

void KitSettingViewController::clickLogoutButton()
{
    KITLOG("设置页退出登录");
    UserAccountManager::shared().logout();
}

void KitSettingViewController::scrollToTop()
{
    // Zero is the scroll bar's top.
    m_scrollViewContainerView->verticalScrollBar()->setValue(0);
}
