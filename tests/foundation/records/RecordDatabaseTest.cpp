/*
 * Tests the life of the record database file behind the shared EPPhoneCallPersistenceManager:
 * creating the file and both tables, owner-only permissions, moving files of earlier versions,
 * upgrading old tables and adding indexes, failure values when the file cannot be opened, keeping
 * damaged files aside, reporting a read-only file, full round trips and shared use by threads.
 * Each test runs under its own temporary home and resets the manager singleton and user defaults
 * before and after, so the first sharedManager call in a test opens or creates the file afresh.
 * Files are inspected with the plain sqlite3 library and filesystem calls, not through the
 * manager.
 */
#include "base/SystemLog.h"
#include "base/UserDefaults.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "RecordStoreFixture.h"

#include "foundation/records/StorageProblem.h"

#include <sys/mount.h>
#include "support/TestSupport.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <thread>

namespace {

struct ColumnInfo {
    std::string name, type;
    std::optional<std::string> defaultValue;
    bool primaryKey;
    bool operator==(const ColumnInfo&) const = default;
};

// Prints a column in failure messages.
std::ostream& operator<<(std::ostream& out, const ColumnInfo& c)
{
    return out << c.name << " " << c.type << " dflt=" << c.defaultValue.value_or("-") << " pk=" << c.primaryKey;
}

// Reads a table's schema with the plain SQLite library, as the sqlite3 shell would.
std::vector<ColumnInfo> tableInfo(const std::string& path, const std::string& table)
{
    // Opened read-only so that inspecting the schema never creates or changes the file; table_info
    // columns 1, 2, 4 and 5 hold name, type, default and primary-key flag.
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, ("PRAGMA table_info(" + table + ")").c_str(), -1, &statement, nullptr);
    std::vector<ColumnInfo> columns;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        ColumnInfo info;
        info.name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        info.type = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
        if (sqlite3_column_type(statement, 4) != SQLITE_NULL)
            info.defaultValue = reinterpret_cast<const char*>(sqlite3_column_text(statement, 4));
        info.primaryKey = sqlite3_column_int(statement, 5) != 0;
        columns.push_back(info);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return columns;
}

// The expected columns of t_call_record in declared order; defaults are the SQL text SQLite
// stores, so an empty text default reads as '' with quotes.
const std::vector<ColumnInfo> kRecordSchema = {
    {"recordId", "TEXT", std::nullopt, true},
    {"title", "TEXT", std::nullopt, false},
    {"subtitle", "TEXT", std::nullopt, false},
    {"createTime", "INTEGER", std::nullopt, false},
    {"micAudioPath", "TEXT", std::nullopt, false},
    {"speakerAudioPath", "TEXT", std::nullopt, false},
    {"duration", "INTEGER", std::nullopt, false},
    {"location", "TEXT", std::nullopt, false},
    {"phoneNumber", "TEXT", std::nullopt, false},
    {"contactName", "TEXT", std::nullopt, false},
    {"noneRecognize", "INTEGER", std::nullopt, false},
    {"callType", "INTEGER", std::nullopt, false},
    {"userId", "TEXT", std::nullopt, false},
    {"language", "TEXT", std::nullopt, false},
    {"isNewRecord", "INTEGER", std::nullopt, false},
    {"roleNum", "INTEGER", std::nullopt, false},
    {"hasRoleSeparation", "INTEGER", std::nullopt, false},
    {"editEntity", "TEXT", std::nullopt, false},
    {"isTitleEdit", "INTEGER", std::nullopt, false},
    {"hasBeenReRecState", "INTEGER", std::nullopt, false},
    {"backgroundRecState", "INTEGER", std::nullopt, false},
    {"recordType", "INTEGER", std::nullopt, false},
    {"speakerOrderId", "TEXT", std::nullopt, false},
    {"micOrderId", "TEXT", std::nullopt, false},
    {"oss_id", "TEXT", std::nullopt, false},
    {"oss_path", "TEXT", std::nullopt, false},
    {"lastUpdateTime", "INTEGER", std::nullopt, false},
    {"cloudLastUpdateTime", "INTEGER", std::nullopt, false},
    {"orginType", "INTEGER", "0", false},
    {"commitState", "INTEGER", "0", false},
    {"fetchState", "INTEGER", "0", false},
    {"cloud_id", "TEXT", std::nullopt, false},
    {"fileSize", "INTEGER", std::nullopt, false},
    {"audioDownloadURL", "TEXT", std::nullopt, false},
    {"cloudOperateProgress", "REAL", std::nullopt, false},
    {"headsetModel", "INTEGER", "0", false},
    {"shouldAutoApplyRoleSplitResult", "INTEGER", std::nullopt, false},
    {"offlineRecBase", "INTEGER", std::nullopt, false},
    {"textContentNeedBackuped", "INTEGER", std::nullopt, false},
    {"categoryId", "TEXT", "''", false},
    {"quorDomain", "TEXT", "'normal'", false},
    {"tagEntity", "TEXT", std::nullopt, false},
    {"frequencyEntity", "TEXT", std::nullopt, false},
    {"cloud_transfer_count", "INTEGER", "0", false},
};

// The expected sentence columns in order; the test also requires that only the first is the key
// and none has a default.
const std::vector<std::string> kSentenceColumns = {
    "sentenceId", "recordId", "content", "source", "createTime", "lastEditTime", "audioStartOffset",
    "audioEndOffset", "engineType", "sid", "isFinal", "roleId", "roleName", "language", "quorResult", "state",
    "paragraphIndex", "wp", "isContentEdit", "isSummary", "isBody", "networkUnStable", "translateState",
    "translatedContent", "featureId", "tags"};

class RecordDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resetting before each test makes sharedManager open the database under this test's home
        // instead of reusing a connection from an earlier test.
        base::UserDefaults::resetForTesting();
        EPPhoneCallPersistenceManager::resetForTesting();
    }
    void TearDown() override
    {
        EPPhoneCallPersistenceManager::resetForTesting();
        // Clears the user provider that a test may have installed, so it does not leak into later
        // tests.
        EPPhoneCallPersistenceManager::setCurrentUserIdProvider({});
        base::UserDefaults::resetForTesting();
    }

    // Where the manager keeps its database under the temporary home.
    std::string dbPath() const { return m_home.path() + "/.local/share/Sonquill_Kit/CallRecord/call.db"; }

    testsupport::TemporaryHome m_home;
};

// SQLite's plan for a statement on the file, its steps joined by ";".
std::string queryPlan(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return "(cannot open)";
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &statement, nullptr);
    std::string steps;
    while (sqlite3_step(statement) == SQLITE_ROW)
        steps += std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 3))) + ";";
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return steps;
}

} // namespace

TEST_F(RecordDatabase, FirstUseCreatesTheFileAndBothTables)
{
    recordstore::ConsoleLines console;
    // The file does not exist until the first sharedManager call, which creates it; later calls
    // return the same manager.
    ASSERT_FALSE(std::filesystem::exists(dbPath()));
    auto& manager = EPPhoneCallPersistenceManager::sharedManager();
    EXPECT_EQ(&manager, &EPPhoneCallPersistenceManager::sharedManager());
    EXPECT_EQ(manager.filePath(), dbPath());
    ASSERT_TRUE(std::filesystem::exists(dbPath()));
    EXPECT_TRUE(console.contains("访问数据库, filePath = " + dbPath()));
    EXPECT_TRUE(console.contains("成功打开数据库"));
    EXPECT_TRUE(console.contains("DB, Create, Table, t_call_record, YES"));
    EXPECT_TRUE(console.contains("DB, Create, Table, t_call_sentence, YES"));

    const auto records = tableInfo(dbPath(), "t_call_record");
    // 44 columns, compared one by one with kRecordSchema.
    ASSERT_EQ(records.size(), 44u);
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i], kRecordSchema[i]) << "column " << i + 1;

    const auto sentences = tableInfo(dbPath(), "t_call_sentence");
    ASSERT_EQ(sentences.size(), kSentenceColumns.size());
    for (size_t i = 0; i < sentences.size(); ++i) {
        EXPECT_EQ(sentences[i].name, kSentenceColumns[i]);
        EXPECT_FALSE(sentences[i].defaultValue.has_value());
        EXPECT_EQ(sentences[i].primaryKey, i == 0);
    }
    EXPECT_EQ(sentences[2].type, "TEXT");
    EXPECT_EQ(sentences[3].type, "INTEGER");
}

namespace {

// Keeps only the permission bits; a failed stat is reported as a test failure and yields 0.
mode_t modeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

} // namespace

// The records are the user's private data: no one else on the machine may read them,
// whatever the umask.
TEST_F(RecordDatabase, DatabaseAndAudioAreReadableByTheOwnerOnly)
{
    // With umask 022 new files would normally be group and world readable (0644, folders 0755), so
    // the 0700 and 0600 checks show that the manager sets the modes itself.
    const mode_t old = ::umask(022);
    auto& manager = EPPhoneCallPersistenceManager::sharedManager();
    auto record = EPRecordModel::defaultCallRecordModel();
    ASSERT_TRUE(manager.insertNewRecord(*record));
    EPSentenceModel sentence;
    sentence.content = "写入日志";
    ASSERT_TRUE(manager.insertNewSentence(sentence, *record->recordId));
    const std::string data = m_home.path() + "/.local/share/Sonquill_Kit";
    EXPECT_EQ(modeOf(data), 0700u);
    EXPECT_EQ(modeOf(data + "/CallRecord"), 0700u);
    EXPECT_EQ(modeOf(data + "/CallRecord/Audio"), 0700u); // made for the sample record
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data + "/CallRecord")) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(modeOf(entry.path().string()), 0600u) << entry.path();
            ++files;
        }
    }
    // Every regular file in CallRecord, the database and its write-ahead log included, must be
    // 0600.
    EXPECT_GE(files, 2u); // the database and its write-ahead log at least
    ::umask(old);
}

// Earlier versions kept the records in ~/Documents; the first start moves them into the
// data folder, where the database finds them, and makes them private.
TEST_F(RecordDatabase, RecordsOfEarlierVersionsMoveIntoTheDataFolder)
{
    // Builds the layout of an earlier version: the database and audio in ~/Documents, next to a
    // folder that is not the program's.
    const std::string documents = m_home.path() + "/Documents";
    std::filesystem::create_directories(documents + "/CallRecord/Audio");
    std::filesystem::create_directories(documents + "/A2DPRecord/Audio");
    std::filesystem::create_directories(documents + "/Unrelated");
    recordstore::rawExec(documents + "/CallRecord/call.db",
                         "CREATE TABLE t_call_record (recordId TEXT PRIMARY KEY, createTime INTEGER);"
                         "INSERT INTO t_call_record VALUES ('old', 5);");
    testsupport::writeFile(documents + "/CallRecord/Audio/old_mic.wav", "mic");
    testsupport::writeFile(documents + "/A2DPRecord/Audio/m.wav", "media");
    ::chmod((documents + "/CallRecord/Audio/old_mic.wav").c_str(), 0644);

    auto& manager = EPPhoneCallPersistenceManager::sharedManager();
    // Finding the old row shows that the moved database is the one that was opened.
    ASSERT_TRUE(manager.fetchRecordById("old"));
    const std::string data = m_home.path() + "/.local/share/Sonquill_Kit";
    EXPECT_EQ(testsupport::readFile(data + "/CallRecord/Audio/old_mic.wav"), "mic");
    EXPECT_EQ(testsupport::readFile(data + "/A2DPRecord/Audio/m.wav"), "media");
    // The moved audio loses the 0644 it had and becomes owner-only.
    EXPECT_EQ(modeOf(data + "/CallRecord/Audio/old_mic.wav"), 0600u);
    EXPECT_EQ(modeOf(data + "/A2DPRecord"), 0700u);
    // Both moved folders are gone from Documents, while the unrelated folder stays.
    EXPECT_FALSE(std::filesystem::exists(documents + "/CallRecord"));
    EXPECT_FALSE(std::filesystem::exists(documents + "/A2DPRecord"));
    EXPECT_TRUE(std::filesystem::exists(documents + "/Unrelated"));

    // Once moved, a new database in the old place is left alone.
    EPPhoneCallPersistenceManager::resetForTesting();
    // A database recreated in the old place after the move, on the next start.
    std::filesystem::create_directories(documents + "/CallRecord");
    recordstore::rawExec(documents + "/CallRecord/call.db", "CREATE TABLE t (x);");
    EPPhoneCallPersistenceManager::sharedManager();
    EXPECT_TRUE(std::filesystem::exists(documents + "/CallRecord/call.db"));
    // The moved database is still used and still holds "old".
    EXPECT_TRUE(EPPhoneCallPersistenceManager::sharedManager().fetchRecordById("old"));
}

TEST_F(RecordDatabase, OlderTableIsUpgradedKeepingRowsAndExtraColumns)
{
    // The table as an earlier version wrote it: no cloud columns, and a column we no longer list.
    std::filesystem::create_directories(m_home.path() + "/.local/share/Sonquill_Kit/CallRecord");
    // The old table has three of the current columns plus legacyColumn, and a title with escaped
    // quotes.
    recordstore::rawExec(dbPath(), "CREATE TABLE t_call_record (recordId TEXT PRIMARY KEY, title TEXT, createTime INTEGER, "
                      "legacyColumn TEXT);"
                      "INSERT INTO t_call_record VALUES ('1', 'old ''quoted'' title', 5, 'kept');");

    EPPhoneCallPersistenceManager::sharedManager();

    const auto columns = tableInfo(dbPath(), "t_call_record");
    // 45 is the 44 listed columns plus legacyColumn, which the upgrade keeps.
    EXPECT_EQ(columns.size(), 45u);
    EXPECT_EQ(recordstore::rawText(dbPath(), "SELECT title FROM t_call_record WHERE recordId='1'"), "old 'quoted' title");
    EXPECT_EQ(recordstore::rawText(dbPath(), "SELECT legacyColumn FROM t_call_record"), "kept");
    // The existing row takes the defaults of the added columns; subtitle has no default and so
    // reads as NULL.
    EXPECT_EQ(recordstore::rawText(dbPath(), "SELECT categoryId FROM t_call_record"), "");
    EXPECT_EQ(recordstore::rawText(dbPath(), "SELECT quorDomain FROM t_call_record"), "normal");
    EXPECT_EQ(recordstore::rawText(dbPath(), "SELECT commitState FROM t_call_record"), "0");
    EXPECT_FALSE(recordstore::rawText(dbPath(), "SELECT subtitle FROM t_call_record").has_value());

    // A new record written without a category stores NULL, not the column default.
    auto record = EPRecordModel::defaultCallRecordModel();
    ASSERT_TRUE(EPPhoneCallPersistenceManager::sharedManager().insertNewRecord(*record));
    EXPECT_FALSE(recordstore::rawText(dbPath(), "SELECT categoryId FROM t_call_record WHERE recordId='" + *record->recordId + "'")
                     .has_value());
}

TEST_F(RecordDatabase, UnopenableFileGivesFailureValuesNotACrash)
{
    recordstore::ConsoleLines console;
    // A folder where the database file should be: no user can open it as a database,
    // root included.
    std::filesystem::create_directories(dbPath());
    auto& manager = EPPhoneCallPersistenceManager::sharedManager();
    EXPECT_TRUE(console.contains("打开数据库失败"));
    // After a failed open no table creation is logged.
    EXPECT_FALSE(console.contains("DB, Create, Table"));

    auto record = EPRecordModel::defaultCallRecordModel();
    EPSentenceModel sentence;
    // Each call returns a failure value (false, empty or 0) instead of crashing.
    EXPECT_FALSE(manager.insertNewRecord(*record));
    EXPECT_FALSE(manager.insertNewSentence(sentence, "1"));
    EXPECT_TRUE(manager.fetchAllSetenceByRecordId("1").empty());
    EXPECT_TRUE(manager.fetchSentenceWithKeyword("a").empty());
    EXPECT_FALSE(manager.callRecordContainsTempResult("1"));
    EXPECT_FALSE(manager.callRecordHasDuolLanguage("1"));
    EXPECT_EQ(manager.A2DPRecordContainsErrorPoints("1"), 0u);
    EXPECT_TRUE(console.contains("[EPDatabase]"));
}

// A damaged database is never written on: it is kept aside, byte for byte, under a name
// with a time stamp, a fresh database takes its place, and the user is told where the
// old one is. Damage: bytes that are no database, a file cut short, a damaged page.
TEST_F(RecordDatabase, DamagedFileIsKeptAsideAndAFreshOneMade)
{
    // A store of a few pages, written and closed.
    {
        auto& store = EPPhoneCallPersistenceManager::sharedManager();
        // 200 sentences of 100 bytes make a file of more than five 4096-byte pages, so page 3
        // exists to be damaged.
        for (int i = 0; i < 200; ++i) {
            EPSentenceModel sentence;
            sentence.content = std::string(100, char('a' + i % 26));
            store.insertNewSentence(sentence, "r" + std::to_string(i % 7));
        }
        EPPhoneCallPersistenceManager::resetForTesting();
    }
    const std::string good = testsupport::readFile(dbPath());
    ASSERT_GT(good.size(), 5u * 4096);
    std::string damagedPage = good;
    // Overwrites the first 200 bytes of the fourth page, at offset 3 * 4096.
    for (size_t i = 0; i < 200; ++i)
        damagedPage[3 * 4096 + i] = char(0xA5);
    const std::pair<const char*, std::string> cases[] = {
        {"not a database", std::string(4096, 'x')},
        {"cut short", good.substr(0, good.size() / 2)},
        {"damaged page", damagedPage},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        StorageProblem::resetForTesting();
        const std::string folder = std::filesystem::path(dbPath()).parent_path().string();
        // Removes call.db and every file starting with that name, such as its log files and
        // earlier .damaged- copies, so each case starts from the damaged bytes alone.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().rfind("call.db", 0) == 0)
                std::filesystem::remove(entry.path());
        testsupport::writeFile(dbPath(), bytes);

        auto& manager = EPPhoneCallPersistenceManager::sharedManager();
        // Opening must report exactly one problem: the file kept aside.
        const auto problems = StorageProblem::reported();
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems.front().kind, StorageProblem::Kind::storeKeptAside);
        const std::string aside = problems.front().path;
        // The copy's name starts with the database path followed by ".damaged-".
        EXPECT_EQ(aside.rfind(dbPath() + ".damaged-", 0), 0u) << aside;
        EXPECT_EQ(testsupport::readFile(aside), bytes) << "kept as it was";
        // The message shown to the user names the copy's path.
        EXPECT_NE(problems.front().message().find(aside), std::string::npos);

        auto record = EPRecordModel::defaultCallRecordModel();
        // The fresh database takes writes and reads at once.
        EXPECT_TRUE(manager.insertNewRecord(*record));
        EXPECT_TRUE(manager.fetchRecordById(*record->recordId));
        EPPhoneCallPersistenceManager::resetForTesting();
        // Closing the fresh database must not touch the copy.
        EXPECT_EQ(testsupport::readFile(aside), bytes) << "never written on";
    }
    StorageProblem::resetForTesting();
}

// A database file the application may not write (made read-only by a read-only bind
// mount, which holds for root too): it is left as it is, and the user is told.
TEST_F(RecordDatabase, ReadOnlyFileIsReportedAndLeftAlone)
{
    {
        auto& store = EPPhoneCallPersistenceManager::sharedManager();
        ASSERT_TRUE(store.insertNewRecord(*EPRecordModel::defaultCallRecordModel()));
        EPPhoneCallPersistenceManager::resetForTesting();
    }
    const std::string before = testsupport::readFile(dbPath());
    // Bind-mounts the file onto itself and then remounts it read-only; without the privilege for
    // mounts the test is skipped.
    if (::mount(dbPath().c_str(), dbPath().c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts need CAP_SYS_ADMIN";
    if (::mount(nullptr, dbPath().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        ::umount(dbPath().c_str());
        GTEST_SKIP() << "cannot remount read-only";
    }
    StorageProblem::resetForTesting();
    auto& manager = EPPhoneCallPersistenceManager::sharedManager();
    const auto problems = StorageProblem::reported();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems.front().kind, StorageProblem::Kind::storeNotWritable);
    // The problem names the original path, not a copy.
    EXPECT_EQ(problems.front().path, dbPath());
    // Writes fail while the file is read-only.
    EXPECT_FALSE(manager.insertNewRecord(*EPRecordModel::defaultCallRecordModel()));
    EPPhoneCallPersistenceManager::resetForTesting();
    ::umount(dbPath().c_str());
    // After unmounting, the file holds exactly the bytes it had before.
    EXPECT_EQ(testsupport::readFile(dbPath()), before);
    StorageProblem::resetForTesting();
}

TEST_F(RecordDatabase, RecordsAndSentencesRoundTripEveryColumn)
{
    auto& manager = EPPhoneCallPersistenceManager::sharedManager();
    EPSentenceModel sentence;
    // Quotes, SQL wildcards, a backslash and non-ASCII letters, which must be stored as values and
    // not read as SQL.
    sentence.content = "它's \"quoted\" % _ \\ 中文";
    sentence.source = 2;
    sentence.createTime = 1;
    sentence.audioStartOffset = 1500;
    sentence.audioEndOffset = 2500;
    sentence.isFinal = true;
    sentence.roleId = 3;
    sentence.roleName = "角色";
    sentence.language = "cn";
    sentence.translatedContent = "it";
    sentence.tags = "[]";
    sentence.wp = ""; // an empty text stays present, apart from the absent ones (NULL)
    // The largest unsigned value must survive, even though SQLite stores integers as signed
    // 64-bit.
    sentence.paragraphIndex = std::numeric_limits<uint64_t>::max();
    ASSERT_TRUE(manager.insertNewSentence(sentence, "r1"));
    EXPECT_EQ(sentence.recordId, "r1");
    // The insert replaces the given createTime of 1 with the current time, and sets lastEditTime
    // to the same value.
    EXPECT_GT(sentence.createTime, 1u); // stamped with the insert time
    EXPECT_EQ(sentence.lastEditTime, sentence.createTime);

    auto fetched = manager.fetchAllSetenceByRecordId("r1");
    ASSERT_EQ(fetched.size(), 1u);
    const auto& back = *fetched[0];
    // columns() pairs each column name with a pointer to the member it maps; std::visit compares
    // that member on both models, so every stored column is checked.
    for (const auto& column : EPSentenceModel::columns()) {
        std::visit([&](auto member) { EXPECT_EQ(back.*member, sentence.*member) << column.name; }, column.member);
    }
}

TEST_F(RecordDatabase, ConcurrentWritersAndReadersShareOneConnection)
{
    auto& manager = EPPhoneCallPersistenceManager::sharedManager();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads each insert 100 sentences under their own record and read the next thread's
        // record between inserts.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                EPSentenceModel sentence;
                sentence.content = "s";
                sentence.audioStartOffset = static_cast<uint64_t>(i);
                EXPECT_TRUE(manager.insertNewSentence(sentence, "rec" + std::to_string(t)));
                manager.fetchAllNormalSetenceByRecordId("rec" + std::to_string((t + 1) % 4));
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // Every insert landed: 100 sentences per record, none lost to a concurrent write.
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(manager.fetchAllSetenceByRecordId("rec" + std::to_string(t)).size(), 100u);
}

// Sentences are read by record: a file of an earlier version, which has no index for it,
// gets one on open and keeps its rows.
TEST_F(RecordDatabase, OlderFileGetsTheSentenceIndexAndKeepsItsRows)
{
    std::filesystem::create_directories(m_home.path() + "/.local/share/Sonquill_Kit/CallRecord");
    // An old sentence table with no index, whose rows are inserted in reverse offset order.
    recordstore::rawExec(dbPath(), "CREATE TABLE t_call_sentence (sentenceId TEXT PRIMARY KEY, recordId TEXT, content TEXT, "
                                   "audioStartOffset INTEGER);"
                                   "INSERT INTO t_call_sentence VALUES ('s2', 'r', '后', 2), ('s1', 'r', '先', 1);");

    auto& manager = EPPhoneCallPersistenceManager::sharedManager();

    // Sentences come back by audioStartOffset, s1 before s2, not in insert order.
    EXPECT_EQ(recordstore::ids(manager.fetchAllSetenceByRecordId("r")), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(recordstore::rawText(dbPath(), "SELECT count(*) FROM t_call_sentence WHERE recordId = 'r'"), "2");
    // How SQLite reads one record's transcript: through an index, with no sort of its own.
    const std::string plan =
        queryPlan(dbPath(), "SELECT content FROM t_call_sentence WHERE recordId = 'r' ORDER BY audioStartOffset");
    // An index scan with no temporary B-tree means the added index serves both the recordId filter
    // and the offset order.
    EXPECT_NE(plan.find("USING INDEX"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

// The record list reads a user's records newest first: a file of an earlier version gets
// an index for it on open, keeps its rows, and its lists come in the same order as before.
TEST_F(RecordDatabase, OlderFileGetsTheRecordListIndexAndKeepsItsRows)
{
    std::filesystem::create_directories(m_home.path() + "/.local/share/Sonquill_Kit/CallRecord");
    // For user u: a at time 1, b at 3 with origin 1, c at 2; d belongs to another user.
    recordstore::rawExec(dbPath(), "CREATE TABLE t_call_record (recordId TEXT PRIMARY KEY, title TEXT, createTime INTEGER, "
                                   "userId TEXT, categoryId TEXT, orginType INTEGER);"
                                   "INSERT INTO t_call_record VALUES ('a', '甲', 1, 'u', 'c', 0), ('b', '乙', 3, 'u', '', 1), "
                                   "('c', '丙', 2, 'u', 'c', 2), ('d', '丁', 4, 'other', 'c', 0);");
    // Makes "u" the current user, whose records the list queries return.
    EPPhoneCallPersistenceManager::setCurrentUserIdProvider([] { return std::string("u"); });

    auto& manager = EPPhoneCallPersistenceManager::sharedManager();

    // Newest first; true leaves out origin 1 (b), and a limit of 2 keeps the two newest.
    EXPECT_EQ(recordstore::ids(manager.fetchAllRecord(false)), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(recordstore::ids(manager.fetchAllRecord(true)), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(recordstore::ids(manager.fetchAllRecord(false, 2)), (std::vector<std::string>{"b", "c"}));
    // Only u's records in category "c", newest first.
    EXPECT_EQ(recordstore::ids(manager.fetchAllRecordWithCategoryId("c", false)), (std::vector<std::string>{"c", "a"}));
    // The two list queries written as SQL, checked to use an index without a sort of their own.
    for (const char* list : {"SELECT title FROM t_call_record WHERE userId = 'u' ORDER BY createTime DESC",
                             "SELECT title FROM t_call_record WHERE userId = 'u' AND categoryId = 'c' AND orginType <> 1 "
                             "ORDER BY createTime DESC"}) {
        const std::string plan = queryPlan(dbPath(), list);
        EXPECT_NE(plan.find("USING INDEX"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    }
}
