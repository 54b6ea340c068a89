/*
 * Keeps an optional token provider and logout handler behind one mutex and falls back to
 * UserAccountManager when either is unset. Each call copies the function under the lock and runs
 * it only after the lock is released, so an installed function may itself call the setters without
 * deadlock.
 */
#include "network/ApiAccountBridge.h"

#include "foundation/account/UserAccountManager.h"

#include <mutex>

namespace {

std::mutex& bridgeMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<std::string()>& tokenProvider()
{
    static std::function<std::string()> provider;
    return provider;
}

std::function<void()>& logoutHandler()
{
    static std::function<void()> handler;
    return handler;
}

} // namespace

void ApiAccountBridge::setTokenProvider(std::function<std::string()> provider)
{
    std::lock_guard lock(bridgeMutex());
    tokenProvider() = std::move(provider);
}

void ApiAccountBridge::setLogoutHandler(std::function<void()> handler)
{
    std::lock_guard lock(bridgeMutex());
    logoutHandler() = std::move(handler);
}

std::string ApiAccountBridge::currentToken()
{
    std::function<std::string()> provider;
    {
        std::lock_guard lock(bridgeMutex());
        provider = tokenProvider();
    }
    if (provider)
        return provider();
    // With no provider, the token comes from the manager's signed-in user, or "" when there is
    // none.
    const auto& user = UserAccountManager::shared().userInfo;
    return user ? user->token : std::string();
}

void ApiAccountBridge::whenTokenReady(std::function<void()> action, std::function<void()> unavailable)
{
    bool provided = false;
    {
        std::lock_guard lock(bridgeMutex());
        // Only whether a provider is installed is checked; with one, action runs at once on the
        // calling thread.
        provided = static_cast<bool>(tokenProvider());
    }
    if (provided)
        action();
    else
        UserAccountManager::shared().whenTokensReady(std::move(action), std::move(unavailable));
}

void ApiAccountBridge::logout()
{
    std::function<void()> handler;
    {
        std::lock_guard lock(bridgeMutex());
        handler = logoutHandler();
    }
    if (handler)
        handler();
    else
        UserAccountManager::shared().logout();
}
