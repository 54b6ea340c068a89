#pragma once

#include "base/rx/Disposable.h"
#include "screens/recordlist/KitCloudListCollector.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Keeps the signed-in user's local record table in step with the cloud record list:
// asks whether the list changed since the last complete sync, reads it page by page
// into a collector of its own, inserts the records new to this computer as cloud-only
// records, updates the cloud-side fields of the known ones and, only after a complete
// listing, deletes the cloud-linked records the cloud no longer has. Main thread only.
class KitCloudListSync {
public:
    KitCloudListSync();
    ~KitCloudListSync();
    KitCloudListSync(const KitCloudListSync&) = delete;
    KitCloudListSync& operator=(const KitCloudListSync&) = delete;

    // Called when a sync has ended and the list should reload from the database.
    std::function<void()> onEnded;
    // Called with the message of a failed page (the screen shows it in a toast).
    std::function<void(const std::string& message)> onPageFailed;

    // The wait between a merge (or an unchanged sync time) and the end of the sync.
    void setEndDelay(std::chrono::milliseconds delay) { m_endDelay = delay; }

    void requestCloutUpdateTime();
    void realRequestCloudList();

    bool isFecthingCloudList() const { return m_fetching; }
    // The sync_time of the running sync, stored only after a complete merge.
    int64_t lastUpdateT() const { return m_lastUpdateT; }

private:
    void loadCloudData(int64_t timestamp);
    void mergeCloudRecords(bool success, bool complete);
    void endSyncLater(std::chrono::milliseconds delay);

    base::rx::DisposeBag m_bag;
    std::unique_ptr<KitCloudListCollector> m_collector;
    bool m_fetching = false;
    int64_t m_lastUpdateT = 0;
    std::chrono::milliseconds m_endDelay{1000};
    // Delayed calls hold it weakly, so none reaches a destroyed sync.
    std::shared_ptr<KitCloudListSync*> m_self;
};
