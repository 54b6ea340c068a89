/*
 * Holds the signed-in account item behind a shared pointer to const, guarded by a mutex. Readers
 * copy the pointer under the lock and then use the item without it, while store and modify swap in
 * a new item instead of changing the old one.
 */
#include "foundation/account/CurrentUserSlot.h"

std::shared_ptr<const UserAccountItem> CurrentUserSlot::load() const
{
    std::lock_guard lock(m_mutex);
    return m_item;
}

std::optional<UserAccountItem> CurrentUserSlot::value() const
{
    if (auto item = load())
        return *item;
    return std::nullopt;
}

void CurrentUserSlot::store(std::optional<UserAccountItem> item)
{
    // The new item is built before the lock is taken, so the allocation and the move happen
    // outside it.
    std::shared_ptr<const UserAccountItem> next;
    if (item)
        next = std::make_shared<const UserAccountItem>(std::move(*item));
    std::shared_ptr<const UserAccountItem> previous;
    {
        std::lock_guard lock(m_mutex);
        previous = std::exchange(m_item, std::move(next));
    }
    // The old item, if this was its last holder, is freed outside the lock.
}

void CurrentUserSlot::modify(const std::function<void(UserAccountItem&)>& change)
{
    std::lock_guard lock(m_mutex);
    if (!m_item)
        return;
    // Copies the item, changes the copy and swaps it in. change runs with the lock held, so it
    // must not call back into this slot, since std::mutex would deadlock.
    auto next = std::make_shared<UserAccountItem>(*m_item);
    change(*next);
    m_item = std::move(next);
}

CurrentUserSlot& CurrentUserSlot::operator=(const std::optional<UserAccountItem>& item)
{
    store(item);
    return *this;
}

CurrentUserSlot& CurrentUserSlot::operator=(const UserAccountItem& item)
{
    store(item);
    return *this;
}

std::shared_ptr<const UserAccountItem> CurrentUserSlot::operator->() const
{
    if (auto item = load())
        return item;
    // One shared empty item is created on first use and returned for every signed-out read.
    static const auto empty = std::make_shared<const UserAccountItem>();
    return empty;
}
