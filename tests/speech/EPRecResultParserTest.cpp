/*
 * Checks how EPRecResultParser turns a recognition message into pieces, and a translation message
 * into a single piece. The helpers word and message build the JSON layout the parser reads: cn.st
 * with bg, ed, type and one rt block whose ws slots each hold a cw list of words with w, wb, we,
 * wp and rl. Each test passes a recording offset and checks content, finality, split flags,
 * speaker label and times. Inputs with members of the wrong type must not throw.
 */
#include "speech/EPRecResultParser.h"

#include <gtest/gtest.h>

#include <optional>

using nlohmann::json;

namespace {

// One word of a result; a missing label or kind is left out of the JSON.
json word(const std::string& text, std::optional<json> kind = json("n"), std::optional<json> role = json("0"),
          int64_t wb = 0, int64_t we = 0)
{
    // wb and we are always written, so every word carries times; kind and role go under wp and rl
    // only when given.
    json w = {{"w", text}, {"wb", wb}, {"we", we}};
    if (kind)
        w["wp"] = *kind;
    if (role)
        w["rl"] = *role;
    return w;
}

// Every word in a slot of its own, all in one result block.
json message(const std::vector<json>& words, json type = "0", json bg = 1000, json ed = 4000, int64_t segId = 7)
{
    // Each word gets its own cw list because the parser treats the first slot of a block
    // differently from later ones.
    json slots = json::array();
    for (const json& w : words)
        slots.push_back({{"cw", json::array({w})}});
    return {{"action", "result"},
            {"seg_id", segId},
            {"cn", {{"st", {{"bg", bg}, {"ed", ed}, {"type", type}, {"rt", json::array({{{"ws", slots}}})}}}}}};
}

// An empty word of kind g splits the result. With bg 1000, the piece before it ends at 1000 + 150
// × 10 = 2500 and the next begins 100 later, both shifted by the offset passed to the parser.
const json kMark = word("", json("g"), json("0"), 140, 150);

TEST(EPRecResultParserTest, SplitsOnParagraphMarkWithTimesOnTheRecordingClock)
{
    // Offset 500 shifts every time: piece one runs from 1000 + 500 to 1000 + 150 × 10 + 500 =
    // 3000, and piece two from 3000 + 100 to ed 4000 + 500.
    const auto pieces = EPRecResultParser::parseMessageResult(message({word("你好"), kMark, word("世界")}), 500);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].content, "你好");
    EXPECT_TRUE(pieces[0].isFinish);
    EXPECT_FALSE(pieces[0].shouldSplitParagraph);
    EXPECT_EQ(pieces[0].bg, 1500);
    EXPECT_EQ(pieces[0].ed, 3000);
    // Only the first piece keeps the message's seg_id 7; later pieces get 0.
    EXPECT_EQ(pieces[0].seg_id, 7u);
    EXPECT_TRUE(pieces[0].quorResult.empty());
    EXPECT_EQ(pieces[1].content, "世界");
    EXPECT_TRUE(pieces[1].isFinish);
    EXPECT_TRUE(pieces[1].shouldSplitParagraph);
    EXPECT_EQ(pieces[1].bg, 3100);
    EXPECT_EQ(pieces[1].ed, 4500);
    EXPECT_EQ(pieces[1].seg_id, 0u);
    // The last piece carries quorResult, a JSON text holding the message's bg of 1000; the first
    // piece's stays empty.
    EXPECT_EQ(json::parse(pieces[1].quorResult)["bg"], 1000);
}

TEST(EPRecResultParserTest, PieceOpenedAtASplitIsFinalEvenInAPartialMessage)
{
    // Type "1" marks a partial message: the piece before the mark stays open, while the one opened
    // at the split is final.
    const auto pieces = EPRecResultParser::parseMessageResult(message({word("你好"), kMark, word("世界")}, "1"), 500);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_FALSE(pieces[0].isFinish);
    EXPECT_TRUE(pieces[1].isFinish);
}

TEST(EPRecResultParserTest, ReadsFinalityFromTheType)
{
    struct Case {
        std::optional<json> type;
        bool final;
    };
    // The string "0", the number 0 or a missing type count as final; every other value, including
    // non-numeric text and an array, counts as partial.
    const Case cases[] = {{json("0"), true}, {json(0), true}, {std::nullopt, true}, {json(1), false},
                          {json("1"), false}, {json("x"), false}, {json::array(), false}};
    for (const Case& c : cases) {
        json m = message({word("好")}, "0");
        if (c.type)
            m["cn"]["st"]["type"] = *c.type;
        else
            m["cn"]["st"].erase("type");
        SCOPED_TRACE(m.dump());
        const auto pieces = EPRecResultParser::parseMessageResult(m, 0);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_EQ(pieces[0].isFinish, c.final);
        // With a single piece, quorResult is filled exactly when that piece is final.
        EXPECT_EQ(pieces[0].quorResult.empty(), !c.final);
    }
}

TEST(EPRecResultParserTest, LeadingPunctuationEndsThePreviousSentence)
{
    // A punctuation word (kind p) opening a final message is taken off the content as
    // prefixPunctuation but kept in rawContent.
    const json full = message({word("。", json("p")), word("好的")}, "0");
    auto pieces = EPRecResultParser::parseMessageResult(full, 0);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].prefixPunctuation, "。");
    EXPECT_EQ(pieces[0].content, "好的");
    EXPECT_EQ(pieces[0].rawContent, "。好的");

    // In a partial message the same leading mark is dropped from rawContent as well, and no prefix
    // is set.
    pieces = EPRecResultParser::parseMessageResult(message({word("。", json("p")), word("好的")}, "1"), 0);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_FALSE(pieces[0].prefixPunctuation.has_value());
    EXPECT_EQ(pieces[0].rawContent, "好的");
}

TEST(EPRecResultParserTest, SkipsOnlyMarksOfTheFirstSlotOfABlock)
{
    // A mark later in the block is text; a numeric kind 0 or a missing kind counts as a mark
    // in the first slot.
    struct Case {
        std::optional<json> firstKind;
        std::string content;
    };
    // Kind "p", numeric 0 or no kind make the first slot's word a mark to skip; kind "n" or 3 keep
    // "嗯". The "，" in the third slot stays in the text in every case.
    const Case cases[] = {{json("p"), "好，的"}, {json(0), "好，的"}, {std::nullopt, "好，的"},
                          {json("n"), "嗯好，的"}, {json(3), "嗯好，的"}};
    for (const Case& c : cases) {
        const json m = message({word("嗯", c.firstKind), word("好"), word("，", json("p")), word("的")});
        SCOPED_TRACE(m.dump());
        EXPECT_EQ(EPRecResultParser::parseMessageResult(m, 0).at(0).content, c.content);
    }
}

TEST(EPRecResultParserTest, LaterPiecesKeepTheStartTheyGotAtTheirMark)
{
    const json mark2 = word("", json("g"), json("0"), 0, 250);
    const json mark3 = word("", json("g"), json("0"), 0, 280);
    const auto pieces = EPRecResultParser::parseMessageResult(
        message({word("一"), kMark, word("二"), mark2, word("三"), mark3, word("四")}), 0);
    ASSERT_EQ(pieces.size(), 4u);
    // Traced with offset 0: marks ending at 150, 250 and 280 end pieces at 1000 + we × 10, each
    // next piece starts 100 later, and the last runs to ed 4000.
    const int64_t expected[][2] = {{1000, 2500}, {2600, 3500}, {3600, 3800}, {3900, 4000}};
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].bg, expected[i][0]) << i;
        EXPECT_EQ(pieces[i].ed, expected[i][1]) << i;
        EXPECT_EQ(pieces[i].shouldSplitParagraph, i > 0) << i;
    }
    EXPECT_EQ(pieces[3].content, "四");
}

TEST(EPRecResultParserTest, SplitsOnAChangeOfSpeakerAtTheWordBegin)
{
    const auto pieces = EPRecResultParser::parseMessageResult(
        message({word("你好", json("n"), json("1")), word("吗"), word("好", json("n"), json("2"), 220, 260)}), 0);
    ASSERT_EQ(pieces.size(), 2u);
    // The first label only marks the piece; the second splits at its word's begin.
    EXPECT_EQ(pieces[0].content, "你好吗");
    EXPECT_TRUE(pieces[0].shouldSplitParagraph);
    // The first piece's rl is expected to be "0", although its first word is labelled "1".
    EXPECT_EQ(pieces[0].rl, "0");
    // The split sits at the begin of the word labelled "2": 1000 + 220 × 10 = 3200, and the new
    // piece starts 100 later at 3300.
    EXPECT_EQ(pieces[0].ed, 1000 + 2200);
    EXPECT_EQ(pieces[1].content, "好");
    EXPECT_EQ(pieces[1].rl, "2");
    EXPECT_EQ(pieces[1].bg, 3300);
    EXPECT_TRUE(pieces[1].shouldSplitParagraph);
}

TEST(EPRecResultParserTest, WordsWithoutSpeakerLabelStayInOnePiece)
{
    // Without rl no label can change, so the three words join and no paragraph split is flagged.
    const auto pieces = EPRecResultParser::parseMessageResult(
        message({word("今天", json("n"), std::nullopt), word("天气", json("n"), std::nullopt),
                 word("很好", json("n"), std::nullopt)}),
        0);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].content, "今天天气很好");
    EXPECT_FALSE(pieces[0].shouldSplitParagraph);
}

TEST(EPRecResultParserTest, MissingOrMistypedMembersNeverThrow)
{
    // Each case must give at least one piece: non-object roots, members of the wrong type, 1e300
    // doubles, int64 maximum times that overflow when scaled, and a decimal text too large for
    // int64.
    const json cases[] = {
        json::object(),
        json::array(),
        json(nullptr),
        json("text"),
        {{"cn", "x"}},
        {{"cn", {{"st", 5}}}},
        {{"seg_id", "abc"}, {"cn", {{"st", {{"rt", "x"}}}}}},
        {{"cn", {{"st", {{"rt", {{{"ws", {{{"cw", {1, "a", nullptr}}}}}}}}}}}}},
        {{"cn", {{"st", {{"bg", json::array()}, {"ed", {{"a", 1}}}, {"rt", {{{"ws", 3}}}}}}}}},
        {{"cn", {{"st", {{"bg", 1e300}, {"ed", -1e300}, {"type", nullptr}}}}}},
        message({word("x", json("g"), json("0"), 0, std::numeric_limits<int64_t>::max())}, "0",
                std::numeric_limits<int64_t>::max(), "9999999999999999999999"),
    };
    for (const json& m : cases) {
        SCOPED_TRACE(m.dump());
        std::vector<EPRecResultModel> pieces;
        ASSERT_NO_THROW(pieces = EPRecResultParser::parseMessageResult(m, 250));
        ASSERT_FALSE(pieces.empty());
    }
    // An empty object gives one final, empty piece whose bg and ed both equal the offset 250.
    const auto empty = EPRecResultParser::parseMessageResult(json::object(), 250);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty[0].isFinish);
    EXPECT_EQ(empty[0].content, "");
    EXPECT_EQ(empty[0].bg, 250);
    EXPECT_EQ(empty[0].ed, 250);
}

TEST(EPRecResultParserTest, ReadsTimesGivenAsNumericText)
{
    json m = message({word("好", json("n"), json("0"), 0, 50), kMark, word("的")}, 0, "1000", "4000");
    // The mark's we is replaced by the text "150", so the block times and a word time arrive as
    // numeric strings, while type is the number 0.
    m["cn"]["st"]["rt"][0]["ws"][1]["cw"][0]["we"] = "150";
    const auto pieces = EPRecResultParser::parseMessageResult(m, 500);
    ASSERT_EQ(pieces.size(), 2u);
    // 1000 + 500, then 1000 + 150 × 10 + 500: the same values as with numbers.
    EXPECT_EQ(pieces[0].bg, 1500);
    EXPECT_EQ(pieces[0].ed, 3000);
    EXPECT_EQ(pieces[1].ed, 4500);
}

TEST(EPRecResultParserTest, KeepsLongRecordingTimesIn64Bits)
{
    // Five hours into a recording the word times no longer fit 32-bit milliseconds times ten.
    const int64_t fiveHours = 5LL * 3600 * 1000;
    // 250,000,000 × 10 = 2,500,000,000 exceeds the int32 maximum of 2,147,483,647, yet the piece
    // boundaries must still come out exact.
    const json mark = word("", json("g"), json("0"), 0, 250'000'000);
    const auto pieces =
        EPRecResultParser::parseMessageResult(message({word("a"), mark, word("b")}, "0", 0, 2'600'000'000LL), fiveHours);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].ed, fiveHours + 2'500'000'000LL);
    EXPECT_EQ(pieces[1].bg, fiveHours + 2'500'000'100LL);
    EXPECT_EQ(pieces[1].ed, fiveHours + 2'600'000'000LL);
}

TEST(EPRecResultParserTest, TranslationTakesItsLeadingMarkApart)
{
    struct Case {
        json message;
        std::optional<std::string> prefix;
        std::string content;
        bool final;
    };
    // A leading "，" in a final translation becomes the prefix, while a partial one (type 1) keeps
    // its text whole. A non-string dst gives empty content, and type "x" counts as final here,
    // unlike in parseMessageResult.
    const Case cases[] = {
        {{{"segId", 3}, {"dst", "，谢谢"}, {"type", 0}}, "，", "谢谢", true},
        {{{"segId", 3}, {"dst", "Thanks."}, {"type", 1}}, std::nullopt, "Thanks.", false},
        {{{"dst", ""}}, std::nullopt, "", true},
        {{{"dst", 5}, {"type", "x"}}, std::nullopt, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.dump());
        const EPRecResultModel piece = EPRecResultParser::parseTransResult(c.message);
        EXPECT_EQ(piece.prefixPunctuation, c.prefix);
        EXPECT_EQ(piece.content, c.content);
        // rawContent is expected to equal dst when dst is a string and to be empty otherwise.
        EXPECT_EQ(piece.rawContent, c.message.value("dst", json("")).is_string() ? c.message["dst"].get<std::string>() : "");
        EXPECT_EQ(piece.isFinish, c.final);
    }
}

} // namespace
