#include "foundation/account/UserAccountManager.h"

#include "base/UserDefaults.h"
#include "foundation/account/CodableSaver.h"
#include "foundation/account/EPRecordCategoryHelper.h"
#include "foundation/account/KeychainSecretStore.h"
#include "foundation/Localization.h"
#include "foundation/log/LogHelper.h"
#include "foundation/SharedSignals.h"

#include <QCryptographicHash>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>

namespace {

std::mutex g_mutex;
std::unique_ptr<UserAccountManager> g_shared;

// Access tokens with more than this many seconds left are not renewed yet (five days).
constexpr int64_t kRenewWhenAtMostSecondsLeft = 431999;
// A refresh token with less than a minute left is not worth sending.
constexpr int64_t kRefreshTokenMinimumSecondsLeft = 60;

// A one-way hash of a token: it tells the token again, and gives nothing of it away.
std::string fingerprintOf(const std::string& token)
{
    return QCryptographicHash::hash(QByteArray::fromStdString("Sonquill_Kit sign-in token\n" + token),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

int64_t saturatingSub(int64_t a, int64_t b)
{
    int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? INT64_MAX : INT64_MIN;
    return difference;
}

std::string formatWithObject(std::string format, const std::string& argument)
{
    const auto at = format.find("%@");
    if (at != std::string::npos)
        format.replace(at, 2, argument);
    return format;
}

} // namespace

UserAccountManager::UserAccountManager(std::shared_ptr<SecretStore> store)
    : m_store(store ? std::move(store) : std::make_shared<KeychainSecretStore>())
    , m_tokenLine(m_store, {kAccessTokenKey, kRefreshTokenKey})
{
    m_tokenLine.onAnswered = [this] { tokensAnswered(); };
    m_tokenLine.onWriteNotTaken = [this](const std::string&, const std::string&) { noteWhetherTokensOutliveTheRun(); };
}

UserAccountManager::~UserAccountManager() = default;

UserAccountManager& UserAccountManager::shared()
{
    std::lock_guard lock(g_mutex);
    if (!g_shared)
        g_shared.reset(new UserAccountManager(nullptr));
    return *g_shared;
}

void UserAccountManager::resetForTesting(std::shared_ptr<SecretStore> store)
{
    std::lock_guard lock(g_mutex);
    g_shared.reset(new UserAccountManager(std::move(store)));
}

void UserAccountManager::setClockForTesting(std::function<double()> now)
{
    m_clock = std::move(now);
}

void UserAccountManager::setTokenRetryDelaysForTesting(std::chrono::milliseconds first, std::chrono::milliseconds longest)
{
    m_tokenLine.setRetryDelays(first, longest);
}

void UserAccountManager::setTokenRetrySchedulerForTesting(TokenCallLine::Scheduler schedule)
{
    m_tokenLine.setSchedulerForTesting(std::move(schedule));
}

double UserAccountManager::now() const
{
    if (m_clock)
        return m_clock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void UserAccountManager::setRecordingSetting(const AppSetting::Recording& recording)
{
    m_appSetting.m_recordingSetting = recording;
    // Saved before it is announced, so that an observer reading the stored settings finds it.
    updateSetting();
    recordingSettingChangedSubject().onNext(m_appSetting.recordingSetting());
}

void UserAccountManager::updateAppSetting(const std::function<void(AppSetting&)>& change)
{
    change(m_appSetting);
    updateSetting();
}

std::string UserAccountManager::userId() const
{
    const auto user = userInfo.load();
    return user ? user->userid : std::string();
}

void UserAccountManager::loadSetting()
{
    m_appSetting = CodableSaver::getItem<AppSetting>().value_or(AppSetting::defaultSetting());
    // Written back when the stored document lacks something (missing fields, defaults);
    // one that is complete is not written again at every launch.
    if (!CodableSaver::isStored(m_appSetting))
        updateSetting();
    // Listeners that arrive before the server configuration still see the stored switch.
    autoBackupEnableRelay().accept(m_appSetting.cloudSetting->autoBackupEnable);
}

void UserAccountManager::updateSetting()
{
    CodableSaver::saveItem(m_appSetting);
}

bool UserAccountManager::didLogined()
{
    if (!didLoginedTokensLater())
        return false;
    readStoredTokens();
    return userInfo.has_value();
}

bool UserAccountManager::didLoginedTokensLater()
{
    const bool launching = !std::exchange(m_launchLooked, true);
    if (userInfo)
        return true;
    auto item = CodableSaver::getItem<UserAccountItem>();
    if (!item) {
        // Nobody is signed in, so nothing of the application's belongs in the store: a
        // sign-out whose removals the last run could not finish (a locked keyring, a quit
        // before it answered) may have left the tokens there.
        if (launching) {
            if (base::UserDefaults::standard().boolean(kTokensToRemoveKey))
                KITLOG("the last run's sign-out still owes the removal of its tokens: removed once the keyring is open");
            m_tokenLine.removeAllOnceOpen();
        }
        return false;
    }
    if (!item->token.empty() || !item->refreshtoken.empty()) {
        // Earlier versions kept the tokens in the document. They move to the secret
        // store, and the document keeps them until the store has both, so that they are
        // never lost.
        announceSignedIn(*item);
        m_documentHoldsTokens = true;
        storeTokens(item->token, item->refreshtoken);
        return true;
    }
    if (const auto access = m_tokenLine.wanted(kAccessTokenKey)) {
        // Signed in earlier in this run: its tokens are still here.
        item->token = *access;
        item->refreshtoken = m_tokenLine.wanted(kRefreshTokenKey).value_or(std::string());
        announceSignedIn(*item);
        return true;
    }
    if (base::UserDefaults::standard().boolean(kTokensKeptInMemoryKey)) {
        // No secret store took them when the user signed in: they ended with that run, and
        // a sign-in without tokens can ask the server nothing.
        KITLOG("the stored sign-in's tokens were kept in memory by an earlier run: signed out");
        signOut(StoredTokens::kept);
        // An earlier sign-in's tokens, which the store did take, may still be there.
        if (launching)
            m_tokenLine.removeAllOnceOpen();
        return false;
    }
    m_pendingTokens = std::make_shared<PendingTokens>();
    announceSignedIn(*item);
    return true;
}

void UserAccountManager::announceSignedIn(const UserAccountItem& item)
{
    kitLog({"已登录.\n", item.jsonDescription()}, true, __FILE__, __func__, __LINE__);
    userInfo = item;
    userInfoChangedSubject.accept({UserAccounStatus::didLogined, item});
}

void UserAccountManager::readStoredTokens()
{
    const auto pending = m_pendingTokens;
    if (!pending)
        return;
    using Stage = PendingTokens::Stage;
    if (pending->stage == Stage::notAsked || pending->stage == Stage::inconclusive)
        askStoreForTokens(pending);
}

bool UserAccountManager::readingStoredTokens() const
{
    return m_pendingTokens && m_pendingTokens->stage == PendingTokens::Stage::reading;
}

void UserAccountManager::askStoreForTokens(const std::shared_ptr<PendingTokens>& pending)
{
    pending->stage = PendingTokens::Stage::reading;
    pending->results.clear();
    pending->tokens.clear();
    readStoredToken(pending, kAccessTokenKey);
}

void UserAccountManager::readStoredToken(const std::shared_ptr<PendingTokens>& pending, const char* key)
{
    const std::weak_ptr<PendingTokens> weak = pending;
    m_store->readLater(key, [this, weak, key = std::string(key)](SecretStore::Result result, const std::string& secret) {
        // Only this manager holds the wait: an answer after a sign-in, a sign-out or
        // the manager's end finds it gone.
        const auto waiting = weak.lock();
        if (!waiting || waiting != m_pendingTokens || waiting->stage != PendingTokens::Stage::reading)
            return;
        // An empty secret is no token.
        if (result == SecretStore::Result::Ok && secret.empty())
            result = SecretStore::Result::NotFound;
        waiting->results[key] = result;
        waiting->tokens[key] = result == SecretStore::Result::Ok ? secret : std::string();
        // One read at a time, as a locked keyring puts up its unlock prompt for each: the
        // refresh token is asked for only once the access token came, and is the sign-in's
        // own (without it, or with another sign-in's, the stored sign-in is settled already,
        // and a read would only bring the store's dialog for a token nobody needs).
        if (key == kAccessTokenKey && result == SecretStore::Result::Ok && belongsToSignIn(key, secret)) {
            readStoredToken(waiting, kRefreshTokenKey);
            return;
        }
        if (key == kAccessTokenKey)
            waiting->results[kRefreshTokenKey] = SecretStore::Result::Unavailable;
        settleStoredTokens(waiting);
    });
}

void UserAccountManager::settleStoredTokens(const std::shared_ptr<PendingTokens>& pending)
{
    using Result = SecretStore::Result;
    const Result access = pending->results[kAccessTokenKey];
    Result refresh = pending->results[kRefreshTokenKey];
    if (access == Result::Ok && !belongsToSignIn(kAccessTokenKey, pending->tokens[kAccessTokenKey])) {
        // The last run ended before the store took the new sign-in's tokens (a keyring
        // stopped or locked): those it holds are an earlier sign-in's, and are never sent
        // on this one's behalf. The user signs in again, and they are removed.
        KITLOG("the secret store holds the tokens of another sign-in: signed out, and they are removed");
        signOut(StoredTokens::removedLater);
        return;
    }
    if (access == Result::Ok && refresh == Result::Ok &&
        !belongsToSignIn(kRefreshTokenKey, pending->tokens[kRefreshTokenKey])) {
        // The last run ended between the sign-in's two writes (the access token is written
        // first): beside its access token the store holds an earlier sign-in's refresh
        // token. The sign-in keeps its own access token and goes without a refresh token,
        // as with none stored; the other one is never sent, and is removed once the
        // collection is open.
        KITLOG("the secret store holds another sign-in's refresh token beside this sign-in's access token: "
               "not used, and removed");
        pending->tokens[kRefreshTokenKey].clear();
        refresh = Result::NotFound;
        m_tokenLine.removeOnceOpen(kRefreshTokenKey);
    }
    if (access == Result::Ok) {
        // Kept by a version that recorded no fingerprints: they are taken as the stored
        // sign-in's, and tied to it from now on.
        if (!fingerprintsKept()) {
            std::map<std::string, std::string> read = {{kAccessTokenKey, pending->tokens[kAccessTokenKey]}};
            // One not read now is tied when it is (or, never read, counts as the sign-in's).
            if (refresh == Result::Ok)
                read[kRefreshTokenKey] = pending->tokens[kRefreshTokenKey];
            recordFingerprints(read, false);
        }
        userInfo.modify([&](UserAccountItem& item) {
            item.token = pending->tokens[kAccessTokenKey];
            item.refreshtoken = pending->tokens[kRefreshTokenKey];
        });
        // Only the renewal needs the refresh token: a store that could not give it now is
        // asked again when the renewal is due (whenRefreshTokenKnown), and once its
        // collection is found open: the store may hold another sign-in's there (the last
        // run ended between this sign-in's two writes), which must not stay.
        m_refreshTokenUnknown = refresh == Result::Unavailable;
        finishPendingTokens();
        if (m_refreshTokenUnknown)
            readRefreshTokenOnceOpen();
        return;
    }
    if (access == Result::NotFound) {
        // Without its access token the stored sign-in can ask the server nothing (a
        // renewal only extends a sign-in, it hands out no token): the first request would
        // be answered that the sign-in has lapsed, and sign the user out. That happens
        // now, before anything is asked, and the window turns to the login at once.
        KITLOG("the secret store holds no access token of the stored sign-in: signed out");
        // A refresh token it may still hold goes with the sign-in.
        signOut(StoredTokens::removedAtOnce);
        return;
    }
    // A locked keyring, a refusal or a service that did not answer in time says nothing
    // about the sign-in: it is kept, and the store is asked again when the tokens are
    // next needed (by then the user may have unlocked it).
    KITLOG("the secret store gave no answer on the stored sign-in's tokens: kept, to be asked again");
    pending->stage = PendingTokens::Stage::inconclusive;
    readStoredTokensOnceOpen(pending);
    failWaiters(*pending);
}

void UserAccountManager::readStoredTokensOnceOpen(const std::shared_ptr<PendingTokens>& pending)
{
    if (std::exchange(pending->readOnceOpen, true))
        return;
    const std::weak_ptr<PendingTokens> weak = pending;
    m_tokenLine.whenOpen([this, weak] {
        const auto waiting = weak.lock();
        if (!waiting)
            return;
        waiting->readOnceOpen = false;
        // Settled meanwhile, or asked again by an action (whose answer schedules the next).
        if (waiting != m_pendingTokens || waiting->stage != PendingTokens::Stage::inconclusive)
            return;
        askStoreForTokens(waiting);
    });
}

void UserAccountManager::whenRefreshTokenKnown(std::function<void()> action, std::function<void()> unavailable)
{
    whenTokensReady([this, action = std::move(action), unavailable = std::move(unavailable)]() mutable {
        if (!m_refreshTokenUnknown || !userInfo) {
            action();
            return;
        }
        readRefreshTokenAgain(std::move(action), std::move(unavailable));
    });
}

void UserAccountManager::readRefreshTokenAgain(std::function<void()> action, std::function<void()> unavailable)
{
    const auto user = userInfo.load();
    const std::string userid = user ? user->userid : std::string();
    m_store->readLater(kRefreshTokenKey, [this, alive = std::weak_ptr<const bool>(m_alive), userid,
                                          action = std::move(action),
                                          unavailable = std::move(unavailable)](SecretStore::Result result,
                                                                                 const std::string& secret) {
        if (!alive.lock())
            return;
        // The answer belongs to the user it was asked for.
        if (userId() != userid || !m_refreshTokenUnknown) {
            if (action)
                action();
            return;
        }
        if (result == SecretStore::Result::Unavailable) {
            if (unavailable)
                unavailable();
            return;
        }
        m_refreshTokenUnknown = false;
        // Another sign-in's refresh token would renew that sign-in: it counts as none, and
        // leaves the store (the last run ended between this sign-in's two writes).
        const bool own = result == SecretStore::Result::Ok && belongsToSignIn(kRefreshTokenKey, secret);
        if (result == SecretStore::Result::Ok && !own) {
            KITLOG("the secret store holds another sign-in's refresh token beside this sign-in's access token: "
                   "not used, and removed");
            m_tokenLine.removeOnceOpen(kRefreshTokenKey);
        }
        userInfo.modify([&](UserAccountItem& item) { item.refreshtoken = own ? secret : std::string(); });
        if (action)
            action();
    });
}

void UserAccountManager::readRefreshTokenOnceOpen()
{
    m_tokenLine.whenOpen([this] {
        if (!m_refreshTokenUnknown || !userInfo || m_pendingTokens)
            return;
        // Still no answer (the service stalled, or its user denied the read): asked again
        // after the next wait, until the sign-in ends or the answer comes.
        readRefreshTokenAgain({}, [this] { readRefreshTokenOnceOpen(); });
    });
}

void UserAccountManager::failWaiters(PendingTokens& pending)
{
    std::vector<std::function<void()>> failed;
    std::erase_if(pending.waiters, [&](PendingTokens::Waiter& waiter) {
        if (!waiter.unavailable)
            return false;
        failed.push_back(std::move(waiter.unavailable));
        return true;
    });
    for (auto& fail : failed)
        fail();
}

void UserAccountManager::whenTokensReady(std::function<void()> action, std::function<void()> unavailable)
{
    const auto pending = m_pendingTokens;
    if (!pending) {
        action();
        return;
    }
    pending->waiters.push_back({std::move(action), std::move(unavailable)});
    if (pending->stage == PendingTokens::Stage::inconclusive)
        askStoreForTokens(pending);
}

void UserAccountManager::finishPendingTokens()
{
    const auto pending = std::exchange(m_pendingTokens, nullptr);
    if (!pending)
        return;
    // Actions that queue more actions see nothing pending any more: theirs run at once.
    for (auto& waiter : pending->waiters)
        waiter.ready();
}

void UserAccountManager::updateUserInfo(const std::optional<UserAccountItem>& item)
{
    userInfo = item;
    m_refreshTokenUnknown = false;
    if (item) {
        storeAccountItem(*item);
        // Token lifetimes count from this stamp; without it a fresh sign-in would be
        // measured from 1970 and never renewed.
        base::UserDefaults::standard().set(kLoginTimeStampKey, now());
    } else {
        removeAccountItem(StoredTokens::removedAtOnce);
    }
    userInfoChangedSubject.accept({UserAccounStatus::loginedSuccess, item});
    // Stored tokens still to come belong to the user before: what waits for them goes
    // with the user now.
    finishPendingTokens();
}

void UserAccountManager::logout()
{
    signOut(StoredTokens::removedAtOnce);
}

void UserAccountManager::signOut(StoredTokens stored)
{
    removeAccountItem(stored);
    userInfo.reset();
    m_refreshTokenUnknown = false;
    m_appSetting.cloudLastUpdateTime = 0;
    updateSetting();
    // The categories belong to the user who fetched them; the next user must not see them.
    EPRecordCategoryHelper::shared().saver = EPRecordCategorySaver{};
    CodableSaver::removeItem<EPRecordCategorySaver>();
    userInfoChangedSubject.accept({UserAccounStatus::logout, std::nullopt});
    finishPendingTokens();
}

bool UserAccountManager::checkIfNeedRefreshToken()
{
    const auto user = userInfo.load();
    if (!user)
        return false;
    const double current = now();
    if (!std::isfinite(current) || current >= 9.2e18 || current <= -9.2e18)
        return false;
    const int64_t nowSeconds = static_cast<int64_t>(current);
    const int64_t stamp = base::UserDefaults::standard().integer(kLoginTimeStampKey);
    const int64_t tokenLeft = saturatingSub(saturatingAdd(stamp, user->token_expire), nowSeconds);
    if (tokenLeft > kRenewWhenAtMostSecondsLeft)
        return false;
    const int64_t refreshLeft = saturatingSub(saturatingAdd(stamp, user->refreshtoken_expire), nowSeconds);
    if (refreshLeft >= kRefreshTokenMinimumSecondsLeft) {
        KITLOG("token即将过期 需要刷新...");
        return true;
    }
    return false;
}

std::string UserAccountManager::displayOwnerName() const
{
    const auto user = userInfo.load();
    if (!user)
        return {};
    const auto& info = user->userinfo;
    if (!info.name.wrappedValue.empty())
        return info.name;
    if (user->logintype == "1" || user->logintype == "2")
        return info.nickname;
    if (user->logintype == "0")
        return formatWithObject(Localization::localized("%@ (我)"), info.caller);
    return info.nickname;
}

void UserAccountManager::temp()
{
    const AppSetting& defaults = AppSetting::defaultSetting();
    CodableSaver::saveItem(defaults);
    KITLOG(defaults.jsonDescription());
    const auto recording = defaults.recordingSetting().encode();
    for (auto it = recording.begin(); it != recording.end(); ++it)
        KITLOG("recordingSetting." + it.key(), it.value().dump());
    const auto cloud = defaults.cloudSetting->encode();
    for (auto it = cloud.begin(); it != cloud.end(); ++it)
        KITLOG("cloudSetting." + it.key(), it.value().dump());
}

void UserAccountManager::updateRenewedTokens(const std::optional<std::string>& token,
                                             const std::optional<std::string>& refreshtoken,
                                             std::optional<int64_t> tokenExpire, std::optional<int64_t> refreshtokenExpire)
{
    // An empty token is none: it never replaces one the user has.
    userInfo.modify([&](UserAccountItem& item) {
        if (token && !token->empty())
            item.token = *token;
        if (refreshtoken && !refreshtoken->empty()) {
            item.refreshtoken = *refreshtoken;
            // The new one replaces whatever the store held.
            m_refreshTokenUnknown = false;
        }
        if (tokenExpire)
            item.token_expire = *tokenExpire;
        if (refreshtokenExpire)
            item.refreshtoken_expire = *refreshtokenExpire;
    });
    if (const auto item = userInfo.value())
        storeAccountItem(*item, true);
}

void UserAccountManager::storeTokens(const std::string& token, const std::string& refreshToken, bool renewal)
{
    // These replace whatever the store was to remove.
    if (base::UserDefaults::standard().object(kTokensToRemoveKey))
        base::UserDefaults::standard().remove(kTokensToRemoveKey);
    recordFingerprints({{kAccessTokenKey, token}, {kRefreshTokenKey, refreshToken}}, renewal);
    // The line writes one token after the other, at once whatever it still owes (a locked
    // keyring then shows its unlock prompt, once).
    m_tokenLine.hold({{kAccessTokenKey, token}, {kRefreshTokenKey, refreshToken}});
}

void UserAccountManager::recordFingerprints(const std::map<std::string, std::string>& tokens, bool keepEarlier)
{
    auto& defaults = base::UserDefaults::standard();
    const auto kept = defaults.object(kTokenFingerprintsKey);
    nlohmann::json fingerprints = nlohmann::json::object();
    if (keepEarlier && kept && kept->is_object())
        fingerprints = *kept;
    for (const auto& [key, value] : tokens) {
        auto& list = fingerprints[key];
        if (!list.is_array())
            list = nlohmann::json::array();
        const std::string fingerprint = fingerprintOf(value);
        if (std::find(list.begin(), list.end(), fingerprint) == list.end())
            list.push_back(fingerprint);
    }
    // Each answer of the store confirms them again: the settings are written when they change.
    if (kept != fingerprints)
        defaults.set(kTokenFingerprintsKey, fingerprints);
}

bool UserAccountManager::fingerprintsKept()
{
    const auto kept = base::UserDefaults::standard().object(kTokenFingerprintsKey);
    return kept && kept->is_object();
}

bool UserAccountManager::belongsToSignIn(const std::string& key, const std::string& token)
{
    const auto kept = base::UserDefaults::standard().object(kTokenFingerprintsKey);
    if (!kept || !kept->is_object())
        return true;
    const auto list = kept->find(key);
    if (list == kept->end())
        return true;
    if (!list->is_array())
        return false;
    return std::find(list->begin(), list->end(), fingerprintOf(token)) != list->end();
}

void UserAccountManager::tokensAnswered()
{
    auto& defaults = base::UserDefaults::standard();
    if (!m_tokenLine.removalsOwed() && defaults.object(kTokensToRemoveKey))
        defaults.remove(kTokensToRemoveKey);
    if (!userInfo || !m_tokenLine.written())
        return;
    // Everything landed: the next launch will find the tokens in the store, and only these
    // count as the sign-in's own.
    if (defaults.object(kTokensKeptInMemoryKey))
        defaults.remove(kTokensKeptInMemoryKey);
    if (const auto access = m_tokenLine.wanted(kAccessTokenKey))
        recordFingerprints({{kAccessTokenKey, *access}, {kRefreshTokenKey, m_tokenLine.wanted(kRefreshTokenKey).value_or(std::string())}},
                           false);
    if (std::exchange(m_documentHoldsTokens, false)) {
        if (auto document = CodableSaver::getItem<UserAccountItem>()) {
            document->token.clear();
            document->refreshtoken.clear();
            CodableSaver::saveItem(*document);
        }
    }
}

void UserAccountManager::noteWhetherTokensOutliveTheRun()
{
    ++m_serviceQuestions;
    m_store->serviceRegisteredLater([this, alive = std::weak_ptr<const bool>(m_alive)](bool registered) {
        if (!alive.lock())
            return;
        --m_serviceQuestions;
        // A store on the bus may still take them (a refusal, a keyring waiting for its
        // unlock prompt); the next launch asks it.
        if (registered || !userInfo || m_tokenLine.written())
            return;
        auto& defaults = base::UserDefaults::standard();
        if (defaults.boolean(kTokensKeptInMemoryKey))
            return;
        defaults.set(kTokensKeptInMemoryKey, true);
        KITLOG("no secret service on the session bus: the sign-in's tokens are kept in memory for this run only");
    });
}

void UserAccountManager::storeAccountItem(const UserAccountItem& item, bool renewal)
{
    // Whether these tokens end with this run is for the store's answer to tell.
    if (base::UserDefaults::standard().object(kTokensKeptInMemoryKey))
        base::UserDefaults::standard().remove(kTokensKeptInMemoryKey);
    storeTokens(item.token, item.refreshtoken, renewal);
    // The document never holds the tokens, whether or not the secret store took them.
    UserAccountItem document = item;
    document.token.clear();
    document.refreshtoken.clear();
    CodableSaver::saveItem(document);
    m_documentHoldsTokens = false;
    if (!m_tokenLine.written())
        noteWhetherTokensOutliveTheRun();
}

void UserAccountManager::removeAccountItem(StoredTokens stored)
{
    auto& defaults = base::UserDefaults::standard();
    CodableSaver::removeItem<UserAccountItem>();
    m_documentHoldsTokens = false;
    if (defaults.object(kTokensKeptInMemoryKey))
        defaults.remove(kTokensKeptInMemoryKey);
    if (defaults.object(kTokenFingerprintsKey))
        defaults.remove(kTokenFingerprintsKey);
    if (stored == StoredTokens::kept)
        return;
    // Recorded before the calls go: a run that ends before the store shows the tokens gone
    // leaves their removal to the next launch.
    defaults.set(kTokensToRemoveKey, true);
    if (stored == StoredTokens::removedAtOnce)
        m_tokenLine.removeAll();
    else
        m_tokenLine.removeAllAfterTheBackOff();
}
