/*
 * An Observable is only a stored subscribe function, and nothing runs until subscribe() calls it
 * with an Observer. Each operator captures a copy of its upstream and returns a new Observable
 * whose function subscribes upstream with a wrapping Observer. Every subscription therefore builds
 * its own chain and its own state, such as skip's counter, distinctUntilChanged's last value or
 * observeOnMain's flag. The returned Disposable is upstream's, or one that wraps it, so disposing
 * it reaches the source.
 */
#pragma once

#include "base/MainQueue.h"
#include "base/rx/Disposable.h"
#include "base/rx/Observer.h"

#include <atomic>
#include <memory>
#include <optional>

namespace base::rx {

// A source of values that observers subscribe to. Operators build new sources; the
// subscription they return disposes the whole chain.
template <class T>
class Observable {
public:
    using SubscribeFunction = std::function<Disposable(Observer<T>)>;

    Observable() = default;
    explicit Observable(SubscribeFunction subscribe)
        : m_subscribe(std::move(subscribe))
    {
    }

    Disposable subscribe(Observer<T> observer) const
    {
        // A default-constructed Observable has no source: subscribing returns a fresh handle and
        // never calls the observer.
        if (!m_subscribe)
            return Disposable();
        return m_subscribe(std::move(observer));
    }

    Disposable subscribe(std::function<void(const T&)> onNext,
                         std::function<void(Error)> onError = {},
                         std::function<void()> onCompleted = {}) const
    {
        return subscribe(Observer<T>{std::move(onNext), std::move(onError), std::move(onCompleted)});
    }

    template <class F, class R = std::decay_t<std::invoke_result_t<F, const T&>>>
    Observable<R> map(F transform) const
    {
        auto upstream = *this;
        return Observable<R>([upstream, transform](Observer<R> observer) {
            // Errors and completion pass through unchanged; only values are transformed, with the
            // result type R deduced from transform.
            return upstream.subscribe(Observer<T>{
                [observer, transform](const T& value) {
                    if (observer.onNext)
                        observer.onNext(transform(value));
                },
                observer.onError, observer.onCompleted});
        });
    }

    Observable<T> filter(std::function<bool(const T&)> predicate) const
    {
        auto upstream = *this;
        return Observable<T>([upstream, predicate](Observer<T> observer) {
            return upstream.subscribe(Observer<T>{
                [observer, predicate](const T& value) {
                    if (predicate(value) && observer.onNext)
                        observer.onNext(value);
                },
                observer.onError, observer.onCompleted});
        });
    }

    // Drops the first count values.
    Observable<T> skip(size_t count) const
    {
        auto upstream = *this;
        return Observable<T>([upstream, count](Observer<T> observer) {
            // One counter per subscription: with count 2, values a, b and c take counts 0, 1 and
            // 2, and only c passes. fetch_add keeps the count exact when values arrive on several
            // threads.
            auto seen = std::make_shared<std::atomic<size_t>>(0);
            return upstream.subscribe(Observer<T>{
                [observer, seen, count](const T& value) {
                    if (seen->fetch_add(1) >= count && observer.onNext)
                        observer.onNext(value);
                },
                observer.onError, observer.onCompleted});
        });
    }

    // Passes a value on only when it differs from the one passed before.
    Observable<T> distinctUntilChanged() const
    {
        auto upstream = *this;
        return Observable<T>([upstream](Observer<T> observer) {
            struct Last {
                std::mutex mutex;
                std::optional<T> value;
            };
            // Per subscription, so two subscribers each see their own first value, which always
            // passes because last starts empty; T must support ==.
            auto last = std::make_shared<Last>();
            return upstream.subscribe(Observer<T>{
                [observer, last](const T& value) {
                    {
                        std::lock_guard lock(last->mutex);
                        if (last->value && *last->value == value)
                            return;
                        last->value = value;
                    }
                    // Called outside the lock so that a downstream which causes upstream to emit
                    // again does not deadlock on the same mutex.
                    if (observer.onNext)
                        observer.onNext(value);
                },
                observer.onError, observer.onCompleted});
        });
    }

    // Delivers every event on the main thread, in order. Events still on their way when
    // the subscription is disposed are not delivered.
    Observable<T> observeOnMain() const
    {
        auto upstream = *this;
        return Observable<T>([upstream](Observer<T> observer) {
            // Shared by the queued tasks and the returned handle: each task checks it on the main
            // thread just before delivering, which is what drops events queued before dispose().
            auto alive = std::make_shared<std::atomic<bool>>(true);
            Disposable inner = upstream.subscribe(Observer<T>{
                [observer, alive](const T& value) {
                    MainQueue::async([observer, alive, value] {
                        if (alive->load() && observer.onNext)
                            observer.onNext(value);
                    });
                },
                [observer, alive](Error error) {
                    MainQueue::async([observer, alive, error] {
                        if (alive->load() && observer.onError)
                            observer.onError(error);
                    });
                },
                [observer, alive] {
                    MainQueue::async([observer, alive] {
                        if (alive->load() && observer.onCompleted)
                            observer.onCompleted();
                    });
                }});
            // The flag is cleared before upstream is disposed, so tasks already queued see it
            // false even if they run while upstream is still being torn down.
            return Disposable([alive, inner] {
                alive->store(false);
                inner.dispose();
            });
        });
    }

private:
    SubscribeFunction m_subscribe;
};

} // namespace base::rx
