#include "app/settings/WebPageOpener.h"

#include "base/BuildSettings.h"
#include "foundation/log/LogHelper.h"

#include <QDesktopServices>
#include <QUrl>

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

bool WebPageOpener::open(const QString& path)
{
    const QString url = urlFor(path);
    if (url.isEmpty()) {
        KITLOG("no web host configured");
        return false;
    }
    return QDesktopServices::openUrl(QUrl(url));
}
