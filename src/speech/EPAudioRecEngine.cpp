#include "speech/EPAudioRecEngine.h"

#include "speech/EPRecResultParser.h"
#include "speech/InnerEngineProvider.h"
#include "speech/SpeechLimits.h"
#include "foundation/log/LogHelper.h"

#include "base/EventLoopThread.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>
#include <QWebSocket>

#include <openssl/crypto.h>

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

// The socket thread of the clients whose owner has none of its own: it runs while any
// of them is alive and ends with the last.
std::shared_ptr<base::EventLoopThread> sharedSocketThread()
{
    static std::mutex mutex;
    static std::weak_ptr<base::EventLoopThread> current;
    std::lock_guard lock(mutex);
    std::shared_ptr<base::EventLoopThread> thread = current.lock();
    if (thread == nullptr) {
        thread = EPAudioRecEngine::makeSocketThread("SpeechSocket");
        current = thread;
    }
    return thread;
}

} // namespace

// The socket side of one client, on its socket thread: the current connection, any
// earlier one still closing, and the frames on their way out. The main thread's commands
// (open, retire, gate, finish) and the frames come through the client's pending queue,
// so that they are taken in the order they were given. Every report of a connection goes
// back to the client on the main thread, tagged with the connection's generation.
class EPAudioRecEngine::Wire : public QObject {
public:
    explicit Wire(EPAudioRecEngine* engine)
        : m_engine(engine)
    {
    }

    // A new connection in place of the current one, if any.
    void open(uint64_t generation, const QNetworkRequest& request, const std::string& tag)
    {
        if (m_socket != nullptr)
            retire(m_generation, false);
        m_generation = generation;
        m_gateOpen = false;
        m_tag = tag;
        auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        m_socket = socket;
        socket->setMaxAllowedIncomingMessageSize(quint64(SpeechLimits::kMaxMessageBytes));
        socket->setMaxAllowedIncomingFrameSize(quint64(SpeechLimits::kMaxFrameBytes));
        EPAudioRecEngine* engine = m_engine;
        connect(socket, &QWebSocket::textMessageReceived, this, [engine, generation](const QString& text) {
            toMain(engine, [engine, generation, text] { engine->onTextMessage(generation, text); });
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this](const QByteArray& data) { KITLOG(m_tag, "webSocket, 忽略二进制消息", data.size()); });
        connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                [engine, generation, socket](QAbstractSocket::SocketError) {
                    const std::string error = socket->errorString().toStdString();
                    toMain(engine, [engine, generation, error] { engine->onFailure(generation, error); });
                });
        connect(socket, &QWebSocket::connected, this,
                [engine, generation] { toMain(engine, [engine, generation] { engine->onConnected(generation); }); });
        connect(socket, &QWebSocket::disconnected, this, [engine, generation, socket] {
            CloseReport report;
            report.closeCode = int(socket->closeCode());
            report.reason = socket->closeReason().toStdString();
            report.socketError = int(socket->error());
            report.errorString = socket->errorString().toStdString();
            toMain(engine, [engine, generation, report] { engine->onDisconnected(generation, report); });
        });
        connect(socket, &QWebSocket::pong, this, [this] { KITLOG(m_tag, "webSocket,", "didReceivePong"); });
        watchWrites(socket);
        socket->open(request);
    }

    // The connection of that generation goes: closed after what was sent has gone out, or
    // dropped at once.
    void retire(uint64_t generation, bool closeGracefully)
    {
        if (m_socket == nullptr || generation != m_generation)
            return;
        QWebSocket* socket = m_socket;
        m_socket = nullptr;
        m_gateOpen = false;
        disconnect(socket, nullptr, this, nullptr);
        watchWrites(socket);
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

    // Audio of that generation may go out (the service confirmed the session), or no longer.
    void setAudioGate(uint64_t generation, bool open)
    {
        if (m_socket != nullptr && generation == m_generation)
            m_gateOpen = open;
    }

    // Takes what was queued so far, in order: commands run, frames are sent; frames of
    // another connection, or put when audio may no longer go out, are dropped. With
    // `flushNow` the frames are written in this call; otherwise at the thread's next turn,
    // which writes the frames of a whole burst at once.
    void drain(bool flushNow)
    {
        // A command run by the drain below cannot put frames, but a drain is never nested:
        // what comes meanwhile is taken by the loop below.
        if (m_draining)
            return;
        m_draining = true;
        size_t sent = 0;
        size_t dropped = 0;
        for (;;) {
            {
                std::lock_guard lock(m_engine->m_pendingMutex);
                if (m_engine->m_pending.empty())
                    break;
                m_taken.swap(m_engine->m_pending);
            }
            for (Pending& item : m_taken) {
                if (item.command) {
                    item.command();
                    continue;
                }
                if (m_socket == nullptr || !m_gateOpen || item.generation != m_generation) {
                    ++dropped;
                    continue;
                }
                const qint64 written = m_socket->sendBinaryMessage(item.bytes);
                if (written != item.bytes.size())
                    KITLOG(m_tag, "发送音频数据失败", m_socket->errorString());
                ++sent;
            }
            m_taken.clear();
        }
        m_draining = false;
        if (flushNow && m_socket != nullptr && sent > 0)
            m_socket->flush();
        if (dropped > 0)
            KITLOG(m_tag, "连接已更换或关闭 丢弃音频数据", dropped);
    }

    void sendEnd(uint64_t generation)
    {
        if (m_socket == nullptr || generation != m_generation)
            return;
        m_socket->sendTextMessage(QString::fromLatin1(kEndFrame));
        KITLOG(m_tag, "webSocket, send, end");
    }

    // The end of a session, after the audio put before it: the end frame, and the close.
    void finish(uint64_t generation)
    {
        sendEnd(generation);
        retire(generation, true);
    }

    void setBytesWrittenObserver(std::function<void(int64_t)> observer)
    {
        std::lock_guard lock(m_observerMutex);
        m_bytesWritten = std::move(observer);
    }

    // Socket thread. Without an observer no one hears of the writes: a write costs no
    // call into the client.
    void observeWrites(bool observe)
    {
        m_observing = observe;
        for (QWebSocket* socket : findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly)) {
            disconnect(socket, &QWebSocket::bytesWritten, this, nullptr);
            watchWrites(socket);
        }
    }

private:
    template <class Work>
    static void toMain(EPAudioRecEngine* engine, Work&& work)
    {
        QMetaObject::invokeMethod(engine, std::forward<Work>(work), Qt::QueuedConnection);
    }

    void watchWrites(QWebSocket* socket)
    {
        if (!m_observing)
            return;
        connect(socket, &QWebSocket::bytesWritten, this, [this](qint64 bytes) {
            std::lock_guard lock(m_observerMutex);
            if (m_bytesWritten)
                m_bytesWritten(bytes);
        });
    }

    EPAudioRecEngine* const m_engine;
    QWebSocket* m_socket = nullptr;
    uint64_t m_generation = 0;
    bool m_gateOpen = false;
    std::string m_tag;
    std::deque<Pending> m_taken;
    bool m_draining = false;
    bool m_observing = false;
    std::mutex m_observerMutex;
    std::function<void(int64_t)> m_bytesWritten;
};

std::shared_ptr<base::EventLoopThread> EPAudioRecEngine::makeSocketThread(const std::string& name)
{
    auto thread = base::EventLoopThread::create(name);
    // Every socket brings the TLS library onto the thread, which keeps state there (its
    // random generators) and frees it from the thread's exit handlers: after the thread
    // has told those waiting for it that it ended. A process ending right then frees the
    // same state in the library's own exit handler, and the two meet in a double free. The
    // state goes back on the thread itself, before its end is told.
    QObject::connect(
        thread->thread(), &QThread::finished, thread->thread(), [] { OPENSSL_thread_stop(); }, Qt::DirectConnection);
    return thread;
}

EPAudioRecEngine::EPAudioRecEngine(QObject* parent)
    : EPAudioRecEngine(sharedSocketThread(), parent)
{
}

EPAudioRecEngine::EPAudioRecEngine(std::shared_ptr<base::EventLoopThread> socketThread, QObject* parent)
    : QObject(parent)
    , m_watchdog(this)
    , m_socketThread(std::move(socketThread))
{
    // The owner may create its client on any queue; the watchdog and the reports of the
    // socket are taken on the main thread.
    if (parent == nullptr && QCoreApplication::instance() != nullptr &&
        thread() != QCoreApplication::instance()->thread())
        moveToThread(QCoreApplication::instance()->thread());
    m_watchdog.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; an attempt is given its whole time.
    m_watchdog.setTimerType(Qt::PreciseTimer);
    m_watchdog.setInterval(kConnectTimeout);
    connect(&m_watchdog, &QTimer::timeout, this, &EPAudioRecEngine::timeout);

    // The thread starts with the first connection: clients that never connect cost none.
    m_wire = new Wire(this);
    m_wire->moveToThread(m_socketThread->thread());
}

EPAudioRecEngine::~EPAudioRecEngine()
{
    // The wire goes, its sockets and the frames and commands still queued for it with it;
    // nothing it did is reported after that, and reports still queued for this client go
    // with the client.
    m_socketThread->runAndWait([wire = m_wire] { delete wire; });
}

QThread* EPAudioRecEngine::socketThread() const
{
    return m_socketThread->thread();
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

    m_socketThread->start();
    // A socket left from an earlier attempt must not report into this one.
    retireSocket(false);
    const uint64_t generation = ++m_generation;
    m_hasSocket = true;
    m_handshakeDone = false;
    QNetworkRequest request(QUrl(QString::fromStdString(*url), QUrl::StrictMode));
    request.setTransferTimeout(3000);
    toWire([wire = m_wire, generation, request, tag = m_engineTag] { wire->open(generation, request, tag); });
    m_watchdog.start();
    return true;
}

void EPAudioRecEngine::retireSocket(bool closeGracefully)
{
    if (!m_hasSocket)
        return;
    m_hasSocket = false;
    toWire([wire = m_wire, generation = m_generation.load(), closeGracefully] { wire->retire(generation, closeGracefully); });
}

void EPAudioRecEngine::toWire(std::function<void()> command)
{
    if (pushPending({0, {}, std::move(command)}))
        wakeWire();
}

bool EPAudioRecEngine::pushPending(Pending item)
{
    std::lock_guard lock(m_pendingMutex);
    const bool first = m_pending.empty();
    m_pending.push_back(std::move(item));
    return first;
}

void EPAudioRecEngine::wakeWire()
{
    ++m_socketWakeUps;
    QMetaObject::invokeMethod(m_wire, [wire = m_wire] { wire->drain(true); }, Qt::QueuedConnection);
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
    const bool first = pushPending(
        {m_generation.load(), QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())), {}});
    // On the socket thread the frame goes out now, behind the commands queued before it.
    // From elsewhere: one wake-up of the socket thread per batch, which sends everything
    // queued so far.
    if (m_socketThread->isCurrent())
        m_wire->drain(false);
    else if (first)
        wakeWire();
}

void EPAudioRecEngine::sendEndToken()
{
    if (!m_hasSocket)
        return;
    toWire([wire = m_wire, generation = m_generation.load()] { wire->sendEnd(generation); });
}

void EPAudioRecEngine::stop()
{
    cancelWatchdog();
    if (m_didOpen) {
        m_didOpen = false;
        // Audio put before the stop still goes out in front of the end frame; then the
        // connection closes.
        if (m_hasSocket) {
            m_hasSocket = false;
            toWire([wire = m_wire, generation = m_generation.load()] { wire->finish(generation); });
        }
        m_isOnStoping = true;
        m_needRestart = false;
        return;
    }
    // A connection still being opened (or one the service reported an error on) must not
    // come alive later and carry the next recording's audio with this one's settings.
    if (m_hasSocket || m_isOnConnecting) {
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

void EPAudioRecEngine::onConnected(uint64_t generation)
{
    if (isCurrent(generation))
        m_handshakeDone = true;
}

void EPAudioRecEngine::onTextMessage(uint64_t generation, const QString& text)
{
    if (isCurrent(generation))
        onTextMessage(text);
}

void EPAudioRecEngine::onFailure(uint64_t generation, const std::string& error)
{
    if (isCurrent(generation))
        onFailure(error);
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
        // The gate opens before any frame can be put for the session.
        setAudioGate(true);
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
        setAudioGate(false);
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

void EPAudioRecEngine::onDisconnected(uint64_t generation, const CloseReport& report)
{
    if (!isCurrent(generation))
        return;
    // A connection refused or lost before the handshake completed is reported as a
    // "disconnect" with the normal close code, ahead of its error; it never opened, so it
    // is a failed attempt, not a close.
    if (!m_handshakeDone) {
        onFailure(report.errorString.empty() || report.socketError == QAbstractSocket::UnknownSocketError
                      ? std::string("connection closed before the WebSocket handshake completed")
                      : report.errorString);
        return;
    }
    cancelWatchdog();
    const auto code = static_cast<int64_t>(report.closeCode);
    // A clean close is one the peer ended with a close frame; a lost connection is not.
    // A message past the size limit ends the connection with "too much data"; the message
    // is dropped and the session goes on over a new connection, as after a drop.
    const bool tooBig = report.closeCode == QWebSocketProtocol::CloseCodeTooMuchData;
    if (tooBig)
        KITLOG(m_engineTag, "webSocket 消息超过", SpeechLimits::kMaxMessageBytes, "字节 已丢弃 重新连接");
    const bool wasClean = !tooBig && report.closeCode != QWebSocketProtocol::CloseCodeAbnormalDisconnection &&
                          report.socketError != QAbstractSocket::RemoteHostClosedError;
    KITLOG(m_engineTag, "webSocket closed wasClean:", wasClean ? 1 : 0, "code:", code, "reason:", report.reason);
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

void EPAudioRecEngine::setBytesWrittenObserverForTesting(std::function<void(int64_t)> observer)
{
    const bool observe = static_cast<bool>(observer);
    m_wire->setBytesWrittenObserver(std::move(observer));
    // Ahead of any frame put after this call.
    toWire([wire = m_wire, observe] { wire->observeWrites(observe); });
}

void EPAudioRecEngine::setAudioGate(bool open)
{
    if (!m_hasSocket)
        return;
    toWire([wire = m_wire, generation = m_generation.load(), open] { wire->setAudioGate(generation, open); });
}
