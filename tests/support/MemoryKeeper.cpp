#include "support/MemoryKeeper.h"

#include "support/TimeScale.h"

#include <csignal>
#include <sched.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

struct Keeper {
    int release = -1;
    int descriptorsClosed = 0;
};
Keeper g_keeper;
alignas(16) char g_keeperStack[64 * 1024];

// It runs on a stack of its own beside the starting process's threads and shares their
// memory, so it calls the kernel directly and stays out of the sanitizers' way.
__attribute__((no_sanitize("address", "undefined"))) int keepMemoryUntilReleased(void* arg)
{
    auto* keeper = static_cast<Keeper*>(arg);
    const int release = keeper->release;
    // Its own copies of the starter's descriptors (the table is not shared) go; a lock on
    // an open file of the starter's then rests on the starter's copies alone.
    bool closed = (release <= 3 || ::syscall(SYS_close_range, 3U, static_cast<unsigned>(release - 1), 0U) == 0)
        && ::syscall(SYS_close_range, static_cast<unsigned>(release + 1), ~0U, 0U) == 0;
    for (int fd = 3; !closed && fd < 4096; ++fd)
        if (fd != release)
            ::syscall(SYS_close, fd);
    __atomic_store_n(&keeper->descriptorsClosed, 1, __ATOMIC_RELEASE);
    char byte = 0;
    ::syscall(SYS_read, release, &byte, 1);
    ::syscall(SYS_exit, 0);
    return 0;
}

} // namespace

pid_t startMemoryKeeper(int release, std::chrono::milliseconds timeout)
{
    g_keeper.release = release;
    __atomic_store_n(&g_keeper.descriptorsClosed, 0, __ATOMIC_RELEASE);
    const pid_t keeper = ::clone(keepMemoryUntilReleased, g_keeperStack + sizeof g_keeperStack,
                                 CLONE_VM | CLONE_PARENT | SIGCHLD, &g_keeper);
    if (keeper < 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    while (__atomic_load_n(&g_keeper.descriptorsClosed, __ATOMIC_ACQUIRE) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(keeper, SIGKILL);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return keeper;
}

} // namespace testsupport
