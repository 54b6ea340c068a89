/*
 * Serves the API limits in force: the defaults unless a test set its own, read and set under one
 * mutex so either may happen from any thread.
 */
#include "network/ApiLimits.h"

#include <mutex>

namespace {

std::mutex& limitsMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<ApiLimits>& testLimits()
{
    static std::optional<ApiLimits> limits;
    return limits;
}

} // namespace

ApiLimits ApiLimits::current()
{
    std::lock_guard lock(limitsMutex());
    return testLimits().value_or(ApiLimits {});
}

void ApiLimits::setForTesting(std::optional<ApiLimits> limits)
{
    std::lock_guard lock(limitsMutex());
    testLimits() = limits;
}
