/*
 * Hands each message to a test observer, when one is set, as its items each followed by a space.
 * Then it always logs the message through kitLog, outside the lock.
 */
#include "speech/SpeechLog.h"

#include <mutex>

namespace {

std::mutex& observerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& observer()
{
    static std::function<void(const std::string&)> current;
    return current;
}

} // namespace

void SpeechLog::write(const std::vector<std::string>& items, std::string_view file, std::string_view function,
                      int line)
{
    {
        // The observer runs under the lock, so it must neither set an observer nor write a speech
        // log itself, because std::mutex is not recursive.
        std::lock_guard lock(observerMutex());
        if (observer()) {
            std::string message;
            for (const auto& item : items)
                message += item + ' ';
            observer()(message);
        }
    }
    kitLog(items, true, file, function, line);
}

void SpeechLog::setObserverForTesting(std::function<void(const std::string&)> next)
{
    std::lock_guard lock(observerMutex());
    observer() = std::move(next);
}
