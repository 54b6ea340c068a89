#pragma once

#include "foundation/account/UserAccountManager.h"

#include <nlohmann/json.hpp>

namespace benchsupport {

// The account of a user who signed in during an earlier run and finished the guide, as
// the application finds it at launch; written through the account manager in use.
inline void storeSignedInUser()
{
    const nlohmann::json account = {{"userid", "u-42"},
                                    {"register", false},
                                    {"refreshtoken_expire", 2592000},
                                    {"logintype", "0"},
                                    {"userinfo", {{"caller", "13812345678"}, {"nickname", "小王"}}},
                                    {"token_expire", 2592000},
                                    {"token", "access-tok-1"},
                                    {"refreshtoken", "refresh-tok-1"}};
    UserAccountManager::shared().updateUserInfo(UserAccountItem::decode(account));
    UserAccountManager::shared().updateAppSetting([](AppSetting& setting) {
        setting.didFnishedWelcomeGuider = true;
        setting.cloudSetting->autoBackupAlertFinished = true;
    });
}

} // namespace benchsupport
