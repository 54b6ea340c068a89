#pragma once

#include <fstream>
#include <string>

// The most memory this process held at once while the object lived, from the kernel's
// own record of the resident set's peak (reset when the object is made). Header only.
class PeakMemory {
public:
    PeakMemory()
    {
        // Writing 5 resets the peak to the current resident set (Linux 4.0 and later).
        std::ofstream("/proc/self/clear_refs") << "5";
        m_start = field("VmRSS:");
    }

    // How far the peak rose above the resident set at the start, in bytes.
    long long growth() const { return (field("VmHWM:") - m_start) * 1024; }

    // The address checker keeps freed memory aside for a while before it is used again,
    // so under it the peak also counts every buffer a transfer passed through on its way.
    // Bounds on the peak allow this many times more there.
    static constexpr long long kCheckerFactor =
#if defined(__SANITIZE_ADDRESS__)
        4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        4;
#else
        1;
#endif
#else
        1;
#endif

private:
    static long long field(const char* name)
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind(name, 0) == 0)
                return std::stoll(line.substr(std::string(name).size()));
        }
        return 0;
    }

    long long m_start = 0;
};
