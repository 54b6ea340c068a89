#pragma once

#include "network/objectstore/ObjectStoreSigner.h"

#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QNetworkAccessManager;

// How a client talks to the store.
struct ObjectStoreConfiguration {
    // A request fails when nothing moves for this long.
    std::chrono::milliseconds timeoutIntervalForRequest{10000};
    // Kept as given; a put is never sent twice by this client.
    int maxRetryCount = 0;
    int maxConcurrentRequestCount = 0;
};

// Puts files into the object store with temporary credentials: one signed HTTP PUT per
// object over Qt Network. Lives on the main thread; completions arrive there, exactly once
// per put. Destroying the client aborts a running put without calling its completion.
class ObjectStoreClient {
public:
    // Why a put failed: the store's error answer (status, "Code", "Message", "RequestId") or
    // a transport failure (status 0). Never holds a credential or the signature.
    struct Error {
        int httpStatus = 0;
        std::string code;
        std::string message;
        std::string requestId;

        std::string description() const;
    };

    using Progress = std::function<void(int64_t bytesSent, int64_t totalBytesSent, int64_t totalBytesExpected)>;
    using Completion = std::function<void(const std::optional<Error>& error)>;

    struct PutObjectRequest {
        std::string bucketName;
        std::string objectKey;
        std::string uploadingFilePath;
        Progress uploadProgress;
    };

    // The endpoint as the business API hands it out: a host ("oss-cn-x.example.com"), with
    // or without scheme and port. A missing scheme means https.
    ObjectStoreClient(std::string endpoint, ObjectStoreCredentials credentials, ObjectStoreConfiguration configuration,
                      std::shared_ptr<const ObjectStoreSigner> signer = nullptr);
    ~ObjectStoreClient();
    ObjectStoreClient(const ObjectStoreClient&) = delete;
    ObjectStoreClient& operator=(const ObjectStoreClient&) = delete;

    void putObject(PutObjectRequest request, Completion completion);

    // Where an object is put: "<scheme>://<bucket>.<host>/<key>", or "<scheme>://<host>/<bucket>/<key>"
    // when the host is an IP address or "localhost". None, with the reason, for an endpoint,
    // bucket or key that cannot name an object.
    std::optional<QUrl> objectUrl(const std::string& bucket, const std::string& key, std::string* error = nullptr) const;

    // RFC 1123 in GMT, as the "Date" header wants it.
    static std::string httpDate(std::chrono::system_clock::time_point time);
    // Fixes the clock the Date header is taken from; an empty function restores it.
    static void setClockForTesting(std::function<std::chrono::system_clock::time_point()> clock);

private:
    struct FileDigest;
    void send(const PutObjectRequest& request, const QUrl& url, const FileDigest& digest, Completion completion);

    std::string m_endpoint;
    ObjectStoreCredentials m_credentials;
    ObjectStoreConfiguration m_configuration;
    std::shared_ptr<const ObjectStoreSigner> m_signer;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    // Gone without a word when the application ends with the put in flight.
    QPointer<QNetworkReply> m_reply;
    std::shared_ptr<int> m_life;
};
