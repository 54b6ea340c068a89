/*
 * Tests the record queries of the shared persistence manager against a fresh database from the
 * fixture. It covers the columns each list query fills, newest-first ordering with the user,
 * category and cloud filters, and the existence and background-state checks. It also covers
 * keyword search as a LIKE pattern, exact matching of ids holding quotes and wildcards, and the
 * values returned when the database cannot be opened. Each test inserts rows with insertNewRecord
 * and reads them back through the query under test, so every expected result follows from the
 * createTime, userId, orginType, categoryId or state values it inserted.
 */
#include "RecordStoreFixture.h"

#include <algorithm>
#include <set>

using recordstore::ConsoleLines;
using recordstore::expectSameColumns;
using recordstore::fillColumns;
using recordstore::ids;
using recordstore::sorted;
using recordstore::takeColumns;

namespace {

class RecordQueries : public recordstore::RecordStoreTest {
protected:
    // Inserts a minimal record with the given id, time, user and origin type, records a non-fatal
    // failure if the insert is refused, and returns the model it built.
    EPRecordModel add(const std::string& id, uint64_t createTime, const std::string& user = "",
                      uint64_t orginType = 0)
    {
        EPRecordModel r;
        r.recordId = id;
        r.createTime = createTime;
        r.userId = user;
        r.orginType = orginType;
        EXPECT_TRUE(m_manager->insertNewRecord(r));
        return r;
    }
};

} // namespace

TEST_F(RecordQueries, ListRecordsCarryExactlyTheListColumns)
{
    EPRecordModel full;
    // Seed 1 gives every column its own value, so a column a query leaves out or fills from the
    // wrong field shows up as a mismatch.
    fillColumns(full, 1);
    full.recordId = "full";
    // An empty user id keeps the row visible while nobody is signed in, as the second test shows
    // for the list queries.
    full.userId = "";
    full.orginType = 2;
    ASSERT_TRUE(m_manager->insertNewRecord(full));

    EPRecordModel expected;
    // The expected model holds only these columns and keeps defaults everywhere else, so a list
    // query that fills any other column fails the comparison.
    takeColumns(expected, full,
                {"recordId", "title", "subtitle", "createTime", "duration", "location", "isNewRecord",
                 "hasRoleSeparation", "roleNum", "hasBeenReRecState", "backgroundRecState", "noneRecognize",
                 "recordType", "orginType", "commitState", "fetchState", "audioDownloadURL", "headsetModel",
                 "fileSize", "cloud_id", "categoryId"});
    auto list = m_manager->fetchAllRecord(false);
    ASSERT_EQ(list.size(), 1u);
    expectSameColumns(*list[0], expected, "fetchAllRecord");
    // fillColumns set categoryId to "1_categoryId", so dereferencing it here is safe and names the
    // row's own category.
    auto inCategory = m_manager->fetchAllRecordWithCategoryId(*full.categoryId, true);
    ASSERT_EQ(inCategory.size(), 1u);
    expectSameColumns(*inCategory[0], expected, "fetchAllRecordWithCategoryId");

    // The whole record has every column.
    expectSameColumns(*m_manager->fetchRecordById("full"), full, "fetchRecordById");
    EXPECT_FALSE(m_manager->fetchRecordById("missing"));

    EPRecordModel unoptimized;
    takeColumns(unoptimized, full,
                {"recordId", "title", "language", "backgroundRecState", "duration", "noneRecognize", "micAudioPath",
                 "speakerAudioPath", "recordType"});
    // State 10 counts as unoptimized in the third test, so the row joins the pending list.
    m_manager->updateCallRecordBackgroundOptimizationState(10, "full");
    // takeColumns copied the old state, so the expected model needs the new one set by hand.
    unoptimized.backgroundRecState = 10;
    auto pending = m_manager->fetchUnOptimizedRecords();
    ASSERT_EQ(pending.size(), 1u);
    expectSameColumns(*pending[0], unoptimized, "fetchUnOptimizedRecords");

    EPRecordModel hit;
    takeColumns(hit, full,
                {"recordId", "title", "createTime", "subtitle", "duration", "location", "isNewRecord", "recordType"});
    // fillColumns made the title "1_title", which contains the keyword.
    auto hits = m_manager->fetchRecordWithKeyword("title");
    ASSERT_EQ(hits.size(), 1u);
    expectSameColumns(*hits[0], hit, "fetchRecordWithKeyword");
}

TEST_F(RecordQueries, ListsAreNewestFirstAndFollowUserCategoryAndCloudFilters)
{
    struct Row {
        const char* id;
        uint64_t createTime;
        const char* user;
        uint64_t orginType;
        const char* category;
    };
    // With nobody signed in, only rows with user "" are listed: new 300, otherCat 250, cloudOnly
    // 200, old 100, newest first. Passing true drops cloudOnly, the only visible row with
    // orginType 1.
    const std::vector<Row> rows = {
        {"old", 100, "", 0, "c1"},      {"new", 300, "", 2, "c1"},     {"cloudOnly", 200, "", 1, "c1"},
        {"otherCat", 250, "", 0, "c2"}, {"theirs", 400, "u2", 0, "c1"}, {"theirsCloud", 50, "u2", 1, "c3"},
    };
    for (const auto& row : rows) {
        EPRecordModel r;
        r.recordId = row.id;
        r.createTime = row.createTime;
        r.userId = row.user;
        r.orginType = row.orginType;
        r.categoryId = row.category;
        ASSERT_TRUE(m_manager->insertNewRecord(r));
    }
    ConsoleLines console;
    EXPECT_EQ(ids(m_manager->fetchAllRecord(false)), (std::vector<std::string>{"new", "otherCat", "cloudOnly", "old"}));
    // The query logs the current uid, which is empty while signed out.
    EXPECT_TRUE(console.contains("数据库 uid "));
    EXPECT_TRUE(console.contains("数据库, 查询全部记录, 数量 = 4"));
    EXPECT_EQ(ids(m_manager->fetchAllRecord(true)), (std::vector<std::string>{"new", "otherCat", "old"}));
    EXPECT_EQ(ids(m_manager->fetchAllRecordWithCategoryId("c1", false)),
              (std::vector<std::string>{"new", "cloudOnly", "old"}));
    EXPECT_EQ(ids(m_manager->fetchAllRecordWithCategoryId("c1", true)), (std::vector<std::string>{"new", "old"}));
    EXPECT_TRUE(m_manager->fetchAllRecordWithCategoryId("c3", false).empty()); // only another user's
    EXPECT_TRUE(m_manager->fetchAllRecordWithCategoryId("none", false).empty());
    // Four rows, because the count takes in the cloud-only row that the filtered list drops.
    EXPECT_EQ(m_manager->getAllRecordCount(), 4u);
    // Category c1 holds new, cloudOnly and old for this user; theirs is in c1 but belongs to u2.
    EXPECT_EQ(m_manager->getRecordCountWithCategoryId("c1"), 3u);
    EXPECT_EQ(m_manager->getRecordCountWithCategoryId("c3"), 0u);

    // From here the lists and counts see only u2's rows: theirs 400, then theirsCloud 50.
    signIn("u2");
    EXPECT_EQ(ids(m_manager->fetchAllRecord(false)), (std::vector<std::string>{"theirs", "theirsCloud"}));
    EXPECT_EQ(ids(m_manager->fetchAllRecord(true)), (std::vector<std::string>{"theirs"}));
    EXPECT_TRUE(console.contains("数据库 uid u2"));
    EXPECT_EQ(m_manager->getAllRecordCount(), 2u);
    EXPECT_EQ(m_manager->getRecordCountWithCategoryId("c1"), 1u);
    // The type count is over every user.
    EXPECT_EQ(m_manager->getRecordCountWithType(0), 6u);
    EXPECT_EQ(m_manager->getRecordCountWithType(1), 0u);
}

TEST_F(RecordQueries, ExistenceAndBackgroundStateTests)
{
    struct Case {
        const char* id;
        std::optional<uint64_t> state; // none: no such row
        bool replaced;
        bool unoptimized;
    };
    // Of the stored states, 1, 7 and 10 count as unoptimized, 0 and 8 do not, and only 9 counts as
    // replaced.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, false, false}, {"s0", 0, false, false}, {"s1", 1, false, true},
        {"s7", 7, false, true},                 {"s8", 8, false, false}, {"s9", 9, true, false},
        {"s10", 10, false, true},
    };
    for (const auto& c : cases) {
        // The absent case is never inserted, so its lookups run against an id with no row.
        if (!c.state)
            continue;
        EPRecordModel r;
        r.recordId = c.id;
        r.backgroundRecState = *c.state;
        // The rows belong to another user while nobody is signed in, so these three lookups must
        // ignore the current user.
        r.userId = "someone else";
        ASSERT_TRUE(m_manager->insertNewRecord(r));
    }
    std::set<std::string> unoptimized;
    for (const auto& r : m_manager->fetchUnOptimizedRecords())
        unoptimized.insert(*r->recordId);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(m_manager->queryRecordExits(c.id), c.state.has_value());
        EXPECT_EQ(m_manager->queryRecordBackgroundContentReplaced(c.id), c.replaced);
        EXPECT_EQ(unoptimized.count(c.id) == 1, c.unoptimized);
    }
}

TEST_F(RecordQueries, KeywordSearchMatchesTitlesAndLocationsAsLikePatterns)
{
    struct Rec {
        const char* id;
        std::optional<std::string> title;
        std::optional<std::string> location;
        uint64_t createTime;
    };
    const std::vector<Rec> records = {
        {"1", "xABCy", std::nullopt, 1},
        {"2", "abbc", "", 2},
        {"3", "", "", 3},
        {"4", std::nullopt, std::nullopt, 4},
        {"5", "it's \"quoted\"", "50% off_sale", 5},
        {"6", "back\\slash", "北京市", 6},
        {"7", "'; DROP TABLE t_call_record; --", std::nullopt, 7},
    };
    for (const auto& rec : records) {
        EPRecordModel r;
        r.recordId = rec.id;
        r.title = rec.title;
        r.location = rec.location;
        r.createTime = rec.createTime;
        r.userId = "";
        ASSERT_TRUE(m_manager->insertNewRecord(r));
    }
    EPRecordModel theirs;
    theirs.recordId = "theirs";
    theirs.title = "abc";
    theirs.userId = "u2";
    ASSERT_TRUE(m_manager->insertNewRecord(theirs));

    struct Case {
        std::string keyword;
        std::vector<std::string> found; // newest first
    };
    // The worked patterns are case-insensitive for ASCII: "abc" matches xABCy but not abbc. "_"
    // needs one character in the title or location, so record 3 (both empty) fails it. "" also
    // matches record 3 but never record 4, whose fields are both null. The "theirs" row never
    // matches, because it belongs to u2.
    const std::vector<Case> cases = {
        {"abc", {"1"}},
        {"a%c", {"7", "6", "2", "1"}}, // "back\\slash", "TABLE t_call" too
        {"_", {"7", "6", "5", "2", "1"}},
        {"", {"7", "6", "5", "3", "2", "1"}},
        {"it's", {"5"}},
        {"\"quoted\"", {"5"}},
        {"50%", {"5"}},
        {"off_", {"5"}},
        {"\\", {"6"}},
        {"北京", {"6"}},
        {"'; DROP", {"7"}},
        {"nothing like it", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        EXPECT_EQ(ids(m_manager->fetchRecordWithKeyword(c.keyword)), c.found);
    }
    // Eight is the seven records plus "theirs", counted over every user.
    EXPECT_EQ(m_manager->getRecordCountWithType(0), 8u); // the table is still there
}

TEST_F(RecordQueries, IdsWithQuotesAndWildcardsAreMatchedExactly)
{
    // The ids contain quotes, LIKE wildcards, a backslash and non-ASCII text, and each must act as
    // a literal key.
    const std::vector<std::string> awkward = {"a'b", "a\"b", "a%", "a_", "a\\b", "记录一", "%", "_"};
    for (const auto& id : awkward) {
        EPRecordModel r;
        r.recordId = id;
        r.title = "t " + id;
        r.userId = "";
        ASSERT_TRUE(m_manager->insertNewRecord(r));
        EPSentenceModel s;
        // One sentence per record also checks that the sentence lookup by record id matches
        // exactly.
        ASSERT_TRUE(m_manager->insertNewSentence(s, id));
    }
    for (const auto& id : awkward) {
        SCOPED_TRACE(id);
        auto r = m_manager->fetchRecordById(id);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->title, "t " + id);
        EXPECT_EQ(m_manager->fetchAllSetenceByRecordId(id).size(), 1u);
    }
    // As LIKE patterns, "%" and "a_" would also match "a%" and "_", so the count of six and the
    // two lookups after it show that only the exact ids were deleted.
    EXPECT_TRUE(m_manager->deleteRecord("%"));
    EXPECT_TRUE(m_manager->deleteRecord("a_"));
    EXPECT_EQ(m_manager->getAllRecordCount(), awkward.size() - 2);
    EXPECT_TRUE(m_manager->queryRecordExits("a%"));
    EXPECT_TRUE(m_manager->queryRecordExits("_"));
    EXPECT_EQ(m_manager->fetchAllSetenceByRecordId("a%").size(), 1u);
}

TEST_F(RecordQueries, UnopenedDatabaseGivesFailureValues)
{
    // Resetting the singleton and putting a directory in place of the database file makes the next
    // sharedManager fail to open it.
    EPPhoneCallPersistenceManager::resetForTesting();
    std::filesystem::remove(dbPath());
    std::filesystem::create_directories(dbPath()); // a folder: cannot be opened
    auto& manager = EPPhoneCallPersistenceManager::sharedManager();
    ConsoleLines console;
    EXPECT_TRUE(manager.fetchAllRecord(false).empty());
    EXPECT_TRUE(console.contains("数据库, 查询全部记录, 数量 = 0"));
    EXPECT_FALSE(manager.fetchRecordById("x"));
    EXPECT_FALSE(manager.queryRecordExits("x"));
    EXPECT_EQ(manager.getAllRecordCount(), 0u);
    EXPECT_TRUE(manager.fetchRecordWithKeyword("x").empty());
    EXPECT_TRUE(manager.getCloudDeletedRecordWithCloudIds({}).empty());
    EXPECT_FALSE(manager.deleteRecord("x"));
    EXPECT_FALSE(manager.updateSentence(EPSentenceModel()));
    // Without a database the method falls back to a fixed placeholder text.
    EXPECT_EQ(manager.refreshCallRecordTempContentIfNeed("x"), "转写无文本");
    // The call returns nothing, so the test checks only that a line tagged [EPDatabase] reached
    // the log.
    manager.fixCloudOperateStateOnNextLaunch();
    EXPECT_TRUE(console.contains("[EPDatabase]"));
}
