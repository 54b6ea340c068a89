/*
 * Wraps a shared SubjectCore that is created holding a value and replays it: each subscription
 * made through asObservable() first receives the current value, then every later one. Copies of
 * the subject share the core, so emitting through any copy reaches all their observers.
 */
#pragma once

#include "base/rx/SubjectCore.h"

namespace base::rx {

// Holds the latest value and hands it to every new observer before the values that follow.
template <class T>
class BehaviorSubject {
public:
    explicit BehaviorSubject(T initial)
        : m_core(std::make_shared<SubjectCore<T>>(std::move(initial)))
    {
    }

    void onNext(const T& value) const { m_core->next(value); }
    void onError(Error error) const { m_core->error(std::move(error)); }
    void onCompleted() const { m_core->completed(); }
    // Dereferenced without a check because the core was built with a value and next() only ever
    // replaces it.
    T value() const { return *m_core->value(); }

    Observable<T> asObservable() const
    {
        auto core = m_core;
        return Observable<T>([core](Observer<T> observer) { return core->subscribe(std::move(observer), true); });
    }
    Disposable subscribe(std::function<void(const T&)> onNext) const { return asObservable().subscribe(std::move(onNext)); }
    size_t observerCount() const { return m_core->observerCount(); }

private:
    std::shared_ptr<SubjectCore<T>> m_core;
};

} // namespace base::rx
