#pragma once

#include <string>
#include <utility>
#include <vector>

// Temporary credentials for the object store, issued by the business API for one object.
struct ObjectStoreCredentials {
    std::string accessKeyId;
    std::string accessKeySecret;
    std::string securityToken;
};

// What a signature covers of one object-store request. The signer adds its own headers
// (the token, the authorization) to `headers`.
struct ObjectStoreSignable {
    std::string method;
    std::string bucket;
    // The object key as the server names it, not percent-encoded.
    std::string objectKey;
    std::string contentMd5;
    std::string contentType;
    std::string date;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Signs object-store requests. One implementation per signing version of the store, so
// that a newer version can be added beside the current one.
class ObjectStoreSigner {
public:
    virtual ~ObjectStoreSigner() = default;
    virtual void sign(ObjectStoreSignable& request, const ObjectStoreCredentials& credentials) const = 0;
};
