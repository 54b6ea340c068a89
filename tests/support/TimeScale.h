#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace testsupport {

// How many times longer than on a quiet machine the tests allow things to take before a
// wait counts as failed: SK_TEST_TIME_SCALE (default 1), which a slow or busy machine
// raises. It stretches only the bounds of waits, which end as soon as their condition
// holds, so a passing run takes no longer for it. Header only: the fakes use it too.
inline double timeScale()
{
    static const double scale = [] {
        const char* text = std::getenv("SK_TEST_TIME_SCALE");
        const double value = text != nullptr ? std::atof(text) : 1.0;
        return value >= 1.0 ? value : 1.0;
    }();
    return scale;
}

template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> bound)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(bound).count();
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(ms) * timeScale()));
}

// How long a call may hold its thread while a peer (the sound server) answers nothing:
// the bound the code allows the peer, with room for a machine ten times slower, stretched
// for a busy one, and kept well below the 30 s libpulse itself waits for an answer.
inline std::chrono::milliseconds heldAtMost(std::chrono::milliseconds allowed)
{
    return std::min<std::chrono::milliseconds>(allowed + scaled(std::chrono::milliseconds(1500)),
                                               std::chrono::seconds(15));
}

// The same for Qt's waits, which take milliseconds as an int.
inline int scaledMs(int milliseconds)
{
    return static_cast<int>(static_cast<double>(milliseconds) * timeScale());
}

} // namespace testsupport
