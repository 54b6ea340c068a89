#pragma once

#include "fakes/FakeHttpServer.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

// An object store on 127.0.0.1 that takes signed PUTs the way the real one does. It
// issues temporary credentials for one object key at a time, and for each PUT it checks
// the access key, the security token, the bucket and key, the Content-MD5 and the header
// signature (recomputed here, with code of its own, from the secret it issued) before it
// stores the object. Errors are the store's XML documents, a refused signature echoing
// the string to sign and the signature like the real store. PUTs can be scripted to get
// 403 or 500, to stall without an answer or to lose the connection.
class FakeObjectStore : public FakeHttpServer {
    Q_OBJECT
public:
    enum class Failure {
        forbidden,   // 403 AccessDenied
        serverError, // 500 InternalError
        stall,       // the body is read, no answer ever comes
        drop,        // the connection is closed without an answer
    };

    struct Issued {
        std::string accessKeyId;
        std::string accessKeySecret;
        std::string securityToken;
        std::string bucket;
        std::string objectKey;
    };

    struct Put {
        std::string method;
        std::string bucket;
        std::string objectKey;
        std::vector<std::pair<std::string, std::string>> headers;
        qsizetype bodySize = 0;
        int status = 0; // 0 when no answer was given
        std::string errorCode;
    };

    explicit FakeObjectStore(std::string bucket = "sonquill-records", QObject* parent = nullptr);

    // What the business API's "file/permission/apply" hands out: fresh temporary
    // credentials for this one key, with this store as "oss_endpoint".
    nlohmann::json issueCredentials(const std::string& objectKey);
    const std::vector<Issued>& issued() const { return m_issued; }

    // The next PUTs meet these failures, one each, in order.
    void failNext(Failure failure, int count = 1);
    // Every PUT of this key meets the failure (a client that sends again gets it again).
    void failEveryPutOf(const std::string& objectKey, Failure failure);

    // Keeps every object it stores as a file in this folder as well, and takes the objects
    // already there: a store that outlives the program, as the demo's cloud does. A PUT
    // whose file cannot be written gets 500. False when the folder cannot be made or read.
    bool keepObjectsIn(const std::string& folder);
    // Stores an object that came another way than a PUT (uploaded elsewhere); false when
    // the kept file cannot be written.
    bool putObject(const std::string& objectKey, const QByteArray& bytes);

    std::optional<QByteArray> object(const std::string& objectKey) const;
    size_t objectCount() const { return m_objects.size(); }
    const std::vector<Put>& puts() const { return m_puts; }

    // The store's own string to sign and signature, written apart from the client's.
    static std::string stringToSign(const std::string& method, const std::string& contentMd5,
                                    const std::string& contentType, const std::string& date,
                                    const std::vector<std::pair<std::string, std::string>>& headers,
                                    const std::string& bucket, const std::string& objectKey);
    static std::string signature(const std::string& secret, const std::string& text);

protected:
    void handle(QTcpSocket* socket, const Request& request) override;

private:
    void answerError(QTcpSocket* socket, Put& put, int status, const std::string& code, const std::string& message,
                     const std::vector<std::pair<std::string, std::string>>& extra, bool keepAlive);
    bool keep(const std::string& objectKey, const QByteArray& bytes);

    std::string m_bucket;
    std::vector<Issued> m_issued;
    std::deque<Failure> m_failures;
    std::map<std::string, Failure> m_keyFailures;
    std::map<std::string, QByteArray> m_objects;
    std::string m_folder;
    std::vector<Put> m_puts;
    int m_requestCounter = 0;
};
