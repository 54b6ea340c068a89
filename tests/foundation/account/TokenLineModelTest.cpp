// The tokens' line against a model of the secret store: random, seeded sequences of what a
// user does (launch, sign-in as A or B, renewal, sign-out, a request that needs the
// tokens, Ctrl+Q, a kill; an action may be stopped after its first call, so that the next
// step falls between its two writes or removals) interleaved with what the store does
// (lock, unlock, a prompt or a deletion's confirmation answered or said no to, the service
// stopped, started, broken, stalled, the keyring deleted, a client's access withdrawn),
// driven through the
// account manager as the application calls it. Invariants are checked after every step;
// a failing sequence is shrunk to its shortest form and printed, to be kept below as a
// named case.
#include "ModelSecretStore.h"
#include "TokenLineSteps.h"

#include "base/UserDefaults.h"
#include "foundation/account/CodableSaver.h"
#include "foundation/account/EPRecordCategoryHelper.h"
#include "foundation/account/UserAccountManager.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using linemodel::ModelSecretStore;
using linemodel::Sequence;
using linemodel::Step;
using linemodel::Store;
using linemodel::describe;
using linemodel::generate;
using linemodel::parse;

namespace {

// The line's back-off, as the application has it.
constexpr std::chrono::milliseconds kFirstRepeat = std::chrono::seconds(5);
constexpr std::chrono::milliseconds kLongestRepeat = std::chrono::minutes(5);

// A broken rule: which one (for shrinking to the same fault), and what happened.
struct Violation {
    std::string rule;
    std::string detail;
};

// One sequence from a fresh home, against a fresh store.
class ModelRun {
public:
    explicit ModelRun(Store kind)
        : m_store(std::make_shared<ModelSecretStore>(kind == Store::gnomeKeyring ? ModelSecretStore::Kind::gnomeKeyring
                                                                                : ModelSecretStore::Kind::keePassXc))
    {
        m_store->confirms = kind == Store::keePassXcConfirming;
        m_store->lineRequestsMade = [this] { return m_running ? manager().tokenCallsMade() : 0; };
        std::filesystem::remove(base::UserDefaults::standard().path());
        base::UserDefaults::resetForTesting();
        EPRecordCategoryHelper::resetForTesting();
    }
    ~ModelRun()
    {
        UserAccountManager::resetForTesting(std::make_shared<ModelSecretStore>(ModelSecretStore::Kind::gnomeKeyring));
    }

    std::optional<Violation> run(const std::vector<Step>& steps)
    {
        for (size_t i = 0; i < steps.size() && !m_violation; ++i) {
            m_at = i;
            perform(steps[i]);
            if (!m_violation)
                checkAlways();
            // The step between two calls of one action is done: the process goes on.
            if (m_store->holding() && m_releaseAfter == i && !m_violation) {
                m_store->releaseHeld();
                settle();
                checkAlways();
            }
            if (!m_violation && observe)
                observe(i);
        }
        if (!m_violation)
            finish();
        return m_violation;
    }
    // Told after each step (its index) that broke no rule.
    std::function<void(size_t)> observe;
    const ModelSecretStore& store() const { return *m_store; }
    bool running() const { return m_running; }

private:
    UserAccountManager& manager() { return UserAccountManager::shared(); }
    void fail(const char* rule, const std::string& detail)
    {
        if (!m_violation)
            m_violation = Violation{rule, detail + (m_at == SIZE_MAX - 1 ? std::string(" (at the end)") : " (step " + std::to_string(m_at + 1) + ")")};
    }
    // The store carries out what it can, and the application hears its answers.
    void settle()
    {
        while (m_store->pump()) {
        }
    }
    void newAction()
    {
        ++m_store->action;
        m_wipedSinceAction = false;
    }
    bool signedIn() { return m_running && manager().userInfo.has_value(); }

    void launch()
    {
        if (m_running)
            return;
        m_running = true;
        m_signedOutInThisProcess = false;
        m_processStart = m_store->events.size();
        newAction();
        m_processFirstAction = m_store->action;
        UserAccountManager::resetForTesting(m_store);
        manager().setTokenRetrySchedulerForTesting(
            [this](std::chrono::milliseconds delay, std::function<void()> check) { scheduled(delay, std::move(check)); });
        manager().setTokenRetryDelaysForTesting(kFirstRepeat, kLongestRepeat);
        m_lastDelay = {};
        const bool mainWindow = manager().didLoginedTokensLater();
        m_wasSignedIn = mainWindow;
        manager().readStoredTokens();
        settle();
        if (!mainWindow) {
            forgetSession();
            return;
        }
        // A main window whose tokens can never come: the sign-in's writes met no service
        // that answers, none ever took them, and none answers now.
        const bool cannotAnswer = m_store->service == ModelSecretStore::Service::missing ||
                                  m_store->service == ModelSecretStore::Service::failsToStart;
        if (manager().tokensPending() && cannotAnswer && m_store->noServiceSinceMark && !m_store->answeredSinceMark &&
            !storeHoldsSession())
            fail("a main window whose tokens can never come",
                 "the launch shows the main window, the service does not answer and never took the tokens");
    }
    // The line's next open-collection check: after its first wait, or twice the one
    // before, never longer than its longest.
    void scheduled(std::chrono::milliseconds delay, std::function<void()> check)
    {
        const bool doubled = m_lastDelay.count() > 0 && delay == std::min(m_lastDelay * 2, kLongestRepeat);
        if (delay < kFirstRepeat || delay > kLongestRepeat || (delay != kFirstRepeat && !doubled))
            fail("the back-off's next repeat within its bound",
                 "a check after " + std::to_string(delay.count()) + " ms, the one before after " +
                     std::to_string(m_lastDelay.count()) + " ms");
        m_lastDelay = delay;
        m_scheduled = std::move(check);
    }
    void processEnds(bool quit)
    {
        if (!m_running)
            return;
        if (quit) {
            // The quit goes on with the event loop for a moment: what the process had still
            // to send goes.
            m_store->releaseHeld();
            settle();
            // The quit waits for the calls on their way, within its ceiling: a store that
            // answers has answered by now. Its line then says what the next launch does.
            quitsWithinItsCeiling();
            const auto owed = manager().tokenCallsOwed();
            const bool recorded = base::UserDefaults::standard().boolean(UserAccountManager::kTokensToRemoveKey);
            if ((owed == TokenCallLine::Owed::removals || owed == TokenCallLine::Owed::declined) && !recorded)
                fail("the quit's line is true", "a removal is owed, and nothing tells the next launch");
            if ((owed == TokenCallLine::Owed::declined || owed == TokenCallLine::Owed::precautionDeclined) &&
                !declinedInThisProcess())
                fail("the quit's line is true", "a removal counts as declined, and nobody declined one");
            if (owed == TokenCallLine::Owed::declined && !m_signedOutInThisProcess)
                fail("the quit's line is true", "a sign-out's removal counts as declined in a run with no sign-out");
        }
        m_running = false;
        m_scheduled = nullptr;
        m_store->processEnded();
        settle();
    }
    // The quit's ceiling. The quit waits while calls are on their way, and the ceiling
    // (kQuitCeiling) ends the process whatever the store does. Within it nothing changes in
    // the model by itself: a stalled service stays stalled, a dialog stays up, a stopped
    // service stays away, and the store's own limits and the line's first repeat are
    // longer. So what is on its way once the store has done what it could is still on its
    // way when the ceiling ends the process, and the quit must leave it to the next launch:
    // - the quit waits only for an answer the store is still to give (a call of this
    //   process it holds): a wait for nothing would take the whole ceiling at every quit;
    // - writes on their way: the account stays stored with its tokens' fingerprints, so the
    //   next launch takes what the store holds then as this sign-in's own;
    // - a deletion dialog of this process still up: its removal is owed, not done and not
    //   declined (nobody answered), and the next launch is told (the checks after this).
    void quitsWithinItsCeiling()
    {
        static_assert(kQuitCeiling < kFirstRepeat, "the line repeats nothing within the quit's wait");
        if (!manager().tokenCallsOnTheirWay())
            return;
        if (m_store->pendingOfTheProcess() == 0)
            fail("the quit's ceiling", "the quit waits for calls the store does not hold: its whole ceiling, for nothing");
        const auto owed = manager().tokenCallsOwed();
        if (owed == TokenCallLine::Owed::writes) {
            const auto fingerprints = base::UserDefaults::standard().object(UserAccountManager::kTokenFingerprintsKey);
            if (!CodableSaver::getItem<UserAccountItem>() || !fingerprints || !fingerprints->is_object())
                fail("the quit's ceiling", "writes on their way at the quit, and the next launch would not know them");
        }
        const auto* up = m_store->dialogUp();
        if (!up || up->dialog != ModelSecretStore::Dialog::deleteEntry || up->action < m_processFirstAction)
            return;
        // The user's sign-out, with nothing newer: its removal, neither done nor declined.
        const bool signOuts = up->action == m_signOutAction;
        const bool declined = owed == TokenCallLine::Owed::declined && declinedInThisProcess();
        if (signOuts ? owed != TokenCallLine::Owed::removals && !declined : owed == TokenCallLine::Owed::nothing)
            fail("a dialog left up is looked at while it is up",
                 std::string("the quit's line does not name the removal whose deletion dialog is still up: ") +
                     owedName(owed));
    }
    static std::string dialogName(ModelSecretStore::Dialog dialog)
    {
        switch (dialog) {
        case ModelSecretStore::Dialog::unlock:
            return "the unlock dialog";
        case ModelSecretStore::Dialog::newKeyring:
            return "the new keyring's dialog";
        case ModelSecretStore::Dialog::deleteEntry:
            return "a deletion dialog";
        case ModelSecretStore::Dialog::access:
            return "an access request";
        }
        return "a dialog";
    }
    static const char* owedName(TokenCallLine::Owed owed)
    {
        switch (owed) {
        case TokenCallLine::Owed::nothing:
            return "nothing owed";
        case TokenCallLine::Owed::writes:
            return "writes";
        case TokenCallLine::Owed::removals:
            return "a sign-out's removals";
        case TokenCallLine::Owed::declined:
            return "a declined sign-out";
        case TokenCallLine::Owed::precaution:
            return "the launch's precaution";
        case TokenCallLine::Owed::precautionDeclined:
            return "a declined precaution";
        }
        return "?";
    }
    // The dialog on screen that this process asked for, unanswered: its place in the
    // store's list, or none.
    std::optional<size_t> dialogOfTheProcessUp() const
    {
        const auto* up = m_store->dialogUp();
        if (!m_running || up == nullptr || up->action < m_processFirstAction)
            return std::nullopt;
        return size_t(up - m_store->shown.data());
    }
    // A dialog left up (an unlock prompt, an access request, a deletion's confirmation) is
    // looked at while it stays, at every step, not only when it is answered. What the user
    // expects while a question is on screen: the application asks one question of an action
    // at a time, so no second dialog of that action waits behind the one up (answering one
    // would bring the next at once, in the same action); and a question not answered yet
    // is no answer, so the application does not sign the user out by itself (turning the
    // window to the login screen) while one of its dialogs is up. What the quit's line
    // says while it is up is checked at the quit (quitsWithinItsCeiling()).
    void checkDialogsLeftUp(bool signedOutByItself)
    {
        std::set<int> asking;
        for (const auto& dialog : m_store->shown) {
            if (dialog.answer || dialog.closed)
                continue;
            if (!asking.insert(dialog.action).second)
                fail("a dialog left up is looked at while it is up",
                     "a second dialog of one action waits behind the one up");
        }
        // The same dialog was up when the step began and still is.
        const auto up = dialogOfTheProcessUp();
        const bool stayedUp = up && up == m_dialogUpBefore;
        m_dialogUpBefore = up;
        if (signedOutByItself && stayedUp)
            fail("a dialog left up is looked at while it is up",
                 "the application signed out by itself while its dialog was up, unanswered (" +
                     dialogName(m_store->dialogUp()->dialog) + ")");
    }
    void forgetSession()
    {
        m_session.clear();
        m_latest = {};
    }
    void signIn(const char* who)
    {
        if (!m_running || manager().userInfo)
            return;
        newAction();
        m_signOutAction = -1;
        m_store->answeredSinceMark = false;
        m_store->noServiceSinceMark = false;
        const std::string serial = std::to_string(++m_tokenSerial);
        UserAccountItem item;
        item.userid = std::string("user-") + who;
        item.registered = true;
        item.logintype = "0";
        item.token_expire = 604800;
        item.refreshtoken_expire = 2592000;
        item.token = std::string(who) + serial + "-access";
        item.refreshtoken = std::string(who) + serial + "-refresh";
        m_session = {item.token, item.refreshtoken};
        m_latest = {item.token, item.refreshtoken};
        userActs([&] { manager().updateUserInfo(item); });
    }
    // A user's action: its first call reaches the store at once, unless one is on its way.
    void userActs(const std::function<void()>& act, bool removal = false)
    {
        const bool busy = manager().tokenCallsOnTheirWay();
        const int before = manager().tokenCallsMade();
        act();
        if (!busy && manager().tokenCallsMade() == before)
            fail("a user's action calls the store at once", "no write or removal reached the store");
        // Its first call waits behind the one on its way (the line's newest request).
        if (busy && manager().tokenCallsMade() == before)
            m_store->queuedBehind(m_store->action, before, removal);
        settle();
    }

    void perform(Step step)
    {
        switch (step) {
        case Step::launch:
            launch();
            break;
        case Step::halfSignInA:
        case Step::halfSignInB:
        case Step::halfRenewal:
        case Step::halfSignOut: {
            const int before = m_running ? manager().tokenCallsMade() : 0;
            m_store->holdAfterFirstCall();
            m_releaseAfter = m_at + 1;
            perform(step == Step::halfSignInA   ? Step::signInA
                    : step == Step::halfSignInB ? Step::signInB
                    : step == Step::halfRenewal ? Step::renewal
                                                : Step::signOut);
            // Nothing to stop between: the action did not happen.
            if (!m_running || manager().tokenCallsMade() == before) {
                m_store->releaseHeld();
                settle();
            }
            break;
        }
        case Step::signInA:
            signIn("A");
            break;
        case Step::signInB:
            signIn("B");
            break;
        case Step::renewal:
            if (!signedIn() || manager().tokensPending())
                break;
            newAction();
            {
                const std::string serial = std::to_string(++m_tokenSerial);
                const std::string prefix = manager().userInfo->userid.substr(5);
                m_latest = {prefix + serial + "-access", prefix + serial + "-refresh"};
                m_session.insert(m_latest.first);
                m_session.insert(m_latest.second);
                userActs([&] { manager().updateRenewedTokens(m_latest.first, m_latest.second, 604800, 2592000); });
            }
            break;
        case Step::signOut:
            if (!signedIn())
                break;
            newAction();
            m_signOutAction = m_store->action;
            forgetSession();
            m_userSignedOut = true;
            userActs([&] { manager().logout(); }, true);
            break;
        case Step::request:
            if (!signedIn() || !manager().tokensPending())
                break;
            newAction();
            manager().whenTokensReady([] {}, [] {});
            settle();
            break;
        case Step::ctrlQ:
            processEnds(true);
            break;
        case Step::kill:
            processEnds(false);
            break;
        case Step::lock:
            // The service's Lock starts a stopped daemon on demand (which starts locked).
            if (m_store->service == ModelSecretStore::Service::onDemand)
                m_store->service = ModelSecretStore::Service::running;
            if (m_store->hasDefault && m_store->service == ModelSecretStore::Service::running)
                m_store->lock();
            settle();
            break;
        case Step::unlock:
            m_store->unlockByHand();
            // By hand: what the line asks from now on answers this, not the action before,
            // and so does what each work on its way goes on to do.
            ++m_store->action;
            m_store->resumedByHand();
            settle();
            break;
        case Step::answer:
            m_store->answerDialog(true);
            settle();
            break;
        case Step::sayNo:
            m_store->answerDialog(false);
            settle();
            break;
        case Step::stall:
            if (m_store->service == ModelSecretStore::Service::running)
                m_store->stalled = true;
            break;
        case Step::goOn:
            m_store->stalled = false;
            settle();
            break;
        case Step::stopService:
        case Step::breakService:
            // KeePassXC quit by its user: nothing starts it on demand (stopped and broken are
            // one), its calls fail at once for want of an owner, and a client's grants end
            // with it, until its user starts it again.
            if (m_store->kind() == ModelSecretStore::Kind::keePassXc) {
                serviceEnds(ModelSecretStore::Service::missing);
                m_store->grantsEnd();
                break;
            }
            serviceEnds(step == Step::stopService ? ModelSecretStore::Service::onDemand
                                                  : ModelSecretStore::Service::failsToStart);
            break;
        case Step::startService:
            // Its user starts the service (KeePassXC with its database locked).
            if (m_store->service != ModelSecretStore::Service::running)
                serviceEnds(ModelSecretStore::Service::running);
            break;
        case Step::removeKeyring:
            // Its user deletes the default keyring in a keyring manager: gnome-keyring deletes
            // it without a prompt, locked or not; a daemon that is not running is started for
            // it on demand, and one that cannot start deletes nothing.
            if (m_store->kind() != ModelSecretStore::Kind::gnomeKeyring || !m_store->answering())
                break;
            m_store->service = ModelSecretStore::Service::running;
            m_store->removeKeyring();
            // Behind the application's back: what it confirmed is gone until it writes again.
            m_wipedSinceAction = true;
            settle();
            break;
        case Step::withdrawAccess:
            // KeePassXC's user resets the client's authorizations in its settings: its grants
            // end as they do with its process (the items it wrote are no longer its own either).
            if (m_store->kind() != ModelSecretStore::Kind::keePassXc || !m_store->answering())
                break;
            m_store->grantsEnd();
            break;
        case Step::timePasses:
            timePasses();
            break;
        case Step::recover:
            recover();
            break;
        }
    }
    // The service ends (its calls fail, its prompts go) and comes back as told; a keyring
    // or database that starts again starts locked.
    void serviceEnds(ModelSecretStore::Service next)
    {
        const bool wasUp = m_store->service == ModelSecretStore::Service::running;
        if (m_store->kind() == ModelSecretStore::Kind::gnomeKeyring) {
            // What the application does about it meets the service as it now is: the bus
            // starts a stopped daemon on demand at once, locked.
            m_store->daemonEnded();
            m_store->service = next;
            if (wasUp && m_store->hasDefault)
                m_store->locked = true;
            settle();
            return;
        }
        m_store->stalled = false;
        m_store->service = ModelSecretStore::Service::missing;
        for (auto& dialog : m_store->shown)
            dialog.closed = dialog.closed || !dialog.answer;
        settle();
        m_store->service = next;
        if (wasUp && m_store->hasDefault)
            m_store->locked = true;
        settle();
    }
    void timePasses()
    {
        m_store->timePasses();
        settle();
        // The line's own repeat: no user action's call.
        if (auto check = std::exchange(m_scheduled, nullptr)) {
            ++m_store->action;
            check();
        }
        settle();
    }
    // The user makes the store whole, one real action at a time (linemodel::recoverySteps()):
    // the service goes on and is started, every dialog is answered yes (an access request
    // grants the item; a missing keyring is made at the new-keyring prompt of the line's
    // next write), the keyring or database is opened by hand, and the line's repeats come.
    // Within the back-off, the store then holds exactly the signed-in user's tokens (none
    // after a sign-out), unless its user said no to a removal in this run.
    void recover()
    {
        bool first = true;
        for (const Step step : linemodel::recoverySteps()) {
            perform(step);
            // A process stopped between two calls has gone on by the step after.
            if (std::exchange(first, false) && m_store->holding()) {
                m_store->releaseHeld();
                settle();
            }
        }
        if (!m_running || m_store->dialogUp() || m_wipedSinceAction)
            return;
        std::map<std::string, std::string> expected;
        if (manager().userInfo) {
            if (manager().tokensPending())
                return;
            // What the signed-in account holds (a run that ended half-way may have left
            // the refresh token out; the account then goes without it).
            const auto user = manager().userInfo.load();
            for (const auto& [key, token] : {std::pair(UserAccountManager::kAccessTokenKey, user->token),
                                             std::pair(UserAccountManager::kRefreshTokenKey, user->refreshtoken)}) {
                if (!token.empty())
                    expected[key] = token;
            }
            // A refresh token the launch could not read (its read not answered in time) is
            // still the sign-in's own in the store.
            const auto refresh = m_store->items.find(UserAccountManager::kRefreshTokenKey);
            if (user->refreshtoken.empty() && refresh != m_store->items.end() && m_session.count(refresh->second.value))
                expected[UserAccountManager::kRefreshTokenKey] = refresh->second.value;
        } else if (declinedInThisProcess()) {
            return;
        }
        std::map<std::string, std::string> held;
        for (const auto& [key, item] : m_store->items)
            held[key] = item.value;
        if (held != expected) {
            std::string text = "the store holds";
            for (const auto& [key, value] : held)
                text += " " + key + "=" + value;
            text += held.empty() ? " nothing" : "";
            text += manager().userInfo ? ", signed in as " + manager().userInfo->userid : ", signed out";
            fail("an open store holds exactly the signed-in user's tokens", text);
        }
    }
    bool declinedInThisProcess() const
    {
        for (size_t i = m_processStart; i < m_store->events.size(); ++i) {
            const auto& event = m_store->events[i];
            if (!event.appeared && event.dialog == ModelSecretStore::Dialog::deleteEntry)
                return true;
        }
        return false;
    }
    bool storeHoldsSession() const
    {
        const auto it = m_store->items.find(UserAccountManager::kAccessTokenKey);
        return it != m_store->items.end() && m_session.count(it->second.value);
    }

    void checkAlways()
    {
        // One user action never brings a prompt or dialog after one of its own was
        // dismissed or declined.
        for (; m_eventsSeen < m_store->events.size(); ++m_eventsSeen) {
            const auto& event = m_store->events[m_eventsSeen];
            if (!event.appeared) {
                m_saidNo.insert(event.action);
            } else if (m_saidNo.count(event.action)) {
                fail("one action asks nothing after a dismissal or a decline",
                     event.dialog == ModelSecretStore::Dialog::deleteEntry ? "a second deletion dialog"
                                                                            : "a second unlock prompt");
            }
        }
        if (!m_running)
            return;
        // Repeats that wait for the collection's check have one to come.
        if (manager().tokenRepeatsForgotten())
            fail("the back-off's next repeat within its bound", "repeats wait, and no check of the collection is to come");
        // Tokens still to come have a read on its way, or a check of the collection after
        // which the store is asked again.
        if (manager().tokensPending() && !manager().readingStoredTokens() && !manager().tokenCallsToCome())
            fail("tokens to come have a read or a check to come",
                 "the sign-in waits for its tokens, and nothing asks the store for them");
        // A sign-out, the user's or the application's own. The application never signs the
        // user out by itself while the store holds this sign-in's own tokens.
        const bool signedInNow = manager().userInfo.has_value();
        checkDialogsLeftUp(m_wasSignedIn && !signedInNow && !m_userSignedOut);
        if (m_wasSignedIn && !signedInNow && !m_userSignedOut && storeHoldsSession())
            fail("no sign-out while the store holds the sign-in's own tokens",
                 "the application signed out, and the store holds " +
                     m_store->items.at(UserAccountManager::kAccessTokenKey).value);
        m_signedOutInThisProcess = m_signedOutInThisProcess || (m_wasSignedIn && !signedInNow);
        m_wasSignedIn = signedInNow;
        m_userSignedOut = false;
        // The requests go with the tokens of the sign-in the window shows, and no other.
        const auto user = manager().userInfo.load();
        if (user && !manager().tokensPending()) {
            // No request goes without a token.
            if (user->token.empty())
                fail("no request with an empty token", "signed in as " + user->userid + " with no access token");
            for (const std::string* token : {&user->token, &user->refreshtoken}) {
                if (!token->empty() && !m_session.count(*token))
                    fail("only the shown sign-in's tokens are sent", "the account holds " + *token);
            }
            if (m_session.empty())
                fail("only the shown sign-in's tokens are sent", "signed in with tokens of no sign-in of the user's");
        }
        if (!user && !m_session.empty())
            forgetSession();
    }
    // The sequence ends: the user makes the store whole, and a relaunch shows what was
    // signed in, with its own tokens.
    void finish()
    {
        m_store->releaseHeld();
        settle();
        if (!m_running)
            launch();
        if (m_violation)
            return;
        m_at = SIZE_MAX - 1;
        recover();
        // The user's next click asks the whole store again for tokens still to come.
        if (signedIn() && manager().tokensPending()) {
            newAction();
            manager().whenTokensReady([] {}, [] {});
            settle();
            recover();
        }
        checkAlways();
        if (m_violation || declinedInThisProcess() || m_wipedSinceAction)
            return;
        const bool wasSignedIn = manager().userInfo.has_value() && !manager().tokensPending();
        const std::string token = wasSignedIn ? manager().userInfo->token : std::string();
        processEnds(true);
        launch();
        settle();
        if (m_violation)
            return;
        // The user allows the new process what its password manager asks.
        ++m_store->action;
        for (int i = 0; i < 8 && m_store->dialogUp(); ++i) {
            m_store->answerDialog(true);
            settle();
        }
        if (wasSignedIn) {
            const auto user = manager().userInfo.load();
            if (!user || manager().tokensPending() || user->token != token)
                fail("a relaunch keeps the sign-in the store holds", user ? "its token is " + user->token : "signed out");
        } else if (manager().userInfo) {
            fail("a relaunch keeps the sign-in the store holds", "signed in after a sign-out");
        }
    }

    // The application's ceiling on the quit's wait for the store.
    static constexpr std::chrono::milliseconds kQuitCeiling{2600};

    std::shared_ptr<ModelSecretStore> m_store;
    bool m_running = false;
    size_t m_processStart = 0;
    // The first action of the running process: dialogs of this one or later are its own.
    int m_processFirstAction = 0;
    // The process's dialog that was up at the last check.
    std::optional<size_t> m_dialogUpBefore;
    // The action of the user's last sign-out, while no sign-in came after it.
    int m_signOutAction = -1;
    bool m_signedOutInThisProcess = false;
    bool m_wasSignedIn = false;
    bool m_userSignedOut = false;
    std::function<void()> m_scheduled;
    std::chrono::milliseconds m_lastDelay{};
    int m_tokenSerial = 0;
    // The tokens of the user's current sign-in (its renewals too), and its newest pair.
    std::set<std::string> m_session;
    std::pair<std::string, std::string> m_latest;
    size_t m_eventsSeen = 0;
    std::set<int> m_saidNo;
    size_t m_at = 0;
    size_t m_releaseAfter = 0;
    std::optional<Violation> m_violation;
    bool m_wipedSinceAction = false;
};

std::optional<Violation> runSequence(const Sequence& sequence)
{
    return ModelRun(sequence.store).run(sequence.steps);
}

// The shortest sequence found that breaks the same rule: chunks, then single steps, are
// left out while it still does.
Sequence shrink(Sequence sequence, const std::string& rule)
{
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t chunk = std::max<size_t>(sequence.steps.size() / 2, 1); chunk >= 1; chunk /= 2) {
            for (size_t at = 0; at + chunk <= sequence.steps.size();) {
                Sequence shorter = sequence;
                shorter.steps.erase(shorter.steps.begin() + long(at), shorter.steps.begin() + long(at + chunk));
                const auto violation = runSequence(shorter);
                if (violation && violation->rule == rule) {
                    sequence = std::move(shorter);
                    changed = true;
                } else {
                    at += chunk;
                }
            }
            if (chunk == 1)
                break;
        }
    }
    return sequence;
}

uint64_t environmentNumber(const char* name, uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

class TokenLineModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings are synced to disk at each change: thousands of runs keep their home
        // in memory where the machine has it.
        const char* before = std::getenv("TMPDIR");
        m_tmpdir = before ? std::optional<std::string>(before) : std::nullopt;
        if (std::filesystem::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0)
            setenv("TMPDIR", "/dev/shm", 1);
        home.emplace();
        base::UserDefaults::resetForTesting();
    }
    void TearDown() override
    {
        base::UserDefaults::resetForTesting();
        home.reset();
        if (m_tmpdir)
            setenv("TMPDIR", m_tmpdir->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    std::optional<testsupport::TemporaryHome> home;
    std::optional<std::string> m_tmpdir;
};

} // namespace

// Sequences that broke a rule once, kept as they were shrunk.
TEST_F(TokenLineModel, NamedSequencesKeepEveryRule)
{
    const std::pair<const char*, const char*> named[] = {
        // A sign-in after a sign-out on a locked store: its writes reach the store at once.
        {"a sign-in after a sign-out on a locked store", "gnome-keyring: launch signInA lock signOut signInB"},
        {"a sign-in after a sign-out on a locked database", "keepassxc: launch signInA lock signOut signInB answer"},
        // A service that is listed but cannot start is none: the relaunch is the login.
        {"a secret service that fails to start", "gnome-keyring: breakService launch signInA ctrlQ launch"},
        // KeePassXC asks before each deletion: a declined one ends the sign-out's asks, and
        // each later launch asks once.
        {"a declined deletion", "keepassxc-confirming: launch signInA signOut sayNo ctrlQ launch sayNo"},
        // Two writes into a locked keyring: one prompt, and none after its dismissal.
        {"a dismissed unlock prompt", "gnome-keyring: launch signInA lock ctrlQ launch sayNo request sayNo"},
        {"a dismissed prompt at sign-in", "gnome-keyring: launch lock signInA sayNo"},
        {"a dismissed prompt of a keyring started on demand", "gnome-keyring: launch stopService signInB sayNo"},
        {"a deletion declined at sign-out", "keepassxc-confirming: launch signInB signOut sayNo"},
        {"a renewal no service takes", "keepassxc-confirming: launch signInB breakService renewal ctrlQ"},
        {"a write carried out after its process ended", "keepassxc-confirming: launch stall signInA kill breakService"},
        // A stalled gnome-keyring holds only a write's question: the process killed, nothing of
        // its write is carried out when the daemon goes on.
        {"a renewal at a stalled daemon whose process was killed", "gnome-keyring: launch signInB stall renewal kill goOn launch"},
        // A daemon that ends under a prompt: the line's check starts the next one at once.
        {"a daemon started again by the line's check after one that ended under a prompt",
         "gnome-keyring: launch removeKeyring signInA stopService stall signInA halfSignOut signInB"},
        // KeePassXC unlocks before a search: the sign-out's search brings its unlock dialog,
        // the user signs in and out again meanwhile, then unlocks and declines the deletion:
        // that answers the later sign-out too, which asks nothing more.
        {"a deletion declined after a second sign-out",
         "keepassxc-confirming: launch signInA lock signOut signInA signOut answer sayNo"},
        // Grants end with the process: the relaunch asks for access, and a deletion asks
        // whether or not this process was granted the item.
        {"a relaunch asks for access", "keepassxc-confirming: launch signInA ctrlQ launch answer answer signOut answer"},
        // B's sign-in waits for the started database's unlock; A's sign-in writes into it
        // once open, and the process is killed between A's two writes: the store holds
        // A's access token beside B's refresh token. The relaunch keeps A's sign-in.
        {"a new sign-in's access token beside an older sign-in's refresh token",
         "keepassxc-confirming: launch signInB stopService signOut unlock lock stall signInA kill"},
        {"a kill between a sign-in's two writes after a declined sign-out",
         "keepassxc-confirming: launch halfSignInB signOut sayNo halfSignInA kill"},
        // The same pair left by a quit while A's second write waited; the relaunch's read of
        // the refresh token gets no answer (the database locked under its access dialog):
        // B's refresh token is read again once the database is open, and removed.
        {"another sign-in's refresh token the relaunch could not read",
         "keepassxc-confirming: launch signInB lock signOut timePasses stall answer halfSignInA ctrlQ goOn launch lock answer"},
        // The keyring deleted under the relaunch's unlock prompt: the prompt stays up, and the
        // read gets no answer (a yes would never complete it); it is read again once a keyring
        // is open.
        {"a keyring deleted under the relaunch's unlock prompt",
         "gnome-keyring: launch halfSignInA kill lock launch removeKeyring"},
        {"a yes to the unlock prompt of a launch's read whose keyring was deleted",
         "gnome-keyring: launch signInA lock ctrlQ launch removeKeyring answer timePasses unlock timePasses request"},
        // The same under a sign-in's write: whatever the answer to the prompt left up, nothing
        // more of that sign-in asks (no new keyring's prompt); the tokens land once the user
        // has made a keyring.
        {"a yes to the unlock prompt of a write whose keyring was deleted",
         "gnome-keyring: launch lock signInB removeKeyring answer unlock timePasses"},
        {"a no to the unlock prompt of a write whose keyring was deleted",
         "gnome-keyring: launch lock signInB removeKeyring sayNo timePasses unlock timePasses request"},
        // The refresh token's deletion dialog is left up at the quit: the quit's line says the
        // sign-out's removal is owed (not done, nobody declined), and the relaunch asks.
        {"a deletion dialog left up at the quit", "keepassxc-confirming: launch signInA signOut answer ctrlQ launch answer"},
        // The relaunch finds A's access token under B's sign-in: it signs out at once, and
        // asks KeePassXC for no refresh token (its access request would stay up for a token
        // nobody needs).
        {"another sign-in's access token at the relaunch",
         "keepassxc-confirming: launch halfSignInA unlock lock signOut halfSignInB kill launch unlock timePasses"},
        // The sign-out's search brings KeePassXC's unlock dialog; the user opens the database
        // from its window and then dismisses the dialog: the search finds nothing in what is
        // open by its answer, and that is no sign of the items gone. The removal stays owed.
        {"an unlock dialog of a removal dismissed over a database opened by hand",
         "keepassxc-confirming: launch signInA lock signOut unlock sayNo answer"},
        {"a removal's unlock dialog dismissed after the service came back locked",
         "keepassxc-confirming: launch signInA stopService signOut unlock sayNo"},
        // The sign-out's search is answered only after the next sign-in: its deletion dialog
        // is the sign-out's, and the sign-in's write, queued behind it, brings the sign-in's
        // own access request once the deletion is declined.
        {"a sign-out's deletion declined after the next sign-in",
         "keepassxc-confirming: launch signInA lock ctrlQ launch halfSignOut signInB answer sayNo"},
        // The relaunch's read waits behind an ended process's unlock prompt; the keyring is
        // deleted meanwhile: the prompt up stays (its answer does nothing), and the read's
        // "not found" in no keyring is definite: the sign-out it brings comes with no prompt
        // of the application's up.
        {"a keyring deleted while the relaunch's prompt waits behind an ended process's",
         "gnome-keyring: launch lock signInB ctrlQ launch removeKeyring answer timePasses request"},
        // The relaunch's read waits on a stalled database after a "no" to its unlock dialog;
        // the user then opens the database: the read finds no token, and the sign-out's
        // deletion dialog for the refresh token left there answers that opening, not the
        // launch.
        {"a launch's read answered once the user opened the database after a no",
         "keepassxc-confirming: launch signInA signOut signInB ctrlQ answer lock launch stall sayNo"},
        // The relaunch's read and the sign-out's search both wait for the unlock; the user
        // opens the database by hand, then answers the unlock dialog: the read's access
        // request and the removal's deletion dialog are two works' questions, not one's.
        {"a read and a removal resumed by one opening by hand",
         "keepassxc-confirming: launch signInA kill lock launch signOut unlock answer"},
        // The quit dropped the sign-in's writes; the relaunch's unlock dialog stays up over the
        // database its user then opens by hand. The next request's read waits for that dialog
        // (as the real KeePassXC has it), and only its answer brings the sign-out.
        {"a read behind an unlock dialog left over a database opened by hand",
         "keepassxc-confirming: lock stall launch signInA ctrlQ goOn launch timePasses unlock request answer"},
        // An ended process's unlock dialog stays up over the database opened by hand; the
        // relaunch's precaution searches (the store's own search does not wait for that
        // dialog, as the real KeePassXC has it) and asks to delete what it finds.
        {"a precaution's search under an ended process's unlock dialog",
         "keepassxc-confirming: launch halfSignInB lock signOut kill unlock launch sayNo"},
        // A relaunch finds nothing in a locked keyring, whose prompt an ended process left up:
        // no answer on the sign-in, which is asked again once the keyring is open.
        {"a launch behind an ended process's unlock prompt",
         "gnome-keyring: launch lock signInB ctrlQ launch answer timePasses"},
        // The launch's read, past its time with its unlock dialog still up, is asked again
        // once the database is open: the new read joins the one at the dialog, and nobody is
        // signed out while that dialog waits.
        {"a read asked again while its dialog is up",
         "keepassxc-confirming: launch stall signInA kill stopService launch unlock timePasses"},
        // The relaunch's read waits at its access request, and the next sign-in's writes wait
        // behind it in the keychain library: the yes grants the access token, whose write then
        // asks nothing; the refresh token's write asks, and is denied. That write is owed (the
        // store holds the earlier sign-in's refresh token), and the quit says so.
        {"a write denied behind a read's access request",
         "keepassxc-confirming: launch halfSignInB ctrlQ launch halfSignOut signInB sayNo answer sayNo ctrlQ"},
    };
    // SK_TOKEN_MODEL_ONE runs one sequence of its own instead (written as printed).
    std::vector<std::pair<const char*, const char*>> all(std::begin(named), std::end(named));
    if (const char* one = std::getenv("SK_TOKEN_MODEL_ONE"))
        all = {{"one", one}};
    for (const auto& [name, text] : all) {
        SCOPED_TRACE(name);
        const Sequence sequence = parse(text);
        const auto violation = runSequence(sequence);
        EXPECT_FALSE(violation) << describe(sequence) << "\n" << violation->rule << ": " << violation->detail;
    }
}

// Random sequences (SK_TOKEN_MODEL_SEQUENCES of them, from SK_TOKEN_MODEL_SEED): the first
// sequence that breaks each rule is shrunk and printed.
TEST_F(TokenLineModel, RandomSequencesKeepEveryRule)
{
    const uint64_t count = environmentNumber("SK_TOKEN_MODEL_SEQUENCES", 2000);
    const uint64_t seed = environmentNumber("SK_TOKEN_MODEL_SEED", 20261217);
    std::map<std::string, std::string> broken;
    for (uint64_t i = 0; i < count; ++i) {
        const Sequence sequence = generate(seed + i);
        const auto violation = runSequence(sequence);
        if (!violation || broken.count(violation->rule))
            continue;
        const Sequence shortest = shrink(sequence, violation->rule);
        const auto again = runSequence(shortest);
        broken[violation->rule] = "seed " + std::to_string(seed + i) + ", shrunk: " + describe(shortest) + "\n    " +
                                  (again ? again->detail : violation->detail);
    }
    for (const auto& [rule, found] : broken)
        ADD_FAILURE() << "\"" << rule << "\" is broken by " << found;
}

std::optional<std::string> linemodel::runModelSeeing(const Sequence& sequence,
                                                     const std::function<void(size_t, const Seen&)>& seen)
{
    const testsupport::TemporaryHome home;
    base::UserDefaults::resetForTesting();
    std::optional<std::string> broken;
    {
        ModelRun run(sequence.store);
        bool wasRunning = false;
        run.observe = [&](size_t at) {
            const ModelSecretStore& store = run.store();
            Seen now;
            now.running = run.running();
            const auto user = UserAccountManager::shared().userInfo.load();
            if (now.running)
                now.callsOnTheirWay = UserAccountManager::shared().tokenCallsOnTheirWay();
            if (now.running && user) {
                now.user = user->userid;
                now.pending = UserAccountManager::shared().tokensPending();
                now.token = user->token;
                now.refresh = user->refreshtoken;
            }
            const auto name = [](ModelSecretStore::Dialog dialog) -> std::string {
                switch (dialog) {
                case ModelSecretStore::Dialog::unlock:
                    return "unlock";
                case ModelSecretStore::Dialog::newKeyring:
                    return "newKeyring";
                case ModelSecretStore::Dialog::deleteEntry:
                    return "deleteEntry";
                case ModelSecretStore::Dialog::access:
                    return "access";
                }
                return "?";
            };
            for (const auto dialog : store.dialogsShown())
                now.dialogs.push_back(name(dialog));
            std::sort(now.dialogs.begin(), now.dialogs.end());
            if (const auto* up = store.dialogUp())
                now.dialog = name(up->dialog);
            if (store.answering() && store.hasDefault)
                now.locked = store.locked;
            std::map<std::string, std::string> items;
            for (const auto& [key, item] : store.items)
                items[key] = item.value;
            now.items = items;
            if (sequence.steps[at] == Step::ctrlQ && wasRunning)
                now.owed = int(UserAccountManager::shared().tokenCallsOwed());
            wasRunning = now.running;
            seen(at, now);
        };
        if (const auto violation = run.run(sequence.steps))
            broken = violation->rule + ": " + violation->detail;
    }
    base::UserDefaults::resetForTesting();
    return broken;
}
