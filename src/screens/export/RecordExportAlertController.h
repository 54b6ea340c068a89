#pragma once

#include "screens/export/ExportSelectType.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QRadioButton;
class QWidget;
class SimpleBackImageButton;

// The export sheet: what to export (audio and text, audio only, text only) and the
// folder; in log mode only the folder. Each mode remembers its own folder.
class RecordExportAlertController : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kRecordPathKey = "ExportManager_globalRecordExportPath";
    static constexpr const char* kLogPathKey = "ExportManager_globalLogExportPath";

    RecordExportAlertController(bool isExportLog, QWidget* presenting = nullptr);

    // Called once, on confirm, with the folder and the chosen content.
    std::function<void(const std::string& path, ExportSelectType type)> closure;

    ExportSelectType selectedType() const { return m_selectedType; }
    bool isExportLog() const { return m_isExportLog; }
    QString exportPath() const;
    // The folder offered while this mode has none stored: the desktop's download folder
    // when it exists, else the home folder.
    static QString defaultFolder();
    // Tells why an export failed, in a sheet that stays until the user closes it.
    static void presentFailure(QWidget* over, const QString& title, const std::string& reason);

    void clickRadioButton(int tag);
    // Stores a folder chosen with the Change button under this mode's key.
    void choosePath(const QString& path);
    void clickChangeButton();
    void clickConfirmButton();
    void clickCancelButton();
    // Escape, the close button and cancel dismiss the sheet without calling closure.
    void reject() override;

    SimpleBackImageButton* comfirmButton() const { return m_comfirmButton; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showPath(const QString& path);

    bool m_isExportLog = false;
    ExportSelectType m_selectedType = ExportSelectType::audioAndText;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_exportSubTitle = nullptr;
    QWidget* m_exportSelectContainer = nullptr;
    QRadioButton* m_radios[3] = {nullptr, nullptr, nullptr};
    QLabel* m_exportPathLabel = nullptr;
    QString m_exportPath;
    SimpleBackImageButton* m_comfirmButton = nullptr;
};
