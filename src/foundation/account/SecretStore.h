#pragma once

#include <functional>
#include <memory>
#include <string>

// Where the signed-in user's tokens live between runs. The application uses the
// desktop's secret service; tests may hand the account manager another store.
//
// Every call answers through its `done`, on the calling thread's event loop (or within
// the call, where the store answers at once); none waits for the service. A keyring may
// take long to answer: it may be waiting for its unlock prompt, or be stopped.
//
// A store is read in steps, because neither the keychain library nor every service can be
// trusted with "not found". The library answers so for an item it could not unlock (a
// locked keyring whose unlock prompt was dismissed or could not be shown); the service's
// own search tells locked items from missing ones. But some services (password managers
// over a locked database) cannot even search a locked collection, and find nothing in it.
// So "not found" is the definite "not stored" only when the search finds nothing either,
// and the collection the items are written to is open, or there is none at all. Stores
// are held in a std::shared_ptr: a late answer of the service finds out that way whether
// the store is still there.
class SecretStore : public std::enable_shared_from_this<SecretStore> {
public:
    // NotFound is the store's definite answer that it holds no such item. Unavailable is
    // every other failure: no service, an error, a refusal, a locked item, or no answer in
    // time (a keyring still waiting for its unlock prompt); the item may well be there,
    // and a write or removal so answered may still be carried out later. Kept is a
    // removal's only: the service asked its user before it deleted the item (a password
    // manager's "delete entry?"), and the user said no; asking again would only ask the
    // user again.
    enum class Result { Ok, NotFound, Unavailable, Kept };
    // What the service's search says of an item, whether or not it could be read.
    enum class Presence {
        absent,   // the search found no item of that name
        unlocked, // there, and readable
        locked,   // there, behind a locked keyring
        unknown,  // the search failed or got no answer in time
        noSearch, // the service offers no search (another kind of store): the read's
                  // answer stands as it is
    };
    // What the service says of the collection that new items go to (its default one).
    enum class Collection {
        open,    // there and unlocked: its search shows everything in it
        locked,  // there and locked: its search may hide what it holds
        none,    // the service has no default collection (or the store knows no collections)
        unknown, // the service gave no answer on it in time, or an error
    };

    virtual ~SecretStore() = default;

    // `done` gets the store's own answer whenever it comes, with no time limit of ours:
    // the calls of one item then land in the order they were made. Ok only where the store
    // could tell the item written (see KeychainSecretStore).
    virtual void writeLater(const std::string& key, const std::string& secret, std::function<void(Result)> done) = 0;
    // Removes the item. The keychain library's removal cannot be trusted with it: it deletes
    // only what the search shows this client unlocked (so nothing that a password manager
    // has not granted to this client, nothing behind a locked keyring), says done all the
    // same, and does not tell a deletion its user declined. So the store searches first,
    // and deletes what it found itself, through the service, which asks its user where it
    // asks before a deletion: Ok once the search finds nothing in a default collection that
    // was open (or missing) before the search and after it, or the service deleted what it
    // found; Kept only when the service's user said no to the deletion; Unavailable for
    // everything else (an error, no answer, a collection locked before or after the
    // search), and the item may still be there. The collection's state is asked before the
    // search and after it (no dialog); the search is the only question that may bring one:
    // a password manager that unlocks before a search shows its unlock dialog for it, and
    // dismissed, the search finds nothing even where the database was opened meanwhile by
    // hand. Then nothing is deleted.
    void removeLater(const std::string& key, std::function<void(Result)> done);
    // Reads the item; a "not found" is definite only as told above. The library's read
    // searches itself (and may bring the unlock dialog): the store's own search follows
    // only while the default collection is open or missing, never after a dismissed one.
    void readLater(const std::string& key, std::function<void(Result, const std::string&)> done);
    // The state of the default collection.
    virtual void defaultCollectionLater(std::function<void(Collection)> done) = 0;
    // Whether a secret service is there at all and answers: running, or started on demand
    // when asked. Without one (or with one that fails to start), nothing written now can
    // be found by a later run.
    void serviceRegisteredLater(std::function<void(bool)> done);

protected:
    // The session bus's answers on the service: whether its name has an owner now, whether
    // the bus lists it as one it starts on demand, and whether it started when asked to
    // (false for any error: none there, or a program that failed to start). A store that
    // is no D-Bus service keeps the defaults: there, always.
    virtual void serviceOwnedLater(std::function<void(bool)> done) { done(true); }
    virtual void serviceActivatableLater(std::function<void(bool)> done) { done(false); }
    virtual void startServiceLater(std::function<void(bool)> done) { done(false); }
    // The keychain library's own read, which may answer NotFound for a locked item.
    virtual void readItemLater(const std::string& key, std::function<void(Result, const std::string&)> done) = 0;
    // The keychain library's own removal, which may answer Ok without removing anything:
    // used only where the service offers no search (another kind of store).
    virtual void removeItemLater(const std::string& key, std::function<void(Result)> done) = 0;
    // The service's own deletion of every item its search finds for the key, unlocked or
    // locked for this client, each as the service asks for it (its prompt, which may be a
    // dialog asking its user): Ok once each is deleted (none found included), Kept when
    // its user said no to one (the prompt dismissed), Unavailable for anything else.
    virtual void deleteFoundLater(const std::string& key, std::function<void(Result)> done) = 0;
    // The service's search for the item.
    virtual void findItemLater(const std::string& key, std::function<void(Presence)> done) = 0;

private:
    static Result confirmedNotFound(Presence presence);
    static Result notStoredIn(Collection collection);
    // The default collection, then the search only while it is open or missing: `done`
    // gets both (the search's unknown when none was made).
    void findInOpenCollectionLater(const std::string& key, std::function<void(Presence, Collection)> done);
    // After the removal's search: the deletion of what it found, or the answer.
    // `before`: the collection's state asked before the search.
    void removeFoundLater(const std::string& key, Presence presence, Collection before, std::function<void(Result)> done);
};
