#pragma once

#include <cstdint>

// What the record detail screen hears from its player, on the main thread. Both calls
// are optional: the defaults do nothing.
class EPAudioPlayerDelegate {
public:
    virtual ~EPAudioPlayerDelegate() = default;
    // Position and duration in seconds, five times a second while playing and after a seek.
    virtual void audioPlayerOnCurrentTime(float currentTime, float duration)
    {
        (void)currentTime;
        (void)duration;
    }
    // The new state (0 initial, 1 playing, 2 paused, 3 no duration), only on a change.
    virtual void audioPlayerOnState(uint64_t state) { (void)state; }
};
