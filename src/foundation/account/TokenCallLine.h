#pragma once

#include "foundation/account/SecretStore.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

// What the secret store is to hold for each of a few items (the sign-in's tokens), and
// the calls that bring it there. Each item has one ordered line of calls: one is on its
// way at a time, and the next goes only once it has answered, whatever its answer, with
// what holds then; so the last call the store carries out is the newest.
//
// What the line owes (a value to write, an item to remove) and what holds its calls back
// are kept apart. Only an answer of this run that was not definite (an error, a refusal,
// a removal the store does not show done, no answer) holds: no call goes before the store
// answers another call definitely or its default collection is found open, since a locked
// collection would put up its unlock prompt again and again. The collection is checked at
// once when a new value is wanted, and otherwise after a few seconds, then less and less
// often. Anything else that is owed goes at once: a locked store then shows its own unlock
// prompt, as for any first write.
//
// The launch's removal of what an earlier run may have left is a precaution: it is made
// once the collection is found open (or found missing, when the search then shows nothing
// left), its answers hold nothing, and a value wanted meanwhile replaces it. A removal the
// store answers by keeping the item in an open collection (its user said no) is not made
// again in this run; it stays owed, for the next launch.
//
// Main thread only; nothing here waits for the store.
class TokenCallLine {
public:
    TokenCallLine(std::shared_ptr<SecretStore> store, std::vector<std::string> keys);
    ~TokenCallLine();
    TokenCallLine(const TokenCallLine&) = delete;
    TokenCallLine& operator=(const TokenCallLine&) = delete;

    // The first and the longest wait before the open-collection check.
    void setRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds longest);

    // The store is to hold these values (of the line's keys) from now on.
    void hold(const std::map<std::string, std::string>& values);
    // The store is to hold none of the items from now on.
    void removeAll();
    // The launch's precaution, for items an earlier run may have left: each item that is
    // to hold no value is removed once the default collection is found open. It holds
    // nothing back, and a value wanted meanwhile replaces it.
    void removeAllOnceOpen();

    // The value the store is to hold for the key; none when it is to hold nothing.
    std::optional<std::string> wanted(const std::string& key) const;
    // Whether the store has confirmed every value it is to hold (removals aside).
    bool written() const;
    // Whether an item is to be removed and the store has not shown it gone.
    bool removalsOwed() const;
    // Whether a call is on its way to the store.
    bool callsOnTheirWay() const;
    // What the store still owes, by what asked for it: values to hold (a sign-in's or a
    // renewal's), a removal a sign-out asked for, or only the launch's precaution.
    enum class Owed { nothing, writes, removals, precaution };
    Owed owed() const;
    // Whether a call without a definite answer in this run holds the others back.
    bool heldBack() const { return m_heldBack; }
    // Whether the line is to call the store again by itself: an owed call waits for the
    // collection's check (or a call is on its way, and more may follow).
    bool callsToCome() const { return waitingForCheck() || callsOnTheirWay(); }
    // How many writes and removals the line has asked of the store.
    int callsMade() const { return m_callsMade; }

    // After each definite answer of the store.
    std::function<void()> onAnswered;
    // A write the store did not take, with the value it was to hold.
    std::function<void(const std::string& key, const std::string& value)> onWriteNotTaken;

private:
    struct Item {
        std::optional<std::string> wanted; // none: the item is to be removed
        bool confirmed = true;             // the store has shown that it holds `wanted`
        bool owed = false;                 // a call with `wanted` is still to be made
        bool precaution = false;           // the removal is the launch's precaution
        bool busy = false;                 // a call is on its way
    };
    // The store is to hold these values (none: the item removed) from now on.
    void want(const std::map<std::string, std::optional<std::string>>& values);
    // Owed calls that wait for the collection's check: held back, or precautions.
    bool waitingForCheck() const;
    void start(const std::string& key);
    void answered(const std::string& key, const std::optional<std::string>& value, bool precaution,
                  SecretStore::Result result);
    // Starts the owed calls that may go: with `collectionOpen`, the precautions too.
    void callOwedItems(bool collectionOpen);
    void scheduleCheck();
    void checkNow();
    void collectionChecked(SecretStore::Collection collection);

    std::shared_ptr<SecretStore> m_store;
    std::map<std::string, Item> m_items;
    bool m_checking = false;
    // An answer of this run was not definite: nothing goes before the store answers.
    bool m_heldBack = false;
    int m_callsMade = 0;
    // Made on first use, as a child of the application, which ends it when it ends first.
    QTimer* m_retryTimer = nullptr;
    std::chrono::milliseconds m_firstRetryDelay;
    std::chrono::milliseconds m_longestRetryDelay;
    std::chrono::milliseconds m_retryDelay;
    // Late answers of the store find out through it whether the line is still there.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};
