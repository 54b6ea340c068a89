#pragma once

#include "base/rx/Rx.h"
#include "foundation/account/AppSetting.h"
#include "foundation/account/CurrentUserSlot.h"
#include "foundation/account/SecretStore.h"
#include "foundation/account/UserAccounStatus.h"
#include "foundation/account/UserAccountItem.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The signed-in user, the login state and the user's settings, for the whole process.
// The account document lives in the user defaults with empty tokens; the tokens live in
// the secret store, or, when none is reachable, in memory for this run only.
class UserAccountManager {
public:
    struct UserInfoChange {
        UserAccounStatus reson;
        std::optional<UserAccountItem> info;
    };

    static constexpr const char* kLoginTimeStampKey = "loginTimeStampDefaultKey";
    // Set while the stored account's tokens are in no secret store (none took them when
    // they were stored): they lived in memory for that run only.
    static constexpr const char* kTokensKeptInMemoryKey = "signInTokensKeptInMemoryKey";
    static constexpr const char* kAccessTokenKey = "accessToken";
    static constexpr const char* kRefreshTokenKey = "refreshToken";

    static UserAccountManager& shared();
    // Replaces the shared instance; the store is the secret store of the new instance
    // (the desktop's secret service when none is given).
    static void resetForTesting(std::shared_ptr<SecretStore> store = nullptr);
    // Seconds since 1970 of the refresh check and of the sign-in stamp.
    void setClockForTesting(std::function<double()> now);

    base::rx::BehaviorRelay<UserInfoChange> userInfoChangedSubject{UserInfoChange{UserAccounStatus::defaultValue, {}}};
    // Any thread may read it (the record store asks for userId() from background queues);
    // sign-in and sign-out replace it as one step.
    CurrentUserSlot userInfo;

    const AppSetting& appSetting() const { return m_appSetting; }
    // The one way to change the recording settings: puts the value in place, announces
    // it on recordingSettingChangedSubject (also when nothing changed) and stores the
    // settings.
    void setRecordingSetting(const AppSetting::Recording& recording);
    // Changes the other settings in place, then stores them.
    void updateAppSetting(const std::function<void(AppSetting&)>& change);

    std::string userId() const;
    void loadSetting();
    void updateSetting();
    bool didLogined();
    // didLogined() for the launch, without waiting for the secret store: the stored
    // account signs the user in at once, with the tokens still to come from
    // readStoredTokens(). Documents of older versions that hold the tokens themselves, and
    // tokens kept in memory, are read as didLogined() reads them. An account whose tokens
    // an earlier run could keep in memory only has none left: the user is signed out
    // (logout(), the store is not asked) and the answer is false.
    bool didLoginedTokensLater();
    // Asks the secret store for the tokens that didLoginedTokensLater() left out, without
    // waiting. What its answers do:
    // - the access token found: both go into the account (a refresh token the store does
    //   not give stays empty), and the actions waiting for them run;
    // - the store holds neither: the stored sign-in is of no use, and the user is signed
    //   out (logout()) before those actions run;
    // - only the refresh token found: the sign-in is renewed with it (setTokenRenewer)
    //   before those actions run;
    // - no definite answer (an error, a refusal, no answer in time): the user stays
    //   signed in, the actions that can fail are told so, the others keep waiting, and
    //   the store is asked again by the next action that needs the tokens.
    // Nothing to do when no tokens are due or a read is on its way.
    void readStoredTokens();
    // Whether the signed-in user's tokens are still to come from the secret store.
    bool tokensPending() const { return m_pendingTokens != nullptr; }
    // Whether the secret store has been asked for them and has not answered yet.
    bool readingStoredTokens() const;
    // Runs `action` once the signed-in user's tokens are known: at once when none are
    // due, else when they arrive or the user changes first, in the order given. When the
    // store gives no definite answer, `unavailable` runs in its place (an action without
    // it waits on). An action that comes while the last answer was not definite asks the
    // store again. The tokens and these actions belong to the main thread.
    void whenTokensReady(std::function<void()> action, std::function<void()> unavailable = {});
    // Renews a sign-in of which only the refresh token is left: sends the renewal with
    // that token (without waiting for the tokens) and calls `done` once it has ended,
    // with true when the server answered (the new tokens, if it gave any, are in the
    // account by then) and false when it could not be reached. Installed by the
    // application shell, which owns the request; without one such a sign-in goes on
    // without an access token.
    using TokenRenewer = std::function<void(const std::string& refreshToken, std::function<void(bool answered)> done)>;
    void setTokenRenewer(TokenRenewer renewer) { m_tokenRenewer = std::move(renewer); }
    void updateUserInfo(const std::optional<UserAccountItem>& item);
    void logout();
    bool checkIfNeedRefreshToken();
    std::string displayOwnerName() const;
    void temp();
    // Keeps what a token renewal returned: each token or lifetime that is given replaces
    // the signed-in account's, which is stored again. Announces nothing, since the same
    // user stays signed in; does nothing when nobody is.
    void updateRenewedTokens(const std::optional<std::string>& token, const std::optional<std::string>& refreshtoken,
                             std::optional<int64_t> tokenExpire, std::optional<int64_t> refreshtokenExpire);

private:
    explicit UserAccountManager(std::shared_ptr<SecretStore> store);

    void storeAccountItem(const UserAccountItem& item);
    std::optional<UserAccountItem> readAccountItem();
    // Removes the stored account; its tokens in the secret store too when asked.
    void removeAccountItem(bool forgetStoredTokens);
    // logout(), with or without asking the secret store to forget the tokens.
    void signOut(bool forgetStoredTokens);
    void announceSignedIn(const UserAccountItem& item);
    // Ends the wait for the stored tokens: runs the actions waiting for them.
    void finishPendingTokens();
    bool storeTokens(const std::string& token, const std::string& refreshToken);
    std::string readToken(const std::string& key);
    void keepTokensInMemory(const std::string& token, const std::string& refreshToken);
    double now() const;

    AppSetting m_appSetting = AppSetting::defaultSetting();
    std::shared_ptr<SecretStore> m_store;
    std::map<std::string, std::string> m_memoryTokens;
    bool m_memoryFallbackLogged = false;
    std::function<double()> m_clock;

    struct PendingTokens {
        enum class Stage {
            notAsked,
            reading,      // the store has been asked
            inconclusive, // its last answer was not definite: the next action asks again
            renewing,     // only the refresh token was found: its renewal is on its way
            renewalDue,   // that renewal did not reach the server: the next action sends it again
        };
        Stage stage = Stage::notAsked;
        int answers = 0;
        std::map<std::string, SecretStore::Result> results;
        std::map<std::string, std::string> tokens;
        struct Waiter {
            std::function<void()> ready;
            std::function<void()> unavailable;
        };
        std::vector<Waiter> waiters;
    };
    void askStoreForTokens(const std::shared_ptr<PendingTokens>& pending);
    void settleStoredTokens(const std::shared_ptr<PendingTokens>& pending);
    void renewFromRefreshToken(const std::shared_ptr<PendingTokens>& pending);
    // Tells the waiting actions that can fail that the tokens did not come; the others
    // keep waiting.
    static void failWaiters(PendingTokens& pending);
    TokenRenewer m_tokenRenewer;
    std::shared_ptr<PendingTokens> m_pendingTokens;
};
