#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "RecordStoreFixture.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>

namespace {

// What a process killed at any moment leaves behind is the database file and its log as
// they are on disk: these tests copy both while the store still has them open and read
// the copy with a connection of their own, which recovers every commit the log holds.
class RecordDurability : public ::testing::Test {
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
TEST_F(RecordDurability, ACrashKeepsEverySentenceFiled)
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

// A log that cannot grow (the file size limit reached, as on a full disk): the sentence
// whose frames do not fit is refused, the ones before and after it are kept, and the
// copy recovers exactly those.
TEST_F(RecordDurability, ASentenceAFullDiskCannotHoldIsRefusedAndTheOthersKept)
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
