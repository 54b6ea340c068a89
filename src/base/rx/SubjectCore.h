/*
 * Keeps the observers of one subject in a map keyed by a rising id, together with an optional
 * latest value and a terminal state. subscribe() adds an entry and returns a handle that removes
 * it, and next() updates the value and calls a snapshot of the entries. error() and completed()
 * record the first terminal event, empty the map and notify the entries they took. The core must
 * be owned by a shared_ptr, since subscribe() calls shared_from_this().
 */
#pragma once

#include "base/rx/Observable.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace base::rx {

// The observer list shared by the subjects and relays. Emitting takes a snapshot of
// the observers under the lock and calls them outside it, so observers may subscribe,
// dispose or emit again from inside a callback, and any thread may emit.
template <class T>
class SubjectCore : public std::enable_shared_from_this<SubjectCore<T>> {
public:
    explicit SubjectCore(std::optional<T> initial = std::nullopt)
        : m_value(std::move(initial))
    {
    }

    Disposable subscribe(Observer<T> observer, bool replay)
    {
        auto entry = std::make_shared<Entry>();
        entry->observer = std::move(observer);
        std::optional<T> current;
        uint64_t id = 0;
        Error terminalError;
        bool terminalCompleted = false;
        {
            std::lock_guard lock(m_mutex);
            terminalError = m_error;
            terminalCompleted = m_completed;
            // A subscriber arriving after the end is not stored: it gets the terminal event at
            // once and an inert handle.
            if (!terminalError && !terminalCompleted) {
                id = ++m_nextId;
                m_entries.emplace(id, entry);
                // The value is read under the same lock as the insertion and delivered afterwards,
                // outside the lock.
                if (replay)
                    current = m_value;
            }
        }
        if (terminalError) {
            if (entry->observer.onError)
                entry->observer.onError(terminalError);
            return Disposable();
        }
        if (terminalCompleted) {
            if (entry->observer.onCompleted)
                entry->observer.onCompleted();
            return Disposable();
        }
        if (current && entry->observer.onNext)
            entry->observer.onNext(*current);
        // The handle holds the core weakly, so an outstanding subscription does not keep a dropped
        // subject alive; disposing after the core is gone only clears alive.
        std::weak_ptr<SubjectCore> weak = this->shared_from_this();
        return Disposable([weak, entry, id] {
            // Clearing alive first stops delivery to an entry that sits in a snapshot another
            // thread is still walking.
            entry->alive.store(false);
            if (auto core = weak.lock()) {
                std::lock_guard lock(core->m_mutex);
                core->m_entries.erase(id);
            }
        });
    }

    void next(const T& value)
    {
        for (const auto& entry : snapshot(&value)) {
            if (entry->alive.load() && entry->observer.onNext)
                entry->observer.onNext(value);
        }
    }

    void error(Error error)
    {
        std::vector<std::shared_ptr<Entry>> entries;
        {
            std::lock_guard lock(m_mutex);
            // Only the first terminal event counts; later error(), completed() and next() calls do
            // nothing.
            if (m_error || m_completed)
                return;
            m_error = error;
            entries = takeAll();
        }
        for (const auto& entry : entries) {
            if (entry->alive.load() && entry->observer.onError)
                entry->observer.onError(error);
        }
    }

    void completed()
    {
        std::vector<std::shared_ptr<Entry>> entries;
        {
            std::lock_guard lock(m_mutex);
            if (m_error || m_completed)
                return;
            m_completed = true;
            entries = takeAll();
        }
        for (const auto& entry : entries) {
            if (entry->alive.load() && entry->observer.onCompleted)
                entry->observer.onCompleted();
        }
    }

    std::optional<T> value() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    size_t observerCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries.size();
    }

private:
    struct Entry {
        Observer<T> observer;
        std::atomic<bool> alive{true};
    };

    std::vector<std::shared_ptr<Entry>> snapshot(const T* newValue)
    {
        std::lock_guard lock(m_mutex);
        if (m_error || m_completed)
            return {};
        // Only a core created with a value keeps the latest one, so a core created empty never
        // stores values and has nothing to replay.
        if (newValue != nullptr && m_value.has_value())
            m_value = *newValue;
        std::vector<std::shared_ptr<Entry>> entries;
        entries.reserve(m_entries.size());
        for (const auto& [id, entry] : m_entries)
            entries.push_back(entry);
        return entries;
    }

    std::vector<std::shared_ptr<Entry>> takeAll()
    {
        std::vector<std::shared_ptr<Entry>> entries;
        for (const auto& [id, entry] : m_entries)
            entries.push_back(entry);
        // Called with the mutex held by error() and completed(); afterwards observerCount() is 0.
        m_entries.clear();
        return entries;
    }

    mutable std::mutex m_mutex;
    std::map<uint64_t, std::shared_ptr<Entry>> m_entries;
    uint64_t m_nextId = 0;
    std::optional<T> m_value;
    Error m_error;
    bool m_completed = false;
};

} // namespace base::rx
