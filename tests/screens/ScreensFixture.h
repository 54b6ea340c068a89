#pragma once

#include "fakes/FakeBusinessApi.h"
#include "foundation/records/EPRecordModel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace screenstest {

inline constexpr const char* kUserId = "u-42";

// A temporary home with a real record store for one user, fresh settings, and the fake
// business API on loopback.
class ScreensTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Stores a record of the current user; createTime in ms.
    EPRecordModelPtr addRecord(const std::string& recordId, const std::string& title, uint64_t createTime,
                               uint64_t orginType = 0, uint64_t recordType = 1, uint64_t duration = 90000);
    void addSentence(const std::string& recordId, const std::string& content, uint64_t offset);
    // A cloud list element as "transfer/list" carries it.
    static nlohmann::json cloudRecord(const std::string& appRecordId, uint64_t createTime, const std::string& title);
    // Serves the given cloud list from "transfer/list" newest first, in pages older
    // than the request's "timestamp", as the server does.
    void serveCloudList(std::vector<nlohmann::json> list, std::chrono::milliseconds delay = {});
    static void pump(int ms);
    static bool waitFor(const std::function<bool()>& condition, int ms = 5000);

    std::unique_ptr<testsupport::TemporaryHome> home;
    std::unique_ptr<FakeBusinessApi> server;
};

} // namespace screenstest
