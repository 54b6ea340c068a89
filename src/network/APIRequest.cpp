/*
 * Builds each business API call as a POST endpoint with an empty third argument and a JSON
 * parameter object. Calls that expect an answer return modelRequest(), those that expect none
 * voidRequest(). requestTransferDelete checks its id before any endpoint is made.
 */
#include "network/APIRequest.h"

#include "base/MainQueue.h"
#include "network/HttpClientError.h"

namespace {

// The parameters are moved into the endpoint, so callers build them in place or move a named
// object in.
Endpoint<nlohmann::json> jsonEndpoint(const char* path, nlohmann::json parameters)
{
    return Endpoint<nlohmann::json>("POST", path, "", std::move(parameters));
}

} // namespace

base::rx::Single<nlohmann::json> requestHeadsetInfo(const std::vector<std::string>& macs)
{
    return jsonEndpoint("headset/mac/to/info", {{"mac", macs}}).modelRequest();
}

base::rx::Single<ApiVoid> requestLoginVerifyCode(const std::string& caller)
{
    return jsonEndpoint("verifycode/login/issue", {{"caller", caller}}).voidRequest();
}

base::rx::Single<ApiVoid> requestTokenRenewal(const std::string& refreshtoken)
{
    return jsonEndpoint("user/login/renewal", {{"refreshtoken", refreshtoken}}).voidRequest();
}

base::rx::Single<nlohmann::json> requestScanLoginInfo(const std::string& loginId)
{
    return jsonEndpoint("user/login/scan/info", {{"login_id", loginId}}).modelRequest();
}

base::rx::Single<ApiVoid> requestOtherConfig(bool autoBackup)
{
    return jsonEndpoint("user/other/config", {{"auto_backup", autoBackup}}).voidRequest();
}

base::rx::Single<nlohmann::json> requestFilePermission(const std::string& filePath)
{
    // The permission asked for is always a one-element array holding write, for the call_record
    // business type.
    nlohmann::json parameters = {
        {"file_path", filePath},
        {"biz_type", "call_record"},
        {"permission", nlohmann::json::array({"write"})},
    };
    return jsonEndpoint("file/permission/apply", std::move(parameters)).modelRequest();
}

base::rx::Single<nlohmann::json> requestLiteralTranslation(const std::vector<std::string>& texts,
                                                           const std::string& from, const std::string& to)
{
    nlohmann::json parameters = {
        {"original_text_list", texts},
        {"src_language", from},
        {"tgt_language", to},
    };
    return jsonEndpoint("trans/literalTranslation", std::move(parameters)).modelRequest();
}

base::rx::Single<nlohmann::json> requestTransferDetail(const std::string& recordId)
{
    return jsonEndpoint("transfer/detail", {{"record_id", recordId}}).modelRequest();
}

base::rx::Single<ApiVoid> requestTransferDelete(const std::string& recordId)
{
    if (recordId.empty()) {
        // Deleting with an empty id would ask the server about no record at all; the
        // caller learns at once, on the main thread like any answer.
        return base::rx::Single<ApiVoid>::create([](base::rx::SingleObserver<ApiVoid> observer) {
            // The failure is posted to the main queue rather than raised inside create, so it
            // arrives later and on the main thread, as a server answer would.
            base::MainQueue::async([observer] {
                observer.failure(base::rx::makeError(HttpClientError(
                    HttpClientError::Kind::parameterEncoding, "transfer/delete needs the record's cloud id.")));
            });
            // An empty disposable: the posted failure cannot be cancelled.
            return base::rx::Disposable();
        });
    }
    return jsonEndpoint("transfer/delete", {{"record_id", recordId}}).voidRequest();
}

base::rx::Single<nlohmann::json> requestTransferList(int64_t pageSize, int64_t timestamp)
{
    // page_size goes as a number, the timestamp as text. Example: timestamp 0 sends "", the first
    // page; timestamp 42 sends "42".
    nlohmann::json parameters = {
        {"page_size", pageSize},
        {"timestamp", timestamp < 1 ? std::string() : std::to_string(timestamp)},
    };
    return jsonEndpoint("transfer/list", std::move(parameters)).modelRequest();
}
