#pragma once

#include "base/rx/SubjectCore.h"

namespace base::rx {

// A behavior subject that never ends: it holds the latest value and only accepts values.
template <class T>
class BehaviorRelay {
public:
    explicit BehaviorRelay(T initial)
        : m_core(std::make_shared<SubjectCore<T>>(std::move(initial)))
    {
    }

    void accept(const T& value) const { m_core->next(value); }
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
