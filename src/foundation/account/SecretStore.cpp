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

SecretStore::Result SecretStore::notStoredIn(Collection collection)
{
    switch (collection) {
    case Collection::open:
    case Collection::none:
        return Result::NotFound;
    case Collection::locked:
        KITLOG("secret store: nothing found, but the collection is locked (its items may be hidden)");
        return Result::Unavailable;
    case Collection::unknown:
        KITLOG("secret store: nothing found, and no answer on whether the collection is locked");
        return Result::Unavailable;
    }
    return Result::Unavailable;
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
        store->findItemLater(key, [weak, done = std::move(done)](Presence presence) mutable {
            if (presence != Presence::absent) {
                done(confirmedNotFound(presence), {});
                return;
            }
            const auto store = weak.lock();
            if (!store) {
                done(Result::Unavailable, {});
                return;
            }
            store->defaultCollectionLater(
                [done = std::move(done)](Collection collection) { done(notStoredIn(collection), {}); });
        });
    });
}
