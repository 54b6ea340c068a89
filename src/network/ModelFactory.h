#pragma once

#include "base/rx/Observer.h"
#include "network/ApiAccountBridge.h"
#include "foundation/log/LogHelper.h"
#include "network/ApiLog.h"
#include "network/EndpointCore.h"
#include "network/NetworkError.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// How a model type is read from the API's JSON, and the name failures show for it.
// Each type delivered by a request supplies a specialisation; decode() throws
// nlohmann::json::exception when the value does not fit.
template <class T>
struct ApiModelTraits;

template <>
struct ApiModelTraits<nlohmann::json> {
    static const char* typeName() { return "JSON"; }
    static nlohmann::json decode(const nlohmann::json& value) { return value; }
};

// The member names of the answer's envelope.
enum class ModelCodingKey {
    errorCode,
    message,
    results,
};

const char* rawValue(ModelCodingKey key);
// Only the exact member names give a key.
std::optional<ModelCodingKey> modelCodingKeyFromString(std::string_view text);

namespace envelopedetail {

// "error_code": a string, else an integer as decimal text, else "unkown".
std::string decodeErrorCode(const nlohmann::json& envelope);
// "desc": a string, else an integer as decimal text, else none.
std::optional<std::string> decodeMessage(const nlohmann::json& envelope);
// A description of a decoding failure that repeats none of the body's bytes.
std::string describeDecodingError(const std::exception& error);

} // namespace envelopedetail

// The answer's envelope: {"error_code", "desc", "result"}.
template <class T>
struct ModelFactory {
    std::string errorCode;
    std::optional<std::string> message;
    std::optional<T> results;

    // Throws nlohmann::json::exception when the value is not an object or a present
    // "result" is not a T.
    static ModelFactory decode(const nlohmann::json& envelope)
    {
        if (!envelope.is_object())
            throw nlohmann::json::type_error::create(302, "the envelope is not an object", &envelope);
        ModelFactory factory;
        factory.errorCode = envelopedetail::decodeErrorCode(envelope);
        factory.message = envelopedetail::decodeMessage(envelope);
        const auto it = envelope.find(rawValue(ModelCodingKey::results));
        if (it != envelope.end() && !it->is_null())
            factory.results = ApiModelTraits<T>::decode(*it);
        return factory;
    }
};

// Wrappers for results of the form {"item": ...} and {"items": ...}; the member is required.
template <class T>
struct ItemResult {
    T item;
    static ItemResult decode(const nlohmann::json& value) { return {ApiModelTraits<T>::decode(value.at("item"))}; }
};

template <class T>
struct ItemsResult {
    T items;
    static ItemsResult decode(const nlohmann::json& value) { return {ApiModelTraits<T>::decode(value.at("items"))}; }
};

// The outcome of a response handler: the model, or the failure to deliver.
template <class T>
struct ResponseDecodeResult {
    std::optional<T> model;
    base::rx::Error failure;

    static ResponseDecodeResult success(T value) { return {std::move(value), nullptr}; }
    static ResponseDecodeResult error(base::rx::Error error) { return {std::nullopt, std::move(error)}; }
    bool isModel() const { return model.has_value(); }
};

// Reads the decrypted answer of a decoded-model request: the envelope's "result" as T,
// or the failure. Runs on the main thread; signs the user out on the sign-out codes
// before the failure is returned.
template <class T>
ResponseDecodeResult<T> decodedResponse(const std::vector<uint8_t>& bytes, const std::string& urlText)
{
    nlohmann::json value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded())
        value = nullptr;
    const std::string typeName = ApiModelTraits<T>::typeName();

    ModelFactory<T> factory;
    try {
        factory = ModelFactory<T>::decode(nlohmann::json::parse(bytes.begin(), bytes.end()));
    } catch (const std::exception& error) {
        KITLOG(urlText + " 出错时的结构体内容", ApiLog::redactedText(value));
        KITLOG(envelopedetail::describeDecodingError(error));
        return ResponseDecodeResult<T>::error(base::rx::makeError(NetworkError(typeName + " JSONDecoder Error", "666")));
    }

    if (factory.errorCode != "000000") {
        KITLOG(urlText + " 出错时的结构体内容", ApiLog::redactedText(value));
        const std::string code = responsehandling::memberText(value, "error_code");
        const std::string desc = responsehandling::memberText(value, "desc");
        if (responsehandling::isSignOutCode(code))
            ApiAccountBridge::logout();
        return ResponseDecodeResult<T>::error(base::rx::makeError(NetworkError(desc, code)));
    }
    if (factory.results) {
        KITLOG(urlText + " 成功时的结构体内容" + ApiLog::redactedText(value));
        return ResponseDecodeResult<T>::success(std::move(*factory.results));
    }
    KITLOG(urlText + " 出错时的结构体内容", ApiLog::redactedText(value));
    return ResponseDecodeResult<T>::error(base::rx::makeError(
        NetworkError(typeName + " there were not 'results' key or struct values type error", "666")));
}

// Reads the decrypted answer of a full-envelope request: the whole envelope as T, with
// the envelope kept in the failure for server codes other than "000000".
template <class T>
ResponseDecodeResult<T> decodeReseponseFull(const std::vector<uint8_t>& bytes, const nlohmann::json& value,
                                            const std::string& urlText)
{
    std::optional<T> model;
    try {
        model = ApiModelTraits<T>::decode(nlohmann::json::parse(bytes.begin(), bytes.end()));
    } catch (const std::exception& error) {
        KITLOG(urlText + " 出错时的结构体内容", ApiLog::redactedText(value));
        KITLOG(envelopedetail::describeDecodingError(error));
        return ResponseDecodeResult<T>::error(base::rx::makeError(
            NetworkError(std::string(ApiModelTraits<T>::typeName()) + " JSONDecoder Error", "666")));
    }
    const std::string code = responsehandling::memberText(value, "error_code");
    if (code == "000000") {
        KITLOG(urlText + " 成功时的结构体内容" + ApiLog::redactedText(value));
        return ResponseDecodeResult<T>::success(std::move(*model));
    }
    if (responsehandling::isSignOutCode(code))
        ApiAccountBridge::logout();
    KITLOG(urlText + " 出错时的结构体内容", ApiLog::redactedText(value));
    return ResponseDecodeResult<T>::error(
        base::rx::makeError(NetworkError(responsehandling::memberText(value, "desc"), code, value)));
}
