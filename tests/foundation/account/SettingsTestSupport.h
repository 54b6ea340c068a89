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
// unlock prompt was dismissed; only the service's search tells it from a missing one.
class MemorySecretStore : public SecretStore {
public:
    bool onBus = true;     // false: no secret service at all
    bool available = true; // false: the service answers every call with an error
    bool locked = false;   // the keyring is locked and cannot be unlocked
    std::map<std::string, std::string> secrets;
    int writes = 0;

    Result write(const std::string& key, const std::string& secret) override
    {
        ++writes;
        if (!reachable() || locked)
            return Result::Unavailable;
        secrets[key] = secret;
        return Result::Ok;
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
        if (!secrets.count(key))
            return Presence::absent;
        return locked ? Presence::locked : Presence::unlocked;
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
