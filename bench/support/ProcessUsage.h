#pragma once

#include <ctime>
#include <fstream>
#include <string>

// What the benchmark's own process has used so far, read the same way by every program.

// CPU time of every thread of the process, in seconds: on a busy machine it tells what a
// piece of work cost apart from the waits for a core.
inline double processCpuSeconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// The process's resident set (VmRSS), in bytes.
inline double residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        double kilobytes = 0;
        if (key == "VmRSS:" && status >> kilobytes)
            return kilobytes * 1024.0;
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

inline double residentMegabytes()
{
    return residentBytes() / (1024.0 * 1024.0);
}
