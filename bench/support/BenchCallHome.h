/*
 * Gives a call-recording-screen benchmark a fresh temporary home with HOME and the XDG variables
 * pointed into it, then calls the resetForTesting hooks of user defaults, the account manager, the
 * call persistence manager and the call record engine while that home is in force. The destructor
 * resets the engine and persistence manager again and deletes the directory. It does not restore
 * the old environment. Keep one alive for the whole benchmark; copying is deleted because two
 * owners would remove the same directory.
 */
#pragma once

#include "base/UserDefaults.h"
#include "fakes/NoSecretStore.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "screens/recording/CurrentRecordMode.h"
#include "speech/engines/KitCallRecordEngine.h"

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include <stdlib.h>

namespace benchsupport {

// A temporary home and settings, and the call engine without a dongle, for benchmarks of
// the call recording screen; `environment` adds variables set with the home's.
struct CallScreenHome {
    std::string home;

    explicit CallScreenHome(const std::string& tag,
                            std::initializer_list<std::pair<const char*, const char*>> environment = {})
    {
        // mkdtemp rewrites the trailing six X's in place, so the buffer must end in them; tag
        // "list" yields a unique folder named sk-bench-list- followed by six characters.
        home = (std::filesystem::temp_directory_path() / ("sk-bench-" + tag + "-XXXXXX")).string();
        if (mkdtemp(home.data()) == nullptr)
            std::abort();
        // Overwrite flag 1 replaces inherited values, so everything these singletons read or write
        // afterwards lands under the temporary home.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        // Set after the home variables, so an entry here can override HOME or an XDG path.
        for (const auto& [name, value] : environment)
            setenv(name, value, 1);
        base::UserDefaults::resetForTesting();
        // The flag is stored before the persistence manager is reset.
        base::UserDefaults::standard().set(EPPhoneCallPersistenceManager::kSampleInsertedKey, true);
        UserAccountManager::resetForTesting(std::make_shared<NoSecretStore>());
        EPPhoneCallPersistenceManager::setCurrentUserIdProvider([] { return std::string("bench-user"); });
        EPPhoneCallPersistenceManager::resetForTesting();
        KitCallRecordEngine::resetForTesting(KitRecordEnginePeers {});
        currentRecordMode = kCurrentRecordModeCall;
    }
    ~CallScreenHome()
    {
        // Teardown runs in roughly reverse order of setup and leaves the account manager and the
        // record mode as the constructor set them.
        KitCallRecordEngine::resetForTesting(std::nullopt);
        EPPhoneCallPersistenceManager::resetForTesting();
        EPPhoneCallPersistenceManager::setCurrentUserIdProvider({});
        std::filesystem::remove_all(home);
    }
    CallScreenHome(const CallScreenHome&) = delete;
    CallScreenHome& operator=(const CallScreenHome&) = delete;
};

} // namespace benchsupport
