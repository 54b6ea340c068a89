#pragma once

#include "screens/ScreensFixture.h"

#include "base/rx/Disposable.h"
#include "screens/recordlist/KitRecordListViewController.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace screenstest {

// The record list's tests: no search committed, every record id the list announces to
// the detail pane collected in `announced`, and the list (when a test makes one) gone
// before the store.
class RecordListFixture : public ScreensTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the main thread until everything posted to it so far has run: the signals the
    // screens observe on the main thread have then reached them.
    static void drainMainQueue();

    // Milliseconds since 1970 when the test started.
    uint64_t now = 0;
    std::unique_ptr<KitRecordListViewController> list;
    std::vector<std::string> announced;
    base::rx::DisposeBag bag;
};

} // namespace screenstest
