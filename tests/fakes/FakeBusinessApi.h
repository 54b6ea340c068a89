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
        Body body = Body::envelope;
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
        Reply& after(std::chrono::milliseconds wait);
        nlohmann::json envelope() const;
    };

    struct RecordedRequest {
        std::string method;
        std::string target; // path and query as sent
        std::string path;   // below "/clientbizservice/", percent-decoded
        std::map<std::string, std::string> query;
        std::vector<std::pair<std::string, std::string>> headers; // in order, as sent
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
    // Answers that depend on the request (a checked code, a count of polls): consulted
    // for decrypted requests of paths that have no script; none falls through to the
    // default answer.
    using Handler = std::function<std::optional<Reply>(const RecordedRequest&)>;
    void setHandler(Handler handler);

    const std::vector<RecordedRequest>& requests() const { return m_requests; }
    std::vector<RecordedRequest> requestsFor(const std::string& path) const;
    void clearRequests() { m_requests.clear(); }

    // The answers given to paths nobody scripted: plausible results for the API's calls.
    static Reply defaultReply(const std::string& path, const nlohmann::json& param);

    // The cipher of the peer, exposed for tests that build their own bodies.
    static std::vector<uint8_t> keyFor(const std::string& keyPrefix, const std::string& t);
    static std::optional<std::vector<uint8_t>> encrypt(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& key);
    static std::optional<std::vector<uint8_t>> decrypt(const std::vector<uint8_t>& cipher, const std::vector<uint8_t>& key);

private:

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void handleRequest(QTcpSocket* socket, RecordedRequest request);
    void respond(QTcpSocket* socket, int status, const QByteArray& body, bool keepAlive);

    std::string m_keyPrefix;
    QTcpServer m_server;
    std::map<std::string, Reply> m_scripts;
    Handler m_handler;
    std::vector<RecordedRequest> m_requests;
    std::map<QTcpSocket*, QByteArray> m_buffers;
};
