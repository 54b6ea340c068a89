#pragma once

#include "speech/EPAudioRecEngineDelegate.h"
#include "speech/EPRecResultModel.h"

#include <QByteArray>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// The client of one live recognition session with the speech service: it opens the
// signed WebSocket, streams PCM frames, turns result messages into transcript pieces and
// reconnects a bounded number of times while its owner's recording runs.
//
// Lives on the main thread: start, stop, the watchdog and every report of the socket run
// there. The socket itself lives on a socket thread: the one its owner runs its audio
// provider's queue on, so that audio put there (putRecordData) is sent at once, in the
// wake-up that decoded it; put from any other thread it is handed to the socket thread.
// Either way it goes out in the order it was put, without waiting for the main thread.
namespace base {
class EventLoopThread;
}

class EPAudioRecEngine : public QObject {
    Q_OBJECT

public:
    static constexpr uint64_t kRetryBudget = 3;
    static constexpr std::chrono::milliseconds kConnectTimeout {3500};

    // The socket runs on the thread that the speech clients without a thread of their
    // owner's share ("SpeechSocket").
    explicit EPAudioRecEngine(QObject* parent = nullptr);
    explicit EPAudioRecEngine(std::shared_ptr<base::EventLoopThread> socketThread, QObject* parent = nullptr);
    ~EPAudioRecEngine() override;

    // A thread for the sockets of speech clients, and for what runs beside them. Its end,
    // as those waiting for it see it, leaves nothing of it running: a process may end
    // right after it.
    static std::shared_ptr<base::EventLoopThread> makeSocketThread(const std::string& name);

    void setDelegate(std::weak_ptr<EPAudioRecEngineDelegate> delegate) { m_delegate = std::move(delegate); }
    const std::string& engineTag() const { return m_engineTag; }
    void setEngineTag(std::string tag) { m_engineTag = std::move(tag); }
    bool minVad() const { return m_minVad; }
    void setMinVad(bool minVad) { m_minVad = minVad; }
    // Reading an empty language stores and returns "cn".
    const std::string& languageParam();
    void setLanguageParam(std::string language) { m_languageParam = std::move(language); }
    const std::string& domainParam() const { return m_domainParam; }
    void setDomainParam(std::string domain) { m_domainParam = std::move(domain); }

    bool engineWorking() const { return m_engineWorking; }
    bool isDidOpen() const { return m_didOpen.load(); }
    bool isOnConnecting() const { return m_isOnConnecting; }
    bool isOnStoping() const { return m_isOnStoping.load(); }
    bool isNeedRestart() const { return m_needRestart; }
    uint64_t retryCount() const { return m_retryCount; }
    uint64_t audioTimeOffset() const { return m_audioTimeOffset; }

    // Keeps the domain only for Chinese, the one language the service has domains for.
    bool startWithLang(const std::string& language, const std::string& domain);
    // False only when no URL can be built (no host or credentials configured).
    bool start();
    // One 1280-byte PCM chunk; any thread, sent at once on the socket thread. Dropped unless
    // the service has confirmed the session.
    void putRecordData(std::span<const uint8_t> bytes);
    // Sends what is still queued, then the end frame, and closes.
    void stop();
    // Ends the session without the end frame.
    void cancel();
    void restartRecognize();
    // The connect watchdog's target.
    void timeout();
    void sendEndToken();

    std::vector<EPRecResultModel> parseMessageResult(const nlohmann::json& message) const;
    EPRecResultModel parseTransResult(const nlohmann::json& message) const;

    void setConnectTimeoutForTesting(std::chrono::milliseconds timeout);
    // Called on the socket thread with the bytes each write of the current or a closing
    // connection put on the wire.
    void setBytesWrittenObserverForTesting(std::function<void(int64_t)> observer);
    // The thread the socket lives on.
    QThread* socketThread() const;
    // How many times the socket thread was woken to take frames or commands handed over
    // from another thread.
    uint64_t socketWakeUpsForTesting() const { return m_socketWakeUps.load(); }

private:
    class Wire;
    // A frame of audio, or a command for the wire (when `command` is set).
    struct Pending {
        uint64_t generation = 0;
        QByteArray bytes;
        std::function<void()> command;
    };
    // What the socket thread reports of a closed connection.
    struct CloseReport {
        int closeCode = 0;
        std::string reason;
        int socketError = -1;
        std::string errorString;
    };

    bool connectSocket();
    // Main thread: the wire does this after everything queued for it so far, frames included.
    void toWire(std::function<void()> command);
    // Queues for the wire; true when the queue was empty, so the wire needs waking.
    bool pushPending(Pending item);
    void wakeWire();
    void retireSocket(bool closeGracefully);
    // Whether the socket thread lets the current connection's audio out.
    void setAudioGate(bool open);
    void cancelWatchdog();
    // Reports of the socket, on the main thread; those of a connection that is no longer
    // the current one are ignored.
    bool isCurrent(uint64_t generation) const { return m_hasSocket && generation == m_generation.load(); }
    void onConnected(uint64_t generation);
    void onTextMessage(uint64_t generation, const QString& text);
    void onFailure(uint64_t generation, const std::string& error);
    void onDisconnected(uint64_t generation, const CloseReport& report);
    void onTextMessage(const QString& text);
    void onFailure(const std::string& error);
    std::shared_ptr<EPAudioRecEngineDelegate> delegate() const { return m_delegate.lock(); }

    std::weak_ptr<EPAudioRecEngineDelegate> m_delegate;
    std::string m_engineTag;
    bool m_minVad = false;
    std::string m_languageParam;
    std::string m_domainParam;
    bool m_engineWorking = false;
    // Read by putRecordData on the audio provider's queue.
    std::atomic<bool> m_didOpen {false};
    std::atomic<bool> m_isOnStoping {false};
    bool m_isOnConnecting = false;
    bool m_needRestart = false;
    uint64_t m_retryCount = kRetryBudget;
    uint64_t m_audioTimeOffset = 0;

    // A connection is current: opened and not yet retired.
    bool m_hasSocket = false;
    // The current socket finished its opening handshake.
    bool m_handshakeDone = false;
    // Counts connections, so that frames put for one never reach the next and reports of
    // one are never taken for the next's.
    std::atomic<uint64_t> m_generation {0};
    QTimer m_watchdog;

    // Frames put and commands given, not yet taken by the socket thread, oldest first: one
    // queue, so that the wire takes them in the order they came (the gate opened before
    // the first frame of a session, a session's frames before its end frame).
    std::mutex m_pendingMutex;
    std::deque<Pending> m_pending;

    std::shared_ptr<base::EventLoopThread> m_socketThread;
    std::atomic<uint64_t> m_socketWakeUps {0};
    // Lives on the socket thread; destroyed there with the client.
    Wire* m_wire = nullptr;
};
