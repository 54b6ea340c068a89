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
        KITLOG("secret store: the item is there, locked (a locked keyring, or not granted to this client)");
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

void SecretStore::findInOpenCollectionLater(const std::string& key, std::function<void(Presence, Collection)> done)
{
    std::weak_ptr<SecretStore> weak = weak_from_this();
    defaultCollectionLater([weak, key, done = std::move(done)](Collection collection) mutable {
        const bool searchable = collection == Collection::open || collection == Collection::none;
        const auto store = searchable ? weak.lock() : nullptr;
        if (!store) {
            done(Presence::unknown, collection);
            return;
        }
        store->findItemLater(key, [collection, done = std::move(done)](Presence presence) { done(presence, collection); });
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
        store->findInOpenCollectionLater(key, [done = std::move(done)](Presence presence, Collection collection) {
            if (collection != Collection::open && collection != Collection::none) {
                // No search of a locked (or unanswered) collection: it may hide the item, and
                // a password manager would ask to unlock once more after the read's dialog.
                KITLOG("secret store: not found, and the collection is not open: no answer");
                done(Result::Unavailable, {});
                return;
            }
            done(presence == Presence::absent ? Result::NotFound : confirmedNotFound(presence), {});
        });
    });
}

void SecretStore::removeLater(const std::string& key, std::function<void(Result)> done)
{
    std::weak_ptr<SecretStore> weak = weak_from_this();
    // The collection's state before the search, which brings no dialog: a search that
    // unlocks first may have had its unlock dialog dismissed while the collection was
    // opened another way, and then found nothing in what is open by its answer.
    defaultCollectionLater([weak, key, done = std::move(done)](Collection before) mutable {
        const auto store = weak.lock();
        if (!store) {
            done(Result::Unavailable);
            return;
        }
        std::weak_ptr<SecretStore> again = store;
        store->findItemLater(key, [again, key, before, done = std::move(done)](Presence presence) mutable {
            const auto store = presence != Presence::unknown ? again.lock() : nullptr;
            if (!store) {
                done(Result::Unavailable);
                return;
            }
            store->removeFoundLater(key, presence, before, std::move(done));
        });
    });
}

void SecretStore::removeFoundLater(const std::string& key, Presence presence, Collection before,
                                   std::function<void(Result)> done)
{
    if (presence == Presence::noSearch) {
        // Another kind of store: the library's own answer is all there is.
        removeItemLater(key, [done = std::move(done)](Result result) {
            done(result == Result::Ok || result == Result::NotFound ? Result::Ok : Result::Unavailable);
        });
        return;
    }
    std::weak_ptr<SecretStore> weak = weak_from_this();
    defaultCollectionLater([weak, key, presence, before, done = std::move(done)](Collection collection) mutable {
        if (presence == Presence::absent) {
            // Nothing found is the item gone only where the collection was open (or missing)
            // for the whole search.
            if (before != Collection::open && before != Collection::none) {
                KITLOG("secret store: nothing found, but the collection was not open when the search began: not removed");
                done(Result::Unavailable);
                return;
            }
            done(notStoredIn(collection) == Result::NotFound ? Result::Ok : Result::Unavailable);
            return;
        }
        const auto store = collection == Collection::open || collection == Collection::none ? weak.lock() : nullptr;
        if (!store) {
            if (collection == Collection::locked)
                KITLOG("secret store: the item is in a locked keyring: not removed");
            done(Result::Unavailable);
            return;
        }
        // There, in an open collection, whether or not this client may read it.
        store->deleteFoundLater(key, [done = std::move(done)](Result result) {
            if (result == Result::Kept)
                KITLOG("secret store: its user said no to the item's deletion: kept");
            done(result);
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
