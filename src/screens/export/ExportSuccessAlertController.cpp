#include "screens/export/ExportSuccessAlertController.h"

#include "foundation/log/LogHelper.h"
#include "screens/export/ExportManager.h"
#include "uikit/Asset.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

ExportSuccessAlertController::ExportSuccessAlertController(bool isExportLog, QWidget* presenting)
    : QDialog(presenting)
    , m_isExportLog(isExportLog)
{
    setWindowModality(Qt::WindowModal);
    setFixedWidth(360);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    auto* icon = new QLabel(this);
    icon->setPixmap(Asset::icon_export_success().image().pixmap(QSize(48, 48)));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* text = new QLabel(isExportLog ? QStringLiteral("日志导出成功") : QStringLiteral("导出成功"), this);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout;
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    auto* reveal = new QPushButton(QStringLiteral("在文件夹中显示"), this);
    reveal->setDefault(true);
    connect(close, &QPushButton::clicked, this, [this] { handleCloseAction(); });
    connect(reveal, &QPushButton::clicked, this, [this] { openInFinder(); });
    buttons->addStretch(1);
    buttons->addWidget(close);
    buttons->addWidget(reveal);
    layout->addLayout(buttons);
}

void ExportSuccessAlertController::revealFiles(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return;
    QStringList uris;
    for (const auto& path : paths)
        uris << QUrl::fromLocalFile(QString::fromStdString(path)).toString();
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << uris << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return;
    KITLOG("FileManager1 unavailable", reply.errorMessage().toStdString());
    const QString folder = QFileInfo(QString::fromStdString(paths.front())).absolutePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void ExportSuccessAlertController::openInFinder()
{
    const auto paths = exportedFileURLs();
    exportedFileURLs().clear();
    accept();
    revealFiles(paths);
}

void ExportSuccessAlertController::handleCloseAction()
{
    exportedFileURLs().clear();
    reject();
}
