#include "screens/RecordListFixture.h"

#include "device/DongleKitManager.h"
#include "foundation/SharedSignals.h"

#include <QDateTime>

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
    bag.dispose();
    searchTextRelay().accept(std::string());
    ScreensTest::TearDown();
}

} // namespace screenstest
