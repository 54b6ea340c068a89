#include "foundation/records/SqliteDatabase.h"

#include "base/SystemLog.h"

#include <limits>
#include <string_view>

namespace {

constexpr const char* kErrorTag = "[EPDatabase]";

} // namespace

SqliteStatement::SqliteStatement(SqliteDatabase* database, sqlite3_stmt* statement)
    : m_database(database)
    , m_statement(statement)
{
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_database(other.m_database)
    , m_statement(other.m_statement)
    , m_failed(other.m_failed)
{
    other.m_statement = nullptr;
}

SqliteStatement::~SqliteStatement()
{
    if (m_statement != nullptr) {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
}

void SqliteStatement::bind(int index, const std::optional<std::string>& value)
{
    if (value)
        bind(index, *value);
    else
        bindNull(index);
}

void SqliteStatement::bind(int index, const std::string& value)
{
    if (m_statement != nullptr)
        sqlite3_bind_text(m_statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bindUnowned(int index, std::string_view value)
{
    if (m_statement != nullptr)
        sqlite3_bind_text64(m_statement, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void SqliteStatement::bind(int index, const TextColumn& value)
{
    if (const auto text = value.view())
        bindUnowned(index, *text); // the model outlives the statement's run
    else
        bindNull(index);
}

void SqliteStatement::bind(int index, const char* value)
{
    if (value == nullptr)
        bindNull(index);
    else
        bind(index, std::string(value));
}

void SqliteStatement::bind(int index, uint64_t value)
{
    // Values are stored as SQLite's signed 64-bit integers; the bits round-trip.
    if (m_statement != nullptr)
        sqlite3_bind_int64(m_statement, index, static_cast<sqlite3_int64>(value));
}

void SqliteStatement::bind(int index, int64_t value)
{
    if (m_statement != nullptr)
        sqlite3_bind_int64(m_statement, index, value);
}

void SqliteStatement::bind(int index, int value)
{
    bind(index, static_cast<int64_t>(value));
}

void SqliteStatement::bind(int index, bool value)
{
    bind(index, static_cast<int64_t>(value ? 1 : 0));
}

void SqliteStatement::bind(int index, double value)
{
    if (m_statement != nullptr)
        sqlite3_bind_double(m_statement, index, value);
}

void SqliteStatement::bindNull(int index)
{
    if (m_statement != nullptr)
        sqlite3_bind_null(m_statement, index);
}

bool SqliteStatement::step()
{
    if (m_statement == nullptr) {
        m_failed = true;
        return false;
    }
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE) {
        m_failed = true;
        m_database->reportError(sqlite3_sql(m_statement));
    }
    return false;
}

bool SqliteStatement::run()
{
    while (step()) {
    }
    return !m_failed;
}

std::optional<std::string> SqliteStatement::text(int column) const
{
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(m_statement, column)));
}

void SqliteStatement::readText(int column, TextColumn& into) const
{
    if (const auto text = textView(column))
        into.emplace(*text);
    else
        into.reset();
}

std::optional<std::string_view> SqliteStatement::textView(int column) const
{
    // No separate type check: SQLite answers NULL for a NULL column, so a NULL costs one
    // call and a text two. The only other NULL answer is running out of memory while
    // converting, which also fails the statement, so the row is dropped anyway.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (bytes == nullptr)
        return std::nullopt;
    return std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(m_statement, column)));
}

int SqliteStatement::columnCount() const
{
    return m_statement == nullptr ? 0 : sqlite3_column_count(m_statement);
}

const char* SqliteStatement::columnName(int column) const
{
    return sqlite3_column_name(m_statement, column);
}

SqliteDatabase::~SqliteDatabase()
{
    close();
}

void SqliteDatabase::close()
{
    for (auto& [sql, statement] : m_cache)
        sqlite3_finalize(statement);
    m_cache.clear();
    m_lasting.clear();
    if (m_db != nullptr)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

bool SqliteDatabase::isIntact()
{
    if (m_db == nullptr)
        return false;
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(m_db, "PRAGMA quick_check(1)", -1, &check, nullptr) != SQLITE_OK)
        return false;
    const bool ok = sqlite3_step(check) == SQLITE_ROW
        && std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
    sqlite3_finalize(check);
    return ok;
}

bool SqliteDatabase::isWritable()
{
    if (m_db == nullptr || sqlite3_db_readonly(m_db, "main") == 1)
        return false;
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return true;
}

namespace {

// SQLite counts the memory it holds under one process-wide lock taken on every allocation
// and release; readers on several threads at once (the record list's first reading of
// the sentences) wait on one another there. Nothing here asks for the count, so it is
// turned off before SQLite first starts. A process that used SQLite before (a test's own
// connection) keeps the count: the call is refused and changes nothing.
void configureSqliteOnce()
{
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

} // namespace

bool SqliteDatabase::open(const std::string& path, bool serialized)
{
    configureSqliteOnce();
    close();
    sqlite3* db = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | (serialized ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX);
    m_openError = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (m_openError != SQLITE_OK) {
        if (db != nullptr)
            sqlite3_close_v2(db);
        return false;
    }
    // SQLite opens lazily: read the schema now so that a file that is no database, or
    // cannot be read, counts as a failed open.
    m_openError = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (m_openError != SQLITE_OK) {
        m_openError = sqlite3_errcode(db);
        sqlite3_close_v2(db);
        return false;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    m_db = db;
    return true;
}

SqliteStatement SqliteDatabase::prepare(const std::string& sql)
{
    if (m_db == nullptr) {
        reportError("database is not open: " + sql);
        return SqliteStatement(this, nullptr);
    }
    if (auto it = m_cache.find(sql); it != m_cache.end())
        return SqliteStatement(this, it->second);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK) {
        reportError(sql);
        return SqliteStatement(this, nullptr);
    }
    m_cache.emplace(sql, statement);
    return SqliteStatement(this, statement);
}

SqliteStatement SqliteDatabase::prepareLasting(const std::string& sql)
{
    if (auto it = m_lasting.find(&sql); it != m_lasting.end())
        return SqliteStatement(this, it->second);
    auto statement = prepare(sql);
    if (statement.isValid())
        m_lasting.emplace(&sql, statement.handle());
    return statement;
}

bool SqliteDatabase::execute(const std::string& sql)
{
    if (m_db == nullptr) {
        reportError("database is not open: " + sql);
        return false;
    }
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        reportError(sql);
        return false;
    }
    return true;
}

void SqliteDatabase::reportError(const std::string& what) const
{
    const std::string message = m_db != nullptr ? sqlite3_errmsg(m_db) : "no database";
    base::SystemLog::write(std::string(kErrorTag) + " " + message + " (" + what + ")");
}
