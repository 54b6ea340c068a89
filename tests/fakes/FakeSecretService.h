#pragma once

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QThread;

// A Secret Service (org.freedesktop.secrets) of the tests' own on the session bus, with
// one collection, the default ("login"), holding its items in memory. It offers enough of
// the Service, Collection, Item and Session interfaces, with the "plain" algorithm only,
// for the keychain library's writes, reads and removals and for the application's own
// search and collection checks.
//
// Unlocked, it answers as gnome-keyring does. Locked, it behaves as a password manager
// over a locked database does: its search finds none of the collection's items (among
// neither the unlocked nor the locked ones), they cannot be read or written, and an
// unlock asked over the bus unlocks nothing (there is no prompt to show). So the keychain
// library's removal finds nothing to remove there, and answers done with the item still
// in place.
//
// It can also answer as a keyring that is stopped, slow or failing does (setAnswering()).
//
// It runs on a thread of its own with a bus connection of its own, so that the test's
// thread may block on calls to it; its setters and accessors may be called from any
// thread. In-process only.
class FakeSecretService {
public:
    FakeSecretService();
    ~FakeSecretService();

    // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS) and takes the service's name.
    bool start();
    void stop();

    void setLocked(bool locked);
    // Deletes the default collection with everything in it, as a user who deletes the
    // keyring: the alias "default" names no collection any more, and the service tells so
    // (its CollectionDeleted). Its prompts stay up.
    void removeDefaultCollection();
    // The collection's properties are answered with an error (a service that gives no
    // answer on whether it is locked).
    void setCollectionPropertiesFail(bool fail);
    // An unlock of the locked collection answers with a prompt, as a keyring that asks its
    // user for the password does; its user answers it only through dismissPrompts() (its
    // Completed never comes otherwise).
    void setUnlockPrompts(bool prompts);
    // Sends the Service interface's signal `member` (CollectionCreated, CollectionDeleted or
    // CollectionChanged) about the default collection, as a password manager does when it
    // opens or closes a database and a keyring daemon when its user makes or deletes a
    // keyring. Called right after start(), it goes out before any client had time to ask
    // the new service anything.
    void sendCollectionSignal(const QString& member);
    // Its user refuses a client the replacement of an item that is there, as a password
    // manager asks before a client replaces an item it was not granted, and is denied: a
    // CreateItem that would replace one answers with a prompt, which completes dismissed,
    // naming the item, which keeps what it held (the prompt's Completed goes to every
    // client).
    void setReplacementsRefused(bool refused);
    // The user says no to every prompt shown: each one's Completed, dismissed.
    void dismissPrompts();

    // How calls are answered from now on.
    enum class Answering {
        normally,
        // Not at all: each call waits, in the order it came, as for a stopped keyring.
        never,
        // Each call, and each still waiting, is answered at once with the error a caller
        // gets when its time limit passes (NoReply), yet waits to be carried out: a
        // stopped keyring does what it was asked once it goes on.
        late,
        // With an error, and nothing is done.
        failing,
    };
    // Back to `normally`, the calls that wait are carried out first, in their order; those
    // not answered yet are answered then.
    void setAnswering(Answering answering);
    // As `never`, except for the calls of the client with this unique bus name (one
    // connection of the process under test), which are answered as usual: a keyring that
    // stalls on one client's call while it still answers another's. setAnswering() ends it.
    void holdCallsExceptFrom(const QString& uniqueName);
    // How many calls wait for their answer (those neither answered nor carried out yet).
    size_t heldCallCount() const;

    // The secret of the item whose attributes include these, locked or not.
    std::optional<std::string> secretOf(const std::map<QString, QString>& attributes) const;
    size_t itemCount() const;
    // Every call the service was asked, as "Member path" ("Get Locked path" for a
    // property), oldest first.
    std::vector<std::string> calls() const;

    struct State;
    class Object;

private:
    std::shared_ptr<State> m_state;
    std::unique_ptr<QThread> m_thread;
    Object* m_object = nullptr;
    QString m_connectionName;
};
