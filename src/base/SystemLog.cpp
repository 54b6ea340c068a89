#include "base/SystemLog.h"

#include <mutex>
#include <syslog.h>

namespace base {

namespace {

std::mutex& sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& sink()
{
    static std::function<void(const std::string&)> function;
    return function;
}

} // namespace

void SystemLog::write(const std::string& line)
{
    {
        std::lock_guard lock(sinkMutex());
        if (sink()) {
            sink()(line);
            return;
        }
    }
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("sonquill-kit", LOG_PID, LOG_USER); });
    syslog(LOG_INFO, "%s", line.c_str());
}

void SystemLog::setSinkForTesting(std::function<void(const std::string&)> function)
{
    std::lock_guard lock(sinkMutex());
    sink() = std::move(function);
}

} // namespace base
