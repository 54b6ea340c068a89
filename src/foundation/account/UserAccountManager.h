#pragma once

#include "base/rx/Rx.h"
#include "foundation/account/AppSetting.h"
#include "foundation/account/CurrentUserSlot.h"
#include "foundation/account/SecretStore.h"
#include "foundation/account/TokenCallLine.h"
#include "foundation/account/UserAccounStatus.h"
#include "foundation/account/UserAccountItem.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The signed-in user, the login state and the user's settings, for the whole process.
// The account document lives in the user defaults with empty tokens; the tokens live in
// the secret store, or, when none is reachable, in memory for this run only. Nothing here
// waits for the secret store: its answers come through the event loop.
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
    // Set while the secret store may still hold the tokens of a sign-out: a launch removes
    // them once the store's default collection is open. Never a token's value.
    static constexpr const char* kTokensToRemoveKey = "signInTokensToRemoveKey";
    // The fingerprints (hashes, never the tokens) of the tokens that belong to the stored
    // sign-in: tokens the secret store gives that are not among them are another
    // sign-in's, left there when the last run ended before the store took the new ones.
    static constexpr const char* kTokenFingerprintsKey = "signInTokenFingerprintsKey";
    static constexpr const char* kAccessTokenKey = "accessToken";
    static constexpr const char* kRefreshTokenKey = "refreshToken";

    ~UserAccountManager();

    static UserAccountManager& shared();
    // Replaces the shared instance; the store is the secret store of the new instance
    // (the desktop's secret service when none is given).
    static void resetForTesting(std::shared_ptr<SecretStore> store = nullptr);
    // Seconds since 1970 of the refresh check and of the sign-in stamp.
    void setClockForTesting(std::function<double()> now);
    // The first and the longest wait before a token call that failed is tried again.
    void setTokenRetryDelaysForTesting(std::chrono::milliseconds first, std::chrono::milliseconds longest);
    // The tokens' line waits through `schedule` instead of its timer (tests drive time).
    void setTokenRetrySchedulerForTesting(TokenCallLine::Scheduler schedule);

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
    // didLoginedTokensLater(), then readStoredTokens(): whether a user is signed in once
    // a store that answers at once has answered.
    bool didLogined();
    // The stored account signs the user in at once, with the tokens still to come from
    // readStoredTokens(). With no stored account, the first call of the run removes the
    // application's tokens from the secret store once its default collection is open: a
    // sign-out of an earlier run may have left them. A document of an older version holds
    // the tokens itself: they are used, and moved to the secret store (the document keeps
    // them until the store has both). Tokens that this run has in memory are used as they are. An account
    // whose tokens an earlier run could keep in memory only has none left: the user is
    // signed out (the store is not asked) and the answer is false.
    bool didLoginedTokensLater();
    // Asks the secret store for the tokens that didLoginedTokensLater() left out, without
    // waiting. What its answers do:
    // - the access token found, and both tokens the stored sign-in's own (by their
    //   fingerprints; a document of a version that kept none takes them as they are):
    //   both go into the account, and the actions waiting for them run. A refresh token
    //   the store says it does not hold stays empty; one it could not give is asked for
    //   again once the store's default collection is found open (after the tokens' line's
    //   back-off, until it answers), and by whenRefreshTokenKnown(); another sign-in's
    //   (read then or now) beside the sign-in's own access
    //   token (a run ended between the sign-in's two writes) counts as none, and is
    //   removed from the store once its collection is found open;
    // - the access token not stored, or another sign-in's: the stored sign-in
    //   is of no use (a renewal hands out no token), and the user is signed out (logout(),
    //   which removes what the store holds) before those actions run;
    // - no definite answer on the access token (an error, a refusal, a locked keyring, no
    //   answer in time): the user stays signed in, the actions that can fail are told
    //   so, the others keep waiting, and the store is asked again by the next action
    //   that needs the tokens, or once its collection is found open (the line's
    //   back-off), whichever comes first: tokens still to come always have a read on its
    //   way or a check of the collection to come.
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
    // whenTokensReady(), and then the refresh token too: when the store could not give it
    // with the access token, it is asked again first. `unavailable` runs when it still
    // cannot; the account's refresh token is then as it was (empty).
    void whenRefreshTokenKnown(std::function<void()> action, std::function<void()> unavailable);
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
    // Whether the secret store has confirmed that it holds the signed-in user's tokens as
    // they are now. A sign-in (or renewal) writes the tokens and goes on without waiting; a
    // sign-out removes them, and is recorded until the store shows them gone. The calls go
    // through the tokens' line, by its rules (TokenCallLine).
    bool tokensStored() const { return m_tokenLine.written(); }
    // Whether a write or removal of a token is on its way to the secret store, or the
    // question whether any secret service is there: a quit gives it a moment.
    bool tokenCallsOnTheirWay() const { return m_tokenLine.callsOnTheirWay() || m_serviceQuestions > 0; }
    // Whether the store may still hold tokens it is to remove (the next launch removes
    // them when this run does not).
    bool tokenRemovalsOwed() const { return m_tokenLine.removalsOwed(); }
    // What the store still owes, by what asked for it (the quit says so).
    TokenCallLine::Owed tokenCallsOwed() const { return m_tokenLine.owed(); }
    // Whether the tokens' line is to call the store again by itself.
    bool tokenCallsToCome() const { return m_tokenLine.callsToCome(); }
    // Whether the line's repeats wait with no check of the collection to come (a fault).
    bool tokenRepeatsForgotten() const { return m_tokenLine.repeatsForgotten(); }
    // How many writes and removals of the tokens were asked of the store in this run.
    int tokenCallsMade() const { return m_tokenLine.callsMade(); }

private:
    explicit UserAccountManager(std::shared_ptr<SecretStore> store);

    // A renewal keeps the sign-in: its earlier tokens still count as its own until the
    // store holds the new ones.
    void storeAccountItem(const UserAccountItem& item, bool renewal = false);
    // How a sign-out has the tokens removed from the secret store: not at all (none ever
    // took them), as the user's action (at once), or as the line's own repeat (a sign-out
    // the application makes by itself, which asks the store nothing within the action
    // that found it necessary).
    enum class StoredTokens { kept, removedAtOnce, removedLater };
    // Removes the stored account; its tokens in the secret store too when asked.
    void removeAccountItem(StoredTokens stored);
    // logout(), with or without asking the secret store to forget the tokens (none ever
    // took them).
    void signOut(StoredTokens stored);
    void announceSignedIn(const UserAccountItem& item);
    // Ends the wait for the stored tokens: runs the actions waiting for them.
    void finishPendingTokens();
    // Starts the writes of both tokens (see tokensStored()).
    void storeTokens(const std::string& token, const std::string& refreshToken, bool renewal = false);
    // The fingerprints of the stored sign-in's tokens: these replace them, or join them.
    static void recordFingerprints(const std::map<std::string, std::string>& tokens, bool keepEarlier);
    // Whether a token read from the store is the stored sign-in's (true when none was
    // kept for it, as by an older version).
    static bool belongsToSignIn(const std::string& key, const std::string& token);
    static bool fingerprintsKept();
    double now() const;

    AppSetting m_appSetting = AppSetting::defaultSetting();
    std::shared_ptr<SecretStore> m_store;
    std::function<double()> m_clock;
    // The stored document still holds the tokens (an older version's): it is stored with
    // empty ones once the secret store has both.
    bool m_documentHoldsTokens = false;

    struct PendingTokens {
        enum class Stage {
            notAsked,
            reading,      // the store has been asked
            inconclusive, // its last answer was not definite: the next action asks again
        };
        Stage stage = Stage::notAsked;
        std::map<std::string, SecretStore::Result> results;
        std::map<std::string, std::string> tokens;
        struct Waiter {
            std::function<void()> ready;
            std::function<void()> unavailable;
        };
        std::vector<Waiter> waiters;
        // A read once the collection is found open is to come (readStoredTokensOnceOpen()).
        bool readOnceOpen = false;
    };
    void askStoreForTokens(const std::shared_ptr<PendingTokens>& pending);
    void readStoredToken(const std::shared_ptr<PendingTokens>& pending, const char* key);
    void settleStoredTokens(const std::shared_ptr<PendingTokens>& pending);
    // Reads the refresh token that the launch could not: the sign-in's own goes into the
    // account, another sign-in's counts as none and is removed once the collection is
    // open. `unavailable` runs when there is still no answer.
    void readRefreshTokenAgain(std::function<void()> action, std::function<void()> unavailable);
    // readRefreshTokenAgain() once the collection is found open (the line's back-off),
    // again after each wait while there is no answer.
    void readRefreshTokenOnceOpen();
    // Asks the store for the pending tokens again once the collection is found open, after
    // an answer that was not definite (a keyring locked with nothing found in it, a
    // dismissed prompt): the user who opens it later by hand has the sign-in settled
    // without another action.
    void readStoredTokensOnceOpen(const std::shared_ptr<PendingTokens>& pending);
    // Tells the waiting actions that can fail that the tokens did not come; the others
    // keep waiting.
    static void failWaiters(PendingTokens& pending);
    std::shared_ptr<PendingTokens> m_pendingTokens;
    // The access token came from the store but the refresh token did not (no answer).
    bool m_refreshTokenUnknown = false;
    TokenCallLine m_tokenLine;
    // The first call of didLoginedTokensLater() in this run has been made.
    bool m_launchLooked = false;
    // After a definite answer of the store.
    void tokensAnswered();
    // Asks whether any secret service is there to take the sign-in's tokens: with none on
    // the bus (and none it can start), they end with this run, which the next launch must
    // know whether or not a write was ever answered. Asked at each sign-in, and again when
    // a write is not taken (the service may have gone since).
    void noteWhetherTokensOutliveTheRun();
    int m_serviceQuestions = 0;
    // Late answers of the store find out through it whether this manager is still there.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};
