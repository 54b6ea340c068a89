/*
 * Disposable keeps a shared State whose flag and clean-up are guarded by its mutex, so every copy
 * sees one disposal; DisposeBag collects such handles and disposes them together.
 */
#include "base/rx/Disposable.h"

namespace base::rx {

Disposable::Disposable()
    : m_state(std::make_shared<State>())
{
}

Disposable::Disposable(std::function<void()> onDispose)
    : m_state(std::make_shared<State>())
{
    m_state->onDispose = std::move(onDispose);
}

void Disposable::dispose() const
{
    std::function<void()> action;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->disposed)
            return;
        m_state->disposed = true;
        // The clean-up is moved out under the lock and run after releasing it, so it runs at most
        // once and may itself dispose this or other handles without deadlocking on the same mutex.
        action = std::move(m_state->onDispose);
        m_state->onDispose = nullptr;
    }
    if (action)
        action();
}

bool Disposable::isDisposed() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->disposed;
}

void Disposable::disposed(DisposeBag& bag) const
{
    bag.insert(*this);
}

DisposeBag::~DisposeBag()
{
    dispose();
}

void DisposeBag::insert(const Disposable& disposable)
{
    std::lock_guard lock(m_mutex);
    m_disposables.push_back(disposable);
}

void DisposeBag::dispose()
{
    std::vector<Disposable> taken;
    {
        std::lock_guard lock(m_mutex);
        // Swapping the list out lets the bag accept new handles while these are disposed; a handle
        // inserted afterwards is disposed by the next dispose() or by the destructor.
        taken.swap(m_disposables);
    }
    for (const auto& disposable : taken)
        disposable.dispose();
}

} // namespace base::rx
