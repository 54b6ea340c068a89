#pragma once

#include <QDialog>

#include <functional>

class KitSimpleDropButton;
class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;

// The recording mode sheet: starts a call recording while a phone call is in progress,
// or a media recording, and edits the recording settings that matter at the start
// (language, domain for Mandarin, live transcription, keeping media records, floating
// subtitles). Every change is written, announced and saved at once.
class KitRecordModeSelectViewController : public QDialog {
    Q_OBJECT
public:
    // How the sheet reaches the dongle and the recording engines: by default the
    // process's engines, started through their own starts.
    struct Actions {
        std::function<bool()> callInProgress;
        std::function<bool()> sessionWorking;
        std::function<void()> startCallRecord;
        std::function<void()> startA2dpRecord;
    };
    static Actions& actions();

    explicit KitRecordModeSelectViewController(QWidget* presenting = nullptr);

    static QString languageDisplayText(const std::string& rawValue);
    static QString domainDisplayText(const std::string& rawValue);

    QMenu* makeLanguageMenu();
    QMenu* makeDomainMenu();
    void updateLanguageValue(QAction* item);
    void updateDomainValue(QAction* item);
    void callEntryClick();
    void a2dpEntryClick();

    KitSimpleDropButton* languageButton() const { return m_languageButton; }
    KitSimpleDropButton* domainButton() const { return m_domainButton; }
    QLabel* domainLabel() const { return m_domainLabel; }
    QCheckBox* autoConvertTextButton() const { return m_autoConvertTextButton; }
    QCheckBox* saveDataInA2dp() const { return m_saveDataInA2dp; }
    QCheckBox* useSubtitleInA2dpButton() const { return m_useSubtitleInA2dpButton; }

private:
    void popUpMenu(QWidget* button, QMenu* menu);
    void showDomainRow(bool shown);

    KitSimpleDropButton* m_languageButton = nullptr;
    KitSimpleDropButton* m_domainButton = nullptr;
    QLabel* m_domainLabel = nullptr;
    QCheckBox* m_autoConvertTextButton = nullptr;
    QCheckBox* m_saveDataInA2dp = nullptr;
    QCheckBox* m_useSubtitleInA2dpButton = nullptr;
};
