#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "foundation/records/SqliteDatabase.h"
#include "RecordStoreFixture.h"

#include "support/TestSupport.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>

namespace {

// The store writes its log frames through a layer of its own. What a process killed at
// any moment leaves behind is the database file and its log as they are on disk: these
// tests copy both while the store still has them open and read the copy with the plain
// SQLite library, which rebuilds the log's index from the frames and stops at the first
// frame whose header or checksum does not hold.
class WalFrames : public ::testing::Test {
protected:
    std::string folder() const { return m_home.path(); }

    // The files as a killed process would leave them, in a folder of their own.
    std::string copyAsLeft(const std::string& path)
    {
        const std::string copy = folder() + "/left-" + std::to_string(++m_copies);
        std::filesystem::create_directories(copy);
        std::filesystem::copy_file(path, copy + "/call.db");
        EXPECT_GT(std::filesystem::file_size(path + "-wal"), 0u) << "nothing left in the log to recover";
        std::filesystem::copy_file(path + "-wal", copy + "/call.db-wal");
        return copy + "/call.db";
    }

    static std::string integrity(const std::string& path)
    {
        return recordstore::rawText(path, "PRAGMA integrity_check").value_or("(none)");
    }

    testsupport::TemporaryHome m_home;
    int m_copies = 0;
};

} // namespace

// Sentences filed one by one, over several checkpoints and restarts of the log: every one
// committed is in the copy, the last ones from the log alone.
TEST_F(WalFrames, ACrashKeepsEverySentenceFiled)
{
    base::UserDefaults::resetForTesting();
    base::UserDefaults::standard().set(EPPhoneCallPersistenceManager::kSampleInsertedKey, true);
    const std::string path = folder() + "/call.db";
    EPPhoneCallPersistenceManager store(path);
    constexpr int kSentences = 1200;
    for (int i = 0; i < kSentences; ++i) {
        EPSentenceModel sentence;
        sentence.sentenceId = "s" + std::to_string(i);
        sentence.content = "第" + std::to_string(i) + "句";
        sentence.audioStartOffset = static_cast<uint64_t>(i) * 1000;
        ASSERT_TRUE(store.insertNewSentence(sentence, "rec"));
        // A crash after a commit in the middle of a log, and after the last.
        if (i == kSentences / 2 || i == kSentences - 1) {
            const std::string copy = copyAsLeft(path);
            EXPECT_EQ(integrity(copy), "ok");
            EXPECT_EQ(recordstore::rawText(copy, "SELECT count(*) FROM t_call_sentence"), std::to_string(i + 1));
            EXPECT_EQ(recordstore::rawText(copy, "SELECT content FROM t_call_sentence WHERE sentenceId = 's"
                                                     + std::to_string(i) + "'"),
                      "第" + std::to_string(i) + "句");
        }
    }
    base::UserDefaults::resetForTesting();
}

// A transaction larger than the connection's page cache writes pages to the log before it
// commits and writes some of them again; at the commit SQLite rewrites the headers of the
// frames after the first one overwritten. The copy holds the transaction whole.
TEST_F(WalFrames, ALongTransactionThatRewritesItsFramesIsKeptWhole)
{
    const std::string path = folder() + "/call.db";
    SqliteDatabase database;
    ASSERT_TRUE(database.open(path));
    ASSERT_TRUE(database.execute("PRAGMA cache_size = 10"));
    ASSERT_TRUE(database.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)"));
    const std::string body(1500, 'a');
    ASSERT_TRUE(database.execute("BEGIN"));
    for (int i = 0; i < 400; ++i) {
        auto insert = database.prepare("INSERT INTO t (id, body) VALUES (?, ?)");
        insert.bind(1, int64_t{i});
        insert.bind(2, body);
        ASSERT_TRUE(insert.run());
    }
    ASSERT_TRUE(database.execute("UPDATE t SET body = replace(body, 'a', 'b') WHERE id % 2 = 0"));
    ASSERT_TRUE(database.execute("COMMIT"));
    const auto count = [](const std::string& copy, char letter) {
        return recordstore::rawText(copy, "SELECT count(*) FROM t WHERE body = '" + std::string(1500, letter) + "'");
    };
    const std::string afterCommit = copyAsLeft(path);
    EXPECT_EQ(integrity(afterCommit), "ok");
    EXPECT_EQ(count(afterCommit, 'b'), "200");
    EXPECT_EQ(count(afterCommit, 'a'), "200");

    // A small commit after it, appended behind the rewritten frames.
    ASSERT_TRUE(database.execute("UPDATE t SET body = 'last' WHERE id = 399"));
    const std::string afterNext = copyAsLeft(path);
    EXPECT_EQ(integrity(afterNext), "ok");
    EXPECT_EQ(count(afterNext, 'b'), "200");
    EXPECT_EQ(count(afterNext, 'a'), "199");
    EXPECT_EQ(recordstore::rawText(afterNext, "SELECT body FROM t WHERE id = 399"), "last");
}

// A log that cannot grow (the file size limit reached, as on a full disk): the sentence
// whose frames do not fit is refused, the ones before and after it are kept, and the
// copy recovers exactly those.
TEST_F(WalFrames, ASentenceTheLogCannotHoldIsRefusedAndTheOthersKept)
{
    base::UserDefaults::resetForTesting();
    base::UserDefaults::standard().set(EPPhoneCallPersistenceManager::kSampleInsertedKey, true);
    const std::string path = folder() + "/call.db";
    EPPhoneCallPersistenceManager store(path);
    const auto file = [&](const std::string& id) {
        EPSentenceModel sentence;
        sentence.sentenceId = id;
        sentence.content = "句子" + id;
        return store.insertNewSentence(sentence, "rec");
    };
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(file("s" + std::to_string(i)));

    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    auto* const signalBefore = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    limit.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(path + "-wal"));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool filedBeyond = file("refused");
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, signalBefore);
    EXPECT_FALSE(filedBeyond);

    ASSERT_TRUE(file("after"));
    const auto ids = recordstore::ids(store.fetchAllSetenceByRecordId("rec"));
    EXPECT_EQ(ids.size(), 21u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "refused"), 0);
    const std::string copy = copyAsLeft(path);
    EXPECT_EQ(integrity(copy), "ok");
    EXPECT_EQ(recordstore::rawText(copy, "SELECT count(*) FROM t_call_sentence"), "21");
    EXPECT_EQ(recordstore::rawText(copy, "SELECT content FROM t_call_sentence WHERE sentenceId = 'after'"), "句子after");
    base::UserDefaults::resetForTesting();
}
