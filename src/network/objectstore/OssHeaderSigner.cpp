/*
 * Signs a request with the store's header scheme. sign adds the security token header first, when
 * there is one, so that stringToSign finds it among the x-oss- headers. It then builds the string
 * to sign, turns it into a signature with the secret, and appends the Authorization header.
 * stringToSign and signature are static and keep no state.
 */
#include "network/objectstore/OssHeaderSigner.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <map>

void OssHeaderSigner::sign(ObjectStoreSignable& request, const ObjectStoreCredentials& credentials) const
{
    // The token header has to be in the request before stringToSign runs, or the signed string
    // would leave it out.
    if (!credentials.securityToken.empty())
        request.headers.emplace_back(kSecurityTokenHeader, credentials.securityToken);
    const std::string value =
        "OSS " + credentials.accessKeyId + ":" + signature(credentials.accessKeySecret, stringToSign(request));
    request.headers.emplace_back("Authorization", value);
}

std::string OssHeaderSigner::stringToSign(const ObjectStoreSignable& request)
{
    // Headers of the same name are joined with "," as the store does.
    std::map<std::string, std::string> canonical;
    for (const auto& [name, value] : request.headers) {
        const std::string key = QByteArray::fromStdString(name).trimmed().toLower().toStdString();
        // rfind at position 0 is a prefix test, so every header outside "x-oss-" (Authorization
        // included) stays out of the string.
        if (key.rfind("x-oss-", 0) != 0)
            continue;
        auto& joined = canonical[key];
        joined += (joined.empty() ? "" : ",") + QByteArray::fromStdString(value).trimmed().toStdString();
    }
    // An empty Content-MD5 or Content-Type still keeps its newline, so the later fields never
    // shift.
    std::string text = request.method + "\n" + request.contentMd5 + "\n" + request.contentType + "\n" + request.date + "\n";
    for (const auto& [name, value] : canonical)
        text += name + ":" + value + "\n";
    text += "/" + request.bucket + "/" + request.objectKey;
    return text;
}

std::string OssHeaderSigner::signature(const std::string& secret, const std::string& stringToSign)
{
    // The secret is the HMAC key. Base64 of the 20-byte SHA-1 digest is always 28 characters.
    const QByteArray mac = QMessageAuthenticationCode::hash(QByteArray::fromStdString(stringToSign),
                                                            QByteArray::fromStdString(secret), QCryptographicHash::Sha1);
    return mac.toBase64().toStdString();
}
