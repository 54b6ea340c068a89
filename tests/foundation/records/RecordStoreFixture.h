#pragma once

#include "base/SystemLog.h"
#include "base/UserDefaults.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "support/TestSupport.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace recordstore {

// Plain SQL on a database file through a connection of its own, as the sqlite3 shell would.
inline void rawExec(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << " in " << sql;
    sqlite3_free(error);
    sqlite3_close(db);
}

// The first column of the first row, or none for NULL or no row.
inline std::optional<std::string> rawText(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    std::optional<std::string> value;
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL)
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

// The ids of records or sentences, in the order they came.
inline std::vector<std::string> ids(const std::vector<EPRecordModelPtr>& records)
{
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r->recordId.value_or("?"));
    return out;
}

inline std::vector<std::string> ids(const std::vector<EPSentenceModelPtr>& sentences)
{
    std::vector<std::string> out;
    for (const auto& s : sentences)
        out.push_back(s->sentenceId.value_or("?"));
    return out;
}

inline std::vector<std::string> sorted(std::vector<std::string> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

// A record database in a temporary home, without the first-launch sample (unless a test
// asks for it) and with nobody signed in.
class RecordStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base::UserDefaults::resetForTesting();
        if (!wantsSample())
            base::UserDefaults::standard().set(EPPhoneCallPersistenceManager::kSampleInsertedKey, true);
        EPPhoneCallPersistenceManager::setCurrentUserIdProvider({});
        EPPhoneCallPersistenceManager::resetForTesting();
        m_manager = &EPPhoneCallPersistenceManager::sharedManager();
    }
    void TearDown() override
    {
        EPPhoneCallPersistenceManager::resetForTesting();
        EPPhoneCallPersistenceManager::setCurrentUserIdProvider({});
        base::UserDefaults::resetForTesting();
    }
    virtual bool wantsSample() const { return false; }

    std::string dbPath() const { return m_home.path() + "/.local/share/Sonquill_Kit/CallRecord/call.db"; }
    void signIn(const std::string& userId)
    {
        EPPhoneCallPersistenceManager::setCurrentUserIdProvider([userId] { return userId; });
    }
    // Plain SQL on the same file through a second connection, as the sqlite3 shell would.
    void rawExec(const std::string& sql) const { recordstore::rawExec(dbPath(), sql); }
    std::optional<std::string> rawText(const std::string& sql) const { return recordstore::rawText(dbPath(), sql); }

    testsupport::TemporaryHome m_home;
    EPPhoneCallPersistenceManager* m_manager = nullptr;
};

// Collects the console lines of the record database.
class ConsoleLines {
public:
    ConsoleLines()
    {
        base::SystemLog::setSinkForTesting([this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        });
    }
    ~ConsoleLines() { base::SystemLog::setSinkForTesting({}); }
    std::vector<std::string> lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool contains(const std::string& text)
    {
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Every persisted field of the model set from one seed, so that two seeds differ in
// every column: text "<seed>_<column>", numbers seed * 1000 + column index, flags from
// the seed's parity, reals seed + 0.5.
template <class Model>
void fillColumns(Model& model, int seed)
{
    int index = 0;
    for (const auto& column : Model::columns()) {
        std::visit(
            [&](auto member) {
                using Field = std::decay_t<decltype(model.*member)>;
                if constexpr (std::is_same_v<Field, std::optional<std::string>> || std::is_same_v<Field, TextColumn>)
                    model.*member = std::to_string(seed) + "_" + column.name;
                else if constexpr (std::is_same_v<Field, uint64_t>)
                    model.*member = static_cast<uint64_t>(seed * 1000 + index);
                else if constexpr (std::is_same_v<Field, bool>)
                    model.*member = seed % 2 == 1;
                else
                    model.*member = seed + 0.5;
            },
            column.member);
        ++index;
    }
}

// Copies the named columns from one model to another.
template <class Model>
void takeColumns(Model& target, const Model& source, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        bool found = false;
        for (const auto& column : Model::columns()) {
            if (std::string(column.name) == name) {
                std::visit([&](auto member) { target.*member = source.*member; }, column.member);
                found = true;
            }
        }
        EXPECT_TRUE(found) << name;
    }
}

// Compares every persisted column and names the ones that differ.
template <class Model>
void expectSameColumns(const Model& actual, const Model& expected, const std::string& context)
{
    for (const auto& column : Model::columns()) {
        std::visit([&](auto member) { EXPECT_EQ(actual.*member, expected.*member) << context << ": " << column.name; },
                   column.member);
    }
}

} // namespace recordstore
