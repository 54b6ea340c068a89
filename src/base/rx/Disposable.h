#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace base::rx {

class DisposeBag;

// A handle to a subscription or a running operation. Disposing it runs its clean-up
// once, from whichever thread disposes first; copies share the same state.
class Disposable {
public:
    Disposable();
    explicit Disposable(std::function<void()> onDispose);

    void dispose() const;
    bool isDisposed() const;
    // Hands the subscription to a bag, which disposes it when the bag goes away.
    void disposed(DisposeBag& bag) const;

private:
    struct State {
        std::mutex mutex;
        bool disposed = false;
        std::function<void()> onDispose;
    };
    std::shared_ptr<State> m_state;
};

// Owns subscriptions and disposes them all when it is destroyed (or on dispose()).
class DisposeBag {
public:
    DisposeBag() = default;
    ~DisposeBag();
    DisposeBag(const DisposeBag&) = delete;
    DisposeBag& operator=(const DisposeBag&) = delete;

    void insert(const Disposable& disposable);
    void dispose();

private:
    std::mutex m_mutex;
    std::vector<Disposable> m_disposables;
};

} // namespace base::rx
