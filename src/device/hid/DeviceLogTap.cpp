/*
 * Keeps one optional observer in a process-wide, mutex-guarded slot.
 */
#include "device/hid/DeviceLogTap.h"

#include <memory>
#include <mutex>

namespace {

std::mutex& observerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<DeviceLogTap::Observer>& observerSlot()
{
    static std::shared_ptr<DeviceLogTap::Observer> slot;
    return slot;
}

} // namespace

void DeviceLogTap::setObserverForTesting(Observer observer)
{
    std::lock_guard lock(observerMutex());
    observerSlot() = observer ? std::make_shared<Observer>(std::move(observer)) : nullptr;
}

void DeviceLogTap::publish(const std::vector<std::string>& items)
{
    std::shared_ptr<Observer> observer;
    {
        std::lock_guard lock(observerMutex());
        // Calling a shared copy outside the lock keeps the observer alive if replaced meanwhile
        // and lets it set another without deadlock.
        observer = observerSlot();
    }
    if (!observer)
        return;
    std::string message;
    // Every item gets a trailing space: {"a", "b"} gives "a b ".
    for (const auto& item : items) {
        message += item;
        message += ' ';
    }
    (*observer)(message);
}
