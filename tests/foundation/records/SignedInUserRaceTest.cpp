#include "RecordStoreFixture.h"

#include "../account/SettingsTestSupport.h"

#include <atomic>
#include <thread>

namespace {

// The store asks the account manager for the user on whatever thread queries it, while
// the main thread signs users in and out.
class SignedInUserRace : public recordstore::RecordStoreTest {
protected:
    void SetUp() override
    {
        RecordStoreTest::SetUp();
        UserAccountManager::resetForTesting(std::make_shared<settingstest::MemorySecretStore>());
    }
    void TearDown() override
    {
        UserAccountManager::resetForTesting(std::make_shared<settingstest::MemorySecretStore>());
        RecordStoreTest::TearDown();
    }
};

UserAccountItem user(const std::string& id)
{
    UserAccountItem item;
    item.userid = id;
    item.logintype = "0";
    // Long enough that the text lives on the heap: a stale read is then a use after free.
    item.userinfo.nickname = "a nickname long enough to leave the small-string buffer " + id;
    item.token = "token-" + id;
    return item;
}

} // namespace

TEST_F(SignedInUserRace, QueriesOnBackgroundThreadsSeeOneWholeUserAtATime)
{
    const std::string alice = "user-alice-with-a-long-identifier-0001";
    const std::string bob = "user-bob-with-a-long-identifier-0002";
    for (const auto& [id, owner] : {std::pair{"r-alice", alice}, std::pair{"r-bob", bob}}) {
        EPRecordModel record;
        record.recordId = id;
        record.createTime = 1;
        record.userId = owner;
        ASSERT_TRUE(m_manager->insertNewRecord(record));
    }

    auto& accounts = UserAccountManager::shared();
    std::atomic<bool> done{false};
    std::atomic<int> queries{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                // Whoever is signed in sees only their own record (or none while nobody is).
                const auto records = m_manager->fetchAllRecord(false);
                ASSERT_LE(records.size(), 1u);
                if (!records.empty()) {
                    const auto& id = *records[0]->recordId;
                    EXPECT_TRUE(id == "r-alice" || id == "r-bob") << id;
                }
                const std::string id = accounts.userId();
                EXPECT_TRUE(id.empty() || id == alice || id == bob) << id;
                const std::string name = accounts.displayOwnerName();
                EXPECT_TRUE(name.empty() || name.find("(我)") != std::string::npos) << name;
                queries.fetch_add(1);
            }
        });
    }
    for (int round = 0; round < 200 || queries.load() < 400; ++round) {
        accounts.updateUserInfo(user(round % 2 ? alice : bob));
        accounts.logout();
        if (round > 20000)
            break;
    }
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_GT(queries.load(), 0);
}
