/*
 * Exercises KitRealTimeTranslator against the fake API of SpeechHome. The fixture installs a
 * callback that records every answer. It queues cn-to-en requests and reads back the texts the
 * translator posted to trans/literalTranslation. The tests check which partial texts are dropped
 * before queueing, that requests go one at a time in queue order, and that empty or failed replies
 * still yield an empty answer. They also check that a reply arriving after the translator is
 * destroyed reaches no callback.
 */
#include "speech/translation/KitRealTimeTranslator.h"

#include "SpeechTestHome.h"

#include <gtest/gtest.h>

using speechtest::SpeechHome;
using testsupport::processEventsUntil;
using namespace std::chrono_literals;

namespace {

// One callback invocation: the translated text, whether it answered a final request, and the
// sentence id copied from the task it belongs to.
struct Answer {
    std::string translation;
    bool isFinal;
    std::string sentenceId;
};

class TranslatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Answers are appended in arrival order, so after waiting for a given size the tests can
        // index answers[i] as the i-th callback.
        translator->setCallback([this](const std::string& translation, bool isFinal, const tanslateTask& task) {
            answers.push_back({translation, isFinal, task.sentenceId});
        });
    }
    // Every request goes from cn to en with the fixed id "r"; the sentence id defaults to "s", so
    // several partials of one sentence share it.
    void queue(const std::string& text, bool final, const std::string& sentence = "s")
    {
        translator->translate(text, final, LanguageCode::cn, LanguageCode::en, "r", sentence);
    }
    std::vector<std::string> sentTexts() const
    {
        std::vector<std::string> texts;
        // Requests come in the order they reached the fake API; only the first entry of each
        // original_text_list is read, since every request in these tests carries one text.
        for (const auto& request : env.api.requestsFor("trans/literalTranslation"))
            texts.push_back(request.body["param"]["original_text_list"][0].get<std::string>());
        return texts;
    }

    // Declared before translator, so the test home is built before create() runs and is destroyed
    // after the translator.
    SpeechHome env;
    std::shared_ptr<KitRealTimeTranslator> translator = KitRealTimeTranslator::create();
    std::vector<Answer> answers;
};

} // namespace

TEST(KitRealTimeTranslatorClause, PartialIsCutBeforeItsLastPunctuationMark)
{
    // Each text is cut before its last mark: "Hello, world. And" ends at the final '.', keeping
    // the earlier comma, while "，开头" has its mark first and gives an empty clause, and a text
    // without any mark gives nullopt.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"今天天气很好，我们", "今天天气很好"},
        {"今天天气很好，我们去", "今天天气很好"},
        {"Hello, world. And", "Hello, world"},
        {"没有标点", std::nullopt},
        {"，开头", ""},
        {"", std::nullopt},
    };
    for (const auto& [text, clause] : cases)
        EXPECT_EQ(KitRealTimeTranslator::completedClause(text), clause) << text;
}

TEST_F(TranslatorTest, QueuesChangedClausesAndEveryFinalInOrder)
{
    env.api.script("trans/literalTranslation",
                   FakeBusinessApi::Reply::success({{"translate_text_list", {"译文"}}}).after(100ms));
    queue("今天天气很好，我们", false);
    queue("今天天气很好，我们去", false); // same clause: dropped
    queue("没有标点", false);              // no clause: dropped
    queue("，", false);                    // empty clause: dropped
    queue("今天天气很好", true, "s");      // equal to the last clause, but final
    queue("第二句。", true, "t");
    // Three tasks are kept: the first partial's clause, the final that repeats it, and "第二句。".
    // They are counted before the event loop has run.
    EXPECT_EQ(translator->taskQueue().size(), 3u);
    // Each answer has a 100 ms delay, so 10 s leaves room for all three to arrive one after
    // another.
    ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 3; }, 10s));
    EXPECT_EQ(sentTexts(), (std::vector<std::string> {"今天天气很好", "今天天气很好", "第二句。"}));
    EXPECT_EQ(answers[0].isFinal, false);
    EXPECT_EQ(answers[1].isFinal, true);
    EXPECT_EQ(answers[2].sentenceId, "t");
    EXPECT_FALSE(translator->curTask());
    EXPECT_TRUE(translator->taskQueue().empty());
}

TEST_F(TranslatorTest, OneRequestInFlightAtATime)
{
    env.api.script("trans/literalTranslation",
                   FakeBusinessApi::Reply::success({{"translate_text_list", {"x"}}}).after(150ms));
    queue("一。", true);
    queue("二。", true);
    queue("三。", true);
    // The first request has gone out, and its reply is due only after 150 ms.
    ASSERT_TRUE(processEventsUntil([&] { return env.api.requestsFor("trans/literalTranslation").size() == 1; }));
    // Less than the answer's delay, not stretched by the time scale.
    testsupport::processEventsFor(60ms);
    EXPECT_EQ(env.api.requestsFor("trans/literalTranslation").size(), 1u) << "the next waits for the answer";
    ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 3; }, 10s));
    EXPECT_EQ(sentTexts(), (std::vector<std::string> {"一。", "二。", "三。"}));
}

TEST_F(TranslatorTest, EmptyListAndFailureGiveAnEmptyTranslation)
{
    env.api.script("trans/literalTranslation", FakeBusinessApi::Reply::success({{"translate_text_list", nlohmann::json::array()}}));
    queue("一。", true);
    ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 1; }));
    env.api.script("trans/literalTranslation", FakeBusinessApi::Reply::status(500));
    queue("二。", false);
    // The clause of "二。三" is "二", the same as that of "二。", so it is dropped and only one more
    // answer, the failed one, is expected.
    queue("二。三", false);
    ASSERT_TRUE(processEventsUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[0].translation, "");
    EXPECT_TRUE(answers[0].isFinal);
    EXPECT_EQ(answers[1].translation, "");
    EXPECT_FALSE(answers[1].isFinal);
}

TEST_F(TranslatorTest, AnswerAfterTheTranslatorIsGoneIsDropped)
{
    env.api.script("trans/literalTranslation",
                   FakeBusinessApi::Reply::success({{"translate_text_list", {"x"}}}).after(100ms));
    queue("一。", true);
    translator.reset();
    // The condition never holds, so this spins the full 300 ms, three times the reply delay, and
    // the late reply has had time to arrive.
    processEventsUntil([] { return false; }, 300ms);
    EXPECT_TRUE(answers.empty());
}
