#include "speech/engines/VolumeLevelBatch.h"

#include "base/DispatchQueue.h"
#include "base/MainQueue.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using testsupport::processEventsUntil;
using namespace std::chrono_literals;

namespace {

struct Shown {
    std::vector<double> levels;
    int handOvers = 0;
    bool allOnMain = true;

    VolumeLevelBatch::Receiver receiver()
    {
        return [this](const std::vector<double>& batch) {
            ++handOvers;
            allOnMain = allOnMain && base::MainQueue::isMainThread();
            levels.insert(levels.end(), batch.begin(), batch.end());
        };
    }
};

std::vector<double> ramp(int count, double offset = 0)
{
    std::vector<double> levels;
    for (int i = 0; i < count; ++i)
        levels.push_back(offset + i / 1000.0);
    return levels;
}

} // namespace

// A call's levels, one list per 20 ms frame of each channel, come on the audio queue
// while the main thread is busy: they reach the main thread in one hand-over, all of them,
// in order.
TEST(VolumeLevelBatch, LevelsFromTheAudioQueueReachTheMainThreadTogetherAndInOrder)
{
    Shown shown;
    VolumeLevelBatch batch(shown.receiver(), 0ms);
    base::DispatchQueue audio("VskKit.audioWoringQueue.call");
    const std::vector<double> sent = ramp(100);
    audio.sync([&] {
        for (const double level : sent)
            batch.add({level});
    });
    ASSERT_TRUE(processEventsUntil([&] { return shown.levels.size() >= sent.size(); }));
    EXPECT_EQ(shown.levels, sent);
    EXPECT_EQ(shown.handOvers, 1);
    EXPECT_TRUE(shown.allOnMain);
}

// Within an interval of the last hand-over, levels wait for the next ones; the first
// levels of a recording are shown at once. clear() drops what waits, as when a recording
// starts, and an empty list asks for nothing.
TEST(VolumeLevelBatch, HandsOverAtMostOncePerIntervalAndClearDropsWhatWaits)
{
    Shown shown;
    VolumeLevelBatch batch(shown.receiver(), std::chrono::hours(1));
    batch.add({0.5, 0.25});
    ASSERT_TRUE(processEventsUntil([&] { return shown.handOvers == 1; }));
    batch.add({0.75});
    batch.add({});
    processEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(shown.levels, (std::vector<double> {0.5, 0.25}));

    Shown restarted;
    VolumeLevelBatch next(restarted.receiver(), 0ms);
    base::DispatchQueue audio("VskKit.audioWoringQueue.a2dp");
    audio.sync([&] {
        next.add({0.1});
        next.clear();
        next.add({0.2, 0.3});
    });
    ASSERT_TRUE(processEventsUntil([&] { return restarted.handOvers == 1; }));
    EXPECT_EQ(restarted.levels, (std::vector<double> {0.2, 0.3}));
}

// A screen that closes while levels are on their way hears nothing more.
TEST(VolumeLevelBatch, NothingReachesAReceiverWhoseBatchIsGone)
{
    Shown shown;
    auto batch = std::make_unique<VolumeLevelBatch>(shown.receiver(), 0ms);
    base::DispatchQueue audio("VskKit.audioWoringQueue.call");
    audio.sync([&] { batch->add({0.4}); });
    batch.reset();
    processEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(shown.handOvers, 0);
}
