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

SecretStore::Result SecretStore::goneFrom(Presence presence, Collection collection)
{
    switch (presence) {
    case Presence::noSearch:
        return Result::Ok;
    case Presence::absent:
        return notStoredIn(collection) == Result::NotFound ? Result::Ok : Result::Unavailable;
    case Presence::locked:
    case Presence::unlocked:
        if (collection == Collection::open) {
            // Nothing hides it and nothing keeps the removal from the service: its user said
            // no. A password manager shows an item whose deletion its user declined as
            // locked for this client from then on, as it shows one never granted to it: a
            // removal made again would ask again (and again, at each repeat).
            KITLOG("secret store: the item is still there after its removal, in an open collection: kept");
            return Result::Kept;
        }
        KITLOG("secret store: the removal answered, but the item is still there");
        return Result::Unavailable;
    case Presence::unknown:
        break;
    }
    return Result::Unavailable;
}

void SecretStore::findInOpenCollectionLater(const std::string& key, bool always,
                                            std::function<void(Presence, Collection)> done)
{
    std::weak_ptr<SecretStore> weak = weak_from_this();
    findItemLater(key, [weak, always, done = std::move(done)](Presence presence) mutable {
        const bool ask = presence == Presence::absent ||
                         (always && (presence == Presence::locked || presence == Presence::unlocked));
        const auto store = ask ? weak.lock() : nullptr;
        if (!store) {
            done(presence, Collection::unknown);
            return;
        }
        store->defaultCollectionLater(
            [presence, done = std::move(done)](Collection collection) { done(presence, collection); });
    });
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
        store->findInOpenCollectionLater(key, false, [done = std::move(done)](Presence presence, Collection collection) {
            done(presence == Presence::absent ? notStoredIn(collection) : confirmedNotFound(presence), {});
        });
    });
}

void SecretStore::removeLater(const std::string& key, std::function<void(Result)> done)
{
    std::weak_ptr<SecretStore> weak = weak_from_this();
    removeItemLater(key, [weak, key, done = std::move(done)](Result result) mutable {
        const auto store = result != Result::Unavailable ? weak.lock() : nullptr;
        if (!store) {
            done(Result::Unavailable);
            return;
        }
        store->findInOpenCollectionLater(key, true, [done = std::move(done)](Presence presence, Collection collection) {
            done(goneFrom(presence, collection));
        });
    });
}

void SecretStore::serviceRegisteredLater(std::function<void(bool)> done)
{
    std::weak_ptr<SecretStore> weak = weak_from_this();
    serviceOwnedLater([weak, done = std::move(done)](bool owned) mutable {
        const auto store = owned ? nullptr : weak.lock();
        if (!store) {
            done(owned);
            return;
        }
        // A service file left by a removed or broken daemon (or a masked unit behind it)
        // is listed all the same: only the start tells.
        store->serviceActivatableLater([weak, done = std::move(done)](bool activatable) mutable {
            const auto again = activatable ? weak.lock() : nullptr;
            if (!again) {
                done(false);
                return;
            }
            again->startServiceLater([done = std::move(done)](bool started) {
                if (!started)
                    KITLOG("secret store: the secret service the bus lists could not be started: none");
                done(started);
            });
        });
    });
}
