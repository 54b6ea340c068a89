// The record store against the same statements run through the plain SQLite library,
// on the same kind of file, in the same run.
//
// Every benchmark works on a store of its own (its own folder and its own manager, not the
// shared one), so the figures hold in any order, --benchmark_enable_random_interleaving
// included.
#include "base/SystemLog.h"
#include "base/UserDefaults.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <filesystem>
#include <string>

namespace {

std::string freshFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sk-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

// A record store on a database file of its own. The first-launch sample stays out: the
// flag that says it is in goes into a settings folder of the bench's own.
struct OwnStore {
    std::string folder = freshFolder();
    std::unique_ptr<EPPhoneCallPersistenceManager> manager;
    OwnStore()
    {
        static const std::string settings = [] {
            const std::string home = freshFolder();
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
            setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
            base::SystemLog::setSinkForTesting([](const std::string&) {});
            base::UserDefaults::resetForTesting();
            base::UserDefaults::standard().set(EPPhoneCallPersistenceManager::kSampleInsertedKey, true);
            return home;
        }();
        manager = std::make_unique<EPPhoneCallPersistenceManager>(folder + "/call.db");
    }
    ~OwnStore()
    {
        manager.reset();
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
};

sqlite3* openRaw(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return db;
}

void createRawSentenceTable(sqlite3* db)
{
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS t_call_sentence (sentenceId TEXT PRIMARY KEY, recordId TEXT, content TEXT, "
                 "source INTEGER, createTime INTEGER, lastEditTime INTEGER, audioStartOffset INTEGER, audioEndOffset "
                 "INTEGER, engineType INTEGER, sid TEXT, isFinal INTEGER, roleId INTEGER, roleName TEXT, language TEXT, "
                 "quorResult TEXT, state INTEGER, paragraphIndex INTEGER, wp TEXT, isContentEdit INTEGER, isSummary "
                 "INTEGER, isBody INTEGER, networkUnStable INTEGER, translateState INTEGER, translatedContent TEXT, "
                 "featureId TEXT, tags TEXT)",
                 nullptr, nullptr, nullptr);
}

const char* kRawInsert = "INSERT OR REPLACE INTO t_call_sentence VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

void rawInsert(sqlite3_stmt* statement, const std::string& id, const std::string& record, int64_t start)
{
    const std::string content = "这是一句识别出来的话 with some words";
    sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, record.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, content.c_str(), -1, SQLITE_TRANSIENT);
    for (int i = 4; i <= 26; ++i)
        sqlite3_bind_null(statement, i);
    sqlite3_bind_int64(statement, 4, 2);
    sqlite3_bind_int64(statement, 5, start);
    sqlite3_bind_int64(statement, 6, start);
    sqlite3_bind_int64(statement, 7, start);
    sqlite3_bind_int64(statement, 8, start + 900);
    sqlite3_bind_text(statement, 14, "cn", -1, SQLITE_STATIC);
    sqlite3_step(statement);
    sqlite3_reset(statement);
}

EPSentenceModel sentenceAt(int64_t start)
{
    EPSentenceModel sentence;
    sentence.content = "这是一句识别出来的话 with some words";
    sentence.source = 2;
    sentence.audioStartOffset = static_cast<uint64_t>(start);
    sentence.audioEndOffset = static_cast<uint64_t>(start + 900);
    sentence.language = "cn";
    return sentence;
}

void BM_InsertSentence_Store(benchmark::State& state)
{
    OwnStore store;
    auto& manager = *store.manager;
    int64_t start = 0;
    for (auto _ : state) {
        auto sentence = sentenceAt(start += 1000);
        benchmark::DoNotOptimize(manager.insertNewSentence(sentence, "rec"));
    }
}
BENCHMARK(BM_InsertSentence_Store);

void BM_InsertSentence_RawSqlite(benchmark::State& state)
{
    const std::string home = freshFolder();
    sqlite3* db = openRaw(home + "/raw.db");
    createRawSentenceTable(db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, kRawInsert, -1, &statement, nullptr);
    int64_t start = 0;
    int64_t id = 1000000;
    for (auto _ : state)
        rawInsert(statement, std::to_string(++id), "rec", start += 1000);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_InsertSentence_RawSqlite);

void BM_ReadTranscript5000_Store(benchmark::State& state)
{
    OwnStore store;
    auto& manager = *store.manager;
    manager.database().execute("BEGIN");
    for (int i = 0; i < 5000; ++i) {
        auto sentence = sentenceAt(static_cast<int64_t>((i * 7919) % 5000) * 1000);
        manager.insertNewSentence(sentence, "rec");
    }
    manager.database().execute("COMMIT");
    std::vector<EPSentenceModelPtr> shown;
    for (auto _ : state) {
        shown = manager.fetchAllSetenceByRecordId("rec");
        benchmark::DoNotOptimize(shown.data());
    }
}
BENCHMARK(BM_ReadTranscript5000_Store)->Unit(benchmark::kMillisecond);

struct RawSentence {
    std::string sentenceId, recordId, content, sid, roleName, language, quorResult, wp, translatedContent, featureId,
        tags;
    int64_t numbers[15] = {};
};

std::string columnText(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text == nullptr ? std::string() : std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

void BM_ReadTranscript5000_RawSqlite(benchmark::State& state)
{
    const std::string home = freshFolder();
    sqlite3* db = openRaw(home + "/raw.db");
    createRawSentenceTable(db);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, kRawInsert, -1, &insert, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < 5000; ++i)
        rawInsert(insert, std::to_string(1000000 + i), "rec", static_cast<int64_t>((i * 7919) % 5000) * 1000);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM t_call_sentence WHERE recordId = ? ORDER BY audioStartOffset ASC", -1, &select,
                       nullptr);
    std::vector<std::shared_ptr<RawSentence>> shown;
    for (auto _ : state) {
        std::vector<std::shared_ptr<RawSentence>> rows;
        sqlite3_bind_text(select, 1, "rec", -1, SQLITE_STATIC);
        while (sqlite3_step(select) == SQLITE_ROW) {
            auto row = std::make_shared<RawSentence>();
            row->sentenceId = columnText(select, 0);
            row->recordId = columnText(select, 1);
            row->content = columnText(select, 2);
            row->sid = columnText(select, 9);
            row->roleName = columnText(select, 12);
            row->language = columnText(select, 13);
            row->quorResult = columnText(select, 14);
            row->wp = columnText(select, 17);
            row->translatedContent = columnText(select, 23);
            row->featureId = columnText(select, 24);
            row->tags = columnText(select, 25);
            const int numeric[] = {3, 4, 5, 6, 7, 8, 10, 11, 15, 16, 18, 19, 20, 21, 22};
            for (int i = 0; i < 15; ++i)
                row->numbers[i] = sqlite3_column_int64(select, numeric[i]);
            rows.push_back(std::move(row));
        }
        sqlite3_reset(select);
        shown = std::move(rows);
        benchmark::DoNotOptimize(shown.data());
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_ReadTranscript5000_RawSqlite)->Unit(benchmark::kMillisecond);

// ---- Searches and the cloud-deletion query over a large store ----
//
// One database of 10,000 records (half of them also in the cloud) and 500,000 sentences
// (50 per record), shared by the benchmarks below; the raw side runs the same statements
// on the same file through its own connection.

constexpr int kRecords = 10000;
constexpr int kSentencesPerRecord = 50;

struct LargeStore {
    OwnStore own;
    std::string path;
    EPPhoneCallPersistenceManager& manager() const { return *own.manager; }
};

// Built once and never reset by the other benchmarks, whatever order they run in.
const LargeStore& largeStore()
{
    static const LargeStore* store = [] {
        auto* s = new LargeStore;
        auto& manager = s->manager();
        s->path = manager.filePath();
        sqlite3* db = manager.database().handle();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* record = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO t_call_record (recordId, title, location, createTime, userId, orginType, "
                           "recordType) VALUES (?, ?, ?, ?, '', ?, 0)",
                           -1, &record, nullptr);
        sqlite3_stmt* sentence = nullptr;
        sqlite3_prepare_v2(db, kRawInsert, -1, &sentence, nullptr);
        const char* topics[] = {"项目周会", "客户回访", "面试沟通", "产品评审", "家人来电"};
        for (int r = 0; r < kRecords; ++r) {
            const std::string id = std::to_string(1594020600000LL + r * 1000LL);
            const std::string title = std::string(topics[r % 5]) + " " + std::to_string(r);
            sqlite3_bind_text(record, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(record, 2, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(record, 3, r % 7 == 0 ? "上海市" : "北京市", -1, SQLITE_STATIC);
            sqlite3_bind_int64(record, 4, 1594020600000LL + r * 1000LL);
            sqlite3_bind_int64(record, 5, r % 2 == 0 ? 2 : 0);
            sqlite3_step(record);
            sqlite3_reset(record);
            for (int i = 0; i < kSentencesPerRecord; ++i)
                rawInsert(sentence, id + "_" + std::to_string(i), id, i * 1000);
        }
        sqlite3_finalize(record);
        sqlite3_finalize(sentence);
        // A few sentences that mention the searched word.
        sqlite3_exec(db, "UPDATE t_call_sentence SET content = '我们下周再开一次评审会' WHERE rowid % 1000 = 0", nullptr,
                     nullptr, nullptr);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        std::atexit([] { delete store; });
        return s;
    }();
    return *store;
}

// The cloud listing: 40,000 ids, holding every second cloud record of the store.
const std::vector<std::string>& cloudListing()
{
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> out;
        for (int r = 0; r < kRecords; r += 4)
            out.push_back(std::to_string(1594020600000LL + r * 1000LL));
        for (int i = 0; out.size() < 40000; ++i)
            out.push_back(std::to_string(1700000000000LL + i));
        return out;
    }();
    return ids;
}

// Opened as the store opens its own connection (read-write, serialized, WAL), so that both
// sides read through the same kind of connection.
sqlite3* openRawReader(const std::string& path)
{
    return openRaw(path);
}

void BM_SentenceKeyword500k_Store(benchmark::State& state)
{
    auto& manager = largeStore().manager();
    size_t hits = 0;
    std::vector<EPSentenceModelPtr> shown;
    for (auto _ : state) {
        shown = manager.fetchSentenceWithKeyword("评审会");
        hits = shown.size();
        benchmark::DoNotOptimize(shown.data());
    }
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_SentenceKeyword500k_Store)->Unit(benchmark::kMillisecond);

void BM_SentenceKeyword500k_RawSqlite(benchmark::State& state)
{
    sqlite3* db = openRawReader(largeStore().path);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT sentenceId, content, recordId FROM t_call_sentence WHERE content LIKE ? "
                       "ORDER BY sentenceId DESC",
                       -1, &select, nullptr);
    size_t hits = 0;
    std::vector<std::shared_ptr<RawSentence>> shown;
    for (auto _ : state) {
        std::vector<std::shared_ptr<RawSentence>> rows;
        sqlite3_bind_text(select, 1, "%评审会%", -1, SQLITE_STATIC);
        while (sqlite3_step(select) == SQLITE_ROW) {
            auto row = std::make_shared<RawSentence>();
            row->sentenceId = columnText(select, 0);
            row->content = columnText(select, 1);
            row->recordId = columnText(select, 2);
            rows.push_back(std::move(row));
        }
        sqlite3_reset(select);
        hits = rows.size();
        shown = std::move(rows);
        benchmark::DoNotOptimize(shown.data());
    }
    state.counters["hits"] = static_cast<double>(hits);
    sqlite3_finalize(select);
    sqlite3_close(db);
}
BENCHMARK(BM_SentenceKeyword500k_RawSqlite)->Unit(benchmark::kMillisecond);

void BM_RecordKeyword10k_Store(benchmark::State& state)
{
    auto& manager = largeStore().manager();
    size_t hits = 0;
    std::vector<EPRecordModelPtr> shown;
    for (auto _ : state) {
        shown = manager.fetchRecordWithKeyword("评审");
        hits = shown.size();
        benchmark::DoNotOptimize(shown.data());
    }
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_RecordKeyword10k_Store)->Unit(benchmark::kMillisecond);

struct RawRecord {
    std::string recordId, title, subtitle, location, micAudioPath, speakerAudioPath;
    int64_t createTime = 0, duration = 0, isNewRecord = 0, recordType = 0;
};

void BM_RecordKeyword10k_RawSqlite(benchmark::State& state)
{
    sqlite3* db = openRawReader(largeStore().path);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT recordId, title, createTime, subtitle, duration, location, isNewRecord, recordType "
                       "FROM t_call_record WHERE (title LIKE ? OR location LIKE ?) AND userId = ? "
                       "ORDER BY createTime DESC",
                       -1, &select, nullptr);
    size_t hits = 0;
    std::vector<std::shared_ptr<RawRecord>> shown;
    for (auto _ : state) {
        std::vector<std::shared_ptr<RawRecord>> rows;
        sqlite3_bind_text(select, 1, "%评审%", -1, SQLITE_STATIC);
        sqlite3_bind_text(select, 2, "%评审%", -1, SQLITE_STATIC);
        sqlite3_bind_text(select, 3, "", -1, SQLITE_STATIC);
        while (sqlite3_step(select) == SQLITE_ROW) {
            auto row = std::make_shared<RawRecord>();
            row->recordId = columnText(select, 0);
            row->title = columnText(select, 1);
            row->createTime = sqlite3_column_int64(select, 2);
            row->subtitle = columnText(select, 3);
            row->duration = sqlite3_column_int64(select, 4);
            row->location = columnText(select, 5);
            row->isNewRecord = sqlite3_column_int64(select, 6);
            row->recordType = sqlite3_column_int64(select, 7);
            rows.push_back(std::move(row));
        }
        sqlite3_reset(select);
        hits = rows.size();
        shown = std::move(rows);
        benchmark::DoNotOptimize(shown.data());
    }
    state.counters["hits"] = static_cast<double>(hits);
    sqlite3_finalize(select);
    sqlite3_close(db);
}
BENCHMARK(BM_RecordKeyword10k_RawSqlite)->Unit(benchmark::kMillisecond);

// The record list: all 10,000 records of the user with the 21 list columns, newest first.
void BM_ListRecords10k_Store(benchmark::State& state)
{
    auto& manager = largeStore().manager();
    size_t rows = 0;
    std::vector<EPRecordModelPtr> shown;
    for (auto _ : state) {
        shown = manager.fetchAllRecord(false);
        rows = shown.size();
        benchmark::DoNotOptimize(shown.data());
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListRecords10k_Store)->Unit(benchmark::kMillisecond);

void BM_ListRecords10k_RawSqlite(benchmark::State& state)
{
    sqlite3* db = openRawReader(largeStore().path);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT recordId, title, subtitle, createTime, duration, location, isNewRecord, "
                       "hasRoleSeparation, roleNum, hasBeenReRecState, backgroundRecState, noneRecognize, recordType, "
                       "orginType, commitState, fetchState, audioDownloadURL, headsetModel, fileSize, cloud_id, "
                       "categoryId FROM t_call_record WHERE userId = ? ORDER BY createTime DESC",
                       -1, &select, nullptr);
    struct ListRow {
        std::string recordId, title, subtitle, location, audioDownloadURL, cloudId, categoryId;
        int64_t numbers[14] = {};
    };
    size_t count = 0;
    std::vector<std::shared_ptr<ListRow>> shown;
    for (auto _ : state) {
        std::vector<std::shared_ptr<ListRow>> rows;
        sqlite3_bind_text(select, 1, "", -1, SQLITE_STATIC);
        while (sqlite3_step(select) == SQLITE_ROW) {
            auto row = std::make_shared<ListRow>();
            row->recordId = columnText(select, 0);
            row->title = columnText(select, 1);
            row->subtitle = columnText(select, 2);
            row->location = columnText(select, 5);
            row->audioDownloadURL = columnText(select, 16);
            row->cloudId = columnText(select, 19);
            row->categoryId = columnText(select, 20);
            const int numeric[] = {3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18};
            for (int i = 0; i < 14; ++i)
                row->numbers[i] = sqlite3_column_int64(select, numeric[i]);
            rows.push_back(std::move(row));
        }
        sqlite3_reset(select);
        count = rows.size();
        shown = std::move(rows);
        benchmark::DoNotOptimize(shown.data());
    }
    state.counters["rows"] = static_cast<double>(count);
    sqlite3_finalize(select);
    sqlite3_close(db);
}
BENCHMARK(BM_ListRecords10k_RawSqlite)->Unit(benchmark::kMillisecond);

void BM_CloudDeleted40kIds_Store(benchmark::State& state)
{
    auto& manager = largeStore().manager();
    const auto& ids = cloudListing();
    size_t gone = 0;
    std::vector<EPRecordModelPtr> found;
    for (auto _ : state) {
        found = manager.getCloudDeletedRecordWithCloudIds(ids);
        gone = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["records"] = static_cast<double>(gone);
}
BENCHMARK(BM_CloudDeleted40kIds_Store)->Unit(benchmark::kMillisecond);

// The raw side gets the ids as a ready JSON text; the store builds it on every call.
void BM_CloudDeleted40kIds_RawSqlite(benchmark::State& state)
{
    sqlite3* db = openRawReader(largeStore().path);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT recordId, micAudioPath, speakerAudioPath, recordType FROM t_call_record "
                       "WHERE userId = ? AND orginType <> ? AND recordId NOT IN (SELECT value FROM json_each(?))",
                       -1, &select, nullptr);
    std::string json = "[";
    for (const auto& id : cloudListing())
        json += (json.size() > 1 ? ",\"" : "\"") + id + "\"";
    json += "]";
    size_t gone = 0;
    std::vector<std::shared_ptr<RawRecord>> shown;
    for (auto _ : state) {
        std::vector<std::shared_ptr<RawRecord>> rows;
        sqlite3_bind_text(select, 1, "", -1, SQLITE_STATIC);
        sqlite3_bind_int64(select, 2, 0);
        sqlite3_bind_text(select, 3, json.c_str(), static_cast<int>(json.size()), SQLITE_STATIC);
        while (sqlite3_step(select) == SQLITE_ROW) {
            auto row = std::make_shared<RawRecord>();
            row->recordId = columnText(select, 0);
            row->micAudioPath = columnText(select, 1);
            row->speakerAudioPath = columnText(select, 2);
            row->recordType = sqlite3_column_int64(select, 3);
            rows.push_back(std::move(row));
        }
        sqlite3_reset(select);
        gone = rows.size();
        shown = std::move(rows);
        benchmark::DoNotOptimize(shown.data());
    }
    state.counters["records"] = static_cast<double>(gone);
    sqlite3_finalize(select);
    sqlite3_close(db);
}
BENCHMARK(BM_CloudDeleted40kIds_RawSqlite)->Unit(benchmark::kMillisecond);

} // namespace
