#pragma once

#include "fakes/SampleCallTranscript.h"

#include <QObject>
#include <QWebSocketServer>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWebSocket;

// A speech-recognition service of our own on 127.0.0.1. It checks the signed URL of every
// connection (key order, values, the signature recomputed with its own secret), accepts
// only 1280-byte audio frames and the exact end frame, confirms the session with
// "started" and answers with results built from the audio it actually received: every
// few frames become one word, chosen by the frames' loudness class, so lost, cut or
// reordered frames show in the transcript. Partial revisions come first, then a final
// result per segment. Each connection can be scripted to misbehave.
class FakeSpeechServer : public QObject {
    Q_OBJECT

public:
    struct Credentials {
        std::string appId;
        std::string accessKeyId;
        std::string accessKeySecret;
    };

    struct Script {
        enum class Start { Immediately, Delayed, Withheld };
        Start start = Start::Immediately;
        int startedDelayMs = 0;
        // Also put "code": "0" into the "started" message.
        bool codeInStarted = false;
        // Send {"action":"error","code":...} once this many frames have arrived (0: with "started").
        std::optional<std::string> errorCode;
        int errorAfterFrames = 0;
        // Drop the TCP connection without a close frame once this many frames have arrived
        // (0: as soon as the connection is set up, before "started"); -1: never.
        int dropAfterFrames = -1;
        // Close cleanly, unasked, once this many frames have arrived (0: at once); -1: never.
        int closeAfterFrames = -1;
        // Times as numeric strings and the type as a number, as the service sometimes sends them.
        bool numericStrings = false;
    };

    struct ConnectionLog {
        size_t index = 0;
        std::string path;
        std::string rawQuery;
        std::vector<std::string> queryKeys;
        std::map<std::string, std::string> query;
        bool signatureValid = false;
        std::string signedTime;
        std::string signedUuid;
        // Everything the client did against the protocol; empty for a well-behaved client.
        std::vector<std::string> problems;
        bool startedSent = false;
        size_t frames = 0;
        size_t framesBeforeStarted = 0;
        // The loudness class of every frame, in arrival order.
        std::vector<int> frameClasses;
        std::vector<std::string> textsReceived;
        bool endReceived = false;
        std::vector<std::string> messagesSent;
        // Words the server recognised, in order.
        std::vector<std::string> words;
        // The known call's channel this connection carried, and the sentences told as final.
        std::optional<SampleCallTranscript::Channel> sampleChannel;
        // Where in the call its audio began: what the client sent before is not heard.
        std::optional<int64_t> sampleHeardFromMs;
        std::vector<std::string> sampleSentences;
        bool disconnected = false;
    };

    static constexpr size_t kFrameBytes = 1280;
    static constexpr char kEndFrame[] = "{\"end\": true}";

    explicit FakeSpeechServer(Credentials credentials, QObject* parent = nullptr);
    ~FakeSpeechServer() override;

    bool listen(uint16_t port = 0);
    // Stops accepting connections, as a service that went away does: new connections are
    // refused, open ones stay. listen(port()) takes the same port again.
    void stopListening();
    uint16_t port() const;
    // "ws://127.0.0.1:PORT", the value for the SPEECH_HOST setting.
    std::string url() const;

    void setDefaultScript(const Script& script) { m_defaultScript = script; }
    // The script of the connection with this index (0 = first connection).
    void setScriptForConnection(size_t index, const Script& script) { m_scripts[index] = script; }
    void setFramesPerWord(int frames) { m_framesPerWord = frames; }
    void setWordsPerSegment(int words) { m_wordsPerSegment = words; }
    // A call whose audio is answered with its own sentences; other audio is still heard
    // by its loudness. Applies to connections made afterwards.
    void setSampleCall(std::shared_ptr<const SampleCallTranscript> call) { m_sampleCall = std::move(call); }

    const std::deque<ConnectionLog>& connections() const { return m_logs; }
    size_t connectionCount() const { return m_logs.size(); }
    size_t openConnectionCount() const;
    // The loudness class most of a connection's frames had; -1 without frames.
    int dominantClass(size_t connection) const;

    // A 1280-byte frame of 16-bit PCM whose loudness falls in the class (0 to 9).
    static std::vector<uint8_t> frameOfClass(int loudnessClass);
    static int classOfFrame(const QByteArray& frame);
    // The word the server hears for a class.
    static std::string wordForClass(int loudnessClass);

private:
    struct Connection;

    void onNewConnection();
    void checkRequest(Connection& connection);
    void sendStarted(Connection& connection);
    void onBinary(Connection& connection, const QByteArray& frame);
    void onText(Connection& connection, const QString& text);
    void afterFrame(Connection& connection);
    void send(Connection& connection, const std::string& message);
    void sendResult(Connection& connection, bool final);
    void hearLoudness(Connection& connection, int loudness);
    void sendSampleResults(Connection& connection, const std::vector<SampleCallTranscript::Result>& results);

    Credentials m_credentials;
    QWebSocketServer m_server;
    uint16_t m_port = 0;
    Script m_defaultScript;
    std::map<size_t, Script> m_scripts;
    int m_framesPerWord = 5;
    int m_wordsPerSegment = 3;
    std::shared_ptr<const SampleCallTranscript> m_sampleCall;
    std::deque<ConnectionLog> m_logs;
    std::vector<std::unique_ptr<Connection>> m_connections;
};
