#pragma once

#include <cstdint>
#include <vector>

// The call recording screen's view of the running call recording; both on the main thread.
class KitCallRecordDelegate {
public:
    virtual ~KitCallRecordDelegate() = default;
    // Levels 0 to 1, one per 20 ms, both channels merged; handed over in batches at the
    // pace the volume strip is painted.
    virtual void volumesDidChange(const std::vector<double>& volumes) = 0;
    virtual void durationDidChange(int64_t seconds) = 0;
};
