#pragma once

#include <QDialog>
#include <QPointer>

#include <string>
#include <vector>

// Shown after an export that wrote files: it can reveal them in the file manager (where
// the desktop has none, a toast on the presenting screen says so). Both buttons empty
// the list of exported files.
class ExportSuccessAlertController : public QDialog {
    Q_OBJECT
public:
    ExportSuccessAlertController(bool isExportLog, QWidget* presenting = nullptr);

    void openInFinder();
    void handleCloseAction();
    // Escape and the close button count as closing.
    void reject() override;

    static const QString kNoFileManagerMessage;

    // Asks the desktop's file manager to select the files (FileManager1 over D-Bus);
    // without one, opens their folder. False when nothing took either request.
    static bool revealFiles(const std::vector<std::string>& paths);

private:
    bool m_isExportLog = false;
    QPointer<QWidget> m_presenting;
};
