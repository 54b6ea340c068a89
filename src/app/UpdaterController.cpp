/*
 * Checks an update feed over the network and tells every waiting caller the result. check queues
 * the callback and starts a GET only when none is running, so callers who ask meanwhile share one
 * answer. The finished reply is parsed as an appcast and compared with the running version, and
 * finish hands the outcome to each waiting callback. checkForUpdates wraps this with an alert over
 * the asking screen, offering a download link when a newer version has a web link.
 */
#include "app/UpdaterController.h"

#include "app/settings/WebPageOpener.h"
#include "base/BuildSettings.h"
#include "foundation/log/LogHelper.h"
#include "uikit/controls/KitPlainAlertController.h"
#include "uikit/controls/SimpleBackImageButton.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// A feed is a short text; anything larger is not one.
constexpr qint64 kMaxFeedBytes = 1024 * 1024;
constexpr int kTimeoutMs = 15000;

} // namespace

UpdaterController& UpdaterController::shared()
{
    // Made on first use and never deleted, so it lives until the process ends.
    static UpdaterController* instance = new UpdaterController();
    return *instance;
}

UpdaterController& updaterController()
{
    return UpdaterController::shared();
}

UpdaterController::UpdaterController()
    : m_manager(new QNetworkAccessManager(this))
{
}

QString UpdaterController::currentVersion()
{
    const QString overridden = shared().m_versionOverride;
    return overridden.isEmpty() ? QStringLiteral(SK_APP_VERSION) : overridden;
}

void UpdaterController::setCurrentVersionForTesting(const QString& version)
{
    m_versionOverride = version;
}

void UpdaterController::check(std::function<void(const Outcome&)> done)
{
    m_waiting.push_back(std::move(done));
    // A request is already running; this callback will get its outcome.
    if (m_reply)
        return;
    const QUrl feed(QString::fromStdString(base::BuildSettings::value("UPDATE_FEED_URL")));
    const QString scheme = feed.scheme();
    // An empty URL, an invalid one or any scheme besides https, http and file gives an error
    // outcome without a request.
    if (!feed.isValid() || feed.isEmpty() || (scheme != "https" && scheme != "http" && scheme != "file")) {
        Outcome outcome;
        outcome.error = feed.isEmpty() ? QStringLiteral("未配置更新源") : QStringLiteral("更新源地址无效");
        // Answer like a finished request would: later, on the main thread.
        QMetaObject::invokeMethod(this, [this, outcome] { finish(outcome); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(feed);
    // Qt aborts the transfer once no data has arrived for this many milliseconds, and the reply
    // then finishes with an error.
    request.setTransferTimeout(kTimeoutMs);
    m_reply = m_manager->get(request);
    QNetworkReply* reply = m_reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        // An aborted reply still emits finished, with an error, so the waiting callers get a
        // failure outcome.
        if (received > kMaxFeedBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        Outcome outcome;
        if (reply->error() != QNetworkReply::NoError) {
            outcome.error = reply->errorString();
        } else if (const auto items = AppcastFeed::parse(reply->read(kMaxFeedBytes)); !items) {
            outcome.error = QStringLiteral("更新源内容无法识别");
        } else if (const auto newer = AppcastFeed::newestAbove(*items, currentVersion())) {
            outcome.kind = Outcome::Kind::newVersion;
            outcome.version = newer->shortVersion;
            // The link is handed to the desktop to open; only web pages qualify.
            if (newer->link.scheme() == "https" || newer->link.scheme() == "http")
                outcome.link = newer->link;
        } else {
            outcome.kind = Outcome::Kind::upToDate;
        }
        finish(outcome);
    });
}

void UpdaterController::finish(const Outcome& outcome)
{
    // Cleared before the callbacks run, so a callback that calls check starts a new request.
    m_reply = nullptr;
    KITLOG("检查更新", messageFor(outcome));
    // Callbacks queued while these run wait for the next request.
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (const auto& done : waiting)
        done(outcome);
}

QString UpdaterController::messageFor(const Outcome& outcome)
{
    switch (outcome.kind) {
    case Outcome::Kind::newVersion:
        return QStringLiteral("发现新版本 %1（当前版本 %2）").arg(outcome.version, currentVersion());
    case Outcome::Kind::upToDate:
        return QStringLiteral("当前已是最新版本（%1）").arg(currentVersion());
    case Outcome::Kind::failed:
        break;
    }
    // The failed case, and any kind the switch does not return for, report the error text.
    return QStringLiteral("检查更新失败：%1").arg(outcome.error);
}

void UpdaterController::checkForUpdates(QWidget* parent)
{
    // The screen may be gone before the answer comes; the QPointer then gives the alert a null
    // parent.
    QPointer<QWidget> owner(parent);
    check([owner](const Outcome& outcome) {
        // The answer is the application's own alert sheet over the asking screen.
        auto* alert = new KitPlainAlertController(owner);
        alert->setObjectName(QStringLiteral("updateAlert"));
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->alertTitle = QStringLiteral("检查更新");
        alert->content = messageFor(outcome);
        if (outcome.kind == Outcome::Kind::newVersion && outcome.link.isValid()) {
            alert->okButtonTitle = QStringLiteral("前往下载");
            alert->cancelButtonTitle = QStringLiteral("稍后");
            const QUrl link = outcome.link;
            alert->clickBlock = [owner, link](bool download) {
                // Only the download button opens the link; the later button just closes the alert.
                if (download)
                    WebPageOpener::openUrl(link, owner);
            };
        } else {
            // Nothing to choose: one button closes it.
            alert->okButtonTitle = QStringLiteral("确定");
            alert->cancelButton()->hide();
        }
        alert->open();
    });
}
