#include "screens/floating/KWinFocusReturn.h"

#include "foundation/log/LogHelper.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTimer>

namespace {

const QString kService = QStringLiteral("org.kde.KWin");
const QString kPath = QStringLiteral("/Scripting");
const QString kInterface = QStringLiteral("org.kde.kwin.Scripting");
// How long a showing may wait for the window manager's answer.
constexpr int kAnswerBoundMs = 1500;

QDBusMessage scriptingCall(const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    return message;
}

} // namespace

KWinFocusReturn::KWinFocusReturn(const QString& title, QObject* parent)
    : QObject(parent)
    , m_title(title)
{
}

KWinFocusReturn::~KWinFocusReturn()
{
    // Nothing is awaited: the window manager drops the script whenever the call arrives.
    if (m_loaded)
        QDBusConnection::sessionBus().send(scriptingCall(QStringLiteral("unloadScript"), {QString::fromLatin1(kPluginName)}));
}

QString KWinFocusReturn::script(qint64 pid, const QString& title)
{
    // The title goes in as a JSON string, so that no title can change what the script does.
    const QString quotedTitle = QString::fromUtf8(QJsonDocument::fromVariant(QVariantList {title}).toJson(QJsonDocument::Compact));
    // The window manager hands the script new wrappers of the same window now and then:
    // windows are compared by their ids.
    return QStringLiteral(
               "var pid = %1;\n"
               "var title = %2[0];\n"
               "function isSubtitles(w) { return !!w && w.pid === pid && w.caption === title; }\n"
               "function same(a, b) { return !!a && !!b && String(a.internalId) === String(b.internalId); }\n"
               "var last = isSubtitles(workspace.activeClient) ? null : workspace.activeClient;\n"
               "workspace.clientActivated.connect(function (w) {\n"
               "    if (w && !isSubtitles(w))\n"
               "        last = w;\n"
               "});\n"
               "workspace.clientAdded.connect(function (w) {\n"
               "    if (!isSubtitles(w) || !same(workspace.activeClient, w) || !last)\n"
               "        return;\n"
               "    // The window that had the keyboard, if it is still there.\n"
               "    var windows = workspace.clientList();\n"
               "    for (var i = 0; i < windows.length; ++i) {\n"
               "        if (same(windows[i], last)) {\n"
               "            workspace.activeClient = windows[i];\n"
               "            return;\n"
               "        }\n"
               "    }\n"
               "});\n")
        .arg(pid)
        .arg(quotedTitle);
}

void KWinFocusReturn::start()
{
    if (m_started)
        return;
    m_started = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !m_folder.isValid()) {
        settle(false, QStringLiteral("没有会话总线"));
        return;
    }
    const QString path = m_folder.filePath(QStringLiteral("subtitles-focus.js"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(script(QCoreApplication::applicationPid(), m_title).toUtf8()) < 0) {
        settle(false, QStringLiteral("无法写入脚本"));
        return;
    }
    file.close();
    QTimer::singleShot(kAnswerBoundMs, this, [this] {
        if (!m_settled)
            settle(false, QStringLiteral("窗口管理器没有及时回应"));
    });
    // One left by an earlier run that ended without unloading it goes first; the calls
    // arrive in the order they are sent.
    bus.send(scriptingCall(QStringLiteral("unloadScript"), {QString::fromLatin1(kPluginName)}));
    auto* loading = new QDBusPendingCallWatcher(
        bus.asyncCall(scriptingCall(QStringLiteral("loadScript"), {path, QString::fromLatin1(kPluginName)})), this);
    connect(loading, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<int> reply = *call;
        if (reply.isError() || reply.value() < 0) {
            settle(false, reply.isError() ? reply.error().name() : QStringLiteral("loadScript 回应 %1").arg(reply.value()));
            return;
        }
        m_loaded = true;
        auto* running = new QDBusPendingCallWatcher(
            QDBusConnection::sessionBus().asyncCall(scriptingCall(QStringLiteral("start"), {})), this);
        connect(running, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* started) {
            started->deleteLater();
            if (started->isError())
                settle(false, started->error().name());
            else
                settle(true, QString());
        });
    });
}

void KWinFocusReturn::settle(bool running, const QString& failure)
{
    if (running && !m_settled) {
        m_settled = true;
        m_running = true;
        emit ready(true);
        return;
    }
    if (running) {
        // Answered after the bound: it runs from the next showing on.
        m_running = true;
        return;
    }
    if (m_settled)
        return;
    m_settled = true;
    // Where the desktop is not KDE, there is no such window manager on the bus: nothing
    // failed there.
    if (failure != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
        KITLOG("悬浮字幕的键盘焦点无法交还（KWin 脚本）", failure);
    emit ready(false);
}
