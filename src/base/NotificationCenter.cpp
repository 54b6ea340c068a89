/*
 * Keeps observers in a map keyed by increasing ids, so iteration order is the order they were
 * added. post copies the matching entries under the mutex and calls them outside it. An observer
 * may therefore add or remove observers, or post, from inside its callback.
 */
#include "base/NotificationCenter.h"

#include <vector>

namespace base {

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Deliberately leaked, so no observer can outlive it at exit.
    static NotificationCenter* center = new NotificationCenter(); // outlives every observer
    return *center;
}

rx::Disposable NotificationCenter::addObserver(const std::string& name,
                                               std::function<void(const Notification&)> observer)
{
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->observer = std::move(observer);
    uint64_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        id = ++m_nextId;
        m_entries.emplace(id, entry);
    }
    return rx::Disposable([this, id, entry] {
        // Cleared before erasing, so a post that already copied this entry skips it instead of
        // calling a removed observer.
        entry->alive.store(false);
        std::lock_guard lock(m_mutex);
        m_entries.erase(id);
    });
}

void NotificationCenter::post(const std::string& name, std::any object, nlohmann::json userInfo)
{
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard lock(m_mutex);
        // Observers added after this snapshot are not called for this post.
        for (const auto& [id, entry] : m_entries) {
            if (entry->name == name)
                matching.push_back(entry);
        }
    }
    const Notification notification{name, std::move(object), std::move(userInfo)};
    for (const auto& entry : matching) {
        if (entry->alive.load())
            entry->observer(notification);
    }
}

} // namespace base
