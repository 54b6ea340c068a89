#include "SettingsTestSupport.h"

#include "base/xlog/XlogCrypto.h"
#include "foundation/account/CodableSaver.h"
#include "foundation/account/EPRecordCategoryHelper.h"
#include "foundation/account/KeychainSecretStore.h"
#include "foundation/log/LogHelper.h"
#include "foundation/SharedSignals.h"
#include "foundation/account/UserAccountManager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

using nlohmann::json;
using settingstest::FreshSettings;

namespace {

const char* kToken = "tok-7f3a9c1e5b";
const char* kRefresh = "ref-2d8e6a0c4f";

UserAccountItem sampleItem()
{
    UserAccountItem item;
    item.userid = "u-1001";
    item.registered = true;
    item.refreshtoken_expire = 2592000;
    item.logintype = "0";
    item.userinfo.caller = "13812345678";
    item.userinfo.nickname = "小明";
    item.token_expire = 604800;
    item.token = kToken;
    item.refreshtoken = kRefresh;
    return item;
}

// The desktop's secret service behind the in-memory store, for the tables of its answers.
struct ServiceState {
    bool stored;  // the access token is in it
    bool locked;
    bool hides;  // a locked collection's items are hidden from the search
    bool hasCollection;
    bool collectionAnswers;
};

void putInState(settingstest::MemorySecretStore& store, const ServiceState& state)
{
    store.secrets.clear();
    if (state.stored)
        store.secrets[UserAccountManager::kAccessTokenKey] = kToken;
    store.locked = state.locked;
    store.hidesLockedItems = state.hides;
    store.hasCollection = state.hasCollection;
    store.collectionAnswers = state.collectionAnswers;
}

struct Recorder {
    std::vector<UserAccountManager::UserInfoChange> values;
    base::rx::Disposable subscription;
    explicit Recorder(UserAccountManager& manager)
    {
        subscription = manager.userInfoChangedSubject.subscribe(
            [this](const UserAccountManager::UserInfoChange& change) { values.push_back(change); });
    }
    ~Recorder() { subscription.dispose(); }
};

// Every file below the folder, searched for the text.
bool anyFileContains(const std::string& folder, const std::string& text)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && testsupport::readFile(entry.path().string()).find(text) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

TEST_F(FreshSettings, SignInLoadAndSignOutFollowTheStateTable)
{
    auto& manager = UserAccountManager::shared();
    Recorder recorder(manager);
    ASSERT_EQ(recorder.values.size(), 1u);
    EXPECT_EQ(recorder.values[0].reson, UserAccounStatus::defaultValue);

    // First start: nothing stored, nothing announced.
    EXPECT_FALSE(manager.didLogined());
    EXPECT_EQ(manager.userId(), "");
    EXPECT_EQ(recorder.values.size(), 1u);

    manager.updateUserInfo(sampleItem());
    ASSERT_EQ(recorder.values.size(), 2u);
    EXPECT_EQ(recorder.values[1].reson, UserAccounStatus::loginedSuccess);
    EXPECT_EQ(recorder.values[1].info, sampleItem());
    EXPECT_EQ(manager.userId(), "u-1001");
    EXPECT_TRUE(manager.didLogined());
    EXPECT_EQ(recorder.values.size(), 2u);

    // The stored document keeps all eight members, with empty tokens.
    const auto stored = *base::UserDefaults::standard().object("CodableSaver_UserAccountItem");
    EXPECT_EQ(stored["token"], "");
    EXPECT_EQ(stored["refreshtoken"], "");
    EXPECT_EQ(stored.size(), 8u);
    EXPECT_EQ(store->secrets.at(UserAccountManager::kAccessTokenKey), kToken);
    EXPECT_EQ(store->secrets.at(UserAccountManager::kRefreshTokenKey), kRefresh);
    EXPECT_FALSE(anyFileContains(home.path(), kToken));
    EXPECT_FALSE(anyFileContains(home.path(), kRefresh));

    // A new start loads the item once, with its tokens from the secret store.
    UserAccountManager::resetForTesting(store);
    auto& restarted = UserAccountManager::shared();
    Recorder after(restarted);
    EXPECT_TRUE(restarted.didLogined());
    EXPECT_TRUE(restarted.didLogined());
    ASSERT_EQ(after.values.size(), 2u);
    EXPECT_EQ(after.values[1].reson, UserAccounStatus::didLogined);
    EXPECT_EQ(restarted.userInfo, sampleItem());

    restarted.logout();
    ASSERT_EQ(after.values.size(), 3u);
    EXPECT_EQ(after.values[2].reson, UserAccounStatus::logout);
    EXPECT_FALSE(after.values[2].info);
    EXPECT_FALSE(restarted.userInfo);
    EXPECT_FALSE(restarted.didLogined());
    EXPECT_FALSE(base::UserDefaults::standard().object("CodableSaver_UserAccountItem"));
    EXPECT_TRUE(store->secrets.empty());

    // updateUserInfo with none signs out too, announced as a sign-in without an item.
    restarted.updateUserInfo(sampleItem());
    restarted.updateUserInfo(std::nullopt);
    EXPECT_EQ(after.values.back().reson, UserAccounStatus::loginedSuccess);
    EXPECT_FALSE(after.values.back().info);
    EXPECT_FALSE(base::UserDefaults::standard().object("CodableSaver_UserAccountItem"));
}

// The launch's sign-in does not wait for the secret store: the stored account signs the
// user in, and what needs the tokens runs, in its order, once both are read.
TEST_F(FreshSettings, LaunchSignInLeavesTheTokensForLaterAndQueuesWhatNeedsThem)
{
    UserAccountManager::shared().updateUserInfo(sampleItem());
    UserAccountManager::resetForTesting(store);
    store->holdReads = true;
    auto& manager = UserAccountManager::shared();
    Recorder recorder(manager);
    std::vector<std::string> ran;

    ASSERT_TRUE(manager.didLoginedTokensLater());
    EXPECT_EQ(manager.userId(), "u-1001");
    EXPECT_EQ(manager.userInfo->token, "");
    ASSERT_EQ(recorder.values.size(), 2u);
    EXPECT_EQ(recorder.values[1].reson, UserAccounStatus::didLogined);
    EXPECT_TRUE(manager.tokensPending());
    manager.whenTokensReady([&] { ran.push_back("config:" + manager.userInfo->token); });
    manager.whenTokensReady([&] {
        ran.push_back("renewal:" + manager.userInfo->refreshtoken);
        manager.whenTokensReady([&] { ran.push_back("nested"); });
    });
    EXPECT_TRUE(store->heldReads.empty()) << "nothing is asked before readStoredTokens()";

    manager.readStoredTokens();
    manager.readStoredTokens(); // asked once only
    // One read at a time: a locked keyring puts up its prompt for each.
    ASSERT_EQ(store->heldReads.size(), 1u);
    std::exchange(store->heldReads, {})[0].answer(std::nullopt);
    EXPECT_TRUE(ran.empty()) << "one token is not enough";
    ASSERT_EQ(store->heldReads.size(), 1u) << "the refresh token is read after the access token";
    std::exchange(store->heldReads, {})[0].answer(std::nullopt);
    EXPECT_FALSE(manager.tokensPending());
    EXPECT_EQ(ran, (std::vector<std::string>{std::string("config:") + kToken, std::string("renewal:") + kRefresh, "nested"}));
    EXPECT_EQ(manager.userInfo, sampleItem());
    EXPECT_EQ(recorder.values.size(), 2u) << "the same user: nothing more is announced";
    manager.whenTokensReady([&] { ran.push_back("later"); });
    EXPECT_EQ(ran.back(), "later");
}

// What the secret store's answer on a stored sign-in's tokens does. Only a definite "not
// stored" of the access token signs out, before what waits for the tokens runs: a renewal
// cannot bring an access token back. "Not stored" is definite when the search finds
// nothing either and the collection the tokens go to is open, or there is none. A
// refusal, a locked keyring (which the keychain library reports as "not found"), a locked
// collection whose search hides its items (a password manager over a locked database),
// no answer on the collection, or no answer in time (a keyring waiting for its unlock
// prompt) keeps the user, fails what can fail, and the next action that needs the tokens
// asks again. A sign-out before the answers lets the queue go and the late answers
// change nothing.
TEST_F(FreshSettings, OnlyADefiniteNotStoredSignsTheStoredSignInOut)
{
    enum class Answer {
        found,
        noRefreshToken,
        notStored,
        notStoredNoCollection,
        onlyRefreshToken,
        refused,
        locked,
        lockedAndHidden,
        collectionUnanswered,
        timedOut,
        signedOutFirst
    };
    struct Case {
        const char* name;
        Answer answer;
    };
    const Case cases[] = {{"found", Answer::found},
                          {"no refresh token", Answer::noRefreshToken},
                          {"not stored", Answer::notStored},
                          {"not stored, no default collection", Answer::notStoredNoCollection},
                          {"only the refresh token", Answer::onlyRefreshToken},
                          {"refused", Answer::refused},
                          {"locked", Answer::locked},
                          {"locked, the search hides the items", Answer::lockedAndHidden},
                          {"nothing found, no answer on the collection", Answer::collectionUnanswered},
                          {"timed out", Answer::timedOut},
                          {"signed out first", Answer::signedOutFirst}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserAccountManager::shared().updateUserInfo(sampleItem());
        if (c.answer == Answer::noRefreshToken)
            store->secrets.erase(UserAccountManager::kRefreshTokenKey);
        if (c.answer == Answer::onlyRefreshToken)
            store->secrets.erase(UserAccountManager::kAccessTokenKey);
        if (c.answer == Answer::notStored || c.answer == Answer::notStoredNoCollection)
            store->secrets.clear();
        store->hasCollection = c.answer != Answer::notStoredNoCollection;
        UserAccountManager::resetForTesting(store);
        store->holdReads = true;
        store->readsAsked = 0;
        auto& manager = UserAccountManager::shared();
        Recorder recorder(manager);
        ASSERT_TRUE(manager.didLoginedTokensLater());
        std::vector<std::string> ran;
        // One action that waits on (the launch's renewal check) and one that can fail (a request).
        manager.whenTokensReady([&] { ran.push_back(manager.userInfo ? "check:" + manager.userInfo->token : "check:signed out"); });
        manager.whenTokensReady([&] { ran.push_back(manager.userInfo ? "request:" + manager.userInfo->token : "request:signed out"); },
                                [&] { ran.push_back("request failed"); });
        manager.readStoredTokens();
        EXPECT_TRUE(manager.readingStoredTokens());
        if (c.answer == Answer::signedOutFirst)
            manager.logout();
        if (c.answer == Answer::refused)
            store->available = false;
        if (c.answer == Answer::locked || c.answer == Answer::lockedAndHidden)
            store->locked = true;
        store->hidesLockedItems = c.answer == Answer::lockedAndHidden;
        // The search finds nothing, and the collection's state cannot be had.
        if (c.answer == Answer::collectionUnanswered) {
            store->locked = true;
            store->hidesLockedItems = true;
            store->collectionAnswers = false;
        }
        // The refresh token is read only once the access token came.
        const bool both = c.answer == Answer::found || c.answer == Answer::noRefreshToken;
        EXPECT_EQ(c.answer == Answer::timedOut ? store->timeOutReads() : store->releaseReads(), both ? 2u : 1u);
        EXPECT_FALSE(manager.readingStoredTokens());
        const auto logouts = std::count_if(recorder.values.begin(), recorder.values.end(),
                                           [](const auto& v) { return v.reson == UserAccounStatus::logout; });
        switch (c.answer) {
        case Answer::found:
        case Answer::noRefreshToken:
            EXPECT_EQ(ran, (std::vector<std::string>{std::string("check:") + kToken, std::string("request:") + kToken}));
            EXPECT_FALSE(manager.tokensPending());
            ASSERT_TRUE(manager.userInfo);
            EXPECT_EQ(manager.userInfo->refreshtoken, c.answer == Answer::found ? kRefresh : "");
            break;
        case Answer::notStored:
        case Answer::notStoredNoCollection:
        case Answer::onlyRefreshToken:
        case Answer::signedOutFirst:
            EXPECT_EQ(ran, (std::vector<std::string>{"check:signed out", "request:signed out"}));
            EXPECT_FALSE(manager.userInfo);
            EXPECT_EQ(logouts, 1) << "signed out once";
            EXPECT_FALSE(base::UserDefaults::standard().object("CodableSaver_UserAccountItem"));
            break;
        case Answer::refused:
        case Answer::locked:
        case Answer::lockedAndHidden:
        case Answer::collectionUnanswered:
        case Answer::timedOut: {
            EXPECT_EQ(ran, std::vector<std::string>{"request failed"});
            EXPECT_TRUE(manager.tokensPending());
            ASSERT_TRUE(manager.userInfo) << "the sign-in is kept";
            EXPECT_EQ(manager.userId(), "u-1001");
            EXPECT_EQ(logouts, 0);
            EXPECT_TRUE(base::UserDefaults::standard().object("CodableSaver_UserAccountItem"));
            EXPECT_EQ(store->secrets.size(), 2u) << "nothing was removed from the store";
            EXPECT_EQ(store->readsAsked, 1) << "not asked again before something needs the tokens";
            // The user unlocks the keyring; the next request asks again and waits.
            store->available = true;
            store->locked = false;
            store->collectionAnswers = true;
            ran.clear();
            manager.whenTokensReady([&] { ran.push_back("next:" + manager.userInfo->token); }, [&] { ran.push_back("next failed"); });
            EXPECT_EQ(store->readsAsked, 2);
            EXPECT_TRUE(ran.empty()) << "the request waits for the answer";
            EXPECT_EQ(store->releaseReads(), 2u);
            EXPECT_EQ(ran, (std::vector<std::string>{std::string("check:") + kToken, std::string("next:") + kToken}));
            EXPECT_EQ(manager.userInfo, sampleItem());
            break;
        }
        }
        // Late answers of an earlier read change nothing.
        store->available = true;
        store->locked = false;
        store->hidesLockedItems = false;
        store->collectionAnswers = true;
        store->hasCollection = true;
        manager.logout();
        store->holdReads = false;
        store->secrets.clear();
    }
}

// The access token came but the refresh token did not (its read timed out): what needs
// the access token goes, and the renewal asks the store for the refresh token again
// before it is sent. Still no answer: the renewal is not sent, and nothing changes.
TEST_F(FreshSettings, RefreshTokenThatDidNotComeIsAskedForAgainBeforeTheRenewal)
{
    UserAccountManager::shared().updateUserInfo(sampleItem());
    UserAccountManager::resetForTesting(store);
    store->holdReads = true;
    auto& manager = UserAccountManager::shared();
    ASSERT_TRUE(manager.didLoginedTokensLater());
    std::vector<std::string> ran;
    manager.whenTokensReady([&] { ran.push_back("request:" + manager.userInfo->token); });
    manager.readStoredTokens();
    EXPECT_EQ(store->releaseReadsTimingOut({UserAccountManager::kRefreshTokenKey}), 2u);
    EXPECT_EQ(ran, std::vector<std::string>{std::string("request:") + kToken});
    EXPECT_EQ(manager.userInfo->refreshtoken, "") << "not yet known, and not taken as empty for good";

    const auto renew = [&] {
        manager.whenRefreshTokenKnown([&] { ran.push_back("renewal:" + manager.userInfo->refreshtoken); },
                                      [&] { ran.push_back("renewal: no refresh token"); });
    };
    renew();
    ASSERT_EQ(store->heldReads.size(), 1u);
    EXPECT_EQ(store->heldReads[0].key, UserAccountManager::kRefreshTokenKey);
    EXPECT_EQ(store->timeOutReads(), 1u);
    EXPECT_EQ(ran.back(), "renewal: no refresh token");
    EXPECT_EQ(manager.userInfo->token, kToken) << "the sign-in is as it was";

    renew();
    EXPECT_EQ(store->releaseReads(), 1u);
    EXPECT_EQ(ran.back(), std::string("renewal:") + kRefresh);
    EXPECT_EQ(manager.userInfo, sampleItem());
    // Known now: the next renewal asks the store nothing.
    renew();
    EXPECT_TRUE(store->heldReads.empty());
    EXPECT_EQ(ran.back(), std::string("renewal:") + kRefresh);
}

// A store's read, for each state of the service: "not found" is the
// definite NotFound only when the search finds nothing and the default collection is open
// or missing. The collection is asked first, and the search is made only while it is open
// or missing: a password manager that unlocks before a search would show its unlock dialog
// once more after the read's own was dismissed.
TEST_F(FreshSettings, ReadCountsAsNotStoredOnlyWhereTheCollectionShowsEverything)
{
    using Result = SecretStore::Result;
    struct Case {
        const char* name;
        ServiceState service;
        Result expected;
        bool searched;
    };
    const Case cases[] = {
        {"stored, open", {true, false, false, true, true}, Result::Ok, false},
        {"missing, open", {false, false, false, true, true}, Result::NotFound, true},
        {"missing, no default collection", {false, false, false, false, true}, Result::NotFound, true},
        {"stored, locked, found locked by the search", {true, true, false, true, true}, Result::Unavailable, false},
        {"stored, locked, hidden from the search", {true, true, true, true, true}, Result::Unavailable, false},
        {"missing, locked", {false, true, true, true, true}, Result::Unavailable, false},
        {"missing, no answer on the collection", {false, false, false, true, false}, Result::Unavailable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        putInState(*store, c.service);
        store->collectionChecks = 0;
        const int searches = store->searches;
        std::optional<Result> later;
        store->readLater(UserAccountManager::kAccessTokenKey, [&](Result result, const std::string&) { later = result; });
        EXPECT_EQ(later, c.expected);
        EXPECT_EQ(store->collectionChecks > 0, c.expected != Result::Ok);
        EXPECT_EQ(store->searches > searches, c.searched);
    }
}

// A sign-in writes each token whatever became of the other, and what did not land is
// written again later: a write answered late is taken when it lands; one that failed goes
// again when the store next answers (another write lands), or when the default
// collection is found open (checked after a while, never written to while locked, so
// that no unlock prompt comes up again and again). The next launch then finds both.
// A sign-in's writes go one after the other, each at once after the last one's answer; an
// answer that is not definite ends the sign-in's asking, and what it did not write is
// written once the check finds the collection open.
TEST_F(FreshSettings, ASignInsWritesGoOneAtATimeAndAgainOnceTheStoreIsOpen)
{
    const std::string access = UserAccountManager::kAccessTokenKey;
    const std::string refresh = UserAccountManager::kRefreshTokenKey;
    enum class Fault { accessRefused, bothLate, accessLateRefreshRefused, locked, signedOutMeanwhile, signedInAnewMeanwhile };
    struct Case {
        const char* name;
        Fault fault;
    };
    const Case cases[] = {{"the access token's write refused", Fault::accessRefused},
                          {"both writes answered late", Fault::bothLate},
                          {"the access token's late, the refresh token's refused", Fault::accessLateRefreshRefused},
                          {"a locked keyring", Fault::locked},
                          {"signed out before the writes landed", Fault::signedOutMeanwhile},
                          {"signed in anew before the writes landed", Fault::signedInAnewMeanwhile}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->secrets.clear();
        store->refusedKeys.clear();
        store->locked = false;
        store->holdCalls = false;
        UserAccountManager::resetForTesting(store);
        auto& manager = UserAccountManager::shared();
        manager.setTokenRetryDelaysForTesting(std::chrono::milliseconds(20), std::chrono::milliseconds(40));
        EXPECT_FALSE(manager.didLoginedTokensLater()) << "the launch, as the application makes it, first";
        switch (c.fault) {
        case Fault::accessRefused:
            store->refusedKeys = {access};
            break;
        case Fault::accessLateRefreshRefused:
            store->refusedKeys = {refresh};
            [[fallthrough]];
        case Fault::bothLate:
        case Fault::signedOutMeanwhile:
        case Fault::signedInAnewMeanwhile:
            store->holdCalls = true;
            break;
        case Fault::locked:
            store->locked = true;
            break;
        }
        const int writesBefore = store->writes;
        manager.updateUserInfo(sampleItem());
        EXPECT_FALSE(manager.tokensStored());
        EXPECT_EQ(manager.userInfo, sampleItem()) << "the run goes on with the tokens in memory";
        EXPECT_FALSE(base::UserDefaults::standard().object(UserAccountManager::kTokensKeptInMemoryKey))
            << "a store on the bus may still take them";
        std::map<std::string, std::string> expected = {{access, kToken}, {refresh, kRefresh}};
        switch (c.fault) {
        case Fault::accessRefused: {
            EXPECT_TRUE(store->secrets.empty()) << "the sign-in asked again after a refusal";
            EXPECT_EQ(store->writes, writesBefore + 1);
            store->refusedKeys.clear();
            break;
        }
        case Fault::bothLate:
            EXPECT_TRUE(store->secrets.empty());
            EXPECT_EQ(store->heldCalls.size(), 1u) << "one write on its way at a time";
            store->holdCalls = false;
            EXPECT_EQ(store->releaseCalls(), 1u);
            EXPECT_EQ(store->secrets, expected) << "the second write did not follow the first's answer";
            EXPECT_TRUE(manager.tokensStored()) << "taken as they land, without waiting for a check";
            break;
        case Fault::accessLateRefreshRefused:
            ASSERT_EQ(store->heldCalls.size(), 1u);
            // The access token lands; the refresh token's write follows, and is refused...
            store->holdCalls = false;
            EXPECT_TRUE(store->releaseCall(access));
            EXPECT_FALSE(manager.tokensStored());
            EXPECT_EQ(store->writes, writesBefore + 2);
            // ...and goes again once the check finds the collection open.
            store->refusedKeys.clear();
            break;
        case Fault::locked: {
            // Locked: the checks find it so, and nothing is written (no prompt).
            const int writes = store->writes;
            testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
            EXPECT_EQ(store->writes, writes) << "a locked keyring is not written to again";
            EXPECT_GT(store->collectionChecks, 1);
            store->locked = false;
            break;
        }
        case Fault::signedOutMeanwhile:
            manager.logout();
            store->holdCalls = false;
            EXPECT_EQ(store->releaseCalls(), 1u);
            expected.clear();
            break;
        case Fault::signedInAnewMeanwhile: {
            UserAccountItem next = sampleItem();
            next.userid = "u-2002";
            next.token = "tok-second";
            next.refreshtoken = "ref-second";
            manager.updateUserInfo(next);
            EXPECT_EQ(store->heldCalls.size(), 1u) << "one call on its way at a time";
            store->holdCalls = false;
            // The first user's write lands, then the second user's go.
            EXPECT_EQ(store->releaseCalls(), 1u);
            expected = {{access, "tok-second"}, {refresh, "ref-second"}};
            break;
        }
        }
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return store->secrets == expected; }, std::chrono::seconds(5)))
            << "the store holds " << store->secrets.size() << " items";
        EXPECT_TRUE(manager.tokensStored());
        if (c.fault == Fault::signedOutMeanwhile)
            continue;
        // The next launch finds both tokens.
        UserAccountManager::resetForTesting(store);
        auto& next = UserAccountManager::shared();
        ASSERT_TRUE(next.didLoginedTokensLater());
        next.readStoredTokens();
        EXPECT_FALSE(next.tokensPending());
        EXPECT_EQ(next.userInfo->token, expected[access]);
        EXPECT_EQ(next.userInfo->refreshtoken, expected[refresh]);
        next.logout();
    }
}

// The tokens have one ordered line of calls to the store: a call goes only once the last
// one has answered, whatever its answer, and carries what holds then. A call without a
// definite answer is made again once the store is found open. So a sign-out
// leaves no token behind, and a sign-in right after it keeps its own, however late the
// store carries out or answers what it was asked.
TEST_F(FreshSettings, EachTokenHasOneOrderedLineOfCalls)
{
    const std::string access = UserAccountManager::kAccessTokenKey;
    const std::string refresh = UserAccountManager::kRefreshTokenKey;
    UserAccountItem second = sampleItem();
    second.userid = "u-2002";
    second.token = "tok-second";
    second.refreshtoken = "ref-second";
    enum class Run {
        lateWriteThenSignOut,
        failedRemoval,
        signOutThenSignIn,
        lateRemovalThenSignIn,
    };
    struct Case {
        const char* name;
        Run run;
        std::map<std::string, std::string> expected;
    };
    const Case cases[] = {
        {"a write answered as failed but carried out, after a sign-out", Run::lateWriteThenSignOut, {}},
        {"a removal that failed", Run::failedRemoval, {}},
        {"a sign-in while the sign-out's removals wait", Run::signOutThenSignIn,
         {{access, "tok-second"}, {refresh, "ref-second"}}},
        {"a sign-in after removals answered as failed but carried out", Run::lateRemovalThenSignIn,
         {{access, "tok-second"}, {refresh, "ref-second"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->secrets.clear();
        store->available = true;
        store->holdCalls = false;
        UserAccountManager::resetForTesting(store);
        auto& manager = UserAccountManager::shared();
        manager.setTokenRetryDelaysForTesting(std::chrono::milliseconds(20), std::chrono::milliseconds(40));
        // The launch, as the application makes it, first (an earlier case may have left a sign-in).
        manager.didLoginedTokensLater();
        switch (c.run) {
        case Run::lateWriteThenSignOut:
            store->holdCalls = true;
            manager.updateUserInfo(sampleItem());
            manager.logout();
            EXPECT_EQ(store->heldCalls.size(), 1u) << "the removals wait for the write's answer";
            store->holdCalls = false;
            EXPECT_EQ(store->releaseCallsLate(), 1u);
            break;
        case Run::failedRemoval:
            manager.updateUserInfo(sampleItem());
            store->available = false;
            manager.logout();
            EXPECT_EQ(store->secrets.size(), 2u);
            store->available = true;
            break;
        case Run::signOutThenSignIn:
        case Run::lateRemovalThenSignIn:
            manager.updateUserInfo(sampleItem());
            store->holdCalls = true;
            manager.logout();
            manager.updateUserInfo(second);
            ASSERT_EQ(store->heldCalls.size(), 1u) << "the writes wait for the removal's answer";
            EXPECT_FALSE(store->heldCalls[0].secret);
            store->holdCalls = false;
            EXPECT_EQ(c.run == Run::signOutThenSignIn ? store->releaseCalls() : store->releaseCallsLate(), 1u);
            break;
        }
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return store->secrets == c.expected; }, std::chrono::seconds(5)))
            << "the store holds " << store->secrets.size() << " items";
        EXPECT_FALSE(manager.tokenCallsOnTheirWay());
        EXPECT_TRUE(manager.tokensStored());
    }
}

// With no secret service on the bus, the tokens are marked as lost with the run; one that
// comes up later and takes them (found open by the check) clears the mark.
TEST_F(FreshSettings, TokensWrittenOnceAServiceComesUpAreNoLongerMarkedLost)
{
    store->onBus = false;
    auto& manager = UserAccountManager::shared();
    manager.setTokenRetryDelaysForTesting(std::chrono::milliseconds(20), std::chrono::milliseconds(40));
    manager.updateUserInfo(sampleItem());
    EXPECT_TRUE(base::UserDefaults::standard().boolean(UserAccountManager::kTokensKeptInMemoryKey));
    store->onBus = true;
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return manager.tokensStored(); }, std::chrono::seconds(5)));
    EXPECT_EQ(store->secrets.at(UserAccountManager::kAccessTokenKey), kToken);
    EXPECT_EQ(store->secrets.at(UserAccountManager::kRefreshTokenKey), kRefresh);
    EXPECT_FALSE(base::UserDefaults::standard().object(UserAccountManager::kTokensKeptInMemoryKey));
}

// The check before a write that failed is written again runs on its own timer, at the
// real first delay.
TEST_F(FreshSettings, AFailedTokenWriteIsTriedAgainAtTheFirstRealDelay)
{
    store->refusedKeys = {UserAccountManager::kAccessTokenKey};
    auto& manager = UserAccountManager::shared();
    manager.updateUserInfo(sampleItem());
    store->refusedKeys.clear();
    EXPECT_FALSE(manager.tokensStored());
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return manager.tokensStored(); }, std::chrono::seconds(15)));
    EXPECT_EQ(store->secrets.at(UserAccountManager::kAccessTokenKey), kToken);
}

// A renewal answered with empty tokens keeps the ones the user has.
TEST_F(FreshSettings, RenewalWithEmptyTokensKeepsTheUsersOwn)
{
    auto& manager = UserAccountManager::shared();
    manager.updateUserInfo(sampleItem());
    manager.updateRenewedTokens(std::string(), std::string(), std::nullopt, std::nullopt);
    EXPECT_EQ(manager.userInfo, sampleItem());
    EXPECT_EQ(store->secrets.at(UserAccountManager::kAccessTokenKey), kToken);
    EXPECT_EQ(store->secrets.at(UserAccountManager::kRefreshTokenKey), kRefresh);
}

// A document of an older version holds the tokens itself: nothing is left for later.
TEST_F(FreshSettings, LaunchSignInReadsTokensOfAnOlderDocumentAtOnce)
{
    UserAccountItem item = sampleItem();
    base::UserDefaults::standard().set("CodableSaver_UserAccountItem", item.encode());
    store->holdReads = true;
    auto& manager = UserAccountManager::shared();
    ASSERT_TRUE(manager.didLoginedTokensLater());
    EXPECT_FALSE(manager.tokensPending());
    EXPECT_EQ(manager.userInfo->token, kToken);
    EXPECT_EQ(store->secrets.at(UserAccountManager::kAccessTokenKey), kToken);
    EXPECT_TRUE(store->heldReads.empty());
}

// A removal is the store's search, then its own deletion of what the search found in an
// open collection (the keychain library's removal skips what the service has not granted
// this client, and does not tell a declined deletion). It counts only when the search finds
// no item of that name in an open collection (or there is no default collection at all),
// or the service deleted what it found; Kept only when the service's user said no.
TEST_F(FreshSettings, RemovalCountsOnlyWhereTheSearchShowsTheItemGone)
{
    using Result = SecretStore::Result;
    struct Case {
        const char* name;
        ServiceState service;
        bool declines;
        Result expected;
        bool deletionAsked;
    };
    const Case cases[] = {
        {"stored, open", {true, false, false, true, true}, false, Result::Ok, true},
        {"stored, open, its user says no", {true, false, false, true, true}, true, Result::Kept, true},
        {"missing, open", {false, false, false, true, true}, false, Result::Ok, false},
        {"missing, no default collection", {false, false, false, false, true}, false, Result::Ok, false},
        {"stored, locked, found locked by the search", {true, true, false, true, true}, false, Result::Unavailable, false},
        {"stored, locked, hidden from the search", {true, true, true, true, true}, false, Result::Unavailable, false},
        {"stored, hidden, no answer on the collection", {true, true, true, true, false}, false, Result::Unavailable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        putInState(*store, c.service);
        store->declinesRemovals = c.declines;
        const int removals = store->removals;
        const int searches = store->searches;
        EXPECT_EQ(settingstest::removeNow(*store, UserAccountManager::kAccessTokenKey), c.expected);
        EXPECT_EQ(store->searches, searches + 1) << "the removal's first question is the search";
        EXPECT_EQ(store->removals, removals + (c.deletionAsked ? 1 : 0));
        EXPECT_EQ(store->secrets.empty(), c.expected == Result::Ok);
        store->declinesRemovals = false;
    }
}

// A sign-out while the keyring is locked leaves the tokens where they are, however the
// keychain library answers. Nothing is called into the locked collection again (no
// unlock prompt); once it is found open, the tokens are removed, whether the run goes
// on or ends first: the sign-out is recorded (never a token), and the next launch
// without an account removes them once the collection is open.
TEST_F(FreshSettings, ASignOutInALockedKeyringIsFinishedOnceItIsOpen)
{
    struct Case {
        const char* name;
        bool hides;
        bool relaunch;
    };
    const Case cases[] = {{"locked, the run goes on", false, false},
                          {"locked database hiding its items, the run goes on", true, false},
                          {"locked, the run ends first", false, true},
                          {"locked database hiding its items, the run ends first", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->secrets.clear();
        store->locked = false;
        store->hidesLockedItems = c.hides;
        UserAccountManager::resetForTesting(store);
        UserAccountManager::shared().setTokenRetryDelaysForTesting(std::chrono::milliseconds(20), std::chrono::milliseconds(40));
        EXPECT_FALSE(UserAccountManager::shared().didLoginedTokensLater());
        UserAccountManager::shared().updateUserInfo(sampleItem());
        ASSERT_EQ(store->secrets.size(), 2u);
        store->locked = true;
        UserAccountManager::shared().logout();
        EXPECT_EQ(store->secrets.size(), 2u) << "a locked keyring removes nothing";
        EXPECT_TRUE(UserAccountManager::shared().tokenRemovalsOwed());
        EXPECT_TRUE(base::UserDefaults::standard().boolean(UserAccountManager::kTokensToRemoveKey));
        EXPECT_FALSE(anyFileContains(home.path(), kToken));
        if (c.relaunch) {
            UserAccountManager::resetForTesting(store);
            UserAccountManager::shared().setTokenRetryDelaysForTesting(std::chrono::milliseconds(20), std::chrono::milliseconds(40));
            EXPECT_FALSE(UserAccountManager::shared().didLoginedTokensLater());
        }
        auto& manager = UserAccountManager::shared();
        // Locked still: the checks find it so, and nothing goes into it.
        const int removals = store->removals;
        const int checks = store->collectionChecks;
        testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(store->removals, removals) << "a removal went into the locked keyring";
        EXPECT_GT(store->collectionChecks, checks + 1);
        EXPECT_EQ(store->secrets.size(), 2u);
        // The user unlocks it.
        store->locked = false;
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return store->secrets.empty(); }, std::chrono::seconds(5)))
            << "the signed-out user's tokens stayed";
        EXPECT_FALSE(manager.tokenRemovalsOwed());
        EXPECT_FALSE(base::UserDefaults::standard().object(UserAccountManager::kTokensToRemoveKey));
    }
}

// The store holds tokens of one sign-in at a time, under the same names: a run that ends
// before the store took a new sign-in's tokens leaves the earlier sign-in's there. A
// launch uses only tokens of the sign-in it shows (known by their fingerprints in the
// settings, never the tokens): another sign-in's are never sent, the user is signed out
// and they are removed. A run that ended between a sign-in's two writes leaves its access
// token beside the earlier sign-in's refresh token: the sign-in stays, without a refresh
// token, and the other one is removed. A renewal keeps the sign-in, so its earlier tokens still count
// until the store holds the new ones. Tokens stored by a version that kept no
// fingerprints are taken as the stored sign-in's.
TEST_F(FreshSettings, ALaunchUsesOnlyTheTokensOfTheSignInItShows)
{
    UserAccountItem second = sampleItem();
    second.userid = "u-2002";
    second.token = "tok-second";
    second.refreshtoken = "ref-second";
    enum class Run { newSignInLanded, newSignInLost, newSignInHalfLost, renewalLost, olderVersion };
    struct Case {
        const char* name;
        Run run;
        const char* expectedToken; // none: signed out
    };
    const Case cases[] = {{"the new sign-in's tokens landed", Run::newSignInLanded, "tok-second"},
                          {"the new sign-in's tokens never landed", Run::newSignInLost, nullptr},
                          {"only the new access token landed", Run::newSignInHalfLost, "tok-second"},
                          {"a renewal's tokens never landed", Run::renewalLost, kToken},
                          {"stored by a version without fingerprints", Run::olderVersion, kToken}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->secrets.clear();
        store->holdCalls = false;
        UserAccountManager::resetForTesting(store);
        EXPECT_FALSE(UserAccountManager::shared().didLoginedTokensLater());
        UserAccountManager::shared().updateUserInfo(sampleItem());
        ASSERT_EQ(store->secrets.at(UserAccountManager::kAccessTokenKey), kToken);
        auto& first = UserAccountManager::shared();
        switch (c.run) {
        case Run::newSignInLanded:
            first.logout();
            first.updateUserInfo(second);
            break;
        case Run::newSignInLost:
        case Run::newSignInHalfLost:
            // The keyring stops at the sign-out: nothing of it or of the sign-in lands.
            store->holdCalls = true;
            first.logout();
            first.updateUserInfo(second);
            if (c.run == Run::newSignInHalfLost) {
                store->holdCalls = false;
                store->heldCalls.clear();
                store->writeLater(UserAccountManager::kAccessTokenKey, "tok-second", [](SecretStore::Result) {});
            }
            break;
        case Run::renewalLost:
            store->holdCalls = true;
            first.updateRenewedTokens(std::string("tok-renewed"), std::string("ref-renewed"), std::nullopt, std::nullopt);
            break;
        case Run::olderVersion:
            base::UserDefaults::standard().remove(UserAccountManager::kTokenFingerprintsKey);
            break;
        }
        // The run ends; what was on its way never lands.
        store->holdCalls = false;
        store->heldCalls.clear();
        const auto held = store->secrets;
        UserAccountManager::resetForTesting(store);
        auto& manager = UserAccountManager::shared();
        manager.setTokenRetryDelaysForTesting(std::chrono::milliseconds(20), std::chrono::milliseconds(40));
        Recorder recorder(manager);
        ASSERT_TRUE(manager.didLoginedTokensLater());
        std::vector<std::string> sent;
        manager.whenTokensReady([&] { sent.push_back(manager.userInfo ? manager.userInfo->token : "signed out"); });
        manager.readStoredTokens();
        ASSERT_EQ(sent.size(), 1u);
        if (c.run == Run::newSignInHalfLost) {
            EXPECT_EQ(sent[0], c.expectedToken);
            EXPECT_EQ(manager.userInfo->refreshtoken, "") << "the earlier sign-in's refresh token was taken";
            const std::map<std::string, std::string> own = {{UserAccountManager::kAccessTokenKey, "tok-second"}};
            EXPECT_TRUE(testsupport::processEventsUntil([&] { return store->secrets == own; }, std::chrono::seconds(5)))
                << "the earlier sign-in's refresh token stayed";
            EXPECT_TRUE(manager.userInfo);
        } else if (c.expectedToken) {
            EXPECT_EQ(sent[0], c.expectedToken);
            EXPECT_EQ(store->secrets, held) << "nothing is removed";
            // Tied to the sign-in from now on.
            EXPECT_TRUE(base::UserDefaults::standard().object(UserAccountManager::kTokenFingerprintsKey));
        } else {
            EXPECT_EQ(sent[0], "signed out") << "another sign-in's token was used";
            EXPECT_FALSE(manager.userInfo);
            EXPECT_EQ(recorder.values.back().reson, UserAccounStatus::logout);
            // The application's own sign-out: the removals go as the line's own repeats.
            EXPECT_TRUE(testsupport::processEventsUntil([&] { return store->secrets.empty(); }, std::chrono::seconds(5)))
                << "the other sign-in's tokens stayed";
        }
        EXPECT_FALSE(anyFileContains(home.path(), kToken));
        EXPECT_FALSE(anyFileContains(home.path(), "tok-second"));
        manager.logout();
    }
}

// Once a call had no definite answer (a locked keyring whose unlock prompt the user
// dismissed), the line's own repeats wait until the collection is found open; but each new
// action of the user (a renewal, a sign-out, the next sign-in) still makes its first call
// at once, which may bring the store's prompt, and nothing more until the store answers.
// Once open, the newest of them land.
TEST_F(FreshSettings, AfterAnAnswerThatWasNotDefiniteEachUserActionStillCallsOnceAtOnce)
{
    UserAccountItem second = sampleItem();
    second.userid = "u-2002";
    second.token = "tok-second";
    second.refreshtoken = "ref-second";
    enum class Change { renewal, signOut, signOutAndIn };
    struct Case {
        const char* name;
        Change change;
        std::map<std::string, std::string> expected;
    };
    const std::string access = UserAccountManager::kAccessTokenKey;
    const std::string refresh = UserAccountManager::kRefreshTokenKey;
    const Case cases[] = {{"a renewal", Change::renewal, {{access, "tok-renewed"}, {refresh, "ref-renewed"}}},
                          {"a sign-out", Change::signOut, {}},
                          {"a sign-out and a new sign-in", Change::signOutAndIn, {{access, "tok-second"}, {refresh, "ref-second"}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->secrets.clear();
        store->locked = true;
        UserAccountManager::resetForTesting(store);
        auto& manager = UserAccountManager::shared();
        manager.setTokenRetryDelaysForTesting(std::chrono::milliseconds(20), std::chrono::milliseconds(40));
        EXPECT_FALSE(manager.didLoginedTokensLater()) << "the launch, as the application makes it, first";
        manager.updateUserInfo(sampleItem());
        EXPECT_FALSE(manager.tokensStored());
        const int writes = store->writes;
        // A removal's first call to the store is its search.
        const int removals = store->searches;
        const int checks = store->collectionChecks;
        switch (c.change) {
        case Change::renewal:
            manager.updateRenewedTokens(std::string("tok-renewed"), std::string("ref-renewed"), std::nullopt, std::nullopt);
            break;
        case Change::signOut:
            manager.logout();
            break;
        case Change::signOutAndIn:
            manager.logout();
            manager.updateUserInfo(second);
            break;
        }
        // Each action's first call, and no other.
        const int removed = c.change == Change::renewal ? 0 : 1;
        const int written = c.change == Change::signOut ? 0 : 1;
        EXPECT_EQ(store->searches, removals + removed) << "the sign-out did not call the store at once";
        EXPECT_EQ(store->writes, writes + written) << "the new tokens did not go at once";
        testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_EQ(store->writes, writes + written) << "a repeat went into the locked keyring";
        EXPECT_EQ(store->searches, removals + removed) << "a repeat went into the locked keyring";
        EXPECT_GT(store->collectionChecks, checks);
        store->locked = false;
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return store->secrets == c.expected && !manager.tokenRemovalsOwed(); },
                                                    std::chrono::seconds(5)))
            << "the store holds " << store->secrets.size() << " items";
        EXPECT_TRUE(manager.tokensStored());
        manager.logout();
        store->locked = false;
    }
}

TEST_F(FreshSettings, LogoutResetsSyncTimeAndCategoriesButKeepsOtherSettings)
{
    auto& manager = UserAccountManager::shared();
    manager.updateAppSetting([](AppSetting& s) {
        s.cloudLastUpdateTime = 99;
        s.didFnishedWelcomeGuider = true;
        s.cloudSetting->autoBackupEnable = true;
    });
    auto recording = manager.appSetting().recordingSetting();
    recording.language = LanguageCode::en;
    manager.setRecordingSetting(recording);
    EPRecordCategoryModel category;
    category.cName = "工作";
    category.cid = "c1";
    EPRecordCategoryHelper::shared().saver.categoryList = {category};
    CodableSaver::saveItem(EPRecordCategoryHelper::shared().saver);
    base::UserDefaults::standard().set(UserAccountManager::kLoginTimeStampKey, 5.0);

    manager.logout(); // while signed out: still runs in full
    EXPECT_EQ(manager.appSetting().cloudLastUpdateTime.wrappedValue, 0);
    EXPECT_TRUE(manager.appSetting().didFnishedWelcomeGuider);
    EXPECT_TRUE(manager.appSetting().cloudSetting->autoBackupEnable);
    EXPECT_EQ(manager.appSetting().recordingSetting().language.wrappedValue, LanguageCode::en);
    EXPECT_EQ(CodableSaver::getItem<AppSetting>()->cloudLastUpdateTime.wrappedValue, 0);
    EXPECT_TRUE(EPRecordCategoryHelper::shared().saver.categoryList.empty());
    EXPECT_FALSE(CodableSaver::getItem<EPRecordCategorySaver>());
    EXPECT_TRUE(base::UserDefaults::standard().object(UserAccountManager::kLoginTimeStampKey));
}

TEST_F(FreshSettings, StoredDocumentsThatFailToDecodeCountAsSignedOut)
{
    auto document = sampleItem().encode();
    document.erase("refreshtoken");
    base::UserDefaults::standard().set("CodableSaver_UserAccountItem", document);
    EXPECT_FALSE(UserAccountManager::shared().didLogined());
    EXPECT_EQ(base::UserDefaults::standard().object("CodableSaver_UserAccountItem"), document);

    struct Case {
        const char* member;
        json value;
    };
    const Case wrongTypes[] = {{"userid", 5}, {"register", 1}, {"token_expire", "5"}, {"userinfo", "x"},
                               {"logintype", nullptr}};
    for (const auto& c : wrongTypes) {
        auto bad = sampleItem().encode();
        bad[c.member] = c.value;
        EXPECT_THROW(UserAccountItem::decode(bad), std::exception) << c.member;
    }
    auto lenientProfile = sampleItem().encode();
    lenientProfile["userinfo"] = json::parse(R"({"caller":13,"name":null})");
    const auto item = UserAccountItem::decode(lenientProfile);
    EXPECT_EQ(item.userinfo.caller.wrappedValue, "13");
    EXPECT_EQ(item.userinfo.nickname.wrappedValue, "");
}

TEST_F(FreshSettings, OldDocumentWithTokensMovesThemToTheSecretStore)
{
    base::UserDefaults::standard().set("CodableSaver_UserAccountItem", sampleItem().encode());

    // No secret store: the tokens are used, and the old document is left as it was rather
    // than losing them.
    store->available = false;
    ASSERT_TRUE(UserAccountManager::shared().didLogined());
    EXPECT_EQ(UserAccountManager::shared().userInfo->token, kToken);
    EXPECT_EQ((*base::UserDefaults::standard().object("CodableSaver_UserAccountItem"))["token"], kToken);

    store->available = true;
    UserAccountManager::resetForTesting(store);
    ASSERT_TRUE(UserAccountManager::shared().didLogined());
    EXPECT_EQ(UserAccountManager::shared().userInfo, sampleItem());
    EXPECT_EQ(store->secrets.at(UserAccountManager::kAccessTokenKey), kToken);
    const auto stored = *base::UserDefaults::standard().object("CodableSaver_UserAccountItem");
    EXPECT_EQ(stored["token"], "");
    EXPECT_EQ(stored["refreshtoken"], "");
}

TEST_F(FreshSettings, WithoutSecretStoreTokensStayInMemoryOnly)
{
    store->onBus = false;
    auto& manager = UserAccountManager::shared();
    manager.updateUserInfo(sampleItem());
    EXPECT_FALSE(anyFileContains(home.path(), kToken));
    EXPECT_FALSE(anyFileContains(home.path(), kRefresh));
    EXPECT_EQ((*base::UserDefaults::standard().object("CodableSaver_UserAccountItem"))["token"], "");

    // Read back within the same run, the tokens come from memory.
    manager.userInfo.reset();
    ASSERT_TRUE(manager.didLogined());
    EXPECT_EQ(manager.userInfo->token, kToken);
    EXPECT_EQ(manager.userInfo->refreshtoken, kRefresh);

    // The next launch knows no store ever had them: it signs out at once, without asking a
    // store that may not even be there.
    UserAccountManager::resetForTesting(store);
    store->readsAsked = 0;
    EXPECT_FALSE(UserAccountManager::shared().didLoginedTokensLater());
    EXPECT_FALSE(UserAccountManager::shared().userInfo);
    EXPECT_FALSE(UserAccountManager::shared().tokensPending());
    EXPECT_FALSE(base::UserDefaults::standard().object("CodableSaver_UserAccountItem"));
    EXPECT_EQ(store->readsAsked, 0);
    // A later sign-in that the store takes is waited for again at the next launch.
    store->onBus = true;
    UserAccountManager::shared().updateUserInfo(sampleItem());
    UserAccountManager::resetForTesting(store);
    EXPECT_TRUE(UserAccountManager::shared().didLoginedTokensLater());
    EXPECT_TRUE(UserAccountManager::shared().tokensPending());
}

// A store that is there but did not take the tokens (a refusal, a locked keyring whose
// unlock prompt was still up) may hold them by the next launch: that launch asks it, and
// finds them once the user has unlocked it.
TEST_F(FreshSettings, TokensAStoreOnTheBusDidNotTakeAreAskedForAtTheNextLaunch)
{
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "refused");
        store->secrets.clear();
        store->available = locked;
        store->locked = locked;
        UserAccountManager::resetForTesting(store);
        EXPECT_FALSE(UserAccountManager::shared().didLoginedTokensLater());
        UserAccountManager::shared().updateUserInfo(sampleItem());
        EXPECT_FALSE(base::UserDefaults::standard().object(UserAccountManager::kTokensKeptInMemoryKey));
        EXPECT_TRUE(store->secrets.empty());

        // The write went through after its time limit, once the user unlocked the keyring.
        store->available = true;
        store->locked = false;
        store->secrets = {{UserAccountManager::kAccessTokenKey, kToken}, {UserAccountManager::kRefreshTokenKey, kRefresh}};
        UserAccountManager::resetForTesting(store);
        auto& manager = UserAccountManager::shared();
        ASSERT_TRUE(manager.didLoginedTokensLater());
        manager.readStoredTokens();
        EXPECT_EQ(manager.userInfo, sampleItem());
        EXPECT_FALSE(manager.tokensPending());
        manager.logout();
    }
}

TEST_F(FreshSettings, RefreshCheckAtItsBoundaries)
{
    auto& manager = UserAccountManager::shared();
    EXPECT_FALSE(manager.checkIfNeedRefreshToken()); // signed out

    const double now = 1700000000.75;
    manager.setClockForTesting([now] { return now; });
    auto item = sampleItem();
    manager.updateUserInfo(item);
    // Signing in stamps the time, so a fresh week-long token is not due.
    EXPECT_EQ(base::UserDefaults::standard().integer(UserAccountManager::kLoginTimeStampKey), 1700000000);
    EXPECT_FALSE(manager.checkIfNeedRefreshToken());

    struct Case {
        int64_t tokenLeft;
        int64_t refreshLeft;
        bool expected;
    };
    const Case cases[] = {
        {431999, 60, true}, {432000, 60, false}, {431999, 59, false}, {0, 1000000, true}, {-5, 60, true},
        {-5, -5, false},
    };
    const int64_t stamp = 1600000000;
    base::UserDefaults::standard().set(UserAccountManager::kLoginTimeStampKey, double(stamp) + 0.9);
    for (const auto& c : cases) {
        manager.userInfo.modify([&](UserAccountItem& user) {
            user.token_expire = int64_t(now) - stamp + c.tokenLeft;
            user.refreshtoken_expire = int64_t(now) - stamp + c.refreshLeft;
        });
        EXPECT_EQ(manager.checkIfNeedRefreshToken(), c.expected) << c.tokenLeft << " " << c.refreshLeft;
    }

    // Without a stamp, realistic lifetimes count from 1970 and are long gone.
    base::UserDefaults::standard().remove(UserAccountManager::kLoginTimeStampKey);
    manager.userInfo.modify([](UserAccountItem& user) {
        user.token_expire = 604800;
        user.refreshtoken_expire = 2592000;
    });
    EXPECT_FALSE(manager.checkIfNeedRefreshToken());
    // Absurd lifetimes must not overflow into a wrong answer.
    manager.userInfo.modify([](UserAccountItem& user) {
        user.token_expire = INT64_MIN;
        user.refreshtoken_expire = INT64_MAX;
    });
    EXPECT_TRUE(manager.checkIfNeedRefreshToken());
    manager.setClockForTesting([] { return std::numeric_limits<double>::quiet_NaN(); });
    EXPECT_FALSE(manager.checkIfNeedRefreshToken());
}

TEST_F(FreshSettings, DisplayOwnerNameByLoginType)
{
    auto& manager = UserAccountManager::shared();
    EXPECT_EQ(manager.displayOwnerName(), "");
    auto item = sampleItem();
    item.userinfo.name = "王五";
    manager.userInfo = item;
    EXPECT_EQ(manager.displayOwnerName(), "王五");
    item.userinfo.name = "";
    struct Case {
        const char* logintype;
        const char* expected;
    };
    const Case cases[] = {{"0", "13812345678 (我)"}, {"1", "小明"}, {"2", "小明"}, {"5", "小明"}};
    for (const auto& c : cases) {
        item.logintype = c.logintype;
        manager.userInfo = item;
        EXPECT_EQ(manager.displayOwnerName(), c.expected) << c.logintype;
    }
}

TEST_F(FreshSettings, RecordingSettingsAreAnnouncedOnEveryWriteAndStored)
{
    auto& manager = UserAccountManager::shared();
    std::vector<AppSetting::Recording> seen;
    auto subscription = recordingSettingChangedSubject().subscribe(
        [&](const AppSetting::Recording& r) {
            // The new value is in place before listeners hear of it.
            EXPECT_EQ(manager.appSetting().recordingSetting(), r);
            seen.push_back(r);
        });
    auto recording = manager.appSetting().recordingSetting();
    manager.setRecordingSetting(recording); // unchanged, still announced
    recording.language = LanguageCode::cn_sichuan;
    manager.setRecordingSetting(recording);
    subscription.dispose();

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], AppSetting::Recording());
    EXPECT_EQ(seen[1].language.wrappedValue, LanguageCode::cn_sichuan);
    EXPECT_TRUE(seen[1].convertTextInRecording);
    EXPECT_EQ(CodableSaver::getItem<AppSetting>()->recordingSetting(), recording);
}

TEST_F(FreshSettings, LoadSettingFallsBackStoresAndSeedsTheBackupRelay)
{
    auto& defaults = base::UserDefaults::standard();
    defaults.set("CodableSaver_AppSetting", json::parse(R"({"cloudSetting":{"autoBackupEnable":true},
        "cloudLastUpdateTime":"77"})"));
    autoBackupEnableRelay().accept(false);
    auto& manager = UserAccountManager::shared();
    EXPECT_EQ(manager.appSetting(), AppSetting::defaultSetting());
    manager.loadSetting();
    EXPECT_EQ(manager.appSetting().cloudLastUpdateTime.wrappedValue, 77);
    bool first = false;
    autoBackupEnableRelay().subscribe([&](bool value) { first = value; }).dispose();
    EXPECT_TRUE(first);
    EXPECT_EQ((*defaults.object("CodableSaver_AppSetting"))["cloudLastUpdateTime"], 77);

    defaults.set("CodableSaver_AppSetting", json::array());
    manager.loadSetting();
    EXPECT_EQ(manager.appSetting(), AppSetting::defaultSetting());
    EXPECT_TRUE(defaults.object("CodableSaver_AppSetting")->is_object());
    EXPECT_FALSE(autoBackupEnableRelay().value());

    // A complete document is read as it is and not written again: the file stays the
    // one the last write made (a write replaces it by a new file).
    struct stat before {};
    ASSERT_EQ(::stat(defaults.path().c_str(), &before), 0);
    manager.loadSetting();
    struct stat after {};
    ASSERT_EQ(::stat(defaults.path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(manager.appSetting(), AppSetting::defaultSetting());
}

// The halves of the secret-service test, each in a process of its own.
TEST(SecretServiceChild, DISABLED_Step)
{
    base::UserDefaults::resetForTesting();
    UserAccountManager::resetForTesting();
    auto& manager = UserAccountManager::shared();
    const std::string step = qEnvironmentVariable("SK_KEYCHAIN_STEP").toStdString();
    if (step == "store") {
        manager.updateUserInfo(sampleItem());
        // As a quit does, the run ends once the store has answered.
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return manager.tokensStored(); }, std::chrono::seconds(20)));
    } else if (step == "later") {
        // The launch's read, through the service's own asynchronous answers.
        ASSERT_TRUE(manager.didLoginedTokensLater());
        bool ready = false;
        manager.whenTokensReady([&] { ready = true; });
        manager.readStoredTokens();
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return ready; }, std::chrono::seconds(20)));
        EXPECT_EQ(manager.userInfo->token, kToken);
        EXPECT_EQ(manager.userInfo->refreshtoken, kRefresh);
    } else if (step == "remove") {
        manager.logout();
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return !manager.tokenCallsOnTheirWay(); }, std::chrono::seconds(20)));
        std::string secret;
        const auto keychain = std::make_shared<KeychainSecretStore>();
        EXPECT_EQ(settingstest::readNow(*keychain, UserAccountManager::kAccessTokenKey, secret), SecretStore::Result::NotFound);
        EXPECT_EQ(settingstest::readNow(*keychain, UserAccountManager::kRefreshTokenKey, secret), SecretStore::Result::NotFound);
    } else if (step == "nobus") {
        manager.updateUserInfo(sampleItem());
        manager.userInfo.reset();
        ASSERT_TRUE(manager.didLogined());
        EXPECT_EQ(manager.userInfo->token, kToken);
        EXPECT_FALSE(anyFileContains(qEnvironmentVariable("HOME").toStdString(), kToken));
        EXPECT_FALSE(anyFileContains(qEnvironmentVariable("HOME").toStdString(), kRefresh));
    }
    base::UserDefaults::resetForTesting();
}

TEST(SecretService, TokensSurviveAProcessAndAreDeletedOnLogout)
{
    {
        const auto probe = std::make_shared<KeychainSecretStore>();
        std::string ignored;
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
            settingstest::readNow(*probe, "probe", ignored) == SecretStore::Result::Unavailable)
            GTEST_SKIP() << "no secret service on this session bus";
    }
    testsupport::TemporaryHome home;
    for (const char* step : {"store", "later", "remove"}) {
        const auto child = settingstest::runChildTest("SecretServiceChild.DISABLED_Step", {{"SK_KEYCHAIN_STEP", step}});
        ASSERT_EQ(child.exitCode, 0) << step << "\n" << child.output;
        if (std::string(step) == "store") {
            EXPECT_FALSE(anyFileContains(home.path(), kToken));
            EXPECT_FALSE(anyFileContains(home.path(), kRefresh));
        }
    }
}

TEST(SecretService, WithoutSessionBusTokensStayInMemory)
{
    testsupport::TemporaryHome home;
    // An address where no bus listens, and no display to start one on.
    const auto child = settingstest::runChildTest(
        "SecretServiceChild.DISABLED_Step",
        {{"SK_KEYCHAIN_STEP", "nobus"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path() + "/no-bus"},
         {"DISPLAY", ""}});
    ASSERT_EQ(child.exitCode, 0) << child.output;
}

// What the account code writes to the application log, read back from the encrypted
// files with the private key: no token, and the phone number masked.
TEST_F(FreshSettings, TokensAndPhoneNumbersStayOutOfTheDecodedLog)
{
    const auto keys = *base::xlog::XlogCrypto::generateKeyPair();
    setenv("SONQUILL_LOG_PUBLIC_KEY", base::xlog::XlogCrypto::toHex(keys.publicKey).c_str(), 1);
    LogHelper::xlogInit();

    auto& manager = UserAccountManager::shared();
    manager.updateUserInfo(sampleItem());
    UserAccountManager::resetForTesting(store);
    UserAccountManager::shared().didLogined();
    KITLOG("signed in as", UserAccountManager::shared().userInfo->description());
    UserAccountManager::shared().logout();

    LogHelper::xLogFlush();
    const std::string text = testsupport::decodedLogText(LogHelper::logDirectory(), keys.privateKey);
    LogHelper::xLogDeinit();
    unsetenv("SONQUILL_LOG_PUBLIC_KEY");

    EXPECT_NE(text.find("signed in as"), std::string::npos);
    EXPECT_NE(text.find("138****5678"), std::string::npos);
    EXPECT_EQ(text.find("13812345678"), std::string::npos);
    EXPECT_EQ(text.find(kToken), std::string::npos);
    EXPECT_EQ(text.find(kRefresh), std::string::npos);
}

namespace {

// The secret store's states for the table of the tokens' line below.
enum class StoreState { open, locked, noDefaultCollection, noService, hidingLocked, stalled, declining };
// The paths a user takes, each from a launch as the application makes it.
enum class UserPath { launchThenSignIn, signedInLaunch, signOut, signOutThenSignIn, quitInBetween };

const char* nameOf(StoreState state)
{
    switch (state) {
    case StoreState::open:
        return "open";
    case StoreState::locked:
        return "locked";
    case StoreState::noDefaultCollection:
        return "no default collection";
    case StoreState::noService:
        return "no service";
    case StoreState::hidingLocked:
        return "hiding a locked collection";
    case StoreState::stalled:
        return "stalled";
    case StoreState::declining:
        return "declining removals";
    }
    return "?";
}

const char* nameOf(UserPath path)
{
    switch (path) {
    case UserPath::launchThenSignIn:
        return "a launch with no account, then a sign-in";
    case UserPath::signedInLaunch:
        return "a signed-in launch";
    case UserPath::signOut:
        return "a sign-out";
    case UserPath::signOutThenSignIn:
        return "a sign-out, then a sign-in";
    case UserPath::quitInBetween:
        return "a sign-in, then a quit before the store recovers";
    }
    return "?";
}

// One run of the application against the in-memory store, called as the application
// calls the account manager: the launch's didLoginedTokensLater() first, then its read.
struct TableRun {
    std::shared_ptr<settingstest::MemorySecretStore> store;

    UserAccountManager& manager() { return UserAccountManager::shared(); }
    // A new process: nothing in memory; what a quit left on its way never lands.
    bool launch()
    {
        store->heldCalls.clear();
        store->heldReads.clear();
        UserAccountManager::resetForTesting(store);
        manager().setTokenRetryDelaysForTesting(std::chrono::milliseconds(20), std::chrono::milliseconds(40));
        const bool signedIn = manager().didLoginedTokensLater();
        manager().readStoredTokens();
        return signedIn;
    }
    void put(StoreState state)
    {
        store->locked = state == StoreState::locked || state == StoreState::hidingLocked;
        store->hidesLockedItems = state == StoreState::hidingLocked;
        store->hasCollection = state != StoreState::noDefaultCollection;
        store->onBus = state != StoreState::noService;
        store->holdCalls = state == StoreState::stalled;
        store->holdReads = state == StoreState::stalled;
        store->collectionAnswers = state != StoreState::stalled;
        store->declinesRemovals = state == StoreState::declining;
    }
    // What the user does about it: unlocks, makes a keyring, starts a service, or the
    // service goes on. A service that declines goes on declining.
    void recover(StoreState state)
    {
        store->locked = false;
        store->hasCollection = true;
        store->onBus = true;
        store->collectionAnswers = true;
        store->holdCalls = false;
        store->holdReads = false;
        store->releaseCalls();
        store->releaseReads();
        store->declinesRemovals = state == StoreState::declining;
    }
    // Calls that reached the store (made, or waiting in a stalled one).
    int writesMade() const
    {
        return store->writes + int(std::count_if(store->heldCalls.begin(), store->heldCalls.end(),
                                                  [](const auto& call) { return call.secret.has_value(); }));
    }
    // Writes and removals the line asked of the store in this run.
    int callsMade() { return manager().tokenCallsMade(); }
    // The tokens the signed-in user's requests go with, once the store gives them.
    std::optional<std::string> tokenOnceReady()
    {
        std::optional<std::string> token;
        manager().whenTokensReady([&] { token = manager().userInfo ? manager().userInfo->token : "signed out"; },
                                  [&] { token = "unavailable"; });
        testsupport::processEventsUntil([&] { return token.has_value(); }, std::chrono::seconds(5));
        return token;
    }
};

bool settles(const std::function<bool()>& condition)
{
    return testsupport::processEventsUntil(condition, std::chrono::seconds(5));
}

} // namespace

// The tokens' line for each state of the secret store against each path a user takes,
// through the account manager as the application calls it. What the line owes never holds
// a sign-in's writes: only an answer of this run that was not definite does, until the
// collection is found open. So a sign-in's writes reach the store at once (a locked one
// then shows its own unlock prompt), land once the store recovers, and the next launch
// uses them; a sign-out leaves nothing once the store recovers; a store that declines a
// removal is not asked again in that run; with no service at all the next launch shows the
// login screen; and no launch ever goes with another sign-in's token.
TEST_F(FreshSettings, TheTokensLineFollowsEachStoreStateOnEachUserPath)
{
    using namespace std::chrono_literals;
    const std::string access = UserAccountManager::kAccessTokenKey;
    const std::string refresh = UserAccountManager::kRefreshTokenKey;
    const std::map<std::string, std::string> leftOver = {{access, "tok-left"}, {refresh, "ref-left"}};
    UserAccountItem second = sampleItem();
    second.userid = "u-2002";
    second.token = "tok-second";
    second.refreshtoken = "ref-second";
    const std::map<std::string, std::string> firstTokens = {{access, kToken}, {refresh, kRefresh}};
    const std::map<std::string, std::string> secondTokens = {{access, "tok-second"}, {refresh, "ref-second"}};
    const StoreState states[] = {StoreState::open,    StoreState::locked,       StoreState::noDefaultCollection,
                                 StoreState::noService, StoreState::hidingLocked, StoreState::stalled,
                                 StoreState::declining};
    const UserPath paths[] = {UserPath::launchThenSignIn, UserPath::signedInLaunch, UserPath::signOut,
                              UserPath::signOutThenSignIn, UserPath::quitInBetween};
    for (const StoreState state : states) {
        for (const UserPath path : paths) {
            SCOPED_TRACE(std::string(nameOf(state)) + ", " + nameOf(path));
            std::filesystem::remove(base::UserDefaults::standard().path());
            base::UserDefaults::resetForTesting();
            TableRun run{std::make_shared<settingstest::MemorySecretStore>()};
            const bool fromNoAccount = path == UserPath::launchThenSignIn || path == UserPath::quitInBetween;
            if (fromNoAccount) {
                // An earlier run's sign-out may have left its tokens (in another collection,
                // where there is no default one).
                if (state != StoreState::noService)
                    run.store->secrets = leftOver;
                run.put(state);
                ASSERT_FALSE(run.launch());
                // The precaution is made where the store can show it done; elsewhere it is
                // what the quit would name.
                const bool precautionMade = state == StoreState::open || state == StoreState::noDefaultCollection;
                // Declined, the precaution is owed to the next launch, which asks once.
                EXPECT_EQ(run.manager().tokenCallsOwed(),
                          precautionMade                        ? TokenCallLine::Owed::nothing
                          : state == StoreState::declining ? TokenCallLine::Owed::precautionDeclined
                                                                : TokenCallLine::Owed::precaution);
                if (state == StoreState::noDefaultCollection) {
                    EXPECT_TRUE(run.store->secrets.empty()) << "the items in another collection were counted as gone";
                }
                const int writes = run.writesMade();
                run.manager().updateUserInfo(sampleItem());
                // The launch's precaution holds nothing: the writes go at once, one at a time.
                EXPECT_GE(run.writesMade(), writes + 1) << "the sign-in's writes waited";
                if (state == StoreState::noService) {
                    EXPECT_TRUE(base::UserDefaults::standard().boolean(UserAccountManager::kTokensKeptInMemoryKey))
                        << "a sign-in no store can take is not recorded";
                }
                if (state == StoreState::declining) {
                    EXPECT_TRUE(settles([&] { return run.store->secrets == firstTokens; }));
                    EXPECT_LE(run.store->removalsDeclined, 1) << "the precaution asked again after a decline";
                }
                if (path == UserPath::quitInBetween) {
                    EXPECT_EQ(run.manager().tokenCallsOwed() == TokenCallLine::Owed::writes,
                              !run.manager().tokensStored());
                    // The run ends; then the user recovers the store (but for the missing
                    // service, which stays missing).
                    const bool signedIn = [&] {
                        if (state != StoreState::noService)
                            run.recover(state);
                        run.store->heldCalls.clear();
                        return run.launch();
                    }();
                    if (state == StoreState::noService || !run.manager().userInfo) {
                        // The login screen: nothing asked of a store that never held them.
                        EXPECT_FALSE(run.manager().userInfo);
                    } else {
                        EXPECT_TRUE(signedIn);
                        const auto token = run.tokenOnceReady();
                        EXPECT_TRUE(token == kToken || token == "signed out") << token.value_or("no answer");
                    }
                    if (state == StoreState::noService) {
                        EXPECT_FALSE(signedIn) << "a main window whose tokens can never come";
                        EXPECT_FALSE(run.launch()) << "the second relaunch";
                        EXPECT_EQ(run.store->readsAsked, 0);
                    }
                    continue;
                }
                run.recover(state);
                EXPECT_TRUE(settles([&] { return run.store->secrets == firstTokens && run.manager().tokensStored(); }))
                    << "the store holds " << run.store->secrets.size() << " items";
                EXPECT_FALSE(base::UserDefaults::standard().object(UserAccountManager::kTokensKeptInMemoryKey));
                ASSERT_TRUE(run.launch());
                EXPECT_EQ(run.tokenOnceReady(), kToken);
                continue;
            }

            // A user signed in during an earlier run, with the tokens in the store.
            run.launch();
            run.manager().updateUserInfo(sampleItem());
            ASSERT_EQ(run.store->secrets, firstTokens);
            if (path == UserPath::signedInLaunch)
                run.put(state);
            ASSERT_TRUE(run.launch());
            const int calls = run.callsMade();
            const int writes = run.writesMade();
            if (path == UserPath::signedInLaunch) {
                // Nothing is owed: nothing goes into the store but its reads.
                testsupport::processEventsUntil([] { return false; }, 100ms);
                EXPECT_EQ(run.callsMade(), calls);
                EXPECT_EQ(run.writesMade(), writes);
                EXPECT_TRUE(run.manager().userInfo) << "the sign-in was thrown away";
                run.recover(state);
                EXPECT_EQ(run.tokenOnceReady(), kToken);
                continue;
            }
            EXPECT_EQ(run.tokenOnceReady(), kToken);
            run.put(state);
            run.manager().logout();
            EXPECT_GE(run.callsMade(), calls + 1) << "the sign-out's removals waited";
            EXPECT_TRUE(base::UserDefaults::standard().boolean(UserAccountManager::kTokensToRemoveKey) ||
                        run.store->secrets.empty());
            if (state == StoreState::declining) {
                // Declined: not asked again in this run, and owed to the next launch.
                testsupport::processEventsUntil([] { return false; }, 300ms);
                EXPECT_EQ(run.store->removalsDeclined, 1) << "the sign-out asked again after a decline";
                EXPECT_TRUE(run.manager().tokenRemovalsOwed());
                EXPECT_EQ(run.manager().tokenCallsOwed(), TokenCallLine::Owed::declined);
            }
            const std::map<std::string, std::string>* expected = &firstTokens;
            if (path == UserPath::signOutThenSignIn) {
                run.manager().updateUserInfo(second);
                expected = &secondTokens;
            }
            run.recover(state);
            if (path == UserPath::signOut) {
                if (state == StoreState::declining) {
                    EXPECT_EQ(run.store->secrets, firstTokens);
                    // A later launch asks once.
                    EXPECT_FALSE(run.launch());
                    testsupport::processEventsUntil([] { return false; }, 300ms);
                    EXPECT_EQ(run.store->removalsDeclined, 2) << "a later launch asks once";
                    continue;
                }
                EXPECT_TRUE(settles([&] { return run.store->secrets.empty() && !run.manager().tokenRemovalsOwed(); }))
                    << "the signed-out user's tokens stayed";
                EXPECT_FALSE(base::UserDefaults::standard().object(UserAccountManager::kTokensToRemoveKey));
                EXPECT_FALSE(run.launch());
                continue;
            }
            EXPECT_TRUE(settles([&] { return run.store->secrets == *expected && run.manager().tokensStored(); }))
                << "the store holds " << run.store->secrets.size() << " items";
            ASSERT_TRUE(run.launch());
            EXPECT_EQ(run.tokenOnceReady(), "tok-second");
        }
    }
}
