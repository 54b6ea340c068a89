#include "app/settings/WebPageOpener.h"

#include "base/BuildSettings.h"
#include "foundation/log/LogHelper.h"
#include "uikit/controls/ToastView.h"

#include <QDesktopServices>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>

namespace {

int running = 0;

void tell(QWidget* screen, const QString& message)
{
    // Over a window, the toast goes on its content, below the menu bar.
    if (auto* window = qobject_cast<QMainWindow*>(screen); window && window->centralWidget())
        screen = window->centralWidget();
    if (screen)
        ToastView::makeToast(screen, message, ToastDisplayStyle::error);
}

void noBrowser(QWidget* screen, const QUrl& url, const QString& why)
{
    KITLOG("no browser took the page", url.toString(), why);
    tell(screen, WebPageOpener::kNoBrowserMessage);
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

void WebPageOpener::open(const QString& path, QWidget* screen)
{
    const QString url = urlFor(path);
    if (url.isEmpty()) {
        KITLOG("no web host configured");
        tell(screen, kNoWebHostMessage);
        return;
    }
    openUrl(QUrl(url), screen);
}

void WebPageOpener::openUrl(const QUrl& url, QWidget* screen)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        // Without the desktop's opener, Qt tries a browser named in the environment or
        // one it knows, and says false when there is none.
        if (!QDesktopServices::openUrl(url))
            noBrowser(screen, url, QStringLiteral("no opener"));
        return;
    }
    // The opener may wait for the browser it starts to quit, so it runs alongside. Its
    // output is the terminal's, as a browser's is: a pipe nobody reads would stall it. The
    // process is no child of the screen (closing the screen must not kill the browser),
    // and one still running at exit is left to run.
    QPointer<QWidget> target(screen);
    auto* process = new QProcess();
    process->setProgram(opener);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    ++running;
    QObject::connect(process, &QProcess::finished, process,
                     [process, target, url](int code, QProcess::ExitStatus status) {
                         --running;
                         process->deleteLater();
                         if (status != QProcess::NormalExit || code != 0)
                             noBrowser(target, url, QStringLiteral("the opener answered %1").arg(code));
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, target, url](QProcess::ProcessError error) {
        // A process that ran reports its end through finished; this is one that never did.
        if (error != QProcess::FailedToStart)
            return;
        --running;
        process->deleteLater();
        noBrowser(target, url, QStringLiteral("the opener did not start"));
    });
    process->start();
}

int WebPageOpener::openersRunning()
{
    return running;
}
