#include "screens/floating/TilingWindowPlacement.h"

#include "foundation/log/LogHelper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstring>

namespace {

// The manager's messages: a magic word, the payload's length and the message's type, both
// 32 bits in the machine's own byte order, then the payload (JSON).
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr qsizetype kHeaderSize = qsizetype(sizeof(kMagic)) + 8;
constexpr quint32 kRunCommand = 0;
constexpr quint32 kSubscribe = 2;
// Events carry the high bit; the window events are number 3.
constexpr quint32 kWindowEvent = 0x80000003U;
// A window event describes one window; anything near this size is not one of the
// manager's messages to us.
constexpr quint32 kLongestMessage = 1U << 20;
// The window shows within moments of the request; a manager silent for this long has not
// taken it.
constexpr std::chrono::seconds kGiveUpAfter(10);
// The subtitles wait this long at most for the manager to take the focus request: it
// answers at once when it runs at all, and the user waits on the subtitles meanwhile.
constexpr std::chrono::milliseconds kShowAtTheLatestAfter(1500);

quint32 readWord(const char* bytes)
{
    quint32 word = 0;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

} // namespace

QString TilingWindowPlacement::socketPath()
{
    QString path = qEnvironmentVariable("SWAYSOCK");
    if (path.isEmpty())
        path = qEnvironmentVariable("I3SOCK");
    return path;
}

TilingWindowPlacement::TilingWindowPlacement(quint64 window, QPoint position, Focus focus, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_position(position)
    , m_awaitingFocusAnswer(focus == Focus::keepAway)
{
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(kGiveUpAfter);
    connect(&m_deadline, &QTimer::timeout, this, [this] { finish(false); });
    m_showDeadline.setSingleShot(true);
    m_showDeadline.setInterval(kShowAtTheLatestAfter);
    connect(&m_showDeadline, &QTimer::timeout, this, [this] {
        KITLOG("窗口管理器没有及时回应，悬浮字幕照常显示");
        ready(false);
    });
    connect(&m_socket, &QLocalSocket::connected, this, &TilingWindowPlacement::connected);
    connect(&m_socket, &QLocalSocket::readyRead, this, &TilingWindowPlacement::readMessages);
    connect(&m_socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError) {
        if (m_finished)
            return;
        KITLOG("窗口管理器未能放置悬浮字幕", m_socket.errorString());
        finish(false);
    });
    const QString path = socketPath();
    if (path.isEmpty() || window == 0) {
        QTimer::singleShot(0, this, [this] { finish(false); });
        return;
    }
    m_deadline.start();
    if (m_awaitingFocusAnswer)
        m_showDeadline.start();
    else
        QTimer::singleShot(0, this, [this] { ready(false); });
    m_socket.connectToServer(path);
}

void TilingWindowPlacement::connected()
{
    // Told of windows as they arrive, before the first try, so that a window managed
    // between the two is not missed.
    send(kSubscribe, QByteArrayLiteral("[\"window\"]"));
    // Matched by the manager as it maps the window, each time: the window keeps the
    // focus away whenever it is shown again.
    if (m_awaitingFocusAnswer)
        send(kRunCommand, QStringLiteral("no_focus [id=%1]").arg(m_window).toUtf8());
    sendPlacement();
}

void TilingWindowPlacement::send(quint32 type, const QByteArray& payload)
{
    QByteArray message(kMagic, sizeof(kMagic));
    const auto length = quint32(payload.size());
    message.append(reinterpret_cast<const char*>(&length), sizeof(length));
    message.append(reinterpret_cast<const char*>(&type), sizeof(type));
    message.append(payload);
    m_socket.write(message);
}

void TilingWindowPlacement::sendPlacement()
{
    send(kRunCommand, QStringLiteral("[id=%1] floating enable, move absolute position %2 %3")
                          .arg(m_window)
                          .arg(m_position.x())
                          .arg(m_position.y())
                          .toUtf8());
}

void TilingWindowPlacement::readMessages()
{
    m_received += m_socket.readAll();
    while (!m_finished && m_received.size() >= kHeaderSize) {
        if (std::memcmp(m_received.constData(), kMagic, sizeof(kMagic)) != 0) {
            KITLOG("窗口管理器的回答无法识别");
            finish(false);
            return;
        }
        const quint32 length = readWord(m_received.constData() + sizeof(kMagic));
        const quint32 type = readWord(m_received.constData() + sizeof(kMagic) + 4);
        if (length > kLongestMessage) {
            KITLOG("窗口管理器的回答过长", length);
            finish(false);
            return;
        }
        if (m_received.size() < kHeaderSize + qsizetype(length))
            return;
        const QJsonDocument payload = QJsonDocument::fromJson(m_received.mid(kHeaderSize, length));
        m_received.remove(0, kHeaderSize + length);
        if (type == kRunCommand) {
            // One result for each of the command's parts; a window not managed yet
            // matches nothing, and the next try comes with its arrival.
            const QJsonArray results = payload.array();
            bool done = !results.isEmpty();
            for (const QJsonValue& result : results)
                done = done && result.toObject().value(QStringLiteral("success")).toBool();
            if (m_awaitingFocusAnswer) {
                m_awaitingFocusAnswer = false;
                if (!done)
                    KITLOG("窗口管理器不接受让悬浮字幕出现时不取得键盘焦点",
                           QString::fromUtf8(payload.toJson(QJsonDocument::Compact)));
                ready(done);
            } else if (done) {
                finish(true);
            }
        } else if (type == kWindowEvent) {
            const QJsonObject event = payload.object();
            const QJsonObject container = event.value(QStringLiteral("container")).toObject();
            if (event.value(QStringLiteral("change")).toString() == QLatin1String("new")
                && quint64(container.value(QStringLiteral("window")).toDouble()) == m_window)
                sendPlacement();
        }
    }
}

void TilingWindowPlacement::ready(bool focusKeptAway)
{
    if (m_ready)
        return;
    m_ready = true;
    m_showDeadline.stop();
    emit readyToShow(focusKeptAway);
}

void TilingWindowPlacement::finish(bool placed)
{
    if (m_finished)
        return;
    // The window is shown whatever became of the request.
    ready(false);
    if (m_finished)
        return;
    m_finished = true;
    m_deadline.stop();
    // Not from inside the socket's own signal: it is closed once control is back.
    QTimer::singleShot(0, this, [this] { m_socket.abort(); });
    emit finished(placed);
}
