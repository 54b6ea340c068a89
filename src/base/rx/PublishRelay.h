#pragma once

#include "base/rx/SubjectCore.h"

namespace base::rx {

// A publish subject that never ends: it only accepts values.
template <class T>
class PublishRelay {
public:
    PublishRelay()
        : m_core(std::make_shared<SubjectCore<T>>())
    {
    }

    void accept(const T& value) const { m_core->next(value); }

    Observable<T> asObservable() const
    {
        auto core = m_core;
        return Observable<T>([core](Observer<T> observer) { return core->subscribe(std::move(observer), false); });
    }
    Disposable subscribe(std::function<void(const T&)> onNext) const { return asObservable().subscribe(std::move(onNext)); }
    size_t observerCount() const { return m_core->observerCount(); }

private:
    std::shared_ptr<SubjectCore<T>> m_core;
};

} // namespace base::rx
