/*
 * Tests the sentence queries of EPPhoneCallPersistenceManager against rows seeded through
 * insertNewSentence. SetUp sets the sample-inserted flag before the manager is made, so the
 * first-launch sample adds no sentences and counts cover only the seeded rows. Each test lists Row
 * values, which seed copies field by field into an EPSentenceModel and inserts under the Row's
 * record id. The queries are then checked for order, filtering on empty or null content,
 * summaries, tags, translation state, sources, edits, languages, keyword search and joined-text
 * search. A TemporaryHome member gives each test its own home directory.
 */
#include "base/UserDefaults.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "RecordStoreFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <unordered_set>

using recordstore::ids;

namespace {

// The last five constructor arguments have defaults (language "cn", no tags, not a summary, not
// edited, translateState 0), so most seeds give only id, record, content, source and start.
struct Row {
    Row(std::string id, std::string record, std::optional<std::string> content, uint64_t source, uint64_t start,
        std::optional<std::string> language = "cn", std::optional<std::string> tags = std::nullopt,
        bool summary = false, bool edited = false, uint64_t translateState = 0)
        : id(std::move(id)), record(std::move(record)), content(std::move(content)), source(source), start(start),
          language(std::move(language)), tags(std::move(tags)), summary(summary), edited(edited),
          translateState(translateState)
    {
    }
    std::string id;
    std::string record;
    std::optional<std::string> content;
    uint64_t source;
    uint64_t start;
    std::optional<std::string> language;
    std::optional<std::string> tags;
    bool summary;
    bool edited;
    uint64_t translateState;
};

class SentenceQueries : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first-launch sample has sentences of its own; these tests count theirs.
        base::UserDefaults::resetForTesting();
        // Set before the reset, so the manager made next already sees the flag and files no
        // sample.
        base::UserDefaults::standard().set(EPPhoneCallPersistenceManager::kSampleInsertedKey, true);
        EPPhoneCallPersistenceManager::resetForTesting();
        m_manager = &EPPhoneCallPersistenceManager::sharedManager();
    }
    void TearDown() override
    {
        EPPhoneCallPersistenceManager::resetForTesting();
        base::UserDefaults::resetForTesting();
    }

    void seed(const std::vector<Row>& rows)
    {
        for (const auto& row : rows) {
            EPSentenceModel sentence;
            sentence.sentenceId = row.id;
            sentence.content = row.content;
            sentence.source = row.source;
            sentence.audioStartOffset = row.start;
            sentence.language = row.language;
            sentence.tags = row.tags;
            sentence.isSummary = row.summary;
            sentence.isContentEdit = row.edited;
            sentence.translateState = row.translateState;
            // An ASSERT in this void helper returns only from seed; the calling test goes on after
            // a failed insert.
            ASSERT_TRUE(m_manager->insertNewSentence(sentence, row.record));
        }
    }

    testsupport::TemporaryHome m_home;
    EPPhoneCallPersistenceManager* m_manager = nullptr;
};

} // namespace

// A recording's sentences arrive in any order (two channels); the transcript comes back
// in the order of speech, without empty sentences where asked.
TEST_F(SentenceQueries, TranscriptOfASeededRecordComesInSpeechOrder)
{
    std::vector<Row> rows;
    for (int i = 0; i < 36; ++i) {
        // 7919 is 35 more than a multiple of 36, so the start is (36 - i) % 36 thousand: i = 0
        // gives 0, i = 1 gives 35000, i = 2 gives 34000. The 36 starts are distinct and are
        // inserted in nearly reverse order.
        const uint64_t start = static_cast<uint64_t>((i * 7919) % 36) * 1000; // shuffled starts
        // Every sixth row (i = 0, 6, …, 30) has empty content, which leaves 30 normal sentences;
        // odd i go to source 2 and even i to source 1.
        rows.emplace_back("s" + std::to_string(100 + i), "rec",
                          i % 6 == 0 ? std::string() : "t" + std::to_string(start),
                          static_cast<uint64_t>(i % 2 ? 2 : 1), start);
    }
    // A row of another record that must not show up in "rec"'s results.
    rows.emplace_back("other", "rec2", "x", 1, 5);
    seed(rows);

    auto all = m_manager->fetchAllSetenceByRecordId("rec");
    ASSERT_EQ(all.size(), 36u);
    // The starts are distinct, so the order must be strictly increasing.
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_LT(all[i - 1]->audioStartOffset, all[i]->audioStartOffset);

    auto normal = m_manager->fetchAllNormalSetenceByRecordId("rec");
    EXPECT_EQ(normal.size(), 30u);
    for (const auto& s : normal)
        EXPECT_FALSE(s->content->empty());
    for (size_t i = 1; i < normal.size(); ++i)
        EXPECT_LT(normal[i - 1]->audioStartOffset, normal[i]->audioStartOffset);
    EXPECT_TRUE(m_manager->fetchAllSetenceByRecordId("nobody").empty());
}

TEST_F(SentenceQueries, EmptyAndMissingContent)
{
    // Record "abc" has one empty sentence between two with text; "only-empty" and "only-null" each
    // hold one sentence with empty or null content.
    seed({{"1", "abc", "a", 1, 10}, {"2", "abc", "", 1, 20}, {"3", "abc", "b", 1, 30},
          {"4", "only-empty", "", 1, 0}, {"5", "only-null", std::nullopt, 1, 0}});
    EXPECT_EQ(ids(m_manager->fetchAllSetenceByRecordId("abc")), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(ids(m_manager->fetchAllNormalSetenceByRecordId("abc")), (std::vector<std::string>{"1", "3"}));
    EXPECT_TRUE(m_manager->callRecordContainsStenteces("abc"));
    EXPECT_TRUE(m_manager->callRecordContainsTempResult("abc"));

    // An empty sentence counts as a temp result, but neither an empty nor a null one counts as a
    // sentence.
    EXPECT_TRUE(m_manager->callRecordContainsTempResult("only-empty"));
    EXPECT_FALSE(m_manager->callRecordContainsStenteces("only-empty"));
    EXPECT_TRUE(m_manager->fetchAllNormalSetenceByRecordId("only-empty").empty());
    EXPECT_FALSE(m_manager->callRecordContainsStenteces("only-null"));
}

TEST_F(SentenceQueries, SummariesTagsAndTranslations)
{
    // Tags "[]" count as tagged and "" does not; summary row 2 is returned by the tags query
    // though its tags are null. Rows with translateState 1 and 3 count as untranslated, and those
    // with 0 do not.
    seed({{"1", "r", "tagged", 1, 1, "cn", "[]"},
          {"2", "r", "summary", 1, 2, "cn", std::nullopt, true},
          {"3", "r", "empty tags", 1, 3, "cn", ""},
          {"4", "r", "untranslated", 1, 4, "cn", std::nullopt, false, false, 1},
          {"5", "r", "pending", 1, 5, "cn", std::nullopt, false, false, 3},
          {"6", "plain", "x", 1, 1}});
    EXPECT_TRUE(m_manager->callRecordContentHasSummary("r"));
    EXPECT_FALSE(m_manager->callRecordContentHasSummary("plain"));
    EXPECT_EQ(ids(m_manager->fetchAllSummarySentences("r")), (std::vector<std::string>{"2"}));
    auto tagged = ids(m_manager->fetchTagsSentencesWithRecordId("r"));
    std::sort(tagged.begin(), tagged.end());
    EXPECT_EQ(tagged, (std::vector<std::string>{"1", "2"}));

    auto untranslated = ids(m_manager->fetchUnTranslateSetenceByRecordId("r"));
    std::sort(untranslated.begin(), untranslated.end());
    EXPECT_EQ(untranslated, (std::vector<std::string>{"4", "5"}));
    EXPECT_TRUE(m_manager->recordContainsNoneTranslateSetence("r"));
    EXPECT_FALSE(m_manager->recordContainsNoneTranslateSetence("plain"));
}

TEST_F(SentenceQueries, ErrorPointsEditsAndLanguages)
{
    // Sources 4, 6 and 7 mark error points, 1 and 2 do not. The A2DP count covers the two source-6
    // rows and the Note count covers the one source-7 row.
    seed({{"1", "calls", "a", 1, 1}, {"2", "calls", "b", 2, 2},
          {"3", "err", "a", 4, 1},
          {"4", "media", "a", 6, 1}, {"5", "media", "b", 6, 2}, {"6", "media", "c", 7, 3},
          {"7", "edits", "a", 1, 1, "cn", std::nullopt, false, true},
          {"8", "speakerEdit", "a", 2, 1, "cn", std::nullopt, false, true},
          {"9", "bilingual", "a", 1, 1, "cn"}, {"10", "bilingual", "b", 2, 2, "en"},
          {"11", "withNull", "a", 1, 1, "cn"}, {"12", "withNull", "b", 2, 2, std::nullopt}});

    EXPECT_FALSE(m_manager->callRecordContainsErrorPoints("calls"));
    EXPECT_TRUE(m_manager->callRecordContainsErrorPoints("err"));
    EXPECT_TRUE(m_manager->callRecordContainsErrorPoints("media")); // source 7
    EXPECT_EQ(m_manager->A2DPRecordContainsErrorPoints("media"), 2u);
    EXPECT_EQ(m_manager->NoteRecordContainsErrorPoints("media"), 1u);
    EXPECT_EQ(m_manager->A2DPRecordContainsErrorPoints("calls"), 0u);

    // "edits" has an edited row of source 1 only, so the speaker check (source 2) is false while
    // the all-content check is true.
    EXPECT_FALSE(m_manager->callRecordSpeakerContentHasEdited("edits"));
    EXPECT_TRUE(m_manager->callRecordAllContentHasEdited("edits"));
    EXPECT_TRUE(m_manager->callRecordSpeakerContentHasEdited("speakerEdit"));
    EXPECT_FALSE(m_manager->callRecordAllContentHasEdited("calls"));

    EXPECT_FALSE(m_manager->callRecordHasDuolLanguage("calls"));
    EXPECT_TRUE(m_manager->callRecordHasDuolLanguage("bilingual"));
    // A null language beside "cn" counts as a second language; "empty" has no rows at all.
    EXPECT_TRUE(m_manager->callRecordHasDuolLanguage("withNull"));
    EXPECT_FALSE(m_manager->callRecordHasDuolLanguage("empty"));
}

TEST_F(SentenceQueries, KeywordSearchIsBoundAndOrderedByIdText)
{
    // "hello" also matches "HELLO there", so the match ignores ASCII case. The expected id order
    // is descending as text: "99", then "103", then "100".
    seed({{"100", "r1", "hello world", 1, 1}, {"99", "r2", "HELLO there", 1, 1},
          {"101", "r1", "nothing", 1, 2}, {"102", "r1", "it's 50% done", 1, 3},
          {"103", "r1", "中文 hello", 1, 4}});
    // Text order: "99" sorts after "103" and "100".
    EXPECT_EQ(ids(m_manager->fetchSentenceWithKeyword("hello")), (std::vector<std::string>{"99", "103", "100"}));
    EXPECT_EQ(ids(m_manager->fetchSentenceWithKeyword("hello", "r1")), (std::vector<std::string>{"100", "103"}));

    auto hits = m_manager->fetchSentenceWithKeyword("world", "r1");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]->recordId, "r1");
    EXPECT_EQ(hits[0]->content, "hello world");
    EXPECT_EQ(hits[0]->source, 0u); // columns not selected keep a new sentence's values

    // Quotes never change the statement; % and _ keep their LIKE meaning.
    EXPECT_EQ(ids(m_manager->fetchSentenceWithKeyword("it's")), (std::vector<std::string>{"102"}));
    // Nothing matches, and the next line shows the table still holds r1's four rows.
    EXPECT_TRUE(m_manager->fetchSentenceWithKeyword("'; DROP TABLE t_call_sentence; --").empty());
    EXPECT_EQ(m_manager->fetchAllSetenceByRecordId("r1").size(), 4u);
    EXPECT_EQ(ids(m_manager->fetchSentenceWithKeyword("中文")), (std::vector<std::string>{"103"}));
    // "_" matches any single character, so all five contents match.
    EXPECT_EQ(m_manager->fetchSentenceWithKeyword("_").size(), 5u);
}

// The record list's search in one read: a record matches when its normal sentences,
// joined in speech order with nothing between them, contain the text literally.
TEST_F(SentenceQueries, JoinedTextSearchMatchesAsTheTranscriptReads)
{
    // "spans" and "order" are inserted with the later-spoken sentence first, and "spans" has a
    // null sentence in the middle; in speech order they read "我们讨论了预算的问题" and "预算的问题". "three"
    // reads "甲乙丙丁戊".
    seed({
        {"a2", "spans", "算的问题", 1, 2000}, // stored before its neighbour, spoken after it
        {"a1", "spans", "我们讨论了预", 2, 1000},
        {"a3", "spans", std::nullopt, 2, 1500},
        {"b1", "order", "的问题", 1, 2000},
        {"b2", "order", "预算", 2, 1000},
        {"c1", "plain", "Budget 会议 a.b", 1, 0},
        {"d1", "other", "预算的问题", 1, 0},
        {"e3", "three", "丁戊", 1, 30},
        {"e1", "three", "甲乙", 1, 10},
        {"e2", "three", "丙", 2, 20},
    });
    // "other" also holds "预算的问题" but is left out of the candidates, so it must never be found
    // here.
    const std::unordered_set<std::string> candidates = {"spans", "order", "plain", "three"};
    const struct {
        const char* text;
        std::unordered_set<std::string> found;
    } cases[] = {
        {"预算的问题", {"spans", "order"}}, // across two sentences, past an empty one
        {"问题预算", {}}, // the stored order of "order" would give it, the spoken order does not
        {"乙丙丁", {"three"}}, // through a whole sentence
        {"乙丁", {}},
        {"budget", {}}, // case-sensitive
        {"a.b", {"plain"}}, // literal, not a pattern
        {"%", {}},
        {"会议 a", {"plain"}},
    };
    // Each case is labelled with its text, so a failure shows which one.
    for (const auto& c : cases)
        EXPECT_EQ(m_manager->recordIdsWithJoinedSentenceText(c.text, candidates), c.found) << c.text;
    // Only the candidates are answered.
    EXPECT_EQ(m_manager->recordIdsWithJoinedSentenceText("预算的问题", {"other", "plain"}),
              (std::unordered_set<std::string>{"other"}));
}
