/*
 * Brings the local record table in line with the cloud listing. It first posts for the cloud's
 * sync_time and compares it with the stored cloudLastUpdateTime. If they differ, or none is
 * stored, it reads the list page by page into a fresh collector, and the collector's verdict on
 * each page picks one of three steps: the next page, a full merge, or a merge without deletes.
 * Every network callback reaches the object through the weak m_self, so a reply after destruction
 * does nothing. onEnded is always raised through endSyncLater, after a delay.
 */
#include "screens/recordlist/KitCloudListSync.h"

#include "base/MainQueue.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/log/LogHelper.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "foundation/records/EPRecordFileHelper.h"
#include "network/APIRequest.h"
#include "network/NetworkError.h"

#include <cstdio>

namespace {

// Reads sync_time from an integer, a floating number (truncated, 12.9 gives 12) or a numeric
// string (stoll, so "1700" gives 1700). A non-object, a missing key, any other type or an
// unparsable string gives 0.
int64_t syncTimeOf(const nlohmann::json& result)
{
    if (!result.is_object())
        return 0;
    auto it = result.find("sync_time");
    if (it == result.end())
        return 0;
    if (it->is_number_integer())
        return it->get<int64_t>();
    if (it->is_number())
        return int64_t(it->get<double>());
    if (it->is_string()) {
        try {
            return std::stoll(it->get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

} // namespace

KitCloudListSync::KitCloudListSync()
    : m_self(std::make_shared<KitCloudListSync*>(this))
{
}

KitCloudListSync::~KitCloudListSync() = default;

void KitCloudListSync::requestCloutUpdateTime()
{
    std::weak_ptr<KitCloudListSync*> weak = m_self;
    Endpoint<nlohmann::json>("POST", "transfer/record/sync/info", "", std::nullopt)
        .modelRequest()
        .subscribe(
            [weak](const nlohmann::json& result) {
                auto self = weak.lock();
                if (!self)
                    return;
                const int64_t s = syncTimeOf(result);
                const int64_t stored = UserAccountManager::shared().appSetting().cloudLastUpdateTime;
                // A stored 0 means no complete merge has been recorded yet, so the list is always
                // read. The fresh time waits in m_lastUpdateT until a complete merge stores it.
                if (stored == 0 || stored != s) {
                    (*self)->m_lastUpdateT = s;
                    (*self)->realRequestCloudList();
                } else {
                    std::puts("本地列表已经是最新，无需请求");
                    (*self)->endSyncLater((*self)->m_endDelay);
                }
            },
            [weak](base::rx::Error error) {
                // If the time cannot be fetched, the list is read anyway rather than the sync
                // being ended; no new sync_time is set here.
                auto self = weak.lock();
                if (!self)
                    return;
                KITLOG(errorMessage(error));
                (*self)->realRequestCloudList();
            })
        .disposed(m_bag);
}

void KitCloudListSync::realRequestCloudList()
{
    // m_fetching is cleared only in mergeCloudRecords, so a second request during a fetch is
    // dropped without ending any sync.
    if (m_fetching) {
        KITLOG("云端列表拉取中 不重复请求");
        return;
    }
    m_fetching = true;
    // Each run starts from an empty collector and asks for the first page with timestamp 0.
    m_collector = std::make_unique<KitCloudListCollector>();
    loadCloudData(0);
}

void KitCloudListSync::loadCloudData(int64_t timestamp)
{
    std::weak_ptr<KitCloudListSync*> weak = m_self;
    requestTransferList(int64_t(KitCloudListCollector::kPageSize), timestamp)
        .subscribe(
            [weak](const nlohmann::json& result) {
                auto self = weak.lock();
                if (!self)
                    return;
                KitCloudListSync* sync = *self;
                // Only a complete verdict allows deletes; a stalled listing still merges what it
                // gathered.
                switch (sync->m_collector->addPage(result)) {
                case KitCloudListCollector::Next::requestMore:
                    sync->loadCloudData(sync->m_collector->nextTimestamp());
                    break;
                case KitCloudListCollector::Next::complete:
                    sync->mergeCloudRecords(true, true);
                    break;
                case KitCloudListCollector::Next::stalled:
                    KITLOG("cloud list stopped after page", sync->m_collector->pageCount(),
                           "without new records; nothing is deleted this time");
                    sync->mergeCloudRecords(true, false);
                    break;
                }
            },
            [weak](base::rx::Error error) {
                auto self = weak.lock();
                if (!self)
                    return;
                // The failed page's message goes to onPageFailed, and the pages gathered so far
                // are discarded without merging.
                const std::string message = errorMessage(error);
                KITLOG(message);
                if ((*self)->onPageFailed)
                    (*self)->onPageFailed(message);
                (*self)->mergeCloudRecords(false, false);
            })
        .disposed(m_bag);
}

void KitCloudListSync::mergeCloudRecords(bool success, bool complete)
{
    // The collector is moved out, so m_collector is null after every merge and the next run must
    // create a new one.
    auto collector = std::move(m_collector);
    if (!success) {
        endSyncLater(std::chrono::milliseconds(0));
        m_fetching = false;
        return;
    }
    // The stamp stands for a complete merge; after an incomplete listing the next sync
    // must read the whole list again.
    if (complete && m_lastUpdateT > 0) {
        const int64_t stamp = m_lastUpdateT;
        UserAccountManager::shared().updateAppSetting([stamp](AppSetting& setting) { setting.cloudLastUpdateTime = stamp; });
    }
    m_lastUpdateT = 0;

    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    for (const auto& record : collector->records()) {
        // Records are matched by recordId, with a missing id looked up as the empty string.
        // Unknown ones are inserted with orginType 1 and isNewRecord false; known ones get only
        // their cloud fields refreshed.
        if (!store.fetchRecordById(record->recordId.value_or(""))) {
            record->orginType = 1;
            record->isNewRecord = false;
            store.insertNewRecord(*record);
        } else {
            store.syncRecordPartDataWithCloud(*record);
        }
    }
    // Deleting what a listing omits is only safe when the listing is known to be whole.
    if (complete) {
        // The store is handed the ids this listing contained and returns the records to drop. A
        // record's files are removed only if its row was actually deleted.
        for (const auto& gone : store.getCloudDeletedRecordWithCloudIds(collector->recordIds())) {
            if (store.deleteRecord(gone->recordId.value_or("")))
                EPRecordFileHelper::shared().deleteFiles(*gone);
        }
    }
    endSyncLater(m_endDelay);
    m_fetching = false;
}

// Called with m_endDelay after a merge or an unchanged time, and with zero after a failed page.
void KitCloudListSync::endSyncLater(std::chrono::milliseconds delay)
{
    std::weak_ptr<KitCloudListSync*> weak = m_self;
    base::MainQueue::asyncAfter(delay, [weak] {
        auto self = weak.lock();
        if (self && (*self)->onEnded)
            (*self)->onEnded();
    });
}
