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
// the calls that bring it there. The rules, which are all there is to it:
//
// 1. One call is on its way at a time, for all items together, and the next goes only
//    once it has answered: so the last call the store carries out is the newest, and a
//    store that asks its user (an unlock prompt, a deletion's confirmation) asks one
//    question at a time.
// 2. A user's action (a sign-in, a renewal, a sign-out: hold() or removeAll()) replaces
//    whatever is owed for each item, and its first call for each item goes at once (behind
//    a call on its way), whatever the line's state: that call may bring the store's own
//    prompt (a removal's does only through its first question, the store's search). A
//    removal asked while the same removal is on its way makes no call of its own: that
//    call's answer is its answer (the user answers the dialog after both actions).
// 3. An answer that is not definite (Unavailable: an error, a dismissed prompt, a locked
//    collection, no answer) ends the action's asking: no further call of that action goes,
//    and what it has not done stays owed, as the line's own repeats. Kept ends it too
//    (rule 5).
// 4. The line's own repeats, and the launch's precaution (removeAllOnceOpen(), removeOnceOpen()), go only
//    once the default collection is found open (into an open collection a call brings no
//    unlock prompt), checked after a back-off that doubles from its first wait up to its
//    longest, or at once for the precaution. A removal's repeat goes also when the service
//    has no default collection (only its search can show the items gone).
// 5. Kept means the store's user said no to a deletion (the store's prompt dismissed). No
//    removal that action still owes is made again in this run, even once the collection
//    has been locked and opened again (it would ask the user again); a new user action
//    asks anew, and the next launch's precaution asks once (owed() says which removal
//    was declined: a sign-out's or the precaution's).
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
    // Replaces the line's timer (tests drive time themselves): `schedule` is to call its
    // function once after the delay; a later schedule supersedes an earlier one.
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
    void setSchedulerForTesting(Scheduler schedule);

    // A user's action: the store is to hold these values (of the line's keys) from now on.
    void hold(const std::map<std::string, std::string>& values);
    // A user's action: the store is to hold none of the items from now on.
    void removeAll();
    // Not a user's action: the store is to hold none of the items from now on, and the
    // removals go as the line's own repeats (rule 4), after the first back-off.
    void removeAllAfterTheBackOff();
    // The launch's precaution, for items an earlier run may have left: each item that is
    // to hold no value is removed once the default collection is found open. A value
    // wanted meanwhile replaces it.
    void removeAllOnceOpen();
    // The same for one item: the launch found there a value that is not the sign-in's.
    void removeOnceOpen(const std::string& key);
    // Runs `then` once the default collection is found open, checked after the back-off
    // (never at once: what could not be read now is not asked again in the same action).
    // Not a call of the line's own: `then` makes its own (a read of an item).
    void whenOpen(std::function<void()> then);

    // The value the store is to hold for the key; none when it is to hold nothing.
    std::optional<std::string> wanted(const std::string& key) const;
    // Whether the store has confirmed every value it is to hold (removals aside).
    bool written() const;
    // Whether an item is to be removed and the store has not shown it gone.
    bool removalsOwed() const;
    // Whether a call is on its way to the store.
    bool callsOnTheirWay() const;
    // What the store still owes, by what asked for it: values to hold (a sign-in's or a
    // renewal's), a removal a sign-out asked for, a sign-out's removal whose user said no
    // in this run (the next launch asks once), the launch's precaution, or a precaution
    // whose user said no in this run (the next launch asks once).
    enum class Owed { nothing, writes, removals, declined, precaution, precautionDeclined };
    Owed owed() const;
    // Whether the line is to call the store again by itself.
    bool callsToCome() const;
    // Whether repeats wait for the collection's check and none is scheduled or on its way
    // (they would never go).
    bool repeatsForgotten() const;
    // How many writes and removals the line has asked of the store.
    int callsMade() const { return m_callsMade; }

    // After each definite answer of the store (Kept included).
    std::function<void()> onAnswered;
    // A write the store did not take, with the value it was to hold.
    std::function<void(const std::string& key, const std::string& value)> onWriteNotTaken;

private:
    struct Item {
        std::optional<std::string> wanted; // none: the item is to be removed
        bool confirmed = true;             // the store has shown that it holds `wanted`
        bool owed = false;                 // a call with `wanted` is still to be made
        bool fresh = false;                // that call is a user action's first: it goes at once
        bool precaution = false;           // the removal is the launch's precaution
        bool declined = false;             // its removal was Kept in this run: not made again
        bool busy = false;                 // a call is on its way
    };
    void want(const std::map<std::string, std::optional<std::string>>& values);
    // The item's removal becomes the launch's precaution, unless it is to hold a value or
    // a removal is owed or on its way already.
    static void owePrecaution(Item& item);
    // Whether the owed call of the item may go now; `open`: the collection was just found open.
    bool mayGo(const Item& item, bool open) const;
    // Repeats that wait for the collection's check.
    bool waitingForCheck() const;
    // Starts the next owed call that may go, when none is on its way, with the collection
    // as last found.
    void next(SecretStore::Collection collection);
    void start(const std::string& key);
    void answered(const std::string& key, const std::optional<std::string>& value, SecretStore::Result result);
    void scheduleCheck();
    void cancelCheck();
    void checkNow();
    void collectionChecked(SecretStore::Collection collection);

    std::shared_ptr<SecretStore> m_store;
    std::map<std::string, Item> m_items;
    bool m_checking = false;
    // What the last check found, while the store has answered every repeat since definitely.
    SecretStore::Collection m_found = SecretStore::Collection::unknown;
    int m_callsMade = 0;
    // What runs once the collection is found open (whenOpen()).
    std::vector<std::function<void()>> m_whenOpen;
    // Made on first use, as a child of the application, which ends it when it ends first.
    QTimer* m_retryTimer = nullptr;
    Scheduler m_scheduler;
    // Counts the checks scheduled through m_scheduler: only the newest is made.
    int m_scheduled = 0;
    bool m_schedulePending = false;
    std::chrono::milliseconds m_firstRetryDelay;
    std::chrono::milliseconds m_longestRetryDelay;
    std::chrono::milliseconds m_retryDelay;
    // Late answers of the store find out through it whether the line is still there.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};
