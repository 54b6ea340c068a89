/*
 * Builds a throwaway home for speech tests. The constructor resets the settings, account and
 * record-store singletons, starts the fake business API and points the environment at it, and
 * installs a fixed token and a log tap. The destructor removes the tap and the token, then resets
 * the same singletons.
 */
#pragma once

#include "base/UserDefaults.h"
#include "fakes/FakeBusinessApi.h"
#include "fakes/NoSecretStore.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/log/LogHelper.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "network/ApiAccountBridge.h"
#include "support/TestSupport.h"

#include "ScopedEnvironment.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace speechtest {

// A temporary home with its own settings and record store, a fake business API that
// translates, and a tap on the log.
class SpeechHome {
public:
    static constexpr const char* kKeyPrefix = "k3yPr3f1";

    SpeechHome()
    {
        base::UserDefaults::resetForTesting();
        UserAccountManager::resetForTesting(std::make_shared<NoSecretStore>());
        EPPhoneCallPersistenceManager::resetForTesting();
        api.listen();
        env.set("SONQUILL_API_BASE_URL", api.baseUrl());
        env.set("SONQUILL_API_KEY_PREFIX", std::string(kKeyPrefix));
        env.set("SONQUILL_API_GID", std::string("9f8e7d6c5b4a39281706f5e4d3c2b1a0"));
        ApiAccountBridge::setTokenProvider([] { return std::string("speech-test-token"); });
        // Lines are appended under the mutex that logCount also takes to read them.
        LogHelper::setObserverForTesting([this](const std::string& line) {
            std::lock_guard lock(m_logMutex);
            m_log.push_back(line);
        });
    }
    ~SpeechHome()
    {
        // Removed first, because the observer captures this and would otherwise append to a
        // destroyed vector.
        LogHelper::setObserverForTesting(nullptr);
        ApiAccountBridge::setTokenProvider({});
        // Runs the event loop briefly so that queued work runs before the record store is reset.
        testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(20));
        EPPhoneCallPersistenceManager::resetForTesting();
        UserAccountManager::resetForTesting(std::make_shared<NoSecretStore>());
        base::UserDefaults::resetForTesting();
    }

    void changeRecording(const std::function<void(AppSetting::Recording&)>& change)
    {
        // Copies the whole recording setting, lets the caller edit it, and writes it back in one
        // call.
        auto recording = UserAccountManager::shared().appSetting().recordingSetting();
        change(recording);
        UserAccountManager::shared().setRecordingSetting(recording);
    }

    size_t logCount(const std::string& needle) const
    {
        std::lock_guard lock(m_logMutex);
        return static_cast<size_t>(std::count_if(m_log.begin(), m_log.end(), [&](const std::string& line) {
            return line.find(needle) != std::string::npos;
        }));
    }

    // Members are destroyed after the destructor body in reverse order (api, then env, then home),
    // so the environment variables are restored before the temporary home goes away.
    testsupport::TemporaryHome home;
    ScopedEnvironment env;
    FakeBusinessApi api {kKeyPrefix};

private:
    mutable std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

} // namespace speechtest
