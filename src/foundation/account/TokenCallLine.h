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
// A call without a definite answer (an error, a refusal, a removal the store does not
// show done, no answer) is due: it is made again when the store next answers another
// call definitely, or when the default collection is found open. Once one call was not
// definite, no call goes before that: a locked collection would put up its unlock
// prompt again and again. The collection is checked at once when a new value is wanted,
// and otherwise after a few seconds, then less and less often.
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
    // removeAll(), for items an earlier run may have left: nothing goes before the default
    // collection is found open.
    void removeAllOnceOpen();

    // The value the store is to hold for the key; none when it is to hold nothing.
    std::optional<std::string> wanted(const std::string& key) const;
    // Whether the store has confirmed every value it is to hold (removals aside).
    bool written() const;
    // Whether an item is to be removed and the store has not shown it gone.
    bool removalsOwed() const;
    // Whether a call is on its way to the store.
    bool callsOnTheirWay() const;

    // After each definite answer of the store.
    std::function<void()> onAnswered;
    // A write the store did not take, with the value it was to hold.
    std::function<void(const std::string& key, const std::string& value)> onWriteNotTaken;

private:
    struct Item {
        std::optional<std::string> wanted; // none: the item is to be removed
        bool confirmed = true;             // the store said it holds `wanted`
        bool due = false;                  // waits to be made again, after the store answers
        bool busy = false;                 // a call is on its way
    };
    void want(const std::string& key, const std::optional<std::string>& value);
    // Some call had no definite answer: nothing goes before the store answers.
    bool doubtful() const;
    void start(const std::string& key);
    void answered(const std::string& key, const std::optional<std::string>& value, SecretStore::Result result);
    void callDueItems();
    void scheduleCheck();
    void checkNow();
    void collectionChecked(SecretStore::Collection collection);

    std::shared_ptr<SecretStore> m_store;
    std::map<std::string, Item> m_items;
    bool m_checking = false;
    // Made on first use, as a child of the application, which ends it when it ends first.
    QTimer* m_retryTimer = nullptr;
    std::chrono::milliseconds m_firstRetryDelay;
    std::chrono::milliseconds m_longestRetryDelay;
    std::chrono::milliseconds m_retryDelay;
    // Late answers of the store find out through it whether the line is still there.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};
