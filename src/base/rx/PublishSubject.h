#pragma once

#include "base/rx/SubjectCore.h"

namespace base::rx {

// Passes each value to the observers subscribed at the time; new observers get
// nothing of the past.
template <class T>
class PublishSubject {
public:
    PublishSubject()
        : m_core(std::make_shared<SubjectCore<T>>())
    {
    }

    void onNext(const T& value) const { m_core->next(value); }
    void onError(Error error) const { m_core->error(std::move(error)); }
    void onCompleted() const { m_core->completed(); }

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
