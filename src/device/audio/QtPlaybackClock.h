#pragma once

#include "device/audio/PlaybackClock.h"

#include <QObject>

// The event loop's timers.
class QtPlaybackClock : public PlaybackClock {
public:
    void schedule(std::chrono::milliseconds delay, std::function<void()> work) override;

private:
    // Pending timers die with the clock.
    QObject m_context;
};
