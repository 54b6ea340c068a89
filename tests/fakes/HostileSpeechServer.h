#pragma once

#include <QObject>
#include <QTcpServer>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QTcpSocket;
class QTimer;

// A speech service stand-in that writes its WebSocket frames by hand, so that it can send
// what a well-behaved WebSocket library never would: a message of any size in one
// frame, a message of continuation frames that never ends, results by the thousand a
// second. It confirms every connection with "started", then plays the connection's
// script. It checks no signature (FakeSpeechServer does); it answers a close frame with
// a close frame and counts the audio frames it gets. Listens on 127.0.0.1 only.
//
// May live on a thread of its own (move it there before listen()); its counters are
// then read once that thread is done or through the thread-safe accessors.
class HostileSpeechServer : public QObject {
    Q_OBJECT
public:
    struct Script {
        enum class Kind {
            results,             // the final results below, one message each, right after "started"
            oversizedResult,     // one result message of `messageBytes` in a single frame
            endlessContinuation, // a text frame without FIN, then continuation frames for ever
            flood,               // results at `resultsPerSecond` for `floodFor`
        };
        Kind kind = Kind::results;
        size_t messageBytes = 10 * 1024 * 1024;
        int resultsPerSecond = 2000;
        std::chrono::milliseconds floodFor {30000};
        // Each flood sentence is this many partial revisions followed by its final result.
        int revisionsPerSentence = 3;
        std::vector<std::string> finalTexts;
    };

    struct ConnectionLog {
        bool started = false;
        // Bytes of the hostile message written (payload only).
        uint64_t hostileBytesWritten = 0;
        size_t resultsSent = 0;
        size_t audioFrames = 0;
        std::optional<int> closeCodeReceived;
        bool disconnected = false;
    };

    explicit HostileSpeechServer(QObject* parent = nullptr);
    ~HostileSpeechServer() override;

    bool listen();
    uint16_t port() const { return m_port; }
    // "ws://127.0.0.1:PORT", the value for the SPEECH_HOST setting.
    std::string url() const;

    void setDefaultScript(const Script& script) { m_defaultScript = script; }
    void setScriptForConnection(size_t index, const Script& script) { m_scripts[index] = script; }

    size_t connectionCount() const;
    ConnectionLog connection(size_t index) const;

    // One result message as the service sends it: one segment with the text as its word.
    static std::string resultMessage(const std::string& text, uint64_t segmentId, bool final, int64_t beginMs,
                                     int64_t endMs);

signals:
    // A flood has sent its last result (on the server's thread).
    void floodFinished(size_t connection);

private:
    struct Connection;

    void onNewConnection();
    void onReadyRead(Connection& connection);
    void onBytesWritten(Connection& connection);
    void play(Connection& connection);
    void floodTick(Connection& connection);
    void sendFrame(Connection& connection, uint8_t opcodeAndFin, const QByteArray& payload);

    QTcpServer m_server;
    uint16_t m_port = 0;
    Script m_defaultScript;
    std::map<size_t, Script> m_scripts;
    std::vector<std::unique_ptr<Connection>> m_connections;
    mutable std::mutex m_mutex;
    std::vector<ConnectionLog> m_logs;
};
