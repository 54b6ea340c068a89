/*
 * Tests the conversion of record and sentence models to and from the JSON objects exchanged with
 * the cloud, and the statistics object built from a stored record. Upload, sync and statistics
 * objects are compared whole against literal JSON, so a renamed or added key fails a test. The
 * read tests feed objects with missing, null and mistyped members to recordModelFromJson and
 * sentenceFromJson and check the fallback values. Two round trips feed an upload object back into
 * the reader. Reads that set userId and statistics that read sentences depend on the fixture's
 * signed-in user and its store manager.
 */
#include "RecordStoreFixture.h"

#include "foundation/records/EPSentenceTag.h"
#include "foundation/records/EPTimestamp.h"

#include <functional>
#include <tuple>

using nlohmann::json;

namespace {

// Adds nothing to RecordStoreTest, which supplies the m_manager store and signIn used by these
// tests.
class CloudJson : public recordstore::RecordStoreTest {};

// Sets every uploaded field to a value that differs from its default, so each key of the upload
// object is checked against a value it can only have got from its own field; recordId and
// createTime share one number.
EPRecordModel uploadRecord()
{
    EPRecordModel r;
    r.recordId = "1594020600123";
    r.createTime = 1594020600123;
    r.title = "标题";
    r.subtitle = "副标题";
    r.location = "上海";
    r.phoneNumber = "10086";
    r.contactName = "客服";
    r.language = "cn";
    r.headsetModel = 1;
    r.duration = 65000;
    r.recordType = 0;
    r.callType = 3;
    r.hasRoleSeparation = true;
    r.roleNum = 2;
    r.noneRecognize = false;
    r.backgroundRecState = 9;
    r.categoryId = "cat";
    r.quorDomain = "medical";
    r.cloud_id = "cloud-1";
    r.lastUpdateTime = 42;
    return r;
}

} // namespace

TEST_F(CloudJson, RecordUploadAndSyncObjects)
{
    const auto r = uploadRecord();
    // The upload object renames fields (location goes out as address, roleNum as role_size,
    // noneRecognize as only_record) and translates codes: headsetModel 1 goes out as "W62" and
    // backgroundRecState 9 as had_offline true.
    EXPECT_EQ(r.recordInfoForUpload(), json::parse(R"({
        "app_record_id": "1594020600123", "call_record_time": 1594020600123, "call_record_title": "标题",
        "call_record_subtitle": "副标题", "address": "上海", "mobile": "10086", "contact_name": "客服",
        "language": "cn", "headset_model": "W62", "call_record_duration": 65000, "record_type": 0,
        "call_type": 3, "has_role_separation": true, "role_size": 2, "only_record": false,
        "had_offline": true, "need_offline": false, "category_id": "cat", "business": "medical"})"));
    // The sync object carries only three values: cloud_id as record_id, lastUpdateTime as
    // update_time, and roleNum.
    EXPECT_EQ(r.recordInforSync(), json::parse(R"({"record_id": "cloud-1", "update_time": 42, "role_size": 2})"));

    // Absent texts go as "", the default domain as "", any other model code as W63.
    EPRecordModel empty;
    // 7 stands for any code other than 0 and 1, which are the only codes with their own model
    // names in these tests.
    empty.headsetModel = 7;
    // Any state other than 9, here 10, goes out as had_offline false.
    empty.backgroundRecState = 10;
    empty.quorDomain = "normal";
    const auto object = empty.recordInfoForUpload();
    for (const char* key : {"app_record_id", "call_record_title", "call_record_subtitle", "address", "mobile",
                            "contact_name", "language", "category_id", "business"})
        EXPECT_EQ(object.at(key), "") << key;
    EXPECT_EQ(object.at("headset_model"), "W63");
    EXPECT_EQ(object.at("had_offline"), false);
    // A default record with no cloud_id still gets a record_id key, holding an empty text.
    EXPECT_EQ(EPRecordModel().recordInforSync().at("record_id"), "");
    empty.headsetModel = 0;
    empty.quorDomain.reset();
    // Code 0 goes out as "W61", completing the 0, 1 and other mapping.
    EXPECT_EQ(empty.recordInfoForUpload().at("headset_model"), "W61");
    EXPECT_EQ(empty.recordInfoForUpload().at("business"), "");
}

TEST_F(CloudJson, RecordReadFromTheCloud)
{
    // The signed-in user becomes the userId of every record read from the cloud, as checked
    // further down.
    signIn("user-7");
    // Members are deliberately of odd types: duration as a text with a unit, file_size as a
    // fraction, has_role_separation as the number 1, and a key the reader does not know.
    const auto object = json::parse(R"({
        "app_record_id": "1594020600123", "address": "上海", "create_time": 1594020600123, "duration": "65000ms",
        "file_size": 12.9, "record_id": "cloud-1", "subtitle": "副", "title": "标题", "update_time": 99,
        "call_type": 3, "record_type": 0, "language": "en", "contact_name": "客服", "mobile": "10086",
        "url": "https://example.invalid/a.mp3", "headset_model": "W61", "has_role_separation": 1,
        "role_size": 2, "state": 1, "had_offline": true, "only_record": false, "category_id": "cat",
        "business": "", "mark_list": [{"begin_index": 1, "end_index": 3}], "token_list": {"a": [1, 2]},
        "transfer_count": 4, "unknown": "ignored"})");
    auto r = EPRecordModel::recordModelFromJson(object);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->recordId, "1594020600123");
    EXPECT_EQ(r->location, "上海");
    EXPECT_EQ(r->createTime, 1594020600123u);
    EXPECT_EQ(r->duration, 65000u); // a text that begins with an integer
    // A fractional size is truncated toward zero: 12.9 is stored as 12.
    EXPECT_EQ(r->fileSize, 12u);
    EXPECT_EQ(r->cloud_id, "cloud-1");
    EXPECT_EQ(r->subtitle, "副");
    EXPECT_EQ(r->title, "标题");
    // The cloud's update_time goes into cloudLastUpdateTime only; the local lastUpdateTime stays
    // 0.
    EXPECT_EQ(r->cloudLastUpdateTime, 99u);
    EXPECT_EQ(r->lastUpdateTime, 0u);
    EXPECT_EQ(r->callType, 3u);
    EXPECT_EQ(r->language, "en");
    EXPECT_EQ(r->contactName, "客服");
    EXPECT_EQ(r->phoneNumber, "10086");
    EXPECT_EQ(r->audioDownloadURL, "https://example.invalid/a.mp3");
    // "W61" reads back as 0 and had_offline true as 9, the reverse of the upload mapping.
    EXPECT_EQ(r->headsetModel, 0u);
    EXPECT_TRUE(r->hasRoleSeparation);
    EXPECT_EQ(r->roleNum, 2u);
    EXPECT_EQ(r->webContentState, 1u);
    EXPECT_EQ(r->backgroundRecState, 9u);
    EXPECT_FALSE(r->noneRecognize);
    EXPECT_EQ(r->categoryId, "cat");
    // An empty business reads as the default domain "normal".
    EXPECT_EQ(r->quorDomain, "normal");
    // The list and object members are stored as compact JSON texts, with no spaces.
    EXPECT_EQ(r->tagEntity, R"([{"begin_index":1,"end_index":3}])");
    EXPECT_EQ(r->frequencyEntity, R"({"a":[1,2]})");
    EXPECT_EQ(r->cloud_transfer_count, 4u);
    EXPECT_EQ(r->userId, "user-7");
    // For record type 0 both audio paths are built from app_record_id under CallRecord/Audio, with
    // _mic and _speaker suffixes.
    EXPECT_EQ(r->micAudioPath, "Documents/CallRecord/Audio/1594020600123_mic.mp3");
    EXPECT_EQ(r->speakerAudioPath, "Documents/CallRecord/Audio/1594020600123_speaker.mp3");
    // These local states do not come from the object: a record read from the cloud gets origin 0,
    // commit state 0 and isNewRecord false.
    EXPECT_EQ(r->orginType, 0u);
    EXPECT_EQ(r->commitState, 0u);
    EXPECT_FALSE(r->isNewRecord);
    EXPECT_FALSE(r->editEntity.has_value());

    // The domain survives a round trip through the upload object's convention.
    auto normal = uploadRecord();
    normal.quorDomain = "normal";
    auto back = normal.recordInfoForUpload();
    back["app_record_id"] = "1";
    // Upload writes the domain "normal" as "", and the reader turns "" back into "normal".
    EXPECT_EQ(EPRecordModel::recordModelFromJson(back)->quorDomain, "normal");
}

TEST_F(CloudJson, RecordReadWithMissingNullOrMistypedMembers)
{
    // Each case has a name for SCOPED_TRACE, the object's JSON text and a check run on the parsed
    // record.
    struct Case {
        const char* name;
        const char* object;
        std::function<void(const EPRecordModel&)> check;
    };
    const std::vector<Case> cases = {
        {"only the id", R"({"app_record_id": "9"})",
         [](const EPRecordModel& r) {
             EXPECT_FALSE(r.title.has_value());
             EXPECT_EQ(r.createTime, 0u);
             // A missing headset_model reads as 2, the same code that "W63" reads as.
             EXPECT_EQ(r.headsetModel, 2u);
             EXPECT_EQ(r.backgroundRecState, 0u);
             EXPECT_EQ(r.categoryId, "");
             EXPECT_EQ(r.quorDomain, "normal");
             EXPECT_FALSE(r.tagEntity.has_value());
             EXPECT_EQ(r.recordType, 0u);
         }},
        {"nulls", R"({"app_record_id": "9", "title": null, "create_time": null, "mark_list": null,
                      "headset_model": null, "had_offline": null, "category_id": null, "business": null})",
         [](const EPRecordModel& r) {
             EXPECT_FALSE(r.title.has_value());
             EXPECT_EQ(r.createTime, 0u);
             EXPECT_FALSE(r.tagEntity.has_value());
             EXPECT_EQ(r.headsetModel, 2u);
             EXPECT_EQ(r.categoryId, "");
             EXPECT_EQ(r.quorDomain, "normal");
         }},
        {"mistyped", R"({"app_record_id": "9", "title": 5, "call_type": "3", "record_type": "1",
                         "create_time": "abc", "duration": -5, "had_offline": "yes", "headset_model": 1,
                         "only_record": "true", "role_size": [2]})",
         [](const EPRecordModel& r) {
             EXPECT_FALSE(r.title.has_value());
             // A value of the wrong JSON type is not converted: the text "3" for call_type gives
             // 0, the negative duration gives 0, the text "yes" for had_offline gives state 0 and
             // the array [2] for role_size gives 0.
             EXPECT_EQ(r.callType, 0u);
             EXPECT_EQ(r.recordType, 0u);
             EXPECT_EQ(r.createTime, 0u);
             EXPECT_EQ(r.duration, 0u);
             EXPECT_EQ(r.backgroundRecState, 0u);
             EXPECT_EQ(r.headsetModel, 2u);
             EXPECT_FALSE(r.noneRecognize);
             EXPECT_EQ(r.roleNum, 0u);
         }},
        {"headset W63 and had_offline false", R"({"app_record_id": "9", "headset_model": "W63", "had_offline": false})",
         [](const EPRecordModel& r) {
             // An explicit "W63" reads as 2, and had_offline false reads as state 0.
             EXPECT_EQ(r.headsetModel, 2u);
             EXPECT_EQ(r.backgroundRecState, 0u);
         }},
        {"media record", R"({"app_record_id": "9", "record_type": 1})",
         [](const EPRecordModel& r) {
             // Media records keep only a speaker path, under A2DPRecord/Audio with no suffix.
             EXPECT_FALSE(r.micAudioPath.has_value());
             EXPECT_EQ(r.speakerAudioPath, "Documents/A2DPRecord/Audio/9.mp3");
         }},
        {"type 2 is handled as media", R"({"app_record_id": "9", "record_type": 2})",
         [](const EPRecordModel& r) {
             EXPECT_FALSE(r.micAudioPath.has_value());
             EXPECT_EQ(r.speakerAudioPath, "Documents/A2DPRecord/Audio/9.mp3");
         }},
        {"microphone record", R"({"app_record_id": "9", "record_type": 3})",
         [](const EPRecordModel& r) {
             // Microphone records (type 3) keep only a mic path, under MicRecord/Audio.
             EXPECT_EQ(r.micAudioPath, "Documents/MicRecord/Audio/9.mp3");
             EXPECT_FALSE(r.speakerAudioPath.has_value());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = EPRecordModel::recordModelFromJson(json::parse(c.object));
        // The check dereferences the record, so a null result stops the whole loop instead of
        // letting it crash.
        ASSERT_TRUE(r);
        c.check(*r);
    }
}

// The id becomes part of file paths: ids that could leave the audio folder, and objects
// without one, are skipped.
TEST_F(CloudJson, RecordObjectsWithoutASafeIdAreSkipped)
{
    // Rejected: no id, a null or numeric id, an empty id, ids holding either kind of slash, "..",
    // an id with an embedded NUL byte (built with an explicit length of 3 so that the NUL is
    // kept), and a top level that is not an object.
    const std::vector<json> rejected = {
        json::object(),
        json::parse(R"({"app_record_id": null})"),
        json::parse(R"({"app_record_id": 1594020600000})"),
        json::parse(R"({"app_record_id": ""})"),
        json::parse(R"({"app_record_id": "../../etc/passwd"})"),
        json::parse(R"({"app_record_id": "a/b"})"),
        json::parse(R"({"app_record_id": "a\\b"})"),
        json::parse(R"({"app_record_id": ".."})"),
        json{{"app_record_id", std::string("a\0b", 3)}},
        json::array(),
    };
    for (const auto& object : rejected)
        EXPECT_FALSE(EPRecordModel::recordModelFromJson(object)) << object.dump();
    // Dots, spaces and non-ASCII letters are accepted when there is no slash or NUL and the id is
    // not "..".
    EXPECT_TRUE(EPRecordModel::recordModelFromJson(json::parse(R"({"app_record_id": "a.b 记录"})")));
}

TEST_F(CloudJson, SentenceUploadObject)
{
    // The NoId tag builds a sentence without an id, which is why the bare sentence below uploads
    // sentence_id as "".
    EPSentenceModel s(EPSentenceModel::NoId{});
    s.sentenceId = "77";
    s.paragraphIndex = 3;
    s.audioStartOffset = 1000;
    s.audioEndOffset = 2500;
    s.roleId = 2;
    s.content = "你好，世界！hello 😀"; // 14 UTF-16 units: the emoji counts two
    s.isSummary = true;
    s.networkUnStable = false;
    s.language = "cn";
    s.translatedContent = "hi";
    // Source 2 goes out as the text "speaker".
    s.source = 2;
    s.sid = "sid-1";
    s.roleName = "客服";
    // The whole-sentence tag is stored with end_index 0; the upload writes the content length in
    // UTF-16 units instead, 14 here.
    s.tags = EPSentenceTag::wholeSentenceTagsString();
    // source_language and target_language both come from the single language member, so both are
    // "cn".
    EXPECT_EQ(s.sentenceInfoForUpload(), json::parse(R"({
        "sentence_id": "77", "paragraph_id": 3, "start_time": 1000, "end_time": 2500, "role_id": 2,
        "content": "你好，世界！hello 😀", "summary": true, "netstat": false, "source_language": "cn",
        "target_language": "cn", "translation": "hi", "source": "speaker", "sid": "sid-1", "role_name": "客服",
        "mark_list": [{"begin_index": 0, "end_index": 14}]})"));
    EXPECT_EQ(s.tags, EPSentenceTag::wholeSentenceTagsString()); // the stored marks keep 0

    // tags is the stored text; marks is the expected mark_list, where nullopt means the key must
    // be missing.
    struct Case {
        std::optional<std::string> tags;
        std::optional<json> marks;
    };
    // Absent, empty, empty-array and unparsable tags all omit mark_list; in the last case only the
    // mark ending at 0 is widened to 14, and the 2 to 5 mark goes out unchanged.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"[]", std::nullopt},
        {"not json", std::nullopt},
        {R"([{"begin_index":2,"end_index":5},{"begin_index":7,"end_index":0}])",
         json::parse(R"([{"begin_index":2,"end_index":5},{"begin_index":7,"end_index":14}])")},
    };
    for (const auto& c : cases) {
        s.tags = c.tags;
        const auto object = s.sentenceInfoForUpload();
        if (c.marks)
            EXPECT_EQ(object.at("mark_list"), *c.marks);
        else
            EXPECT_FALSE(object.contains("mark_list")) << c.tags.value_or("(none)");
    }

    EPSentenceModel bare(EPSentenceModel::NoId{});
    // With content absent as well, each text member goes out as "" rather than being left out.
    bare.content.reset();
    const auto object = bare.sentenceInfoForUpload();
    for (const char* key : {"sentence_id", "content", "source_language", "translation", "source", "sid", "role_name"})
        EXPECT_EQ(object.at(key), "") << key;
}

TEST_F(CloudJson, SentenceReadFromTheCloud)
{
    // Unlike the record reader, number members accept a fraction (1000.7 truncated to 1000) and a
    // numeric text ("2500"), and summary accepts 1 as true; target_language is not read.
    auto s = EPSentenceModel::sentenceFromJson(json::parse(R"({
        "sentence_id": "77", "paragraph_id": 3, "start_time": 1000.7, "end_time": "2500", "role_id": 2,
        "content": "你好", "summary": 1, "netstat": true, "source_language": "cn", "target_language": "en",
        "translation": "hi", "source": "speaker", "sid": "sid-1", "role_name": "客服",
        "mark_list": [{"begin_index": 0, "end_index": 2}]})"),
                                               0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->sentenceId, "77");
    EXPECT_EQ(s->paragraphIndex, 3u);
    EXPECT_EQ(s->audioStartOffset, 1000u);
    EXPECT_EQ(s->audioEndOffset, 2500u);
    EXPECT_EQ(s->roleId, 2u);
    EXPECT_EQ(s->content, "你好");
    EXPECT_TRUE(s->isSummary);
    EXPECT_TRUE(s->networkUnStable);
    EXPECT_EQ(s->language, "cn");
    EXPECT_EQ(s->translatedContent, "hi");
    EXPECT_EQ(s->source, 2u);
    EXPECT_EQ(s->sid, "sid-1");
    EXPECT_EQ(s->roleName, "客服");
    EXPECT_EQ(s->tags, R"([{"begin_index":0,"end_index":2}])");
    // A sentence read from the cloud is final, and its createTime is not stamped.
    EXPECT_TRUE(s->isFinal);
    EXPECT_EQ(s->createTime, 0u);

    // Expected codes: "speaker" gives 2 for type 0 and 5 for type 1; "mic" gives 1 for type 0 and
    // 8 for type 3; a missing source gives 1 for type 0 and 8 for type 1; a non-text source is
    // treated like a missing one.
    struct SourceCase {
        const char* object;
        uint64_t recordType;
        uint64_t source;
    };
    const std::vector<SourceCase> sources = {
        {R"({"sentence_id": "1", "source": "speaker"})", 0, 2}, {R"({"sentence_id": "1", "source": "speaker"})", 1, 5},
        {R"({"sentence_id": "1", "source": "mic"})", 0, 1},     {R"({"sentence_id": "1", "source": "mic"})", 3, 8},
        {R"({"sentence_id": "1"})", 0, 1},                      {R"({"sentence_id": "1"})", 1, 8},
        {R"({"sentence_id": "1", "source": 2})", 0, 1},
    };
    for (const auto& c : sources)
        EXPECT_EQ(EPSentenceModel::sentenceFromJson(json::parse(c.object), c.recordType)->source, c.source)
            << c.object << " type " << c.recordType;

    // A null content stays absent, and a missing mark_list leaves tags absent.
    auto sparse = EPSentenceModel::sentenceFromJson(json::parse(R"({"sentence_id": "5", "content": null})"), 0);
    ASSERT_TRUE(sparse);
    EXPECT_FALSE(sparse->content.has_value());
    EXPECT_FALSE(sparse->tags.has_value());

    // Without its key id a sentence cannot be stored: skipped.
    for (const char* object : {R"({"content": "x"})", R"({"sentence_id": ""})", R"({"sentence_id": 5})"})
        EXPECT_FALSE(EPSentenceModel::sentenceFromJson(json::parse(object), 0)) << object;

    // A round trip of the upload object.
    auto back = EPSentenceModel::sentenceFromJson(s->sentenceInfoForUpload(), 1);
    // The upload writes "speaker" for source 2; read back with record type 1 it becomes 5.
    EXPECT_EQ(back->source, 5u);
    EXPECT_EQ(back->content, "你好");
}

TEST_F(CloudJson, UsageStatisticsObject)
{
    auto r = uploadRecord();
    // Record type 3 makes the statistics body type "mic".
    r.recordType = 3;
    r.lauType = 0;
    r.endReason = 2;
    r.isHandsOnRecord = true;
    // Three sentences are stored out of offset order; the body lists them by audioStartOffset,
    // drops the empty one, and reports source 8 as "mic" and 2 as "speaker".
    for (const auto& [content, source, start] : std::vector<std::tuple<std::string, uint64_t, uint64_t>>{
             {"second", 2, 20}, {"", 1, 15}, {"first", 8, 10}}) {
        EPSentenceModel s;
        s.content = content;
        s.source = source;
        s.audioStartOffset = start;
        ASSERT_TRUE(m_manager->insertNewSentence(s, *r.recordId));
    }
    // end_time is stamped when the object is built, so it is only bounded below by this time and
    // then erased before the exact comparison.
    const auto before = EPTimestamp::timestamp();
    auto object = r.paramForUserStatistics();
    // The body's duration is in seconds: 65000 ms gives 65.
    EXPECT_EQ(object.at("body"), json::parse(R"({"datalist": [{"content": "first", "role": "mic"},
        {"content": "second", "role": "speaker"}], "type": "mic", "duration": 65})"));
    EXPECT_TRUE(object.at("log_type").is_string());
    auto record = object.at("record");
    EXPECT_GE(record.at("end_time").get<int64_t>(), before);
    record.erase("end_time");
    // lauType 0 goes out as launch_type 1, the headset code as "W62", and transfer_language holds
    // the record's single language.
    EXPECT_EQ(record, json::parse(R"({"id": "1594020600123", "type": 3, "transfer_type": true, "call_type": 3,
        "begin_time": 1594020600123, "duration": 65000, "orgin": 0, "title": "标题", "transfer_language": ["cn"],
        "translate": false, "end_reason": 2, "left_to_right": true, "headset_model": "W62", "lose": false,
        "launch_type": 1, "business": "medical", "flash_record": 0, "double_connect": ""})"));

    // After these calls the language list follows the order of the addNewLanguage calls, ["en",
    // "cn"], and "cn" appears once.
    r.addNewLanguage("en");
    r.addNewLanguage("cn");
    r.recordType = 1;
    r.lauType = 4;
    object = r.paramForUserStatistics();
    EXPECT_EQ(object.at("record").at("transfer_language"), json::parse(R"(["en", "cn"])"));
    // lauType 4 goes out as 4, and record type 1 makes the body type "subtitle".
    EXPECT_EQ(object.at("record").at("launch_type"), 4);
    EXPECT_EQ(object.at("body").at("type"), "subtitle");
}
