/*
 * Reads the system clock in whole milliseconds since 1970 and derives ids from it that rise
 * strictly across all threads.
 */
#include "foundation/records/EPTimestamp.h"

#include <atomic>
#include <chrono>

int64_t EPTimestamp::timestamp()
{
    const double seconds = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return static_cast<int64_t>(seconds * 1000.0);
}

std::string EPTimestamp::timestampString()
{
    return std::to_string(timestamp());
}

uint64_t EPTimestamp::uniqueTimestamp()
{
    static std::atomic<uint64_t> last{0};
    const auto now = static_cast<uint64_t>(timestamp());
    uint64_t previous = last.load();
    uint64_t next = 0;
    do {
        // Clock at 1000 with last 1000 gives 1001; a failed exchange reloads previous, so the
        // retry compares against the newest id.
        next = now > previous ? now : previous + 1;
    } while (!last.compare_exchange_weak(previous, next));
    return next;
}

std::string EPTimestamp::uniqueIdString()
{
    return std::to_string(uniqueTimestamp());
}
