#pragma once

#include "base/rx/Single.h"
#include "foundation/account/UserAccountItem.h"
#include "network/Endpoint.h"
#include "network/ModelFactory.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

// The calls the application makes to the business API. Each makes one endpoint (its own
// request time and key) and returns its sequence at once; nothing is sent before a
// subscription, and answers arrive on the main thread.

base::rx::Single<nlohmann::json> requestHeadsetInfo(const std::vector<std::string>& macs);

template <>
struct ApiModelTraits<UserAccountItem> {
    static const char* typeName() { return UserAccountItem::kTypeName; }
    static UserAccountItem decode(const nlohmann::json& value) { return UserAccountItem::decode(value); }
};

// Signs in with a phone number and its verification code.
template <class Account = UserAccountItem>
base::rx::Single<Account> requestLogin(const std::string& caller, const std::string& verifycode)
{
    nlohmann::json parameters = {{"caller", caller}, {"verifycode", verifycode}, {"logintype", "0"}};
    return Endpoint<Account>("POST", "user/login", "", std::move(parameters)).modelRequest();
}

base::rx::Single<ApiVoid> requestLoginVerifyCode(const std::string& caller);
base::rx::Single<ApiVoid> requestTokenRenewal(const std::string& refreshtoken);
base::rx::Single<nlohmann::json> requestScanLoginInfo(const std::string& loginId);
base::rx::Single<ApiVoid> requestOtherConfig(bool autoBackup);
base::rx::Single<nlohmann::json> requestFilePermission(const std::string& filePath);
// The languages are raw values of LanguageCode ("cn", "cn_x_en", ...).
base::rx::Single<nlohmann::json> requestLiteralTranslation(const std::vector<std::string>& texts,
                                                           const std::string& from, const std::string& to);
base::rx::Single<nlohmann::json> requestTransferDetail(const std::string& recordId);
// A record without a cloud id is not sent: the sequence fails at once.
base::rx::Single<ApiVoid> requestTransferDelete(const std::string& recordId);
// A timestamp below 1 asks for the first page.
base::rx::Single<nlohmann::json> requestTransferList(int64_t pageSize, int64_t timestamp);
