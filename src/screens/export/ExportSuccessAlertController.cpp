/*
 * Builds the success sheet over the presenting screen's window and carries out its two actions.
 * The title-bar close button, the 关闭 button and reject all go through handleCloseAction, which
 * empties exportedFileURLs. 在文件夹中显示 goes through openInFinder: it copies the list, empties it,
 * closes the sheet as accepted and then calls revealFiles. revealFiles asks FileManager1 over the
 * session bus without blocking and falls back to opening the folder; a false result shows an error
 * toast on the presenting screen if that screen still exists.
 */
#include "screens/export/ExportSuccessAlertController.h"

#include "foundation/log/LogHelper.h"
#include "screens/export/ExportManager.h"
#include "uikit/Asset.h"
#include "uikit/controls/MouseEffectCloseButton.h"
#include "uikit/controls/SimpleBackImageButton.h"
#include "uikit/controls/ToastView.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>


// The parent is the presenting widget's top-level window, so the window-modal sheet blocks only
// that window; m_presenting turns null if that widget is destroyed.
ExportSuccessAlertController::ExportSuccessAlertController(bool isExportLog, QWidget* presenting)
    : QDialog(presenting ? presenting->window() : nullptr, Qt::Sheet | Qt::FramelessWindowHint | Qt::Dialog)
    , m_isExportLog(isExportLog)
    , m_presenting(presenting)
{
    setWindowModality(Qt::WindowModal);
    setObjectName(QStringLiteral("ExportSuccessAlertController"));
    setAutoFillBackground(true);
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Asset::Greytone_BG().color());
    setPalette(colors);
    setFixedWidth(360);

    auto* close = new MouseEffectCloseButton(this);
    connect(close, &QAbstractButton::clicked, this, [this] { handleCloseAction(); });
    auto* header = new QHBoxLayout;
    header->addStretch(1);
    header->addWidget(close);

    auto* icon = new QLabel(this);
    // The icon is rendered at the device pixel ratio, so the 48 by 48 image stays sharp on scaled
    // screens.
    icon->setPixmap(Asset::icon_export_success().image().pixmap(QSize(48, 48), devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel(isExportLog ? QStringLiteral("日志导出成功") : QStringLiteral("导出成功"), this);
    QFont textFont = text->font();
    textFont.setPixelSize(16);
    textFont.setBold(true);
    text->setFont(textFont);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(Asset::Greytone_NormalD7().color().name()));
    text->setAlignment(Qt::AlignCenter);

    auto* closeButton = new SimpleBackImageButton(QStringLiteral("关闭"), this);
    closeButton->setCustomType(SimpleBackImageType::ant_sec);
    closeButton->setTitleColor(Asset::Greytone_NormalD7().color());
    auto* reveal = new SimpleBackImageButton(QStringLiteral("在文件夹中显示"), this);
    reveal->setCustomType(SimpleBackImageType::ant_main);
    SimpleBackImageButton::sizeAlike({closeButton, reveal});
    connect(closeButton, &QAbstractButton::clicked, this, [this] { handleCloseAction(); });
    connect(reveal, &QAbstractButton::clicked, this, [this] { openInFinder(); });
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    buttons->addWidget(reveal);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 12, 24);
    layout->setSpacing(12);
    layout->addLayout(header);
    layout->addWidget(icon);
    layout->addWidget(text);
    layout->addSpacing(8);
    layout->addLayout(buttons);
}

void ExportSuccessAlertController::reject()
{
    // Routing through handleCloseAction also empties exportedFileURLs; calling QDialog::reject
    // directly would leave the list filled.
    handleCloseAction();
}

const QString ExportSuccessAlertController::kNoFileManagerMessage = QStringLiteral("未找到文件管理器，无法打开文件夹");

void ExportSuccessAlertController::revealFiles(const std::vector<std::string>& paths,
                                               std::function<void(bool revealed)> done)
{
    // With nothing to show, done runs at once, synchronously, as a success.
    if (paths.empty()) {
        done(true);
        return;
    }
    QStringList uris;
    for (const auto& path : paths)
        uris << QUrl::fromLocalFile(QString::fromStdString(path)).toString();
    // The fallback folder is taken from the first path only.
    const QString folder = QFileInfo(QString::fromStdString(paths.front())).absolutePath();
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems takes the list of file URIs and a startup id, which is left empty here.
    call << uris << QString();
    // A file manager that hangs must not hold the window: the answer, or the call's own
    // time limit, comes back through the event loop.
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call, int(kFileManagerTimeout.count())), QCoreApplication::instance());
    // The watcher is parented to the application and deletes itself once the answer or the timeout
    // arrives, so it outlives the sheet that started it.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder, done = std::move(done)] {
                         watcher->deleteLater();
                         if (!watcher->isError()) {
                             done(true);
                             return;
                         }
                         KITLOG("FileManager1 unavailable", watcher->error().message().toStdString());
                         // False when the desktop has nothing that opens folders.
                         done(QDesktopServices::openUrl(QUrl::fromLocalFile(folder)));
                     });
}

void ExportSuccessAlertController::openInFinder()
{
    // The list is copied before it is cleared, because the reveal needs the paths after the sheet
    // has been closed by accept.
    const auto paths = exportedFileURLs();
    exportedFileURLs().clear();
    accept();
    // The sheet is gone by the answer; the screen that presented it tells why no folder
    // opens, if it is still there.
    QPointer<QWidget> screen = m_presenting ? m_presenting.data() : parentWidget();
    revealFiles(paths, [screen](bool revealed) {
        if (revealed || !screen)
            return;
        // On a main window the toast goes over its central widget instead of the window itself.
        QWidget* over = screen;
        if (auto* window = qobject_cast<QMainWindow*>(over); window && window->centralWidget())
            over = window->centralWidget();
        ToastView::makeToast(over, kNoFileManagerMessage, ToastDisplayStyle::error);
    });
}

void ExportSuccessAlertController::handleCloseAction()
{
    exportedFileURLs().clear();
    // Calls the base reject directly; calling this class's reject would loop straight back here.
    QDialog::reject();
}
