#pragma once

#include "base/rx/Disposable.h"

#include <nlohmann/json.hpp>

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace base {

struct Notification {
    std::string name;
    std::any object;           // the sender's payload, if any
    nlohmann::json userInfo;   // plain values that go with it
};

// Named broadcasts. Observers run synchronously on the thread that posts, in the order
// they were added; disposing the returned handle removes the observer.
class NotificationCenter {
public:
    static NotificationCenter& defaultCenter();

    rx::Disposable addObserver(const std::string& name, std::function<void(const Notification&)> observer);
    void post(const std::string& name, std::any object = {}, nlohmann::json userInfo = nullptr);

private:
    struct Entry {
        std::string name;
        std::function<void(const Notification&)> observer;
        std::atomic<bool> alive{true};
    };

    std::mutex m_mutex;
    uint64_t m_nextId = 0;
    std::map<uint64_t, std::shared_ptr<Entry>> m_entries;
};

} // namespace base
