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
// unlock prompt was dismissed; only the service's search tells it from a missing one, and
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
    std::map<std::string, std::string> secrets;
    int writes = 0;
    int collectionChecks = 0;

    Result write(const std::string& key, const std::string& secret) override
    {
        ++writes;
        if (!reachable() || locked || refusedKeys.count(key))
            return Result::Unavailable;
        secrets[key] = secret;
        return Result::Ok;
    }
    // With holdWrites, the writes' answers wait (a keyring waiting for its unlock prompt)
    // until releaseWrites(), which carries them out in the order they were asked for.
    bool holdWrites = false;
    struct HeldWrite {
        std::string key;
        std::string secret;
        std::function<void(Result)> done;
    };
    std::vector<HeldWrite> heldWrites;
    void writeLater(const std::string& key, const std::string& secret, std::function<void(Result)> done) override
    {
        if (holdWrites)
            heldWrites.push_back({key, secret, std::move(done)});
        else
            done(write(key, secret));
    }
    // Carries out the first held write of the key; false when none is held.
    bool releaseWrite(const std::string& key)
    {
        const auto it = std::find_if(heldWrites.begin(), heldWrites.end(), [&](const HeldWrite& held) { return held.key == key; });
        if (it == heldWrites.end())
            return false;
        HeldWrite call = std::move(*it);
        heldWrites.erase(it);
        call.done(write(call.key, call.secret));
        return true;
    }
    size_t releaseWrites()
    {
        auto held = std::exchange(heldWrites, {});
        for (auto& call : held)
            call.done(write(call.key, call.secret));
        return held.size();
    }

    Result remove(const std::string& key) override
    {
        if (!reachable() || locked)
            return Result::Unavailable;
        return secrets.erase(key) ? Result::Ok : Result::NotFound;
    }
    bool serviceRegistered() override { return onBus; }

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
    size_t releaseReads() { return tellHeld({}); }
    size_t timeOutReads() { return tellHeld({}, true); }
    // Answers the held reads, but times out those of the keys given.
    size_t releaseReadsTimingOut(const std::set<std::string>& keys) { return tellHeld(keys); }
    struct HeldRead {
        std::string key;
        std::function<void(std::optional<Result>)> answer;
    };
    std::vector<HeldRead> heldReads;

protected:
    Result readItem(const std::string& key, std::string& secret) override
    {
        if (!reachable())
            return Result::Unavailable;
        auto it = secrets.find(key);
        if (locked || it == secrets.end())
            return Result::NotFound;
        secret = it->second;
        return Result::Ok;
    }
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
    Presence findItem(const std::string& key) override
    {
        ++searches;
        if (!reachable())
            return Presence::unknown;
        if (!secrets.count(key) || (locked && hidesLockedItems))
            return Presence::absent;
        return locked ? Presence::locked : Presence::unlocked;
    }
    Collection defaultCollection() override
    {
        ++collectionChecks;
        if (!reachable() || !collectionAnswers)
            return Collection::unknown;
        if (!hasCollection)
            return Collection::none;
        return locked ? Collection::locked : Collection::open;
    }

private:
    bool reachable() const { return onBus && available; }
    size_t tellHeld(const std::set<std::string>& timingOut, bool all = false)
    {
        auto held = std::exchange(heldReads, {});
        for (auto& read : held)
            read.answer(all || timingOut.count(read.key) ? std::optional<Result>(Result::Unavailable) : std::nullopt);
        return held.size();
    }
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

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
// environment changes; an empty value removes the variable.
inline ChildResult runChildTest(const std::string& testName, const std::map<std::string, std::string>& env)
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
    if (!process.waitForFinished(testsupport::scaledMs(60000))) {
        process.kill();
        process.waitForFinished();
        result.output = "child timed out";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAll().toStdString();
    return result;
}

} // namespace settingstest
