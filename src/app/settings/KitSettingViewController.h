#pragma once

#include "base/rx/Disposable.h"
#include "foundation/account/AppSetting.h"
#include "foundation/account/UserAccountItem.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class KitSimpleDropButton;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;

namespace Chordwell {
class HotKeyFiledEditor;
}

// The settings page of the main screen: the signed-in account, the recording options,
// the cloud-space switch, the global hot key, the version and update check, the log
// export, the web pages and sign-out. Every option is written into the user's settings
// at once; changes made on other screens show here too.
class KitSettingViewController : public QWidget {
    Q_OBJECT
public:
    explicit KitSettingViewController(QWidget* parent = nullptr);

    // The account line's text for a phone number: eleven characters are masked in the
    // middle, anything else is shown as it is.
    static QString maskedAccount(const QString& caller);

    QLabel* acountNameLabel() const { return m_acountNameLabel; }
    QCheckBox* autoRecordCheckButton() const { return m_autoRecordCheckButton; }
    QCheckBox* autoConvertTextButton() const { return m_autoConvertTextButton; }
    QCheckBox* saveDataInA2dp() const { return m_saveDataInA2dp; }
    QCheckBox* useSubtitleInA2dpButton() const { return m_useSubtitleInA2dpButton; }
    QCheckBox* autoBackupButton() const { return m_autoBackupButton; }
    KitSimpleDropButton* languageButton() const { return m_languageButton; }
    KitSimpleDropButton* domainButton() const { return m_domainButton; }
    QLabel* domainLabel() const { return m_domainLabel; }
    QLabel* versionLabel() const { return m_versionLabel; }
    Chordwell::HotKeyFiledEditor* hotKeylabel() const { return m_hotKeylabel; }
    QCheckBox* hotKeySwitch() const { return m_hotKeySwitch; }
    // Beside the switch: why the desktop will not give the hot key, when it will not.
    QLabel* hotKeyNote() const { return m_hotKeyNote; }
    QAbstractButton* exportLogButton() const { return m_exportLogButton; }

    QMenu* makeLanguageMenu();
    QMenu* makeDomainMenu();
    // Applies the language or domain whose shown title is given (a menu item's title).
    void updateLanguageValue(const QString& title);
    void updateDomainValue(const QString& title);

    void autoBackupButtonClick();
    void switchHotKeyEnable();
    void clickCheckAppUpdate();
    void clickExportXLogButton();
    void clickLogoutButton();

    void scrollToTop();

private:
    void buildViews();
    void updateRecordingSettingViews(const AppSetting::Recording& recording);
    void updateAccountLabel(const std::optional<UserAccountItem>& account);
    void changeRecording(const std::function<void(AppSetting::Recording&)>& change);
    void requestAutoBackupChange(bool enable);
    void hotKeyEdited();
    // While a log export runs, 导出日志 says so and takes no second click.
    void showLogExportBusy(bool busy);
    void popUpMenu(KitSimpleDropButton* button, QMenu* menu);

    base::rx::DisposeBag m_bag;
    QLabel* m_acountNameLabel = nullptr;
    QCheckBox* m_autoRecordCheckButton = nullptr;
    QCheckBox* m_autoConvertTextButton = nullptr;
    QCheckBox* m_autoBackupButton = nullptr;
    QCheckBox* m_useSubtitleInA2dpButton = nullptr;
    KitSimpleDropButton* m_languageButton = nullptr;
    QCheckBox* m_saveDataInA2dp = nullptr;
    KitSimpleDropButton* m_domainButton = nullptr;
    QLabel* m_domainLabel = nullptr;
    QLabel* m_versionLabel = nullptr;
    QScrollArea* m_scrollViewContainerView = nullptr;
    Chordwell::HotKeyFiledEditor* m_hotKeylabel = nullptr;
    QCheckBox* m_hotKeySwitch = nullptr;
    QLabel* m_hotKeyNote = nullptr;
    QAbstractButton* m_exportLogButton = nullptr;
};
