#include "foundation/account/SecretStore.h"

#include "foundation/log/LogHelper.h"

#include <utility>

SecretStore::Result SecretStore::confirmedNotFound(Presence presence)
{
    switch (presence) {
    case Presence::absent:
    case Presence::noSearch:
        return Result::NotFound;
    case Presence::locked:
        KITLOG("secret store: the item is in a locked keyring");
        return Result::Unavailable;
    case Presence::unlocked:
        // Read as missing yet found unlocked: written or unlocked in between. The next
        // read will tell.
        return Result::Unavailable;
    case Presence::unknown:
        break;
    }
    return Result::Unavailable;
}

SecretStore::Result SecretStore::read(const std::string& key, std::string& secret)
{
    const Result result = readItem(key, secret);
    if (result != Result::NotFound)
        return result;
    return confirmedNotFound(findItem(key));
}

void SecretStore::readLater(const std::string& key, std::function<void(Result, const std::string&)> done)
{
    std::weak_ptr<SecretStore> weak = weak_from_this();
    readItemLater(key, [weak, key, done = std::move(done)](Result result, const std::string& secret) mutable {
        if (result != Result::NotFound) {
            done(result, secret);
            return;
        }
        const auto store = weak.lock();
        if (!store) {
            done(Result::Unavailable, {});
            return;
        }
        store->findItemLater(key, [done = std::move(done)](Presence presence) { done(confirmedNotFound(presence), {}); });
    });
}

void SecretStore::readItemLater(const std::string& key, std::function<void(Result, const std::string&)> done)
{
    std::string secret;
    const Result result = readItem(key, secret);
    done(result, secret);
}

void SecretStore::findItemLater(const std::string& key, std::function<void(Presence)> done)
{
    done(findItem(key));
}
