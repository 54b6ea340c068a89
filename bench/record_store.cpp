// The record store against the same statements run through the plain SQLite library,
// on the same kind of file, in the same run.
#include "foundation/EPPhoneCallPersistenceManager.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string freshHome()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sk-bench-XXXXXX").string();
    mkdtemp(pattern.data());
    setenv("HOME", pattern.c_str(), 1);
    EPPhoneCallPersistenceManager::resetForTesting();
    return pattern;
}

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
    const std::string home = freshHome();
    auto& manager = EPPhoneCallPersistenceManager::sharedManager();
    int64_t start = 0;
    for (auto _ : state) {
        auto sentence = sentenceAt(start += 1000);
        benchmark::DoNotOptimize(manager.insertNewSentence(sentence, "rec"));
    }
    EPPhoneCallPersistenceManager::resetForTesting();
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_InsertSentence_Store);

void BM_InsertSentence_RawSqlite(benchmark::State& state)
{
    const std::string home = freshHome();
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
    const std::string home = freshHome();
    auto& manager = EPPhoneCallPersistenceManager::sharedManager();
    manager.database().execute("BEGIN");
    for (int i = 0; i < 5000; ++i) {
        auto sentence = sentenceAt(static_cast<int64_t>((i * 7919) % 5000) * 1000);
        manager.insertNewSentence(sentence, "rec");
    }
    manager.database().execute("COMMIT");
    for (auto _ : state) {
        auto sentences = manager.fetchAllSetenceByRecordId("rec");
        benchmark::DoNotOptimize(sentences.data());
    }
    EPPhoneCallPersistenceManager::resetForTesting();
    std::filesystem::remove_all(home);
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
    const std::string home = freshHome();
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
        benchmark::DoNotOptimize(rows.data());
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_ReadTranscript5000_RawSqlite)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
