#pragma once

#include "foundation/account/SecretStore.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>

// Generic passwords of the application in the desktop's secret service (Secret Service
// over D-Bus, through QtKeychain). Never falls back to a file: when no service answers,
// every call reports Unavailable.
class KeychainSecretStore : public SecretStore {
public:
    // `timeout` bounds a read and the store's questions to the service (its search and
    // its collection); writes and removals take the keychain library's own answer, or
    // end when the service leaves the bus or its default collection is deleted.
    explicit KeychainSecretStore(std::string service = "Sonquill_Kit",
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~KeychainSecretStore() override;

    // The keychain library's write. Into a locked default collection the store asks the
    // service's unlock itself first (its prompt is the write's one question): dismissed, or
    // its keyring deleted under it, the write is Unavailable and the library is not asked
    // (its write would go on to ask for a new keyring). Its done is checked with the
    // service (the default collection's state, then, while it is open, the search, neither
    // of which brings a dialog): a collection still locked, or an open one without the
    // item, answers Unavailable, as the library says done after its unlock dialog was
    // dismissed. So does an item whose replacement the service's user refused this client
    // (a password manager's access request for an item an earlier process wrote, denied):
    // the library says done, and the item keeps what it held.
    void writeLater(const std::string& key, const std::string& secret, std::function<void(Result)> done) override;
    // The Locked property of the service's default collection
    // (/org/freedesktop/secrets/aliases/default), where the keychain library writes; a
    // collection that cannot be asked is checked against the service's ReadAlias, which
    // tells a missing one.
    void defaultCollectionLater(std::function<void(Collection)> done) override;
protected:
    // The session bus's NameHasOwner, ListActivatableNames and StartServiceByName.
    void serviceOwnedLater(std::function<void(bool)> done) override;
    void serviceActivatableLater(std::function<void(bool)> done) override;
    void startServiceLater(std::function<void(bool)> done) override;
    // Through the event loop of the calling thread, with the same time limit for each
    // asker. Past its limit an asker is told Unavailable; a read of the same key asked
    // while the service still works on an earlier one waits for that one's answer. Where
    // the default collection is locked, the service's search goes before the keychain
    // library's read, which searches once for each form of the item (each search of a
    // locked password manager's database brings its unlock dialog): found nothing while
    // the collection stays locked, the read is Unavailable and the library is not asked.
    // A service that leaves the bus while the keychain library waits for it (a keyring
    // daemon that ended with its unlock prompt up, which the library would wait for for
    // good), or whose default collection is deleted meanwhile (a keyring's unlock prompt
    // that a yes no longer completes), ends the wait of the library's write or read as
    // Unavailable, and the calls after it go on. One that the service left between two of
    // its calls is Unavailable too, and goes no further: the daemon the bus starts next is
    // not asked for it.
    void readItemLater(const std::string& key, std::function<void(Result, const std::string&)> done) override;
    // The keychain library's removal, which answers done for an item it could not see.
    void removeItemLater(const std::string& key, std::function<void(Result)> done) override;
    // SearchItems, then each item's Delete and, where the service answers with a prompt,
    // the prompt (its Completed tells whether its user said no). Waits for the user with
    // no limit of ours, as a write does; ends Unavailable when the service leaves the bus.
    void deleteFoundLater(const std::string& key, std::function<void(Result)> done) override;
    // The Secret Service's SearchItems, on the attributes the keychain library stores.
    void findItemLater(const std::string& key, std::function<void(Presence)> done) override;

private:
    std::string m_service;
    std::chrono::milliseconds m_timeout;
    struct PendingRead;
    // Shared with the jobs, which may outlive the store.
    std::shared_ptr<std::map<std::string, std::shared_ptr<PendingRead>>> m_reads;
};
