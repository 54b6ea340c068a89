/*
 * Sets up the screens tests' shared world: a temporary home, reset settings and account store, a
 * record store bound to kUserId, and a fake business API on loopback whose address and key prefix
 * reach the code under test through environment variables. The helpers write records and sentences
 * through the real persistence manager, build cloud list elements, and program the fake's
 * "transfer/list" route. They rely on SetUp having run, since they use the server and the reset
 * store. TearDown undoes the same state in roughly reverse order, and pump and waitFor run the Qt
 * event loop so that queued replies are delivered.
 */
#include "screens/ScreensFixture.h"

#include "base/UserDefaults.h"
#include "foundation/account/EPRecordCategoryHelper.h"
#include "foundation/account/SettingsTestSupport.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "network/ApiAccountBridge.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdlib>

namespace screenstest {

namespace {
constexpr const char* kKeyPrefix = "ScRn3st1";
}

void ScreensTest::SetUp()
{
    home = std::make_unique<testsupport::TemporaryHome>();
    base::UserDefaults::resetForTesting();
    base::UserDefaults::standard().set(EPPhoneCallPersistenceManager::kSampleInsertedKey, true);
    UserAccountManager::resetForTesting(std::make_shared<settingstest::MemorySecretStore>());
    // Set before the manager's reset, so the rebuilt manager already has kUserId, the same id
    // addRecord puts on each record.
    EPPhoneCallPersistenceManager::setCurrentUserIdProvider([] { return std::string(kUserId); });
    EPPhoneCallPersistenceManager::resetForTesting();
    EPRecordCategoryHelper::resetForTesting();
    server = std::make_unique<FakeBusinessApi>(kKeyPrefix);
    // A failed listen ends SetUp here, before any SONQUILL_ variable names a server that is not
    // listening.
    ASSERT_TRUE(server->listen());
    setenv("SONQUILL_API_BASE_URL", server->baseUrl().c_str(), 1);
    setenv("SONQUILL_API_KEY_PREFIX", kKeyPrefix, 1);
    setenv("SONQUILL_API_GID", "0123456789abcdef0123456789abcdef", 1);
    // Empty handlers clear any that an earlier test installed.
    ApiAccountBridge::setTokenProvider({});
    ApiAccountBridge::setLogoutHandler({});
}

void ScreensTest::TearDown()
{
    // Draining events before and after the server goes lets replies still in flight finish, then
    // lets the loss of the connection settle.
    pump(20);
    server.reset();
    pump(20);
    for (const char* name : {"SONQUILL_API_BASE_URL", "SONQUILL_API_KEY_PREFIX", "SONQUILL_API_GID"})
        unsetenv(name);
    EPPhoneCallPersistenceManager::resetForTesting();
    EPPhoneCallPersistenceManager::setCurrentUserIdProvider({});
    EPRecordCategoryHelper::resetForTesting();
    UserAccountManager::resetForTesting(std::make_shared<settingstest::MemorySecretStore>());
    base::UserDefaults::resetForTesting();
    home.reset();
}

EPRecordModelPtr ScreensTest::addRecord(const std::string& recordId, const std::string& title, uint64_t createTime,
                                        uint64_t orginType, uint64_t recordType, uint64_t duration)
{
    auto record = std::make_shared<EPRecordModel>();
    record->recordId = recordId;
    record->title = title;
    record->createTime = createTime;
    record->recordType = recordType;
    record->duration = duration;
    record->orginType = orginType;
    record->userId = kUserId;
    record->location = "深圳";
    // A failed insert is reported, but the test goes on and still gets the record back.
    EXPECT_TRUE(EPPhoneCallPersistenceManager::sharedManager().insertNewRecord(*record));
    return record;
}

void ScreensTest::addSentence(const std::string& recordId, const std::string& content, uint64_t offset)
{
    EPSentenceModel sentence;
    // The id joins record and offset, so for "r1" at 2000 it is "r1-2000", covering 2000 to 3000;
    // two sentences at one offset share an id.
    sentence.sentenceId = recordId + "-" + std::to_string(offset);
    sentence.content = content;
    sentence.audioStartOffset = offset;
    sentence.audioEndOffset = offset + 1000;
    sentence.source = 8;
    sentence.isFinal = true;
    EXPECT_TRUE(EPPhoneCallPersistenceManager::sharedManager().insertNewSentence(sentence, recordId));
}

nlohmann::json ScreensTest::cloudRecord(const std::string& appRecordId, uint64_t createTime, const std::string& title)
{
    return {{"app_record_id", appRecordId},
            {"record_id", "cloud-" + appRecordId},
            {"create_time", createTime},
            {"title", title},
            {"subtitle", "云端摘要"},
            {"duration", 120000},
            {"record_type", 1},
            {"update_time", createTime + 1000},
            {"url", "http://127.0.0.1:1/" + appRecordId + ".mp3"}};
}

void ScreensTest::serveCloudList(std::vector<nlohmann::json> list, std::chrono::milliseconds delay)
{
    auto createTime = [](const nlohmann::json& element) {
        // An element that is not an object, or has no create_time, counts as 0, so it sorts last.
        return element.is_object() ? element.value("create_time", uint64_t(0)) : uint64_t(0);
    };
    // The stable sort keeps elements with equal times in their given order.
    std::stable_sort(list.begin(), list.end(), [createTime](const nlohmann::json& a, const nlohmann::json& b) {
        return createTime(a) > createTime(b);
    });
    server->route("transfer/list", [list, delay, createTime](const nlohmann::json& param) {
        uint64_t before = UINT64_MAX;
        const auto stamp = param.value("timestamp", nlohmann::json());
        // A missing or empty timestamp leaves no upper bound. Given elements at 9000, 5000 and
        // 3000, a timestamp of "5000" returns only 3000, because the comparison is strict.
        if (stamp.is_string() && !stamp.get<std::string>().empty())
            before = std::stoull(stamp.get<std::string>());
        // Without a page_size, at most 50 elements come back.
        const size_t pageSize = param.value("page_size", 50);
        nlohmann::json page = nlohmann::json::array();
        for (const auto& element : list) {
            if (page.size() >= pageSize)
                break;
            if (createTime(element) < before)
                page.push_back(element);
        }
        auto reply = FakeBusinessApi::Reply::success({{"data_list", page}});
        reply.after(delay);
        return reply;
    });
}

void ScreensTest::pump(int ms)
{
    // At least one turn, however late this thread runs again on a busy machine.
    QElapsedTimer timer;
    timer.start();
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (timer.elapsed() < ms);
}

bool ScreensTest::waitFor(const std::function<bool()>& condition, int ms)
{
    return testsupport::processEventsUntil(condition, std::chrono::milliseconds(ms));
}

} // namespace screenstest
