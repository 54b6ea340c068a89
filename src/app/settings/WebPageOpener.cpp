#include "app/settings/WebPageOpener.h"

#include "base/BuildSettings.h"
#include "foundation/log/LogHelper.h"
#include "uikit/controls/ToastView.h"

#include <QDesktopServices>
#include <QMainWindow>
#include <QUrl>
#include <QWidget>

namespace {

void tell(QWidget* screen, const QString& message)
{
    // Over a window, the toast goes on its content, below the menu bar.
    if (auto* window = qobject_cast<QMainWindow*>(screen); window && window->centralWidget())
        screen = window->centralWidget();
    if (screen)
        ToastView::makeToast(screen, message, ToastDisplayStyle::error);
}

} // namespace

const QString WebPageOpener::kNoBrowserMessage = QStringLiteral("未找到浏览器，无法打开网页");
const QString WebPageOpener::kNoWebHostMessage = QStringLiteral("未设置网页地址，无法打开网页");

QString WebPageOpener::urlFor(const QString& path)
{
    QString host = QString::fromStdString(base::BuildSettings::value("WEB_HOST"));
    if (host.isEmpty())
        return {};
    if (!host.contains(QStringLiteral("://")))
        host.prepend(QStringLiteral("https://"));
    while (host.endsWith(u'/'))
        host.chop(1);
    return host + path;
}

bool WebPageOpener::open(const QString& path, QWidget* screen)
{
    const QString url = urlFor(path);
    if (url.isEmpty()) {
        KITLOG("no web host configured");
        tell(screen, kNoWebHostMessage);
        return false;
    }
    return openUrl(QUrl(url), screen);
}

bool WebPageOpener::openUrl(const QUrl& url, QWidget* screen)
{
    // False when the desktop has nothing that opens web pages.
    if (QDesktopServices::openUrl(url))
        return true;
    KITLOG("no browser took the page", url.toString());
    tell(screen, kNoBrowserMessage);
    return false;
}
