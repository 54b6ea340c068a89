#include "speech/EPAudioRecEngine.h"

#include "speech/EPRecResultParser.h"
#include "speech/InnerEngineProvider.h"
#include "speech/SpeechLimits.h"
#include "foundation/log/LogHelper.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>
#include <QWebSocket>

namespace {

// The signed value proves the credentials; it is never written to the log.
std::string maskedURL(const std::string& url)
{
    static const std::string key = "authString=";
    const auto start = url.find(key);
    if (start == std::string::npos)
        return url;
    const auto valueStart = start + key.size();
    const auto valueEnd = url.find('&', valueStart);
    return url.substr(0, valueStart) + "***" + (valueEnd == std::string::npos ? "" : url.substr(valueEnd));
}

std::string textMember(const nlohmann::json& message, const char* key)
{
    const auto found = message.find(key);
    if (found == message.end())
        return {};
    if (found->is_string())
        return found->get<std::string>();
    if (found->is_number_integer())
        return found->dump();
    return {};
}

// The protocol's end of audio: exactly these 13 characters.
constexpr char kEndFrame[] = "{\"end\": true}";

} // namespace

EPAudioRecEngine::EPAudioRecEngine(QObject* parent)
    : QObject(parent)
    , m_watchdog(this)
{
    // The owner may create its client on any queue; sockets and timers live on the main thread.
    if (parent == nullptr && QCoreApplication::instance() != nullptr &&
        thread() != QCoreApplication::instance()->thread())
        moveToThread(QCoreApplication::instance()->thread());
    m_watchdog.setSingleShot(true);
    m_watchdog.setInterval(kConnectTimeout);
    connect(&m_watchdog, &QTimer::timeout, this, &EPAudioRecEngine::timeout);
}

EPAudioRecEngine::~EPAudioRecEngine()
{
    if (m_socket != nullptr) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
}

const std::string& EPAudioRecEngine::languageParam()
{
    if (m_languageParam.empty())
        m_languageParam = "cn";
    return m_languageParam;
}

bool EPAudioRecEngine::startWithLang(const std::string& language, const std::string& domain)
{
    m_languageParam = language;
    m_domainParam = language == "cn" ? domain : std::string();
    return start();
}

bool EPAudioRecEngine::start()
{
    if (m_isOnConnecting || m_didOpen) {
        KITLOG(m_engineTag, "已经在连接中或连上了 不重复连接");
        return true;
    }
    m_isOnConnecting = true;
    m_isOnStoping = false;
    m_engineWorking = false;
    m_needRestart = true;
    m_retryCount = kRetryBudget;
    if (!connectSocket()) {
        m_isOnConnecting = false;
        return false;
    }
    return true;
}

bool EPAudioRecEngine::connectSocket()
{
    EngineConfig config;
    config.minVad = m_minVad;
    config.domain = m_domainParam;
    config.langParam = languageParam();
    const std::optional<std::string> url = InnerEngineProvider::sharedProvider().onlineRecURLWithConfig(config);
    KITLOG(m_engineTag, "WebSocket , urlString =", url ? maskedURL(*url) : std::string("nil"));
    if (!url)
        return false;

    // A socket left from an earlier attempt must not report into this one.
    retireSocket(false);
    ++m_generation;
    m_handshakeDone = false;
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setMaxAllowedIncomingMessageSize(quint64(SpeechLimits::kMaxMessageBytes));
    m_socket->setMaxAllowedIncomingFrameSize(quint64(SpeechLimits::kMaxFrameBytes));
    connect(m_socket, &QWebSocket::textMessageReceived, this, &EPAudioRecEngine::onTextMessage);
    connect(m_socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray& data) { KITLOG(m_engineTag, "webSocket, 忽略二进制消息", data.size()); });
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) {
                onFailure(m_socket != nullptr ? m_socket->errorString().toStdString() : std::string());
            });
    connect(m_socket, &QWebSocket::connected, this, [this] { m_handshakeDone = true; });
    connect(m_socket, &QWebSocket::disconnected, this, &EPAudioRecEngine::onDisconnected);
    connect(m_socket, &QWebSocket::pong, this, [this] { KITLOG(m_engineTag, "webSocket,", "didReceivePong"); });

    QNetworkRequest request(QUrl(QString::fromStdString(*url), QUrl::StrictMode));
    request.setTransferTimeout(3000);
    m_socket->open(request);
    m_watchdog.start();
    return true;
}

void EPAudioRecEngine::retireSocket(bool closeGracefully)
{
    if (m_socket == nullptr)
        return;
    QWebSocket* socket = m_socket;
    m_socket = nullptr;
    disconnect(socket, nullptr, this, nullptr);
    if (closeGracefully && socket->state() == QAbstractSocket::ConnectedState) {
        // Let the end frame and the close handshake go out before the socket goes away.
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(std::chrono::seconds(5), socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        socket->close();
    } else {
        socket->abort();
        socket->deleteLater();
    }
}

void EPAudioRecEngine::cancelWatchdog()
{
    m_watchdog.stop();
}

void EPAudioRecEngine::restartRecognize()
{
    const auto owner = delegate();
    if (owner == nullptr || !owner->isOnSessionWorking()) {
        KITLOG("不在录音识别中 停止重试");
        m_engineWorking = false;
        return;
    }
    owner->recEngineDidDropSession(*this);
    if (m_retryCount == 0) {
        KITLOG(m_engineTag, "重试次数已归零 不再重试");
        m_engineWorking = false;
        owner->recEngineDidClosedWithCode(*this, 0, "", false);
        return;
    }
    if (m_isOnConnecting || m_didOpen) {
        KITLOG(m_engineTag, "已经在连接中了 不重复连接");
        owner->recEngineDidReceiveSessionId(*this, "", "");
        return;
    }
    m_isOnConnecting = true;
    --m_retryCount;
    KITLOG(m_engineTag, "剩余重试次数", m_retryCount);
    if (!connectSocket())
        m_isOnConnecting = false;
}

void EPAudioRecEngine::timeout()
{
    onFailure("Error Domain=NSURLErrorDomain Code=-1001 \"Timed out connecting to server.\"");
}

void EPAudioRecEngine::putRecordData(std::span<const uint8_t> bytes)
{
    if (!m_didOpen) {
        KITLOG("转写 引擎未开启 不传输音频数据");
        return;
    }
    if (m_isOnStoping) {
        KITLOG("转写 引擎准备关闭 不传输音频数据");
        return;
    }
    bool firstPending = false;
    {
        std::lock_guard lock(m_pendingMutex);
        firstPending = m_pending.empty();
        m_pending.push_back({m_generation.load(),
                             QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))});
    }
    // One hand-over per batch: the main thread sends everything queued so far, in order.
    if (firstPending)
        QMetaObject::invokeMethod(this, &EPAudioRecEngine::flushPendingFrames, Qt::QueuedConnection);
}

void EPAudioRecEngine::flushPendingFrames()
{
    std::deque<PendingFrame> frames;
    {
        std::lock_guard lock(m_pendingMutex);
        frames.swap(m_pending);
    }
    size_t dropped = 0;
    for (const PendingFrame& frame : frames) {
        if (m_socket == nullptr || !m_didOpen || m_isOnStoping || frame.generation != m_generation) {
            ++dropped;
            continue;
        }
        const qint64 sent = m_socket->sendBinaryMessage(frame.bytes);
        if (sent != frame.bytes.size())
            KITLOG(m_engineTag, "发送音频数据失败", m_socket->errorString());
    }
    if (dropped > 0)
        KITLOG(m_engineTag, "连接已更换或关闭 丢弃音频数据", dropped);
}

void EPAudioRecEngine::sendEndToken()
{
    if (m_socket == nullptr)
        return;
    m_socket->sendTextMessage(QString::fromLatin1(kEndFrame));
    KITLOG(m_engineTag, "webSocket, send, end");
}

void EPAudioRecEngine::stop()
{
    cancelWatchdog();
    if (m_didOpen) {
        // Audio put before the stop still belongs in front of the end frame.
        flushPendingFrames();
        m_didOpen = false;
        sendEndToken();
        retireSocket(true);
        m_isOnStoping = true;
        m_needRestart = false;
        return;
    }
    // A connection still being opened (or one the service reported an error on) must not
    // come alive later and carry the next recording's audio with this one's settings.
    if (m_socket != nullptr || m_isOnConnecting) {
        KITLOG(m_engineTag, "停止 放弃未完成的连接");
        retireSocket(false);
        m_isOnConnecting = false;
        m_isOnStoping = true;
        m_needRestart = false;
    }
}

void EPAudioRecEngine::cancel()
{
    cancelWatchdog();
    retireSocket(false);
    m_isOnStoping = true;
    m_didOpen = false;
    m_isOnConnecting = false;
    m_needRestart = false;
}

void EPAudioRecEngine::onTextMessage(const QString& text)
{
    const std::string raw = text.toStdString();
    const nlohmann::json message = nlohmann::json::parse(raw, nullptr, false);
    if (!message.is_object()) {
        KITLOG(m_engineTag, "webSocket, 无法解析的消息", raw);
        return;
    }
    const std::string action = textMember(message, "action");
    const std::string biz = textMember(message, "biz");
    KITLOG(m_engineTag, "webSocket, action =", action, ", messageDict =", raw);

    if (action == "started") {
        cancelWatchdog();
        m_didOpen = true;
        const auto owner = delegate();
        if (owner != nullptr) {
            if (const auto offset = owner->getCurAudioOffset())
                m_audioTimeOffset = *offset;
        }
        m_retryCount = kRetryBudget;
        m_engineWorking = true;
        m_isOnConnecting = false;
        KITLOG(m_engineTag, "webSocket, action =", action, ", messageDict =", raw);
        KITLOG("webSocket", m_engineTag, "启动成功 更新 offset", m_audioTimeOffset);
        if (owner != nullptr)
            owner->recEngineDidReceiveSessionId(*this, textMember(message, "sessionId"), textMember(message, "contextId"));
        return;
    }
    if (message.contains("code")) {
        cancelWatchdog();
        const std::string code = textMember(message, "code");
        const auto owner = delegate();
        if (code == "37003") {
            if (owner != nullptr)
                owner->recEngineDidReceiveTranslateErrorCode(*this, code);
            return;
        }
        // The service keeps the connection open after an error; no audio goes out any more,
        // and only a failure or an unclean close of the socket brings a reconnection.
        m_didOpen = false;
        m_isOnConnecting = false;
        if (owner != nullptr)
            owner->recEngineDidClosedWithCode(*this, 0, "Engine Error", false);
        return;
    }
    if (biz == "trans") {
        const EPRecResultModel piece = parseTransResult(message);
        if (const auto owner = delegate())
            owner->recEngineDidReceiveTransResult(*this, piece);
        return;
    }
    for (const EPRecResultModel& piece : parseMessageResult(message)) {
        if (piece.isFinish)
            KITLOG(m_engineTag, "webSocket, action =", action, ", messageDict =", raw);
        if (const auto owner = delegate())
            owner->recEngineDidReceiveResult(*this, piece);
    }
}

void EPAudioRecEngine::onFailure(const std::string& error)
{
    KITLOG(m_engineTag, "webSocket FailWithError error =", error);
    cancelWatchdog();
    m_didOpen = false;
    m_isOnConnecting = false;
    // The socket reports a drop twice (error, then disconnect); detaching it here makes the
    // drop count once.
    retireSocket(false);
    restartRecognize();
}

void EPAudioRecEngine::onDisconnected()
{
    // A connection refused or lost before the handshake completed is reported as a
    // "disconnect" with the normal close code, ahead of its error; it never opened, so it
    // is a failed attempt, not a close.
    if (m_socket != nullptr && !m_handshakeDone) {
        const QString reason = m_socket->errorString();
        onFailure(reason.isEmpty() || m_socket->error() == QAbstractSocket::UnknownSocketError
                      ? std::string("connection closed before the WebSocket handshake completed")
                      : reason.toStdString());
        return;
    }
    cancelWatchdog();
    const QWebSocket* socket = m_socket;
    const auto code = socket != nullptr ? static_cast<int64_t>(socket->closeCode()) : 0;
    const std::string reason = socket != nullptr ? socket->closeReason().toStdString() : std::string();
    // A clean close is one the peer ended with a close frame; a lost connection is not.
    // A message past the size limit ends the connection with "too much data"; the message
    // is dropped and the session goes on over a new connection, as after a drop.
    const bool tooBig = socket != nullptr && socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData;
    if (tooBig)
        KITLOG(m_engineTag, "webSocket 消息超过", SpeechLimits::kMaxMessageBytes, "字节 已丢弃 重新连接");
    const bool wasClean = socket != nullptr && !tooBig &&
                          socket->closeCode() != QWebSocketProtocol::CloseCodeAbnormalDisconnection &&
                          socket->error() != QAbstractSocket::RemoteHostClosedError;
    KITLOG(m_engineTag, "webSocket closed wasClean:", wasClean ? 1 : 0, "code:", code, "reason:", reason);
    m_didOpen = false;
    m_isOnConnecting = false;
    retireSocket(false);
    if (m_isOnStoping) {
        m_isOnStoping = false;
        if (const auto owner = delegate())
            owner->recEngineDidClosedWithCode(*this, 1000, "", true);
        return;
    }
    if (!wasClean) {
        if (m_needRestart)
            restartRecognize();
        m_engineWorking = false;
    }
}

std::vector<EPRecResultModel> EPAudioRecEngine::parseMessageResult(const nlohmann::json& message) const
{
    return EPRecResultParser::parseMessageResult(message, m_audioTimeOffset);
}

EPRecResultModel EPAudioRecEngine::parseTransResult(const nlohmann::json& message) const
{
    return EPRecResultParser::parseTransResult(message);
}

void EPAudioRecEngine::setConnectTimeoutForTesting(std::chrono::milliseconds timeout)
{
    m_watchdog.setInterval(timeout);
}
