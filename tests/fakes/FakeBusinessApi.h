#pragma once

#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTcpSocket;
class QTimer;

// A business API server on 127.0.0.1 that speaks the real encrypted envelope: it
// rebuilds each request's key from the key prefix and the request's "t", strictly
// Base64-decodes and decrypts the body, records what it got, and answers the Base64 text
// of the encrypted envelope. Answers can be scripted per path. It has its own cipher
// code, so it does not share a fault with the client it tests.
class FakeBusinessApi : public QObject {
    Q_OBJECT
public:
    // One scripted answer.
    struct Reply {
        enum class Body {
            envelope,  // {"error_code", "desc", "result"} encrypted under the request's key
            plaintext, // the given text encrypted under the request's key (not an envelope)
            junk,      // the given text, unencrypted
            wrongKey,  // the envelope encrypted under another key
        };
        // Closing the connection without any answer, as a server that crashes or restarts does.
        enum class Drop {
            never,
            beforeBody, // once the request head has arrived, without reading the body
            afterBody,  // once the whole request has arrived
        };
        Body body = Body::envelope;
        Drop drop = Drop::never;
        // A string or a number; null leaves the member out.
        nlohmann::json errorCode = "000000";
        std::optional<nlohmann::json> desc;
        // Absent leaves the member out.
        std::optional<nlohmann::json> result;
        std::string text;
        int httpStatus = 200;
        std::chrono::milliseconds delay{0};

        static Reply success(nlohmann::json result);
        static Reply failure(nlohmann::json errorCode, nlohmann::json desc);
        static Reply junkBody(std::string text);
        static Reply plaintextBody(std::string text);
        static Reply underWrongKey();
        static Reply status(int httpStatus);
        static Reply dropped(Drop when);
        Reply& after(std::chrono::milliseconds wait);
        nlohmann::json envelope() const;
    };

    struct RecordedRequest {
        std::string method;
        std::string target; // path and query as sent
        std::string path;   // below "/clientbizservice/", percent-decoded
        std::map<std::string, std::string> query;
        std::vector<std::pair<std::string, std::string>> headers; // in order, as sent
        // Connections are numbered from 1 in the order they were accepted.
        size_t connection = 0;
        std::string rawBody;
        bool decrypted = false;
        nlohmann::json body; // the decoded JSON body; null when it did not decrypt

        std::vector<std::string> headerValues(const std::string& name) const; // case-insensitive
    };

    explicit FakeBusinessApi(std::string keyPrefix, QObject* parent = nullptr);
    ~FakeBusinessApi() override;

    // Listens on 127.0.0.1 only; port 0 takes a free one.
    bool listen(uint16_t port = 0);
    void close();
    uint16_t port() const;
    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;

    // The answer for one path (below "/clientbizservice/") from now on.
    void script(const std::string& path, Reply reply);
    void clearScripts();
    // Answers one path (below "/clientbizservice/") from the request's "param", for
    // answers that depend on it, such as credentials a fake object store issues for the
    // requested key. A scripted reply for the path comes first.
    void route(const std::string& path, std::function<Reply(const nlohmann::json& param)> handler);

    const std::vector<RecordedRequest>& requests() const { return m_requests; }
    std::vector<RecordedRequest> requestsFor(const std::string& path) const;
    void clearRequests() { m_requests.clear(); }

    // Connections idle longer than this are closed; 0 keeps them. 30 s by default.
    void setIdleTimeout(std::chrono::milliseconds timeout) { m_idleTimeout = timeout; }
    size_t openConnectionCount() const { return m_connections.size(); }
    static constexpr size_t kMaxConnections = 64;

    // The answers given to paths nobody scripted: plausible results for the API's calls.
    static Reply defaultReply(const std::string& path, const nlohmann::json& param);

    // The cipher of the peer, exposed for tests that build their own bodies.
    static std::vector<uint8_t> keyFor(const std::string& keyPrefix, const std::string& t);
    static std::optional<std::vector<uint8_t>> encrypt(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& key);
    static std::optional<std::vector<uint8_t>> decrypt(const std::vector<uint8_t>& cipher, const std::vector<uint8_t>& key);

private:

    struct Connection {
        size_t number = 0;
        QByteArray buffer;
        // Bytes of the buffer already taken by handled requests.
        qsizetype consumed = 0;
        QTimer* idleTimer = nullptr;
    };
    enum class Parsed { incomplete, handled, closed };

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    Parsed handleNextRequest(QTcpSocket* socket, Connection& connection);
    void handleRequest(QTcpSocket* socket, RecordedRequest request);
    void respond(QTcpSocket* socket, int status, const QByteArray& body, bool keepAlive);
    void dropConnection(QTcpSocket* socket);
    std::optional<Reply> scriptedReply(const RecordedRequest& request) const;
    // Each sign-in the default answers is issued tokens of its own, as the cloud does: the
    // first keeps the plain ones, the later ones are numbered.
    Reply numberedSignIn(const std::string& path, Reply reply);
    static void parseTarget(RecordedRequest& request);

    std::string m_keyPrefix;
    QTcpServer m_server;
    std::map<std::string, Reply> m_scripts;
    std::map<std::string, std::function<Reply(const nlohmann::json&)>> m_routes;
    std::vector<RecordedRequest> m_requests;
    std::map<QTcpSocket*, Connection> m_connections;
    size_t m_connectionCount = 0;
    // Sign-ins answered so far.
    size_t m_signIns = 0;
    std::chrono::milliseconds m_idleTimeout{30000};
};
