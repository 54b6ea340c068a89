#pragma once

#include <chrono>
#include <sys/types.h>

namespace testsupport {

// Starts a helper that keeps this process's memory, and every mapping in it, alive past a
// kill of this process, and nothing else: what a program being started is until it runs
// (clone(CLONE_VM) with a descriptor table of its own), once it has closed its copies of
// this process's descriptors, as a program does with those closed on exec. Everything but
// `release`, a pipe it waits on, is closed by the time this returns; it ends once a byte
// arrives there or every writer of the pipe is gone. It is a child of this process's
// parent, which reaps it. Returns its pid, or -1 when it could not be started or did not
// close the descriptors in time (stretched by timeScale()). One at a time in a process: it
// runs on a stack of this library's.
pid_t startMemoryKeeper(int release, std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace testsupport
