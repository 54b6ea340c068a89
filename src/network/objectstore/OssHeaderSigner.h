#pragma once

#include "network/objectstore/ObjectStoreSigner.h"

#include <string>

// The store's header signature: "Authorization: OSS <AccessKeyId>:<signature>", where the
// signature is Base64(HMAC-SHA1(secret, string to sign)) and the string to sign is
//   METHOD \n Content-MD5 \n Content-Type \n Date \n
//   every "x-oss-" header as "name:value\n" (names lower-case, sorted) and
//   "/<bucket>/<key>".
// Temporary credentials travel in the "x-oss-security-token" header, which the signature
// covers like any other "x-oss-" header.
class OssHeaderSigner : public ObjectStoreSigner {
public:
    static constexpr const char* kSecurityTokenHeader = "x-oss-security-token";

    void sign(ObjectStoreSignable& request, const ObjectStoreCredentials& credentials) const override;

    static std::string stringToSign(const ObjectStoreSignable& request);
    static std::string signature(const std::string& secret, const std::string& stringToSign);
};
