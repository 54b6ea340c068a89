/*
 * Keeps call records and their sentences in one SQLite file, reached through a single shared
 * manager that is created on first use. Each model type lists its columns once. That list drives
 * the schema, the INSERT column order, parameter binding and the reading of rows, so these stay in
 * step. Every database call runs under m_lock, and the query helpers return an empty result or
 * zero when their statement fails. Sentence queries all filter by recordId and add a condition
 * given by the caller.
 */
#include "foundation/EPPhoneCallPersistenceManager.h"

#include "base/Environment.h"
#include "base/SystemLog.h"
#include "foundation/EPTimestamp.h"

#include <filesystem>
#include <fstream>
#include <set>

namespace {

// Guards only the creation and reset of g_shared; database work is serialised by each manager's
// own m_lock.
std::mutex g_sharedMutex;
std::unique_ptr<EPPhoneCallPersistenceManager> g_shared;

const char* yesNo(bool flag)
{
    return flag ? "YES" : "NO";
}

// Joins the names in columns() order with commas, so columns a, b, c give a,b,c. readModel relies
// on this same order.
template <class Model>
std::string columnList()
{
    std::string names;
    for (const auto& column : Model::columns()) {
        if (!names.empty())
            names += ",";
        names += column.name;
    }
    return names;
}

template <class Model>
void bindModel(SqliteStatement& statement, const Model& model)
{
    // SQLite parameters are numbered from 1, while result columns in readColumn are numbered from
    // 0.
    int index = 1;
    for (const auto& column : Model::columns()) {
        std::visit([&](auto member) { statement.bind(index, model.*member); }, column.member);
        ++index;
    }
}

template <class Model>
void readColumn(const SqliteStatement& statement, int index, const DatabaseColumn<Model>& column, Model& model)
{
    std::visit(
        [&](auto member) {
            using Field = std::decay_t<decltype(model.*member)>;
            // Chooses the getter by the member's type. Any type other than optional string,
            // uint64_t and bool is read as a real, so a new field type needs its own branch here.
            if constexpr (std::is_same_v<Field, std::optional<std::string>>)
                model.*member = statement.text(index);
            else if constexpr (std::is_same_v<Field, uint64_t>)
                model.*member = statement.unsignedValue(index);
            else if constexpr (std::is_same_v<Field, bool>)
                model.*member = statement.integer(index) != 0;
            else
                model.*member = statement.real(index);
        },
        column.member);
}

// Fills a model from a row selected in column-list order.
template <class Model>
void readModel(const SqliteStatement& statement, Model& model)
{
    // Result column i must be the i-th entry of columns(), which the SELECT built from columnList
    // guarantees.
    int index = 0;
    for (const auto& column : Model::columns())
        readColumn(statement, index++, column, model);
}

// Fills only the selected columns, found by name.
template <class Model>
void readSelected(const SqliteStatement& statement, Model& model)
{
    // Result columns with no matching model column are skipped. Model fields that were not
    // selected keep the values the model was constructed with.
    for (int i = 0; i < statement.columnCount(); ++i) {
        const std::string name = statement.columnName(i);
        for (const auto& column : Model::columns()) {
            if (name == column.name) {
                readColumn(statement, i, column, model);
                break;
            }
        }
    }
}

} // namespace

EPPhoneCallPersistenceManager& EPPhoneCallPersistenceManager::sharedManager()
{
    std::lock_guard lock(g_sharedMutex);
    // Creates the folder and an empty file when the database file is missing. Filesystem errors go
    // into error instead of being thrown, and the open in the constructor reports the outcome.
    if (!g_shared) {
        const std::string folder = base::Environment::documentsDirectory() + "/CallRecord";
        const std::string path = folder + "/call.db";
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::u8path(path), error)) {
            std::filesystem::create_directories(std::filesystem::u8path(folder), error);
            std::ofstream(std::filesystem::u8path(path)).close();
        }
        g_shared = std::make_unique<EPPhoneCallPersistenceManager>(path);
    }
    return *g_shared;
}

void EPPhoneCallPersistenceManager::resetForTesting()
{
    std::lock_guard lock(g_sharedMutex);
    // The next sharedManager() call builds a new manager and opens the file again.
    g_shared.reset();
}

EPPhoneCallPersistenceManager::EPPhoneCallPersistenceManager(const std::string& filePath)
    : m_filePath(filePath)
{
    base::SystemLog::write("访问数据库, filePath = " + filePath);
    // If the open fails, the manager still exists, but no tables are created or upgraded.
    std::lock_guard lock(m_lock);
    if (!m_database.open(filePath)) {
        base::SystemLog::write("打开数据库失败");
        return;
    }
    base::SystemLog::write("成功打开数据库");
    createTableIfNotExist();
}

EPPhoneCallPersistenceManager::~EPPhoneCallPersistenceManager() = default;

void EPPhoneCallPersistenceManager::createTableIfNotExist()
{
    // Both tables are attempted even when the first one fails; the outcomes are only logged.
    const bool records = createOrUpgradeTable<EPRecordModel>(EPRecordModel::kTableName);
    base::SystemLog::write(std::string("DB, Create, Table, ") + EPRecordModel::kTableName + ", " + yesNo(records));
    const bool sentences = createOrUpgradeTable<EPSentenceModel>(EPSentenceModel::kTableName);
    base::SystemLog::write(std::string("DB, Create, Table, ") + EPSentenceModel::kTableName + ", " + yesNo(sentences));
}

// Creates the table from the model's columns, or adds the columns an older table lacks
// (with their DEFAULTs). Nothing is ever dropped or retyped.
template <class Model>
bool EPPhoneCallPersistenceManager::createOrUpgradeTable(const char* table)
{
    std::set<std::string> existing;
    {
        auto info = m_database.prepare(std::string("PRAGMA table_info(") + table + ")");
        while (info.step())
            existing.insert(info.text(1).value_or(""));
        if (info.failed())
            return false;
    }
    if (existing.empty()) {
        std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + table + " (";
        bool first = true;
        for (const auto& column : Model::columns()) {
            if (!first)
                sql += ", ";
            sql += column.definition();
            first = false;
        }
        sql += ")";
        return m_database.execute(sql);
    }
    bool ok = true;
    for (const auto& column : Model::columns()) {
        if (existing.count(column.name) != 0)
            continue;
        // execute comes first in the &&, so every missing column is still attempted after an
        // earlier one fails. ok ends false if any of them failed.
        ok = m_database.execute(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column.definition()) && ok;
    }
    return ok;
}

template <class Model>
bool EPPhoneCallPersistenceManager::insertModel(const char* verb, const Model& model)
{
    // Built once per model type and reused. For columns a, b, c it gives INSERT OR REPLACE INTO
    // table (a,b,c) VALUES (?,?,?). Callers hold m_lock.
    static const std::string sqlTail = [] {
        std::string marks;
        for (size_t i = 0; i < Model::columns().size(); ++i)
            marks += i == 0 ? "?" : ",?";
        return std::string(" INTO ") + Model::kTableName + " (" + columnList<Model>() + ") VALUES (" + marks + ")";
    }();
    auto statement = m_database.prepare(verb + sqlTail);
    bindModel(statement, model);
    return statement.run();
}

bool EPPhoneCallPersistenceManager::insertNewRecord(const EPRecordModel& record)
{
    bool ok = false;
    {
        // The lock covers only the insert, so logging does not hold up other database calls.
        std::lock_guard lock(m_lock);
        ok = insertModel("INSERT OR REPLACE", record);
    }
    base::SystemLog::write("DB Insert call record, " + record.recordId.value_or("(null)") + " , " + yesNo(ok));
    return ok;
}

bool EPPhoneCallPersistenceManager::insertNewSentence(EPSentenceModel& sentence, const std::string& recordId)
{
    // Overwrites the caller's recordId and both times with one timestamp, so a row replaced
    // through INSERT OR REPLACE also gets a new createTime.
    const auto now = static_cast<uint64_t>(EPTimestamp::timestamp());
    sentence.recordId = recordId;
    sentence.lastEditTime = now;
    sentence.createTime = now;
    bool ok = false;
    {
        std::lock_guard lock(m_lock);
        ok = insertModel("INSERT OR REPLACE", sentence);
    }
    base::SystemLog::write("DB Insert sentence, " + sentence.description() + " | " + yesNo(ok));
    return ok;
}

std::vector<EPSentenceModelPtr> EPPhoneCallPersistenceManager::fetchSentences(const std::string& condition,
                                                                             const std::string& recordId,
                                                                             const char* order)
{
    static const std::string select = "SELECT " + columnList<EPSentenceModel>() + " FROM t_call_sentence WHERE ";
    // The condition is wrapped in parentheses so that an OR inside it cannot escape the recordId
    // filter. Without them, length(tags) > 0 OR isSummary = 1 would also match rows of other
    // records. The condition 1 selects every sentence of the record.
    std::string sql = select + "recordId = ? AND (" + condition + ")";
    if (order != nullptr)
        sql += std::string(" ORDER BY ") + order;
    std::vector<EPSentenceModelPtr> result;
    std::lock_guard lock(m_lock);
    auto statement = m_database.prepare(sql);
    statement.bind(1, recordId);
    while (statement.step()) {
        auto sentence = std::make_shared<EPSentenceModel>(EPSentenceModel::NoId{});
        readModel(statement, *sentence);
        result.push_back(std::move(sentence));
    }
    // A failure part-way through discards the rows already read, so callers never see a partial
    // list.
    if (statement.failed())
        result.clear();
    return result;
}

std::vector<EPSentenceModelPtr> EPPhoneCallPersistenceManager::fetchAllSetenceByRecordId(const std::string& recordId)
{
    return fetchSentences("1", recordId, "audioStartOffset ASC");
}

std::vector<EPSentenceModelPtr> EPPhoneCallPersistenceManager::fetchAllNormalSetenceByRecordId(
    const std::string& recordId)
{
    return fetchSentences("length(content) > 0", recordId, "audioStartOffset ASC");
}

std::vector<EPSentenceModelPtr> EPPhoneCallPersistenceManager::fetchAllSummarySentences(const std::string& recordId)
{
    return fetchSentences("isSummary = 1", recordId, "audioStartOffset ASC");
}

std::vector<EPSentenceModelPtr> EPPhoneCallPersistenceManager::fetchTagsSentencesWithRecordId(
    const std::string& recordId)
{
    return fetchSentences("length(tags) > 0 OR isSummary = 1", recordId, nullptr);
}

std::vector<EPSentenceModelPtr> EPPhoneCallPersistenceManager::fetchUnTranslateSetenceByRecordId(
    const std::string& recordId)
{
    return fetchSentences("translateState = 3 OR translateState = 1", recordId, nullptr);
}

std::vector<EPSentenceModelPtr> EPPhoneCallPersistenceManager::fetchSentenceWithKeyword(const std::string& keyword)
{
    std::vector<EPSentenceModelPtr> result;
    std::lock_guard lock(m_lock);
    auto statement = m_database.prepare(
        "SELECT sentenceId, content, recordId FROM t_call_sentence WHERE content LIKE ? ORDER BY sentenceId DESC");
    // The keyword matches anywhere in content, and any % or _ inside it still acts as a LIKE
    // wildcard.
    statement.bind(1, "%" + keyword + "%");
    while (statement.step()) {
        auto sentence = std::make_shared<EPSentenceModel>();
        // Only sentenceId, content and recordId are filled; the other fields keep their defaults.
        readSelected(statement, *sentence);
        result.push_back(std::move(sentence));
    }
    if (statement.failed())
        result.clear();
    return result;
}

std::vector<EPSentenceModelPtr> EPPhoneCallPersistenceManager::fetchSentenceWithKeyword(const std::string& keyword,
                                                                                       const std::string& recordId)
{
    std::vector<EPSentenceModelPtr> result;
    std::lock_guard lock(m_lock);
    // Also selects paragraphIndex and sorts ascending, unlike the search across all records.
    auto statement = m_database.prepare("SELECT sentenceId, content, recordId, paragraphIndex FROM t_call_sentence "
                                        "WHERE recordId = ? AND content LIKE ? ORDER BY sentenceId ASC");
    statement.bind(1, recordId);
    statement.bind(2, "%" + keyword + "%");
    while (statement.step()) {
        auto sentence = std::make_shared<EPSentenceModel>();
        readSelected(statement, *sentence);
        result.push_back(std::move(sentence));
    }
    if (statement.failed())
        result.clear();
    return result;
}

// Counts by stepping through the rows, and limitOne stops after the first for yes-or-no checks. A
// failed statement reads 0, the same as no rows.
uint64_t EPPhoneCallPersistenceManager::countSentences(const std::string& condition, const std::string& recordId,
                                                       bool limitOne)
{
    std::string sql = "SELECT sentenceId FROM t_call_sentence WHERE recordId = ? AND (" + condition + ")";
    if (limitOne)
        sql += " LIMIT 1";
    uint64_t rows = 0;
    std::lock_guard lock(m_lock);
    auto statement = m_database.prepare(sql);
    statement.bind(1, recordId);
    while (statement.step())
        ++rows;
    return statement.failed() ? 0 : rows;
}

bool EPPhoneCallPersistenceManager::callRecordContentHasSummary(const std::string& recordId)
{
    return countSentences("isSummary = 1 OR length(tags) > 0", recordId) > 0;
}

bool EPPhoneCallPersistenceManager::callRecordContainsErrorPoints(const std::string& recordId)
{
    // True when any sentence of the record has source 3, 4 or 7.
    return countSentences("source IN (3, 4, 7)", recordId) > 0;
}

uint64_t EPPhoneCallPersistenceManager::A2DPRecordContainsErrorPoints(const std::string& recordId)
{
    return countSentences("source = 6", recordId);
}

uint64_t EPPhoneCallPersistenceManager::NoteRecordContainsErrorPoints(const std::string& recordId)
{
    return countSentences("source = 7", recordId);
}

bool EPPhoneCallPersistenceManager::callRecordContainsStenteces(const std::string& recordId)
{
    // Only rows with non-empty content count. NULL content fails the comparison, so those rows are
    // not counted.
    return countSentences("content != ''", recordId, true) > 0;
}

bool EPPhoneCallPersistenceManager::callRecordContainsTempResult(const std::string& recordId)
{
    // Any sentence row of the record counts, including rows with empty content.
    return countSentences("1", recordId, true) > 0;
}

bool EPPhoneCallPersistenceManager::callRecordSpeakerContentHasEdited(const std::string& recordId)
{
    return countSentences("source = 2 AND isContentEdit = 1", recordId) > 0;
}

bool EPPhoneCallPersistenceManager::callRecordAllContentHasEdited(const std::string& recordId)
{
    return countSentences("isContentEdit = 1", recordId) > 0;
}

bool EPPhoneCallPersistenceManager::callRecordHasDuolLanguage(const std::string& recordId)
{
    uint64_t languages = 0;
    std::lock_guard lock(m_lock);
    // DISTINCT groups all NULL languages into one value, so a record with NULL and one named
    // language counts as two.
    auto statement = m_database.prepare("SELECT DISTINCT language FROM t_call_sentence WHERE recordId = ?");
    statement.bind(1, recordId);
    while (statement.step())
        ++languages;
    return !statement.failed() && languages > 1;
}

bool EPPhoneCallPersistenceManager::recordContainsNoneTranslateSetence(const std::string& recordId)
{
    // Looks only at state 1, while fetchUnTranslateSetenceByRecordId also takes state 3.
    return countSentences("translateState = 1", recordId, true) > 0;
}
