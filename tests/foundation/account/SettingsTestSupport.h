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
#include <string>
#include <utility>
#include <vector>

namespace settingstest {

// A secret store in memory that can be switched off to play a desktop without one.
class MemorySecretStore : public SecretStore {
public:
    bool available = true;
    std::map<std::string, std::string> secrets;
    int writes = 0;

    Result write(const std::string& key, const std::string& secret) override
    {
        ++writes;
        if (!available)
            return Result::Unavailable;
        secrets[key] = secret;
        return Result::Ok;
    }
    Result read(const std::string& key, std::string& secret) override
    {
        if (!available)
            return Result::Unavailable;
        auto it = secrets.find(key);
        if (it == secrets.end())
            return Result::NotFound;
        secret = it->second;
        return Result::Ok;
    }
    Result remove(const std::string& key) override
    {
        if (!available)
            return Result::Unavailable;
        return secrets.erase(key) ? Result::Ok : Result::NotFound;
    }
    // With holdReads, the answers to readLater wait (as a secret service's do) until
    // releaseReads(), which gives them in the order they were asked for, with what the
    // store holds then, or timeOutReads(), which tells them Unavailable as the real
    // store does when its time limit passes (a keyring waiting for its unlock prompt).
    // With answerSoon, each answer comes on the next turn of the event loop, as a
    // healthy service's does.
    bool holdReads = false;
    bool answerSoon = false;
    int readsAsked = 0;
    void readLater(const std::string& key, std::function<void(Result, const std::string&)> done) override
    {
        ++readsAsked;
        auto answer = [this, key, done](std::optional<Result> forced) {
            std::string secret;
            const Result result = forced ? *forced : read(key, secret);
            done(result, secret);
        };
        if (holdReads) {
            heldReads.push_back(std::move(answer));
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
    size_t releaseReads() { return tellHeld(std::nullopt); }
    size_t timeOutReads() { return tellHeld(Result::Unavailable); }
    std::vector<std::function<void(std::optional<Result>)>> heldReads;

private:
    size_t tellHeld(std::optional<Result> forced)
    {
        auto answers = std::exchange(heldReads, {});
        for (auto& answer : answers)
            answer(forced);
        return answers.size();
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
