// The record store against the same statements run through the plain SQLite library,
// on the same kind of file, in the same run. The raw side's sentence table is the store's,
// with its indexes and without its triggers (which are the store's own work), so filing a
// sentence updates the same b-trees on both sides.
//
// Every benchmark works on a store of its own (its own folder and its own manager, not the
// shared one), so the figures hold in any order, --benchmark_enable_random_interleaving
// included.
//
// Each case has three benchmarks: <case>_Store and <case>_RawSqlite time one side each, and
// <case>_Paired runs both sides in turn, one call each per iteration, and reports the CPU
// time of each side (store_ms / raw_ms) and their ratio. On a shared machine the speed of
// memory changes from minute to minute with what the neighbours do (the same raw read takes
// 7 ms or 12 ms), so two separate benchmarks can land in different phases; the paired one
// measures both sides in the same moments, which makes its ratio the one to quote.
#include "base/SystemLog.h"
#include "base/UserDefaults.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// The store's sentence table as the store makes it: the same columns and the same indexes
// (the sentence id's and the (recordId, audioStartOffset) one), so that both sides keep
// the same b-trees up to date. The store's triggers are not here: they are the store's own
// work. rawSchemaIsTheStores() holds the two to the same schema.
void createRawSentenceTable(sqlite3* db)
{
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS t_call_sentence (sentenceId TEXT PRIMARY KEY, recordId TEXT, content TEXT, "
                 "source INTEGER, createTime INTEGER, lastEditTime INTEGER, audioStartOffset INTEGER, audioEndOffset "
                 "INTEGER, engineType INTEGER, sid TEXT, isFinal INTEGER, roleId INTEGER, roleName TEXT, language TEXT, "
                 "quorResult TEXT, state INTEGER, paragraphIndex INTEGER, wp TEXT, isContentEdit INTEGER, isSummary "
                 "INTEGER, isBody INTEGER, networkUnStable INTEGER, translateState INTEGER, translatedContent TEXT, "
                 "featureId TEXT, tags TEXT); "
                 "CREATE INDEX IF NOT EXISTS t_call_sentence_record ON t_call_sentence (recordId, audioStartOffset)",
                 nullptr, nullptr, nullptr);
}

// The sentence table's columns (name, type, key, default) and its indexes (name, kind, columns),
// one line each.
std::string sentenceSchema(sqlite3* db)
{
    std::string schema;
    const auto read = [&](const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                schema.append(text == nullptr ? "NULL" : text).append(" ");
            }
            schema += "\n";
        }
        sqlite3_finalize(statement);
    };
    read("SELECT name, type, pk, dflt_value FROM pragma_table_info('t_call_sentence') ORDER BY cid");
    read("SELECT l.name, l.\"unique\", l.origin, i.name FROM pragma_index_list('t_call_sentence') AS l, "
         "pragma_index_info(l.name) AS i ORDER BY l.name, i.seqno");
    return schema;
}

// The raw sides' sentence table has the columns and indexes of the store's, or the figures
// compare unlike things.
bool rawSchemaIsTheStores()
{
    static const bool same = [] {
        OwnStore store;
        const std::string folder = freshFolder();
        sqlite3* raw = openRaw(folder + "/raw.db");
        createRawSentenceTable(raw);
        const std::string stores = sentenceSchema(store.manager->database().handle());
        const std::string raws = sentenceSchema(raw);
        sqlite3_close(raw);
        std::filesystem::remove_all(folder);
        if (stores != raws)
            std::fprintf(stderr, "The raw sentence table is not the store's.\nStore:\n%sRaw:\n%s", stores.c_str(),
                         raws.c_str());
        return stores == raws && !stores.empty();
    }();
    return same;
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


// ---- The sides of each case ----
//
// A side is set up by its constructor; once() runs the measured call and returns what the
// case counts (rows, hits), or 0. List-like sides keep the previous result until the next
// one is returned, as the screens do.

struct InsertSentence {
    static constexpr const char* name = "BM_InsertSentence";
    static constexpr const char* counter = nullptr;
    static constexpr benchmark::TimeUnit unit = benchmark::kNanosecond;

    struct Store {
        OwnStore store;
        int64_t start = 0;
        size_t once()
        {
            auto sentence = sentenceAt(start += 1000);
            benchmark::DoNotOptimize(store.manager->insertNewSentence(sentence, "rec"));
            return 0;
        }
    };

    struct Raw {
        std::string home = freshFolder();
        sqlite3* db = openRaw(home + "/raw.db");
        sqlite3_stmt* statement = nullptr;
        int64_t start = 0;
        int64_t id = 1000000;
        Raw()
        {
            createRawSentenceTable(db);
            sqlite3_prepare_v2(db, kRawInsert, -1, &statement, nullptr);
        }
        ~Raw()
        {
            sqlite3_finalize(statement);
            sqlite3_close(db);
            std::filesystem::remove_all(home);
        }
        size_t once()
        {
            rawInsert(statement, std::to_string(++id), "rec", start += 1000);
            return 0;
        }
    };
};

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

struct ReadTranscript5000 {
    static constexpr const char* name = "BM_ReadTranscript5000";
    static constexpr const char* counter = nullptr;
    static constexpr benchmark::TimeUnit unit = benchmark::kMillisecond;

    struct Store {
        OwnStore store;
        std::vector<EPSentenceModelPtr> shown;
        Store()
        {
            auto& manager = *store.manager;
            manager.database().execute("BEGIN");
            for (int i = 0; i < 5000; ++i) {
                auto sentence = sentenceAt(static_cast<int64_t>((i * 7919) % 5000) * 1000);
                manager.insertNewSentence(sentence, "rec");
            }
            manager.database().execute("COMMIT");
        }
        size_t once()
        {
            shown = store.manager->fetchAllSetenceByRecordId("rec");
            benchmark::DoNotOptimize(shown.data());
            return shown.size();
        }
    };

    struct Raw {
        std::string home = freshFolder();
        sqlite3* db = openRaw(home + "/raw.db");
        sqlite3_stmt* select = nullptr;
        std::vector<std::shared_ptr<RawSentence>> shown;
        Raw()
        {
            createRawSentenceTable(db);
            sqlite3_stmt* insert = nullptr;
            sqlite3_prepare_v2(db, kRawInsert, -1, &insert, nullptr);
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            for (int i = 0; i < 5000; ++i)
                rawInsert(insert, std::to_string(1000000 + i), "rec", static_cast<int64_t>((i * 7919) % 5000) * 1000);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_finalize(insert);
            sqlite3_prepare_v2(db, "SELECT * FROM t_call_sentence WHERE recordId = ? ORDER BY audioStartOffset ASC", -1,
                               &select, nullptr);
        }
        ~Raw()
        {
            sqlite3_finalize(select);
            sqlite3_close(db);
            std::filesystem::remove_all(home);
        }
        size_t once()
        {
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
            return shown.size();
        }
    };
};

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

// The store sides over the large store build it (and the cloud listing) when they are
// made, before the clock runs, as the raw sides do through their RawReader.
struct OnLargeStore {
    OnLargeStore()
    {
        largeStore();
        cloudListing();
    }
};

// A raw connection to the large store's file, opened as the store opens its own
// (read-write, serialized, WAL), with one prepared statement; the sides below own one each.
struct RawReader {
    sqlite3* db = openRaw(largeStore().path);
    sqlite3_stmt* select = nullptr;
    explicit RawReader(const char* sql) { sqlite3_prepare_v2(db, sql, -1, &select, nullptr); }
    ~RawReader()
    {
        sqlite3_finalize(select);
        sqlite3_close(db);
    }
    RawReader(const RawReader&) = delete;
    RawReader& operator=(const RawReader&) = delete;
};

struct SentenceKeyword500k {
    static constexpr const char* name = "BM_SentenceKeyword500k";
    static constexpr const char* counter = "hits";
    static constexpr benchmark::TimeUnit unit = benchmark::kMillisecond;

    struct Store : OnLargeStore {
        std::vector<EPSentenceModelPtr> shown;
        size_t once()
        {
            shown = largeStore().manager().fetchSentenceWithKeyword("评审会");
            benchmark::DoNotOptimize(shown.data());
            return shown.size();
        }
    };

    struct Raw {
        RawReader reader{"SELECT sentenceId, content, recordId FROM t_call_sentence WHERE content LIKE ? "
                         "ORDER BY sentenceId DESC"};
        std::vector<std::shared_ptr<RawSentence>> shown;
        size_t once()
        {
            sqlite3_stmt* select = reader.select;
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
            shown = std::move(rows);
            benchmark::DoNotOptimize(shown.data());
            return shown.size();
        }
    };
};

struct RawRecord {
    std::string recordId, title, subtitle, location, micAudioPath, speakerAudioPath;
    int64_t createTime = 0, duration = 0, isNewRecord = 0, recordType = 0;
};

struct RecordKeyword10k {
    static constexpr const char* name = "BM_RecordKeyword10k";
    static constexpr const char* counter = "hits";
    static constexpr benchmark::TimeUnit unit = benchmark::kMillisecond;

    struct Store : OnLargeStore {
        std::vector<EPRecordModelPtr> shown;
        size_t once()
        {
            shown = largeStore().manager().fetchRecordWithKeyword("评审");
            benchmark::DoNotOptimize(shown.data());
            return shown.size();
        }
    };

    struct Raw {
        RawReader reader{"SELECT recordId, title, createTime, subtitle, duration, location, isNewRecord, recordType "
                         "FROM t_call_record WHERE (title LIKE ? OR location LIKE ?) AND userId = ? "
                         "ORDER BY createTime DESC"};
        std::vector<std::shared_ptr<RawRecord>> shown;
        size_t once()
        {
            sqlite3_stmt* select = reader.select;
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
            shown = std::move(rows);
            benchmark::DoNotOptimize(shown.data());
            return shown.size();
        }
    };
};

// The record list: all 10,000 records of the user with the 21 list columns, newest first.
struct ListRecords10k {
    static constexpr const char* name = "BM_ListRecords10k";
    static constexpr const char* counter = "rows";
    static constexpr benchmark::TimeUnit unit = benchmark::kMillisecond;

    struct Store : OnLargeStore {
        std::vector<EPRecordModelPtr> shown;
        size_t once()
        {
            shown = largeStore().manager().fetchAllRecord(false);
            benchmark::DoNotOptimize(shown.data());
            return shown.size();
        }
    };

    struct Raw {
        struct ListRow {
            std::string recordId, title, subtitle, location, audioDownloadURL, cloudId, categoryId;
            int64_t numbers[14] = {};
        };
        RawReader reader{"SELECT recordId, title, subtitle, createTime, duration, location, isNewRecord, "
                         "hasRoleSeparation, roleNum, hasBeenReRecState, backgroundRecState, noneRecognize, recordType, "
                         "orginType, commitState, fetchState, audioDownloadURL, headsetModel, fileSize, cloud_id, "
                         "categoryId FROM t_call_record WHERE userId = ? ORDER BY createTime DESC"};
        std::vector<std::shared_ptr<ListRow>> shown;
        size_t once()
        {
            sqlite3_stmt* select = reader.select;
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
            shown = std::move(rows);
            benchmark::DoNotOptimize(shown.data());
            return shown.size();
        }
    };
};

struct CloudDeleted40kIds {
    static constexpr const char* name = "BM_CloudDeleted40kIds";
    static constexpr const char* counter = "records";
    static constexpr benchmark::TimeUnit unit = benchmark::kMillisecond;

    struct Store : OnLargeStore {
        std::vector<EPRecordModelPtr> found;
        size_t once()
        {
            found = largeStore().manager().getCloudDeletedRecordWithCloudIds(cloudListing());
            benchmark::DoNotOptimize(found.data());
            return found.size();
        }
    };

    // The raw side gets the ids as a ready JSON text; the store builds it on every call.
    struct Raw {
        RawReader reader{"SELECT recordId, micAudioPath, speakerAudioPath, recordType FROM t_call_record "
                         "WHERE userId = ? AND orginType <> ? AND recordId NOT IN (SELECT value FROM json_each(?))"};
        std::string json = [] {
            std::string text = "[";
            for (const auto& id : cloudListing())
                text += (text.size() > 1 ? ",\"" : "\"") + id + "\"";
            return text + "]";
        }();
        std::vector<std::shared_ptr<RawRecord>> shown;
        size_t once()
        {
            sqlite3_stmt* select = reader.select;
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
            shown = std::move(rows);
            benchmark::DoNotOptimize(shown.data());
            return shown.size();
        }
    };
};

// ---- The benchmarks of a case ----

template <class Case, class Side>
void runSide(benchmark::State& state)
{
    if (!rawSchemaIsTheStores()) {
        state.SkipWithError("the raw sentence table is not the store's");
        return;
    }
    Side side;
    size_t counted = 0;
    for (auto _ : state)
        counted = side.once();
    if (Case::counter != nullptr)
        state.counters[Case::counter] = static_cast<double>(counted);
}

// The program's CPU time (to the microsecond); nothing but the benchmark's own thread runs
// while it measures.
double cpuSeconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Both sides in turn, the one going first alternating, each timed by the CPU clock; the
// iteration's time is the pair's.
template <class Case>
void runPaired(benchmark::State& state)
{
    if (!rawSchemaIsTheStores()) {
        state.SkipWithError("the raw sentence table is not the store's");
        return;
    }
    typename Case::Store store;
    typename Case::Raw raw;
    double storeSeconds = 0;
    double rawSeconds = 0;
    bool storeFirst = true;
    for (auto _ : state) {
        const double start = cpuSeconds();
        if (storeFirst)
            store.once();
        else
            raw.once();
        const double middle = cpuSeconds();
        if (storeFirst)
            raw.once();
        else
            store.once();
        const double end = cpuSeconds();
        storeSeconds += storeFirst ? middle - start : end - middle;
        rawSeconds += storeFirst ? end - middle : middle - start;
        storeFirst = !storeFirst;
    }
    const double scale = Case::unit == benchmark::kMillisecond ? 1e3 : Case::unit == benchmark::kMicrosecond ? 1e6 : 1e9;
    const char* unitName = Case::unit == benchmark::kMillisecond ? "_ms" : Case::unit == benchmark::kMicrosecond ? "_us" : "_ns";
    using benchmark::Counter;
    state.counters[std::string("store") + unitName] = Counter(storeSeconds * scale, Counter::kAvgIterations);
    state.counters[std::string("raw") + unitName] = Counter(rawSeconds * scale, Counter::kAvgIterations);
    state.counters["ratio"] = rawSeconds > 0 ? storeSeconds / rawSeconds : 0;
}

template <class Case>
bool registerCase()
{
    const std::string name = Case::name;
    benchmark::RegisterBenchmark((name + "_Store").c_str(), runSide<Case, typename Case::Store>)->Unit(Case::unit);
    benchmark::RegisterBenchmark((name + "_RawSqlite").c_str(), runSide<Case, typename Case::Raw>)->Unit(Case::unit);
    benchmark::RegisterBenchmark((name + "_Paired").c_str(), runPaired<Case>)->Unit(Case::unit);
    return true;
}

const bool registered = registerCase<InsertSentence>() && registerCase<ReadTranscript5000>() &&
                        registerCase<SentenceKeyword500k>() && registerCase<RecordKeyword10k>() &&
                        registerCase<ListRecords10k>() && registerCase<CloudDeleted40kIds>();

} // namespace
