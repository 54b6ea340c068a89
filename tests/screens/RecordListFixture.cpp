/*
 * Prepares each record list test with no committed search, collects every id sent on the
 * detail-reload subject into `announced`, and records the start time; teardown destroys the list,
 * ends that subscription and clears the search again before the base fixture.
 */
#include "screens/RecordListFixture.h"

#include "base/MainQueue.h"
#include "device/DongleKitManager.h"
#include "foundation/SharedSignals.h"

#include <QDateTime>

#include <atomic>
#include <memory>

namespace screenstest {

void RecordListFixture::SetUp()
{
    ScreensTest::SetUp();
    searchTextRelay().accept(std::string());
    DongleKitManager::shared()
        .reloadDetailRecordSubject.asObservable()
        .subscribe([this](const std::string& id) { announced.push_back(id); })
        .disposed(bag);
    now = uint64_t(QDateTime::currentMSecsSinceEpoch());
}

void RecordListFixture::TearDown()
{
    list.reset();
    // The subscription captures `this`, so it is ended here rather than left running past the
    // fixture.
    bag.dispose();
    searchTextRelay().accept(std::string());
    ScreensTest::TearDown();
}

void RecordListFixture::drainMainQueue()
{
    // Shared ownership keeps the flag alive for the posted task even if the wait times out and
    // this call returns first.
    auto reached = std::make_shared<std::atomic<bool>>(false);
    base::MainQueue::async([reached] { *reached = true; });
    EXPECT_TRUE(waitFor([reached] { return reached->load(); }));
}

} // namespace screenstest
