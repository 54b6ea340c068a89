#pragma once

#include "base/rx/BehaviorSubject.h"

namespace base::rx {

// A behavior subject that never ends: it holds the latest value and only accepts values.
template <class T>
class BehaviorRelay {
public:
    explicit BehaviorRelay(T initial)
        : m_subject(std::move(initial))
    {
    }

    void accept(const T& value) const { m_subject.onNext(value); }
    T value() const { return m_subject.value(); }

    Observable<T> asObservable() const { return m_subject.asObservable(); }
    Disposable subscribe(std::function<void(const T&)> onNext) const { return m_subject.subscribe(std::move(onNext)); }
    size_t observerCount() const { return m_subject.observerCount(); }

private:
    BehaviorSubject<T> m_subject;
};

} // namespace base::rx
