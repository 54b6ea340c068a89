#include "base/UserDefaults.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "foundation/records/EPSentenceTextIndex.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using Ids = std::unordered_set<std::string>;

const Ids kRecords = {"a", "b", "c", "d", "e", "f", "g"};

// The record list's search keeps the records' joined texts once read: these tests change
// the sentences in every way the store offers after the texts were read, and compare each
// answer with the transcript as the store reads it at that moment. Each runs with the
// first reading in one pass, and in parts side by side (a few rows a part, so that records
// straddle the parts).
class SentenceTextSearch : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override
    {
        EPSentenceTextIndex::setRowsPerPartForTesting(GetParam());
        // The first-launch sample has sentences of its own; these tests list theirs.
        base::UserDefaults::resetForTesting();
        base::UserDefaults::standard().set(EPPhoneCallPersistenceManager::kSampleInsertedKey, true);
        EPPhoneCallPersistenceManager::resetForTesting();
        m_manager = &EPPhoneCallPersistenceManager::sharedManager();
    }
    void TearDown() override
    {
        EPPhoneCallPersistenceManager::resetForTesting();
        EPSentenceTextIndex::setRowsPerPartForTesting(0);
        base::UserDefaults::resetForTesting();
    }

    static EPSentenceModel sentence(const std::string& recordId, const std::string& content, uint64_t start)
    {
        EPSentenceModel model;
        model.sentenceId = recordId + "-" + std::to_string(start);
        model.content = content;
        model.audioStartOffset = start;
        model.audioEndOffset = start + 900;
        model.source = 2;
        return model;
    }
    void add(const std::string& recordId, const std::string& content, uint64_t start)
    {
        auto model = sentence(recordId, content, start);
        ASSERT_TRUE(m_manager->insertNewSentence(model, recordId));
    }
    Ids found(const std::string& text, const Ids& records = kRecords)
    {
        return m_manager->recordIdsWithJoinedSentenceText(text, records);
    }
    // What the transcript reads: each record's normal sentences joined in speech order.
    Ids transcriptsHolding(const std::string& text, const Ids& records = kRecords)
    {
        Ids ids;
        for (const auto& id : records) {
            std::string joined;
            for (const auto& s : m_manager->fetchAllNormalSetenceByRecordId(id))
                joined += s->content.value_or("");
            if (joined.find(text) != std::string::npos)
                ids.insert(id);
        }
        return ids;
    }

    testsupport::TemporaryHome m_home;
    EPPhoneCallPersistenceManager* m_manager = nullptr;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Reading, SentenceTextSearch, ::testing::Values(size_t(0), size_t(1)),
                         [](const auto& info) { return info.param == 0 ? "OnePass" : "InParts"; });

TEST_P(SentenceTextSearch, AnswersFollowEveryChangeToTheSentences)
{
    add("a", "我们讨论了", 1000);
    add("b", "排期", 1000);
    add("a", "预算的问题", 2000);
    add("b", "的问题", 2000);
    add("c", "Budget review", 0);
    add("d", "甲乙", 0);
    add("d", "丙丁", 10);
    // The texts are read now; everything below changes them afterwards.
    ASSERT_EQ(found("预算"), Ids{"a"});

    const auto edit = [this](const std::string& sentenceId, const std::function<void(EPSentenceModel&)>& change) {
        for (const auto& id : kRecords) {
            for (const auto& s : m_manager->fetchAllSetenceByRecordId(id)) {
                if (s->sentenceId == sentenceId) {
                    change(*s);
                    return;
                }
            }
        }
        FAIL() << "no sentence " << sentenceId;
    };
    const struct {
        const char* change;
        std::function<void()> apply;
        std::string text;
        Ids expected;
    } cases[] = {
        {"a sentence added to a record", [&] { add("b", "预算", 3000); }, "问题预算", {"b"}},
        {"a record filed", [&] { add("e", "新的预算", 0); }, "新的预算", {"e"}},
        {"a sentence's text edited",
         [&] {
             edit("a-2000", [&](EPSentenceModel& s) {
                 s.content = "排期的问题";
                 m_manager->updateSentence(s);
             });
         },
         "讨论了排期", {"a"}},
        {"a sentence moved in speech order",
         [&] {
             edit("d-0", [&](EPSentenceModel& s) {
                 s.audioStartOffset = 20;
                 m_manager->updateSentenceEditResult(s);
             });
         },
         "丁甲", {"d"}},
        {"a sentence deleted",
         [&] { edit("b-3000", [&](EPSentenceModel& s) { m_manager->deleteSentence(s); }); }, "问题预算", {}},
        {"a letter's case changed",
         [&] {
             edit("c-0", [&](EPSentenceModel& s) {
                 s.content = "budget review";
                 m_manager->updateSentenceWithCloud(s);
             });
         },
         "Budget", {}},
        {"a sentence's text emptied",
         [&] {
             edit("c-0", [&](EPSentenceModel& s) {
                 s.content = "";
                 m_manager->updateSentenceProcessText(s);
             });
         },
         "review", {}},
        {"a record deleted and its id filed again",
         [&] {
             ASSERT_TRUE(m_manager->deleteRecord("e"));
             add("e", "另一段话", 0);
         },
         "新的预算", {}},
        {"sentences moved to another record", [&] { m_manager->updateSentenceWithRecordId("d", "f"); }, "丁甲", {"f"}},
        {"a sentence's id taken over by another record",
         [&] {
             auto s = sentence("a", "我们讨论了", 1000); // the id of a's first sentence
             ASSERT_TRUE(m_manager->insertNewSentence(s, "g"));
         },
         "讨论了", {"g"}},
        {"the cloud's sentences replacing a record's",
         [&] {
             auto first = std::make_shared<EPSentenceModel>(sentence("b", "云端的", 0));
             auto second = std::make_shared<EPSentenceModel>(sentence("b", "第二句", 500));
             ASSERT_TRUE(m_manager->replaceAllSentenceWithCloudSentences({first, second}, "b"));
         },
         "的第二", {"b"}},
        {"plain SQL on the store's connection",
         [&] { ASSERT_TRUE(m_manager->database().execute("UPDATE t_call_sentence SET content = '改写' WHERE recordId = 'g'")); },
         "改写", {"g"}},
    };
    const std::vector<std::string> probes = {"预算", "问题", "讨论了", "排期", "甲", "丁甲", "乙丙", "Budget", "budget",
                                             "review", "另一段", "云端", "改写", "的第二"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        c.apply();
        EXPECT_EQ(found(c.text), c.expected) << c.text;
        for (const auto& text : probes)
            EXPECT_EQ(found(text), transcriptsHolding(text)) << text;
    }
}

// A change the store has committed is in the answer of every search that starts after it,
// while another thread reads the texts over and over (a read that began just before the
// change must not leave the record's old text in place).
TEST_P(SentenceTextSearch, ASearchAfterAChangeSeesItWhileOthersRead)
{
    add("a", "第0次", 0);
    ASSERT_EQ(found("第0次"), Ids{"a"});
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            m_manager->prepareJoinedSentenceText();
            m_manager->recordIdsWithJoinedSentenceText("次", kRecords);
        }
    });
    auto model = sentence("a", "", 0);
    for (int k = 1; k <= 300; ++k) {
        model.content = "第" + std::to_string(k) + "次";
        ASSERT_TRUE(m_manager->updateSentence(model));
        ASSERT_EQ(found(*model.content), Ids{"a"}) << "change " << k;
        ASSERT_EQ(found("第" + std::to_string(k - 1) + "次"), Ids{}) << "change " << k;
    }
    done = true;
    reader.join();
}

// The first reading of the texts goes through the table in stored order and can be
// stopped (a newer search, a list closed): the next one goes on from there, each part
// where it stopped, and records stored out of speech order, in several places, across
// parts or changed in between still read as their transcripts.
TEST_P(SentenceTextSearch, AReadingStoppedPartWayGoesOnWhereItStopped)
{
    Ids records;
    for (int r = 0; r < 40; ++r) {
        const std::string id = "r" + std::to_string(r);
        records.insert(id);
        for (int i = 0; i < 30; ++i) {
            // Every fifth record is stored backwards; every seventh has two sentences that
            // start together. A reading in one pass stops within r8, stored in order.
            const uint64_t start = r % 5 == 0 ? uint64_t(30 - i) * 10 : uint64_t(i) * 10 - (r % 7 == 0 && i == 3 ? 10 : 0);
            add(id, "第" + std::to_string(r) + "段" + std::to_string(i) + "句", start);
            ASSERT_FALSE(HasFatalFailure());
        }
    }
    add("r3", "后来补上的", 5000); // stored far from the rest of its record
    int asked = 0;
    EXPECT_FALSE(m_manager->prepareJoinedSentenceText([&] {
        ++asked;
        return true;
    })) << "stopped part-way";
    ASSERT_GE(asked, 1);
    add("r1", "停下之后", 6000);
    add("r39", "停下之后", 6000);
    // Each record's whole transcript is found in that record alone.
    for (const auto& id : records) {
        std::string joined;
        for (const auto& s : m_manager->fetchAllNormalSetenceByRecordId(id))
            joined += s->content.value_or("");
        EXPECT_EQ(found(joined, records), Ids{id}) << joined;
    }
    for (const std::string text : {"第3段29句后来补上的", "第14段2句第14段3句", "第14段3句第14段2句", "停下之后"})
        EXPECT_EQ(found(text, records), transcriptsHolding(text, records)) << text;
    EXPECT_EQ(found("停下之后", records), (Ids{"r1", "r39"}));
}

// A reading can also stop after every row was seen, among the records it reads again
// because they are stored out of speech order: the next one reads just those.
TEST_P(SentenceTextSearch, AReadingStoppedAmongTheRecordsReadAgainEndsThem)
{
    add("a", "后说的", 2000);
    add("a", "先说的", 1000);
    add("b", "另一段", 0);
    add("c", "倒着", 3000);
    add("c", "存的", 4000);
    add("c", "开头", 0);
    int asked = 0;
    EXPECT_FALSE(m_manager->prepareJoinedSentenceText([&] {
        ++asked;
        return true;
    })) << "stopped among the records read again";
    ASSERT_GE(asked, 1);
    EXPECT_EQ(found("先说的后说的"), Ids{"a"});
    EXPECT_EQ(found("开头倒着存的"), Ids{"c"});
    EXPECT_EQ(found("另一段"), Ids{"b"});
    EXPECT_EQ(found("后说的先说的"), Ids{});
}

// A search that comes before the texts are read is answered by one query over the
// sentence table, which reads no text into memory: for every text it finds exactly what
// the texts read find, on a table whose records are stored in every way the reading
// meets (in speech order and out of it, in several places, with offsets that start
// together or are no whole numbers, empty texts, a blob, bytes cut inside a character)
// and for texts of every kind (across sentences, letters of either case, % _ ' and the
// like, nothing found).
TEST_P(SentenceTextSearch, TheQueryBeforeTheReadingFindsWhatTheTextsReadFind)
{
    add("a", "我们讨论了", 1000);
    add("a", "预算的问题", 2000);
    add("b", "后说的", 2000); // stored before what was said first
    add("b", "先说的", 1000);
    add("c", "甲乙", 0); // c and d take turns in the table
    add("d", "丙丁", 0);
    add("c", "丙丁", 10);
    add("d", "甲乙", 10);
    add("e", "Budget Review", 0);
    add("e", "budget 100% done_ok It's", 5);
    add("f", "一", 0); // sentences shorter than the text searched
    add("f", "二", 1);
    add("f", "三", 2);
    add("g", "表情😀", 0);
    add("g", "在这里", 1000);
    add("h", "同时", 0); // start together: in the order stored
    add("h", "开始", 0);
    add("i", "甲", 0);
    add("i", "", 1);
    add("i", "乙", 2);
    // Rows the store's own writes do not make, written as plain SQL.
    ASSERT_TRUE(m_manager->database().execute(
        "INSERT INTO t_call_sentence (sentenceId, recordId, content, audioStartOffset) VALUES "
        "('j0', 'j', CAST(X'E9A2' AS TEXT), 0), ('j1', 'j', CAST(X'84E7AE97' AS TEXT), 1), " // 预算, cut inside 预
        "('k0', 'k', X'6162', 0), ('k1', 'k', 'cd', 1), " // a blob
        "('l0', 'l', CAST(X'00414243' AS TEXT), 0), ('l1', 'l', 'xyz', 1), " // length 0: no text
        "('m0', 'm', '后', NULL), ('m1', 'm', '前', 5), " // a missing offset comes first
        "('n0', 'n', '二', 2.5), ('n1', 'n', '一', 1), " // an offset of no whole number
        "('o0', NULL, '无主', 0), ('p0', 'p', NULL, 0)"));
    add("a", "最后", 3000); // far from the rest of its record
    // Texts that repeat themselves, or are long, continued across sentences.
    std::string laugh;
    for (int k = 0; k < 10; ++k)
        laugh += "哈";
    add("q", "好" + laugh, 0);
    add("q", laugh + "了", 1);
    std::string letters;
    for (int k = 0; k < 200; ++k)
        letters += char('a' + k % 26);
    add("s", letters, 0);
    add("s", letters, 1);
    const Ids records = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "s"};
    const std::vector<std::string> texts = {
        "讨论了预算", "的问题最后", "问题最", "先说的后说的", "后说的先说的", "甲乙丙丁", "丙丁甲乙", "乙丙", "Budget",
        "budget", "BUDGET", "Review", "Reviewbudget", "100%", "%", "_", "done_ok", "'", "It's", "一二三", "二三",
        "一二", "😀在", "同时开始", "开始同时", "甲乙", "预算", "\xA2\x84", "abcd", "ABC", "xyz", "后前", "前后",
        "无主", "不存在", "的", "e", "", laugh + laugh, "好" + laugh + laugh + "了", laugh + laugh + laugh,
        letters.substr(50) + letters.substr(0, 150), letters.substr(50) + letters.substr(0, 160) + "!"};

    auto& index = m_manager->sentenceTextIndex();
    ASSERT_FALSE(index.isRead());
    const uint64_t queriesBefore = index.searchesByQuery();
    std::vector<Ids> byQuery;
    for (const auto& text : texts) {
        const auto found = index.recordsContainingNow(text);
        ASSERT_TRUE(found.has_value()) << text;
        byQuery.push_back(*found);
    }
    EXPECT_EQ(index.searchesByQuery() - queriesBefore, texts.size() - 1) << "every text but the empty one by the query";
    EXPECT_FALSE(index.isRead()) << "the query reads no text into memory";

    ASSERT_TRUE(m_manager->prepareJoinedSentenceText());
    ASSERT_TRUE(index.isRead());
    const uint64_t queriesRead = index.searchesByQuery();
    const Ids ordinary = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "q", "s"};
    for (size_t k = 0; k < texts.size(); ++k) {
        const std::string& text = texts[k];
        const Ids inMemory = found(text, records);
        EXPECT_EQ(byQuery[k], inMemory) << text;
        EXPECT_EQ(index.recordsContainingNow(text), inMemory) << text;
        Ids ordinaryFound;
        for (const auto& id : byQuery[k]) {
            if (ordinary.count(id) != 0)
                ordinaryFound.insert(id);
        }
        if (!text.empty()) {
            EXPECT_EQ(ordinaryFound, transcriptsHolding(text, ordinary)) << text;
        }
    }
    EXPECT_EQ(index.searchesByQuery(), queriesRead) << "once read, the texts in memory answer";
    // A few answers spelt out, beside the comparisons.
    EXPECT_EQ(byQuery[0], Ids{"a"});
    EXPECT_EQ(byQuery[1], Ids{"a"});
    EXPECT_EQ(byQuery[3], Ids{"b"});
    EXPECT_EQ(byQuery[4], Ids{});
    EXPECT_EQ(byQuery[7], Ids{"c"});
    EXPECT_EQ(byQuery[21], (Ids{"f", "n"}));
    EXPECT_EQ(byQuery[27].count("j"), 1u);
    EXPECT_EQ(byQuery[texts.size() - 5], Ids{"q"});
    EXPECT_EQ(byQuery[texts.size() - 4], Ids{"q"});
    EXPECT_EQ(byQuery[texts.size() - 3], Ids{});
    EXPECT_EQ(byQuery[texts.size() - 2], Ids{"s"});
    EXPECT_EQ(byQuery[texts.size() - 1], Ids{});
}

// The query follows the store's changes like the texts read, and a newer search stops it:
// it then answers nothing, and the next one answers in full.
TEST_P(SentenceTextSearch, TheQueryFollowsChangesAndStopsWhenAsked)
{
    Ids records;
    for (int r = 0; r < 30; ++r) {
        const std::string id = "r" + std::to_string(r);
        records.insert(id);
        for (int i = 0; i < 50; ++i) {
            add(id, "第" + std::to_string(r) + "段" + std::to_string(i) + "句", uint64_t(i) * 10);
            ASSERT_FALSE(HasFatalFailure());
        }
    }
    auto& index = m_manager->sentenceTextIndex();
    int asked = 0;
    EXPECT_FALSE(index.recordsContainingNow("第3段", [&] {
        ++asked;
        return true;
    }));
    EXPECT_GE(asked, 1);
    EXPECT_EQ(index.recordsContainingNow("第3段49句"), Ids{"r3"});
    add("r3", "补上的", 1000);
    EXPECT_EQ(index.recordsContainingNow("49句补上"), Ids{"r3"});
    EXPECT_EQ(index.recordsContainingNow("第7段0句第7段1句"), Ids{"r7"});
    ASSERT_TRUE(m_manager->database().execute("DELETE FROM t_call_sentence WHERE recordId = 'r7'"));
    EXPECT_EQ(index.recordsContainingNow("第7段"), Ids{});
    EXPECT_FALSE(index.isRead());
    EXPECT_EQ(index.recordsContainingNow("句补上"), found("句补上", records));
}
