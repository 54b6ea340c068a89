#pragma once

#include "foundation/account/UserAccountItem.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The signed-in user's account item, readable from any thread while another thread signs
// in or out. Each change publishes a new immutable copy; a reader holds the copy it took
// for as long as it uses it, so a sign-out never frees an item under a reader's feet.
//
// It reads like the optional it replaces: `if (slot) slot->userid`. Every `->` takes its
// own copy, so code that needs several fields of one user takes one with load().
class CurrentUserSlot {
public:
    CurrentUserSlot() = default;
    CurrentUserSlot(const CurrentUserSlot&) = delete;
    CurrentUserSlot& operator=(const CurrentUserSlot&) = delete;

    // The current item, or null when signed out.
    std::shared_ptr<const UserAccountItem> load() const;
    std::optional<UserAccountItem> value() const;
    void store(std::optional<UserAccountItem> item);
    // Changes the current item in place (as one step) when there is one.
    void modify(const std::function<void(UserAccountItem&)>& change);

    CurrentUserSlot& operator=(const std::optional<UserAccountItem>& item);
    CurrentUserSlot& operator=(const UserAccountItem& item);
    void reset() { store(std::nullopt); }
    bool has_value() const { return load() != nullptr; }
    explicit operator bool() const { return has_value(); }
    // Signed out, this is an empty item rather than a null pointer: a sign-out between a
    // caller's check and its read then yields empty fields, not a crash.
    std::shared_ptr<const UserAccountItem> operator->() const;

    friend bool operator==(const CurrentUserSlot& slot, const std::optional<UserAccountItem>& item)
    {
        return slot.value() == item;
    }
    friend bool operator==(const CurrentUserSlot& slot, const UserAccountItem& item)
    {
        return slot.value() == std::optional<UserAccountItem>(item);
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const UserAccountItem> m_item;
};
