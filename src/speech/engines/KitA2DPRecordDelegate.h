#pragma once

#include <cstdint>
#include <vector>

// The media recording screen's view of the running media recording.
class KitA2DPRecordDelegate {
public:
    virtual ~KitA2DPRecordDelegate() = default;
    // Levels 0 to 1, one per 20 ms. Called on the audio provider's queue: the screen
    // moves to the main thread itself.
    virtual void volumesDidChange(const std::vector<double>& volumes) = 0;
    // On the main thread.
    virtual void durationDidChange(int64_t seconds) = 0;
};
