#pragma once

#include "base/UserDefaults.h"
#include "foundation/account/EPRecordCategoryHelper.h"
#include "foundation/account/SecretStore.h"
#include "foundation/account/UserAccountManager.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace settingstest {

// A secret store in memory that answers as the desktop's does through the keychain
// library: switched off (no service on the bus), refusing, or locked. A locked item
// cannot be read and the library says "not found" for it, as it does for a keyring whose
// unlock prompt was dismissed (and a removal of it answers done, removing nothing); only
// the service's search tells it from a missing one, and
// with hidesLockedItems (a password manager over a locked database) not even the search
// does: only the collection's state tells.
class MemorySecretStore : public SecretStore {
public:
    bool onBus = true;     // false: no secret service at all
    bool available = true; // false: the service answers every call with an error
    bool locked = false;   // the keyring is locked and cannot be unlocked
    bool hidesLockedItems = false;
    bool hasCollection = true;      // false: the service has no default collection
    bool collectionAnswers = true;  // false: no answer on the collection's state
    std::set<std::string> refusedKeys; // writes of these fail (a service that refuses them)
    // The service asks its user before a client removes an item, and the user says no:
    // the removal answers done and the item stays (a password manager's confirmation).
    bool declinesRemovals = false;
    int removalsDeclined = 0;
    std::map<std::string, std::string> secrets;
    int writes = 0;
    int removals = 0;
    int collectionChecks = 0;

    // What a write or a removal does to the store, and its answer.
    Result write(const std::string& key, const std::string& secret)
    {
        ++writes;
        // Without a default collection the service would have to make one, with its
        // prompt, which nobody answers here.
        if (!reachable() || locked || !hasCollection || refusedKeys.count(key))
            return Result::Unavailable;
        secrets[key] = secret;
        return Result::Ok;
    }
    // The service's own deletion of what its search finds: nothing found (or locked) is
    // no answer; a user who says no keeps the item.
    Result deleteFound(const std::string& key)
    {
        ++removals;
        if (!reachable() || locked || !secrets.count(key))
            return Result::Unavailable;
        if (declinesRemovals) {
            ++removalsDeclined;
            return Result::Kept;
        }
        secrets.erase(key);
        return Result::Ok;
    }
    // The keychain library removes only what the service's search shows it unlocked, and
    // answers done whatever it found: a locked keyring's items stay, and it says done.
    Result remove(const std::string& key)
    {
        ++removals;
        if (!reachable())
            return Result::Unavailable;
        if (locked)
            return Result::Ok;
        if (declinesRemovals && secrets.count(key)) {
            ++removalsDeclined;
            return Result::Ok;
        }
        return secrets.erase(key) ? Result::Ok : Result::NotFound;
    }

    // With holdCalls, writes and removals wait for their answers (a keyring waiting for
    // its unlock prompt, or stopped) until they are released, in the order asked for.
    bool holdCalls = false;
    struct HeldCall {
        std::string key;
        std::optional<std::string> secret; // none: a removal (its deletion, or its search)
        std::function<void(Result)> done;
        std::function<void(Presence)> found; // a search's
    };
    std::vector<HeldCall> heldCalls;
    void writeLater(const std::string& key, const std::string& secret, std::function<void(Result)> done) override
    {
        if (holdCalls)
            heldCalls.push_back({key, secret, std::move(done), nullptr});
        else
            done(write(key, secret));
    }
    // Carries out the first held call of the key and answers it; false when none is held.
    bool releaseCall(const std::string& key)
    {
        const auto it = std::find_if(heldCalls.begin(), heldCalls.end(), [&](const HeldCall& held) { return held.key == key; });
        if (it == heldCalls.end())
            return false;
        HeldCall call = std::move(*it);
        heldCalls.erase(it);
        tell(call, false);
        return true;
    }
    size_t releaseCalls() { return tellHeld(false); }
    // Carries out the held calls, but answers each as unavailable: the caller's time
    // limit passed before a stopped keyring went on and did what it was asked.
    size_t releaseCallsLate() { return tellHeld(true); }

    // With holdReads, the answers to a read wait (as a secret service's do) until
    // releaseReads(), which gives them in the order they were asked for, with what the
    // store holds then, or timeOutReads(), which tells them Unavailable as the real
    // store does when its time limit passes (a keyring waiting for its unlock prompt).
    // With answerSoon, each answer comes on the next turn of the event loop, as a
    // healthy service's does.
    bool holdReads = false;
    bool answerSoon = false;
    int readsAsked = 0;
    int searches = 0;
    size_t releaseReads() { return tellHeldReads({}); }
    size_t timeOutReads() { return tellHeldReads({}, true); }
    // Answers the held reads, but times out those of the keys given.
    size_t releaseReadsTimingOut(const std::set<std::string>& keys) { return tellHeldReads(keys); }
    struct HeldRead {
        std::string key;
        std::function<void(std::optional<Result>)> answer;
    };
    std::vector<HeldRead> heldReads;

    void defaultCollectionLater(std::function<void(Collection)> done) override
    {
        ++collectionChecks;
        if (!reachable() || !collectionAnswers)
            done(Collection::unknown);
        else if (!hasCollection)
            done(Collection::none);
        else
            done(locked ? Collection::locked : Collection::open);
    }

protected:
    void serviceOwnedLater(std::function<void(bool)> done) override { done(onBus); }
    void readItemLater(const std::string& key, std::function<void(Result, const std::string&)> done) override
    {
        ++readsAsked;
        auto answer = [this, key, done](std::optional<Result> forced) {
            std::string secret;
            const Result result = forced ? *forced : readItem(key, secret);
            done(result, secret);
        };
        if (holdReads) {
            heldReads.push_back({key, std::move(answer)});
        } else if (answerSoon) {
            QTimer::singleShot(0, QCoreApplication::instance(),
                               [alive = std::weak_ptr<bool>(m_alive), answer = std::move(answer)] {
                                   if (alive.lock())
                                       answer(std::nullopt);
                               });
        } else {
            answer(std::nullopt);
        }
    }
    void removeItemLater(const std::string& key, std::function<void(Result)> done) override { done(remove(key)); }
    void deleteFoundLater(const std::string& key, std::function<void(Result)> done) override
    {
        if (holdCalls)
            heldCalls.push_back({key, std::nullopt, std::move(done), nullptr});
        else
            done(deleteFound(key));
    }
    // A stalled service holds its searches too.
    void findItemLater(const std::string& key, std::function<void(Presence)> done) override
    {
        if (holdCalls)
            heldCalls.push_back({key, std::nullopt, nullptr, std::move(done)});
        else
            done(presenceOf(key));
    }

private:
    bool reachable() const { return onBus && available; }
    // The keychain library reads a locked item as "not found".
    Result readItem(const std::string& key, std::string& secret) const
    {
        if (!reachable())
            return Result::Unavailable;
        auto it = secrets.find(key);
        if (locked || it == secrets.end())
            return Result::NotFound;
        secret = it->second;
        return Result::Ok;
    }
    Presence presenceOf(const std::string& key)
    {
        ++searches;
        if (!reachable())
            return Presence::unknown;
        if (!secrets.count(key) || (locked && hidesLockedItems))
            return Presence::absent;
        return locked ? Presence::locked : Presence::unlocked;
    }
    void tell(HeldCall& call, bool late)
    {
        if (call.found) {
            const Presence presence = presenceOf(call.key);
            call.found(late ? Presence::unknown : presence);
            return;
        }
        const Result result = call.secret ? write(call.key, *call.secret) : deleteFound(call.key);
        call.done(late ? Result::Unavailable : result);
    }
    size_t tellHeld(bool late)
    {
        auto held = std::exchange(heldCalls, {});
        for (auto& call : held)
            tell(call, late);
        return held.size();
    }
    // Also the reads that the answers bring (the refresh token's after the access token's).
    size_t tellHeldReads(const std::set<std::string>& timingOut, bool all = false)
    {
        size_t told = 0;
        while (!heldReads.empty()) {
            auto held = std::exchange(heldReads, {});
            for (auto& read : held)
                read.answer(all || timingOut.count(read.key) ? std::optional<Result>(Result::Unavailable) : std::nullopt);
            told += held.size();
        }
        return told;
    }
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Runs the event loop until the store has answered a read of the key (tests only: the
// application never waits for the store).
inline SecretStore::Result readNow(SecretStore& store, const std::string& key, std::string& secret)
{
    std::optional<SecretStore::Result> answer;
    store.readLater(key, [&](SecretStore::Result result, const std::string& value) {
        answer = result;
        secret = value;
    });
    testsupport::processEventsUntil([&] { return answer.has_value(); }, std::chrono::seconds(30));
    return answer.value_or(SecretStore::Result::Unavailable);
}

inline SecretStore::Result removeNow(SecretStore& store, const std::string& key)
{
    std::optional<SecretStore::Result> answer;
    store.removeLater(key, [&](SecretStore::Result result) { answer = result; });
    testsupport::processEventsUntil([&] { return answer.has_value(); }, std::chrono::seconds(30));
    return answer.value_or(SecretStore::Result::Unavailable);
}

// A temporary home with fresh user defaults, account manager and category helper.
class FreshSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        base::UserDefaults::resetForTesting();
        store = std::make_shared<MemorySecretStore>();
        UserAccountManager::resetForTesting(store);
        EPRecordCategoryHelper::resetForTesting();
    }
    void TearDown() override
    {
        UserAccountManager::resetForTesting(std::make_shared<MemorySecretStore>());
        EPRecordCategoryHelper::resetForTesting();
        base::UserDefaults::resetForTesting();
    }
    // Reads the defaults file as another process would see it.
    std::string defaultsFileText() const { return testsupport::readFile(base::UserDefaults::standard().path()); }

    testsupport::TemporaryHome home;
    std::shared_ptr<MemorySecretStore> store;
};

struct ChildResult {
    int exitCode = -1;
    std::string output;
};

// Runs one (disabled) test of this executable in a new process with the given
// environment changes; an empty value removes the variable. The process is ended once it
// runs longer than the bound (scaled; a whole case of steps, each with bounds of its own,
// needs a longer one); what it printed until then is kept.
inline ChildResult runChildTest(const std::string& testName, const std::map<std::string, std::string>& env,
                                int boundMs = 60000)
{
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : env) {
        if (value.empty())
            environment.remove(QString::fromStdString(name));
        else
            environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationFilePath(),
                  {QString::fromStdString("--gtest_filter=" + testName), "--gtest_also_run_disabled_tests"});
    ChildResult result;
    if (!process.waitForFinished(testsupport::scaledMs(boundMs))) {
        process.kill();
        process.waitForFinished();
        result.output = process.readAll().toStdString() + "\nchild timed out";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAll().toStdString();
    return result;
}

} // namespace settingstest
