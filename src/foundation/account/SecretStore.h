#pragma once

#include <functional>
#include <memory>
#include <string>

// Where the signed-in user's tokens live between runs. The application uses the
// desktop's secret service; tests may hand the account manager another store.
//
// A store is read in two steps, because the keychain library cannot be trusted with
// "not found": it answers so for an item it could not unlock (a locked keyring whose
// unlock prompt was dismissed or could not be shown). Such an answer is checked with the
// service's own search, which tells locked items from missing ones, before it counts as
// the definite "not stored". Stores are held in a std::shared_ptr: a late answer of the
// service finds out that way whether the store is still there.
class SecretStore : public std::enable_shared_from_this<SecretStore> {
public:
    // NotFound is the store's definite answer that it holds no such item. Unavailable is
    // every other failure: no service, an error, a refusal, a locked item, or no answer in
    // time (a keyring still waiting for its unlock prompt); the item may well be there.
    enum class Result { Ok, NotFound, Unavailable };
    // What the service's search says of an item, whether or not it could be read.
    enum class Presence {
        absent,   // no item of that name, locked or not
        unlocked, // there, and readable
        locked,   // there, behind a locked keyring
        unknown,  // the search failed or got no answer in time
        noSearch, // the service offers no search (another kind of store): the read's
                  // answer stands as it is
    };

    virtual ~SecretStore() = default;
    virtual Result write(const std::string& key, const std::string& secret) = 0;
    virtual Result remove(const std::string& key) = 0;
    // Whether a secret service is there at all, running or started on demand. Without
    // one, nothing written now can be found by a later run.
    virtual bool serviceRegistered() { return true; }

    // Reads the item; a "not found" is definite only when the search finds nothing either.
    Result read(const std::string& key, std::string& secret);
    // read() without waiting for the answer: `done` gets it later, on the calling
    // thread's event loop (or at once where the store answers at once).
    void readLater(const std::string& key, std::function<void(Result, const std::string&)> done);

protected:
    // The keychain library's own read, which may answer NotFound for a locked item.
    virtual Result readItem(const std::string& key, std::string& secret) = 0;
    virtual void readItemLater(const std::string& key, std::function<void(Result, const std::string&)> done);
    // The service's search for the item.
    virtual Presence findItem(const std::string& key) = 0;
    virtual void findItemLater(const std::string& key, std::function<void(Presence)> done);

private:
    static Result confirmedNotFound(Presence presence);
};
