#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// Carries the volume levels of a recording to the main thread in batches. The audio
// provider meters every 20 ms frame of every channel, a hundred lists a second in a
// call, while the volume strip they feed is seen at screen pace: the levels are gathered
// and handed over at most once per interval, in the order they came, none lost and none
// twice. Levels come from any thread; the receiver runs on the main thread.
//
// A hand-over is asked for by the levels themselves: levels that come within an interval
// of the last hand-over wait for the next levels (a frame comes every 20 ms while audio
// flows) or for clear().
class VolumeLevelBatch {
public:
    using Receiver = std::function<void(const std::vector<double>&)>;

    explicit VolumeLevelBatch(Receiver receiver, std::chrono::milliseconds interval = kInterval);
    ~VolumeLevelBatch();

    VolumeLevelBatch(const VolumeLevelBatch&) = delete;
    VolumeLevelBatch& operator=(const VolumeLevelBatch&) = delete;

    // Any thread.
    void add(const std::vector<double>& levels);
    // Drops the levels not yet handed over, as when a new recording starts. Any thread.
    void clear();

    // One audio chunk: 25 pictures a second.
    static constexpr std::chrono::milliseconds kInterval {40};

private:
    struct State;
    std::shared_ptr<State> m_state;
};
