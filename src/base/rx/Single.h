/*
 * A Single is a stored producer that receives, on each subscribe(), a SingleObserver sharing a
 * done flag with the returned Disposable. The flag limits delivery to at most once: the first
 * success or failure sets it, and so does disposing, so a late result is ignored. Operators wrap
 * the upstream Single in a new producer that subscribes to it, and each returned Disposable also
 * disposes the producer's own handle.
 */
#pragma once

#include "base/MainQueue.h"
#include "base/rx/Disposable.h"
#include "base/rx/Observer.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace base::rx {

// Receives the one outcome of a Single. The first call wins; calls after it, or after
// the subscription was disposed, are ignored.
template <class T>
class SingleObserver {
public:
    SingleObserver(std::shared_ptr<std::atomic<bool>> done,
                   std::function<void(const T&)> onSuccess,
                   std::function<void(Error)> onFailure)
        : m_done(std::move(done))
        , m_onSuccess(std::move(onSuccess))
        , m_onFailure(std::move(onFailure))
    {
    }

    void success(const T& value) const
    {
        // exchange tests and sets the flag in one atomic step, so of two racing calls on different
        // threads only one reaches its callback.
        if (!m_done->exchange(true) && m_onSuccess)
            m_onSuccess(value);
    }
    void failure(Error error) const
    {
        if (!m_done->exchange(true) && m_onFailure)
            m_onFailure(error);
    }
    // True once an outcome was delivered or the subscription was disposed; producers can check it
    // to skip further work.
    bool isDisposed() const { return m_done->load(); }

private:
    std::shared_ptr<std::atomic<bool>> m_done;
    std::function<void(const T&)> m_onSuccess;
    std::function<void(Error)> m_onFailure;
};

// A sequence of exactly one value or one error, started anew for each subscription.
// Disposing the subscription runs the producer's clean-up (a request is cancelled) and
// nothing is delivered afterwards.
template <class T>
class Single {
public:
    using Producer = std::function<Disposable(SingleObserver<T>)>;

    Single() = default;
    static Single create(Producer producer) { return Single(std::move(producer)); }

    static Single just(T value)
    {
        return create([value](SingleObserver<T> observer) {
            observer.success(value);
            return Disposable();
        });
    }

    static Single error(Error error)
    {
        return create([error](SingleObserver<T> observer) {
            observer.failure(error);
            return Disposable();
        });
    }

    Disposable subscribe(std::function<void(const T&)> onSuccess, std::function<void(Error)> onFailure = {}) const
    {
        // One flag per subscription, shared by every copy of the observer the producer keeps and
        // by the handle returned below.
        auto done = std::make_shared<std::atomic<bool>>(false);
        if (!m_producer)
            return Disposable();
        Disposable inner = m_producer(SingleObserver<T>(done, std::move(onSuccess), std::move(onFailure)));
        // Setting done before disposing the producer's handle means a result arriving during that
        // clean-up is already ignored.
        return Disposable([done, inner] {
            done->store(true);
            inner.dispose();
        });
    }

    template <class F, class R = std::decay_t<std::invoke_result_t<F, const T&>>>
    Single<R> map(F transform) const
    {
        auto upstream = *this;
        return Single<R>::create([upstream, transform](SingleObserver<R> observer) {
            // The upstream handle becomes this producer's clean-up, so disposing the mapped Single
            // disposes upstream as well.
            return upstream.subscribe([observer, transform](const T& value) { observer.success(transform(value)); },
                                      [observer](Error error) { observer.failure(error); });
        });
    }

    // Chains a second single on the value of this one.
    template <class F, class S = std::decay_t<std::invoke_result_t<F, const T&>>>
    S flatMap(F next) const
    {
        using R = typename S::ValueType;
        auto upstream = *this;
        return S::create([upstream, next](SingleObserver<R> observer) {
            // second starts as an empty handle and is filled when the first value arrives; the
            // mutex orders that assignment against the clean-up below, which may run on another
            // thread.
            auto second = std::make_shared<Disposable>();
            auto mutex = std::make_shared<std::mutex>();
            Disposable first = upstream.subscribe(
                [observer, next, second, mutex](const T& value) {
                    if (observer.isDisposed())
                        return;
                    Disposable d = next(value).subscribe([observer](const R& r) { observer.success(r); },
                                                         [observer](Error error) { observer.failure(error); });
                    {
                        std::lock_guard lock(*mutex);
                        *second = d;
                    }
                    // Disposed (or already answered) while the second single started.
                    if (observer.isDisposed())
                        d.dispose();
                },
                [observer](Error error) { observer.failure(error); });
            // If this clean-up runs first, second is still the empty handle and disposing it does
            // nothing; the value callback then finds the observer disposed and disposes its own
            // handle.
            return Disposable([first, second, mutex] {
                first.dispose();
                std::lock_guard lock(*mutex);
                second->dispose();
            });
        });
    }

    // Delivers the outcome on the main thread; nothing arrives once disposed.
    Single<T> observeOnMain() const
    {
        auto upstream = *this;
        return create([upstream](SingleObserver<T> observer) {
            // Only the hop to the main thread is added; the done flag, which disposing sets, is
            // checked there, so a result queued before dispose() is dropped.
            return upstream.subscribe(
                [observer](const T& value) { MainQueue::async([observer, value] { observer.success(value); }); },
                [observer](Error error) { MainQueue::async([observer, error] { observer.failure(error); }); });
        });
    }

    using ValueType = T;

private:
    explicit Single(Producer producer)
        : m_producer(std::move(producer))
    {
    }

    Producer m_producer;
};

} // namespace base::rx
