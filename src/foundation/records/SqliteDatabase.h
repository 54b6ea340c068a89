#pragma once

#include "foundation/records/TextColumn.h"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class SqliteDatabase;

// A prepared statement borrowed from the database's cache. Values are always bound,
// never pasted into the SQL. Giving it back (destruction) resets it for the next use.
class SqliteStatement {
public:
    SqliteStatement(SqliteDatabase* database, sqlite3_stmt* statement);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    SqliteStatement& operator=(SqliteStatement&&) = delete;

    bool isValid() const { return m_statement != nullptr; }
    sqlite3_stmt* handle() const { return m_statement; }

    // Parameters count from 1, as in SQLite.
    void bind(int index, const std::optional<std::string>& value);
    void bind(int index, const std::string& value);
    void bind(int index, const TextColumn& value);
    void bind(int index, const char* value);
    void bind(int index, uint64_t value);
    void bind(int index, int64_t value);
    void bind(int index, int value);
    void bind(int index, bool value);
    void bind(int index, double value);
    void bindNull(int index);
    // Binds text without a copy: it must stay unchanged until the statement is done.
    void bindUnowned(int index, std::string_view value);

    // The next row: true while rows come; false when done or failed (failed() tells).
    bool step();
    // Runs a statement that returns no rows; true when it completed.
    bool run();
    bool failed() const { return m_failed; }

    // Columns count from 0.
    std::optional<std::string> text(int column) const;
    // Reads the column into the model's text, reusing its string.
    void readText(int column, TextColumn& into) const;
    // The column's text, valid until the next step or reset; none for NULL.
    std::optional<std::string_view> textView(int column) const;
    uint64_t unsignedValue(int column) const { return static_cast<uint64_t>(sqlite3_column_int64(m_statement, column)); }
    int64_t integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    double real(int column) const { return sqlite3_column_double(m_statement, column); }
    bool isNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }
    int columnCount() const;
    const char* columnName(int column) const;

private:
    SqliteDatabase* m_database;
    sqlite3_stmt* m_statement;
    bool m_failed = false;
};

// One SQLite connection in serialized mode with a cache of prepared statements. Every
// failure of a statement is reported to the system console log as one line.
class SqliteDatabase {
public:
    SqliteDatabase() = default;
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Opens the file and checks that it is a readable database. A connection that its
    // owner only ever uses under a lock of its own can leave out SQLite's own locking
    // (`serialized` false), which otherwise takes a mutex on every column read.
    bool open(const std::string& path, bool serialized = true);
    // SQLite's primary result code of the last failed open().
    int openError() const { return m_openError; }
    void close();
    // The file's structure passes SQLite's quick check.
    bool isIntact();
    // A write transaction can begin: the file is not read-only.
    bool isWritable();
    bool isOpen() const { return m_db != nullptr; }
    sqlite3* handle() const { return m_db; }

    // A cached statement; invalid (and reported) when it cannot be prepared. Every
    // parameter of a statement handed out is NULL until bound.
    SqliteStatement prepare(const std::string& sql);
    // The same for SQL held in a string that lives as long as the program (a static): the
    // statement is found by the string's address, without hashing and comparing its text.
    SqliteStatement prepareLasting(const std::string& sql);
    // Runs SQL without parameters (schema changes, transactions).
    bool execute(const std::string& sql);

    void reportError(const std::string& what) const;

private:
    sqlite3* m_db = nullptr;
    int m_openError = SQLITE_OK;
    std::unordered_map<std::string, sqlite3_stmt*> m_cache;
    // Statements of m_cache by the address of their lasting SQL.
    std::unordered_map<const std::string*, sqlite3_stmt*> m_lasting;
};
