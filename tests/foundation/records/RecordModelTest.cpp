/*
 * Unit tests for the timestamp source, the record and sentence models and the sentence tag JSON
 * form, run without any database fixture. The timestamp test checks that ids drawn from eight
 * threads are unique and strictly increasing within each thread, and never behind the millisecond
 * clock. The record model tests check factory defaults and relative paths, absolute paths under a
 * temporary home, cached duration estimates, the edited-role JSON and the language list, and
 * identity and description strings. Sentence tests cover the mapping from source to name, copies,
 * equality and merged content. The tag test covers parsing and the whole-sentence mark.
 */
#include "foundation/records/EPRecordModel.h"
#include "foundation/records/EPSentenceModel.h"
#include "foundation/records/EPSentenceTag.h"
#include "foundation/records/EPTimestamp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

TEST(EPTimestamp, UniqueIdsNeverRepeatAcrossThreads)
{
    // The mutex guards only the shared set; each thread first collects its own ids, so the
    // per-thread ordering check runs without the lock.
    std::mutex mutex;
    std::set<uint64_t> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            std::vector<uint64_t> mine;
            for (int i = 0; i < 2000; ++i)
                mine.push_back(EPTimestamp::uniqueTimestamp());
            for (size_t i = 1; i < mine.size(); ++i)
                EXPECT_GT(mine[i], mine[i - 1]);
            std::lock_guard lock(mutex);
            ids.insert(mine.begin(), mine.end());
        });
    }
    for (auto& t : threads)
        t.join();
    // 8 threads times 2000 ids is 16000, so a set of that size means no id repeated across
    // threads.
    EXPECT_EQ(ids.size(), 16000u);
    // Still a millisecond clock: never behind the real one.
    EXPECT_GE(EPTimestamp::uniqueTimestamp(), static_cast<uint64_t>(EPTimestamp::timestamp()));
}

TEST(EPRecordModel, FactoriesMakeDistinctModelsWithTheirPathsAndDefaults)
{
    auto call = EPRecordModel::defaultCallRecordModel();
    auto media = EPRecordModel::defaultA2DPRecordModel();
    auto mic = EPRecordModel::defaultMicRecordModel();
    // Two channels of a call are created within one millisecond; they must not collide.
    EXPECT_NE(call->recordId, media->recordId);
    EXPECT_NE(media->recordId, mic->recordId);

    const std::string id = *call->recordId;
    // The id is the creation time written in decimal, and the digit-only check confirms it has no
    // prefix or suffix.
    EXPECT_EQ(std::to_string(call->createTime), id);
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(call->recordType, 0u);
    // Stored paths are relative "Documents/..." paths built from the id; a call gets _mic and
    // _speaker channels, while media and microphone records get one channel each.
    EXPECT_EQ(call->micAudioPath, "Documents/CallRecord/Audio/" + id + "_mic.wav");
    EXPECT_EQ(call->speakerAudioPath, "Documents/CallRecord/Audio/" + id + "_speaker.wav");
    EXPECT_EQ(call->title, "未知号码");
    EXPECT_EQ(call->editEntity, "[]");
    EXPECT_FALSE(call->assistantTanslateEnable);

    EXPECT_EQ(media->recordType, 1u);
    EXPECT_FALSE(media->micAudioPath.has_value());
    EXPECT_EQ(media->speakerAudioPath, "Documents/A2DPRecord/Audio/" + *media->recordId + ".wav");
    EXPECT_FALSE(media->title.has_value());
    EXPECT_TRUE(media->assistantTanslateEnable);

    EXPECT_EQ(mic->recordType, 3u);
    EXPECT_EQ(mic->micAudioPath, "Documents/MicRecord/Audio/" + *mic->recordId + ".wav");
    EXPECT_FALSE(mic->speakerAudioPath.has_value());

    // These defaults are shared by all three factories.
    for (const auto& model : {call, media, mic}) {
        EXPECT_EQ(model->location, "未知");
        EXPECT_TRUE(model->locationUnValid());
        EXPECT_EQ(model->duration, 0u);
        EXPECT_TRUE(model->isNewRecord);
        EXPECT_FALSE(model->contactName.has_value());
        EXPECT_FALSE(model->phoneNumber.has_value());
        EXPECT_FALSE(model->noneRecognize);
        EXPECT_EQ(model->backgroundRecState, 10u);
        EXPECT_TRUE(model->contentlanguages.empty());
        EXPECT_FALSE(model->categoryId.has_value());
    }
}

// Stored paths say "Documents/...": the application's container, which is the data folder.
TEST(EPRecordModel, AbsolutePathsLieInTheDataFolder)
{
    testsupport::TemporaryHome home("家目录");
    auto call = EPRecordModel::defaultCallRecordModel();
    // The stored "Documents/" prefix resolves to this data folder under the temporary home.
    const std::string data = home.path() + "/.local/share/Sonquill_Kit/";
    EXPECT_EQ(call->absoluteMicAudioPath(), data + "CallRecord/Audio/" + *call->recordId + "_mic.wav");
    EXPECT_EQ(call->absoluteOtherAudioPath(), data + "CallRecord/Audio/" + *call->recordId + "_speaker.wav");
    // A call's valid audio is its speaker channel, while a microphone record's is its mic channel.
    EXPECT_EQ(call->validAudioPath(), call->absoluteOtherAudioPath());
    auto mic = EPRecordModel::defaultMicRecordModel();
    EXPECT_EQ(mic->validAudioPath(), mic->absoluteMicAudioPath());
}

TEST(EPRecordModel, DurationEstimatesInMinutes)
{
    struct Case {
        uint64_t durationMs;
        int32_t roleSplit;
        int32_t recognize;
    };
    // The boundary sits at five minutes: exactly five minutes, and five minutes plus one
    // millisecond, both give 2 for role split, while a full second more gives 3.
    const Case cases[] = {
        {0, 2, 2},
        {4 * 60000, 2, 2},
        {5 * 60000, 2, 2},
        {5 * 60000 + 1, 2, 2},     // the extra millisecond is dropped by the integer division
        {5 * 60000 + 1000, 3, 2},
        {12 * 60000, 4, 3},
        {31 * 60000, 8, 5},
    };
    for (const auto& c : cases) {
        EPRecordModel model;
        model.duration = c.durationMs;
        EXPECT_EQ(model.estimateRoleSplitDuration(), c.roleSplit) << c.durationMs;
        EXPECT_EQ(model.estimateRecognizeDuration(), c.recognize) << c.durationMs;
        // Cached: a later change of duration keeps the first answer.
        model.duration = 100 * 60000;
        EXPECT_EQ(model.estimateRoleSplitDuration(), c.roleSplit);
    }
}

TEST(EPRecordModel, EditedRolesAndLanguages)
{
    EPRecordModel model;
    // A new model's editEntity holds no ids, and addEditedRoleId appends without removing
    // duplicates, which is why adding 2 twice yields "[3,2,2]".
    EXPECT_FALSE(model.editedRoleIdArrayContainsRole(3));
    model.addEditedRoleId(3);
    EXPECT_EQ(model.editEntity, "[3]");
    EXPECT_TRUE(model.editedRoleIdArrayContainsRole(3));
    model.addEditedRoleId(2);
    model.addEditedRoleId(2);
    EXPECT_EQ(model.editEntity, "[3,2,2]");

    // Text that does not parse as JSON counts as an empty list, and the next add replaces it with
    // a fresh array.
    model.editEntity = "not json";
    EXPECT_FALSE(model.editedRoleIdArrayContainsRole(3));
    model.addEditedRoleId(7);
    EXPECT_EQ(model.editEntity, "[7]");

    // Empty and already present languages are skipped, and the first-seen order is kept.
    model.addNewLanguage("cn");
    model.addNewLanguage("");
    model.addNewLanguage("cn");
    model.addNewLanguage("en");
    EXPECT_EQ(model.contentlanguages, (std::vector<std::string>{"cn", "en"}));

    // An empty location counts as valid, while "Unknown" counts as invalid just as the default
    // "未知" does.
    model.location = "";
    EXPECT_FALSE(model.locationUnValid());
    model.location = "Unknown";
    EXPECT_TRUE(model.locationUnValid());
}

TEST(EPRecordModel, IdentityCopyAndDescriptions)
{
    EPRecordModel a, b;
    EXPECT_FALSE(a.isEqual(b)); // both without id: only equal to themselves
    EXPECT_TRUE(a.isEqual(a));
    // Equality and hash go by recordId alone, so the differing title does not matter.
    a.recordId = "1594020600000";
    b.recordId = "1594020600000";
    b.title = "other";
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_TRUE(a.isSampleRecord());

    a.title = "t";
    a.language = "cn";
    a.contentlanguages = {"cn"};
    auto copy = a.copy();
    EXPECT_TRUE(copy->isEqual(a));
    EXPECT_EQ(copy->contentlanguages, a.contentlanguages);
    // An unset subtitle is printed as "(null)".
    EXPECT_EQ(a.description(), "rid :1594020600000 title: t subtitle: (null) language:cn");
    a.quorDomain = "normal";
    EXPECT_EQ(a.debugDescriptionOfRecognize(),
              "- recordId: 1594020600000, cloudId: (null), roleNum: 0, shouldAutoApplyRoleSplitResult: NO, "
              "language: cn, domain: normal");
}

TEST(EPSentenceModel, NewSentencesSourcesAndNames)
{
    EPSentenceModel first, second;
    // Each new sentence gets its own id.
    EXPECT_NE(first.sentenceId, second.sentenceId);
    EXPECT_EQ(first.content, "");
    EXPECT_FALSE(first.recordId.has_value());

    struct Case {
        uint64_t source;
        std::optional<std::string> roleName;
        const char* sourceString;
        const char* name;
    };
    // Source 1 is always named "我"; source 2 uses the role name, or "对方" when it is absent or
    // empty; sources 5 and 8 keep a source string but give no name; sources 0 and 7 give empty
    // strings for both.
    const Case cases[] = {
        {0, std::nullopt, "", ""},
        {1, "ignored", "mic", "我"},
        {2, std::nullopt, "speaker", "对方"},
        {2, "", "speaker", "对方"},
        {2, "张三", "speaker", "张三"},
        {5, "张三", "speaker", ""},
        {8, "张三", "mic", ""},
        {7, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        EPSentenceModel s;
        s.source = c.source;
        s.roleName = c.roleName;
        EXPECT_EQ(s.getSourceString(), c.sourceString) << c.source;
        EXPECT_EQ(s.getName(), c.name) << c.source;
    }
}

TEST(EPSentenceModel, CopyEqualityDescriptionAndMergedContent)
{
    EPSentenceModel s;
    s.content = "你好";
    s.audioStartOffset = 10;
    s.audioEndOffset = 20;
    s.language = "cn";
    auto copy = s.copy();
    EXPECT_TRUE(copy->isEqual(s));
    EXPECT_EQ(copy->hash(), s.hash());
    EXPECT_EQ(s.description(), "senId :" + *s.sentenceId + " content: 你好 start: 10; end: 20 language:cn");
    EXPECT_EQ(s.getCurContent(), "你好");

    auto a = std::make_shared<EPSentenceModel>();
    a->content = "a";
    auto b = std::make_shared<EPSentenceModel>();
    b->content = "b";
    // Once originals are set, getCurContent joins their contents, each followed by a newline,
    // instead of returning the sentence's own content.
    s.originalsSentenceModelArray = {a, b};
    EXPECT_EQ(s.getCurContent(), "a\nb\n");
}

TEST(EPSentenceTag, JsonFormAndTheWholeSentenceMark)
{
    // The whole-sentence mark is a single tag from 0 to 0; when parsing, the key order does not
    // matter, and the entry holding -1 with no end index is dropped.
    EXPECT_EQ(EPSentenceTag::wholeSentenceTagsString(), R"([{"begin_index":0,"end_index":0}])");
    auto tags = EPSentenceTag::tagsFromJsonString(R"([{"end_index":5,"begin_index":2},{"begin_index":-1}])");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].begin_index, 2u);
    EXPECT_EQ(tags[0].end_index, 5u);
    // No string, or text that is not valid JSON, gives an empty list.
    EXPECT_TRUE(EPSentenceTag::tagsFromJsonString(std::nullopt).empty());
    EXPECT_TRUE(EPSentenceTag::tagsFromJsonString("{").empty());
}
