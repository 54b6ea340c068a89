#pragma once

#include <chrono>
#include <functional>

// The timers of the record player (progress ticks and its delayed steps) on the main
// thread. Tests replace it with a clock they advance themselves.
class PlaybackClock {
public:
    virtual ~PlaybackClock() = default;
    // Runs the work once on the main thread after the delay.
    virtual void schedule(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};
