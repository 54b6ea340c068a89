#pragma once

#include <QDialog>
#include <QPointer>

#include <chrono>
#include <functional>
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
    // How long the file manager has to answer before the folder is opened instead.
    static constexpr std::chrono::milliseconds kFileManagerTimeout{3000};

    // Asks the desktop's file manager to select the files (FileManager1 over D-Bus);
    // where none answers, opens their folder. Returns at once: `done` runs later on the
    // main thread, with false when nothing took either request.
    static void revealFiles(const std::vector<std::string>& paths, std::function<void(bool revealed)> done);

private:
    bool m_isExportLog = false;
    QPointer<QWidget> m_presenting;
};
