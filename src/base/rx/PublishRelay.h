#pragma once

#include "base/rx/PublishSubject.h"

namespace base::rx {

// A publish subject that never ends: it only accepts values.
template <class T>
class PublishRelay {
public:
    void accept(const T& value) const { m_subject.onNext(value); }

    Observable<T> asObservable() const { return m_subject.asObservable(); }
    Disposable subscribe(std::function<void(const T&)> onNext) const { return m_subject.subscribe(std::move(onNext)); }
    size_t observerCount() const { return m_subject.observerCount(); }

private:
    PublishSubject<T> m_subject;
};

} // namespace base::rx
