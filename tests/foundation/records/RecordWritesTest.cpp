/*
 * Checks that each write, insert and delete of EPPhoneCallPersistenceManager changes exactly the
 * rows and columns it names, and leaves every other column and every other row as stored. The
 * RecordWrites fixture seeds a stored row, a neighbour row and a differing model. Table-driven
 * cases then run one write and build the expected row by copying only the named columns from the
 * written model. The later tests cover row selection, whole-row replace on insert, the preview
 * text, user-scoped category removal, all-or-nothing transactions under injected trigger failures,
 * and log lines that must never carry transcript text.
 */
#include "RecordStoreFixture.h"

#include "foundation/records/EPTimestamp.h"
#include "foundation/Utf16Text.h"

#include <algorithm>
#include <functional>

using recordstore::ConsoleLines;
using recordstore::expectSameColumns;
using recordstore::fillColumns;
using recordstore::takeColumns;

namespace {

// Fixture shared by all tests below; the seeding helpers are called again per table case, so each
// case starts from the same rows.
class RecordWrites : public recordstore::RecordStoreTest {
protected:
    // The stored row (seed 1), its neighbour, and the model the operations write from
    // (seed 2, same id): every column of the model differs from the row.
    void seedRecords()
    {
        // m_stored and m_neighbour take the same seed, so a write that leaks into the neighbour
        // shows as a changed column there, not as a difference between the two.
        fillColumns(m_stored, 1);
        // The id holds a single quote, a double quote, percent, underscore, backslash and a
        // non-ASCII character, so every write must find the row by this exact id and must not
        // match the neighbour "rec'2".
        m_stored.recordId = "rec'1\"%_\\中";
        fillColumns(m_neighbour, 1);
        m_neighbour.recordId = "rec'2";
        // A second call with the same id replaces the row (see InsertReplacesTheWholeRow), which
        // is what lets every table case reseed without clearing the table.
        ASSERT_TRUE(m_manager->insertNewRecord(m_stored));
        ASSERT_TRUE(m_manager->insertNewRecord(m_neighbour));
        fillColumns(m_written, 2);
        // Only the id is taken from the stored row, so the write targets it while every other
        // column of the model differs.
        m_written.recordId = m_stored.recordId;
    }

    // Both sentences belong to record "r"; m_writtenSentence keeps the seed-3 recordId, so the
    // writes must find the row by sentence id, and the checks hold only if none of them changes
    // the stored recordId.
    void seedSentences()
    {
        fillColumns(m_storedSentence, 2);
        m_storedSentence.sentenceId = "sen'1";
        m_storedSentence.recordId = "r";
        fillColumns(m_otherSentence, 2);
        m_otherSentence.sentenceId = "sen'2";
        m_otherSentence.recordId = "r";
        ASSERT_TRUE(m_manager->insertCloudSentence(m_storedSentence, "r"));
        ASSERT_TRUE(m_manager->insertCloudSentence(m_otherSentence, "r"));
        fillColumns(m_writtenSentence, 3);
        m_writtenSentence.sentenceId = m_storedSentence.sentenceId;
    }

    // Returns the stored sentence with this id, looking under "r" first and then under "moved",
    // where RowSelectingSentenceWrites moves r's sentences.
    EPSentenceModel sentenceRow(const std::string& id)
    {
        for (const auto& sentence : m_manager->fetchAllSetenceByRecordId("r"))
            if (sentence->sentenceId == id)
                return *sentence;
        for (const auto& sentence : m_manager->fetchAllSetenceByRecordId("moved"))
            if (sentence->sentenceId == id)
                return *sentence;
        // A missing sentence records a non-fatal failure and returns an empty model, so the
        // caller's column comparison still runs and reports the mismatch.
        ADD_FAILURE() << "no sentence " << id;
        return EPSentenceModel(EPSentenceModel::NoId{});
    }

    // Stored row, untouched neighbour, and the seed-2 model each write is called with; set by
    // seedRecords.
    EPRecordModel m_stored, m_neighbour, m_written;
    // Built with the NoId constructor; seedSentences gives each its sentence id.
    EPSentenceModel m_storedSentence{EPSentenceModel::NoId{}}, m_otherSentence{EPSentenceModel::NoId{}},
        m_writtenSentence{EPSentenceModel::NoId{}};
};

// One record write: name labels the trace and the comparison messages; write gets a copy of the
// model and may change it.
struct RecordWriteCase {
    const char* name;
    std::function<void(EPPhoneCallPersistenceManager&, EPRecordModel&)> write;
    // Turns the stored row into what the write must leave.
    std::function<void(EPRecordModel& expected, const EPRecordModel& written)> expect;
};

// Builds an expect function that calls takeColumns once per name, each with a one-element list,
// pulling those columns from the written model into the expected row.
std::function<void(EPRecordModel&, const EPRecordModel&)> takes(std::initializer_list<const char*> names)
{
    // The names are copied into strings because the initializer_list's backing array ends with
    // this call, while the returned lambda is run later.
    std::vector<std::string> list(names.begin(), names.end());
    return [list](EPRecordModel& expected, const EPRecordModel& written) {
        for (const auto& name : list)
            takeColumns(expected, written, {name.c_str()});
    };
}

using M = EPPhoneCallPersistenceManager;

// Each entry pairs a manager write with the only columns it may change; the expectation is built
// from the model after the write, so values the write puts on the caller's model count too.
const std::vector<RecordWriteCase> kRecordWrites = {
    {"updateCallRecordTitle", [](M& m, EPRecordModel& r) { m.updateCallRecordTitle(r); },
     takes({"title", "isTitleEdit", "categoryId"})},
    {"updateRecordTitleOnly", [](M& m, EPRecordModel& r) { m.updateRecordTitleOnly(r); }, takes({"title"})},
    {"updateCallRecordCategory", [](M& m, EPRecordModel& r) { m.updateCallRecordCategory(r); }, takes({"categoryId"})},
    {"updateCallRecordContactName", [](M& m, EPRecordModel& r) { m.updateCallRecordContactName(r); },
     takes({"contactName"})},
    {"updateCallRecordMp3AudioPath", [](M& m, EPRecordModel& r) { m.updateCallRecordMp3AudioPath(r); },
     takes({"micAudioPath", "speakerAudioPath"})},
    {"updateRecordDuration", [](M& m, EPRecordModel& r) { m.updateRecordDuration(r); }, takes({"duration"})},
    {"updateCallRecordLanguage", [](M& m, EPRecordModel& r) { m.updateCallRecordLanguage(r); }, takes({"language"})},
    {"updateRecordRecognizeDomain", [](M& m, EPRecordModel& r) { m.updateRecordRecognizeDomain(r); },
     takes({"quorDomain"})},
    {"updateRecordTags", [](M& m, EPRecordModel& r) { m.updateRecordTags(r); }, takes({"tagEntity"})},
    {"updateCallRecordEditEntity", [](M& m, EPRecordModel& r) { m.updateCallRecordEditEntity(r); },
     takes({"editEntity"})},
    {"updateCallRecordRoleSplitData", [](M& m, EPRecordModel& r) { m.updateCallRecordRoleSplitData(r); },
     takes({"roleNum", "hasRoleSeparation"})},
    {"updateCallRecordAutoRecognizeState", [](M& m, EPRecordModel& r) { m.updateCallRecordAutoRecognizeState(r); },
     takes({"noneRecognize"})},
    {"updateCallRecordCloudTransferCount", [](M& m, EPRecordModel& r) { m.updateCallRecordCloudTransferCount(r); },
     takes({"cloud_transfer_count"})},
    {"updateCallRecordOrderIds", [](M& m, EPRecordModel& r) { m.updateCallRecordOrderIds(r); },
     takes({"speakerOrderId", "micOrderId"})},
    {"clearRecordCacheTaskId", [](M& m, EPRecordModel& r) { m.clearRecordCacheTaskId(r); },
     takes({"speakerOrderId", "micOrderId"})},
    {"updateRecordForReadedState", [](M& m, EPRecordModel& r) { m.updateRecordForReadedState(*r.recordId); },
     [](EPRecordModel& e, const EPRecordModel&) { e.isNewRecord = false; }},
    {"updateCallRecordReRecState", [](M& m, EPRecordModel& r) { m.updateCallRecordReRecState(7, *r.recordId); },
     [](EPRecordModel& e, const EPRecordModel&) { e.hasBeenReRecState = 7; }},
    {"updateCallRecordBackgroundOptimizationState",
     [](M& m, EPRecordModel& r) { m.updateCallRecordBackgroundOptimizationState(9, *r.recordId); },
     [](EPRecordModel& e, const EPRecordModel&) { e.backgroundRecState = 9; }},
    {"saveCloudStorageInfoWithModel", [](M& m, EPRecordModel& r) { m.saveCloudStorageInfoWithModel(r); },
     takes({"oss_id", "oss_path"})},
    {"saveUploadStateWithModel", [](M& m, EPRecordModel& r) { m.saveUploadStateWithModel(r); },
     takes({"commitState", "orginType", "cloud_id", "lastUpdateTime", "cloudLastUpdateTime", "frequencyEntity"})},
    {"saveCommitStateWithModel", [](M& m, EPRecordModel& r) { m.saveCommitStateWithModel(r); },
     takes({"commitState"})},
    {"savefrequencyEntityWithModel", [](M& m, EPRecordModel& r) { m.savefrequencyEntityWithModel(r); },
     takes({"frequencyEntity"})},
    {"saveTextUploadResWithModel", [](M& m, EPRecordModel& r) { m.saveTextUploadResWithModel(r); },
     takes({"lastUpdateTime", "cloudLastUpdateTime", "textContentNeedBackuped"})},
    {"saveCloudOperateProgressWithModel", [](M& m, EPRecordModel& r) { m.saveCloudOperateProgressWithModel(r); },
     takes({"cloudOperateProgress"})},
    {"saveCloudDownloadStateWithModel", [](M& m, EPRecordModel& r) { m.saveCloudDownloadStateWithModel(r); },
     takes({"fetchState", "orginType"})},
    {"saveCloudAudioPathWithModel", [](M& m, EPRecordModel& r) { m.saveCloudAudioPathWithModel(r); },
     takes({"micAudioPath", "speakerAudioPath"})},
    {"syncRecordPartDataWithCloud", [](M& m, EPRecordModel& r) { m.syncRecordPartDataWithCloud(r); },
     takes({"title", "cloudLastUpdateTime", "audioDownloadURL", "fileSize", "cloud_id", "categoryId", "roleNum",
            "hasRoleSeparation", "noneRecognize", "subtitle"})},
    {"syncRecordDetailDataWithCloud", [](M& m, EPRecordModel& r) { m.syncRecordDetailDataWithCloud(r); },
     takes({"lastUpdateTime", "cloudLastUpdateTime", "audioDownloadURL", "backgroundRecState", "noneRecognize",
            "roleNum", "categoryId", "cloud_transfer_count", "hasRoleSeparation", "tagEntity", "frequencyEntity",
            "language", "quorDomain", "title"})},
    {"updateTextContentNeedBackupedState", [](M& m, EPRecordModel& r) { m.updateTextContentNeedBackupedState(r); },
     takes({"textContentNeedBackuped"})},
    {"updateRecordOfflineRecognizeOnCloudState",
     [](M& m, EPRecordModel& r) { m.updateRecordOfflineRecognizeOnCloudState(r); }, takes({"offlineRecBase"})},
    {"updateFileSizeWithModel", [](M& m, EPRecordModel& r) { m.updateFileSizeWithModel(r); }, takes({"fileSize"})},
    {"updateLastUpdateTimeWithModel", [](M& m, EPRecordModel& r) { m.updateLastUpdateTimeWithModel(r); },
     takes({"lastUpdateTime", "cloudLastUpdateTime"})},
    {"updateRecordOrignTypeWithModel", [](M& m, EPRecordModel& r) { m.updateRecordOrignTypeWithModel(r); },
     takes({"orginType", "fetchState", "cloudOperateProgress"})},
    {"updateFourRecognizeParamsWithModel", [](M& m, EPRecordModel& r) { m.updateFourRecognizeParamsWithModel(r); },
     takes({"language", "shouldAutoApplyRoleSplitResult", "roleNum", "quorDomain"})},
    {"forceCloudRecognize", [](M&, EPRecordModel& r) { r.forceCloudRecognize(); },
     [](EPRecordModel& e, const EPRecordModel&) { e.offlineRecBase = 2; }},
    {"forceLocalRecognize", [](M&, EPRecordModel& r) { r.forceLocalRecognize(); },
     [](EPRecordModel& e, const EPRecordModel&) { e.offlineRecBase = 1; }},
};

// Sentence counterpart of RecordWriteCase, run against m_storedSentence with m_otherSentence as
// the row that must not change.
struct SentenceWriteCase {
    const char* name;
    std::function<void(EPPhoneCallPersistenceManager&, EPSentenceModel&)> write;
    std::function<void(EPSentenceModel& expected, const EPSentenceModel& written)> expect;
};

// Same as takes, for sentence columns; the names are copied for the same lifetime reason.
std::function<void(EPSentenceModel&, const EPSentenceModel&)> takesSentence(std::initializer_list<const char*> names)
{
    std::vector<std::string> list(names.begin(), names.end());
    return [list](EPSentenceModel& expected, const EPSentenceModel& written) {
        for (const auto& name : list)
            takeColumns(expected, written, {name.c_str()});
    };
}

// Writes that return a result are checked with EXPECT_TRUE inside the case, so a failed write is
// reported besides the column comparison.
const std::vector<SentenceWriteCase> kSentenceWrites = {
    {"updateSentence", [](M& m, EPSentenceModel& s) { EXPECT_TRUE(m.updateSentence(s)); },
     takesSentence({"content", "source", "isFinal", "audioStartOffset", "audioEndOffset", "quorResult", "wp",
                    "isContentEdit", "sid", "translatedContent", "translateState", "paragraphIndex", "roleId",
                    "roleName", "featureId"})},
    {"updateSentenceProcessText", [](M& m, EPSentenceModel& s) { EXPECT_TRUE(m.updateSentenceProcessText(s)); },
     takesSentence({"content", "isFinal", "audioEndOffset", "state", "paragraphIndex", "isSummary", "isBody",
                    "networkUnStable"})},
    {"updateSentenceEditResult", [](M& m, EPSentenceModel& s) { m.updateSentenceEditResult(s); },
     takesSentence({"content", "audioStartOffset", "audioEndOffset"})},
    {"updateSentenceEndPoint", [](M& m, EPSentenceModel& s) { EXPECT_TRUE(m.updateSentenceEndPoint(s)); },
     takesSentence({"audioEndOffset"})},
    {"updateSentenceParagraphIndex", [](M& m, EPSentenceModel& s) { m.updateSentenceParagraphIndex(s); },
     takesSentence({"paragraphIndex"})},
    {"updateSentenceRoleName", [](M& m, EPSentenceModel& s) { EXPECT_TRUE(m.updateSentenceRoleName(s)); },
     takesSentence({"roleName"})},
    {"updateSentenceRoleNameInArray",
     [](M& m, EPSentenceModel& s) { m.updateSentenceRoleNameInArray({std::make_shared<EPSentenceModel>(s)}); },
     takesSentence({"roleName"})},
    {"updateSentenceWithCloud", [](M& m, EPSentenceModel& s) { m.updateSentenceWithCloud(s); },
     takesSentence({"content", "roleName", "isSummary"})},
    {"addSummaryOfSentence", [](M& m, EPSentenceModel& s) { m.addSummaryOfSentence(*s.sentenceId); },
     [](EPSentenceModel& e, const EPSentenceModel&) { e.isSummary = true; }},
    {"removeSummaryOfSentence",
     [](M& m, EPSentenceModel& s) {
         // The summary flag is set first so the remove has a set flag to clear; the expectation is
         // then false whatever the seed gave.
         m.addSummaryOfSentence(*s.sentenceId);
         m.removeSummaryOfSentence(*s.sentenceId);
     },
     [](EPSentenceModel& e, const EPSentenceModel&) { e.isSummary = false; }},
    {"updateSentenceTag", [](M& m, EPSentenceModel& s) { m.updateSentenceTag("[{\"begin_index\":0}]", *s.sentenceId); },
     [](EPSentenceModel& e, const EPSentenceModel&) { e.tags = "[{\"begin_index\":0}]"; }},
};

} // namespace

// For every record write: reseed, run it on a copy of m_written, then compare the stored row with
// m_stored plus the case's columns and check the neighbour is untouched.
TEST_F(RecordWrites, EachRecordWriteChangesExactlyItsColumns)
{
    for (const auto& c : kRecordWrites) {
        SCOPED_TRACE(c.name);
        seedRecords();
        // A copy, so a write that changes its model cannot alter m_written for later cases.
        auto written = m_written;
        c.write(*m_manager, written);
        auto expected = m_stored;
        // Called after the write, so for updateCallRecordTitle the expected isTitleEdit is the
        // value the write left on its model.
        c.expect(expected, written);
        auto row = m_manager->fetchRecordById(*m_stored.recordId);
        ASSERT_TRUE(row);
        expectSameColumns(*row, expected, c.name);
        auto neighbour = m_manager->fetchRecordById(*m_neighbour.recordId);
        ASSERT_TRUE(neighbour);
        // The neighbour must equal its own seeded model, proving the write's row selection matched
        // one id only.
        expectSameColumns(*neighbour, m_neighbour, std::string(c.name) + " (other row)");
    }
}

// updateCallRecordTitle sets isTitleEdit both in the row and on the model it was given;
// updateRecordTitleOnly stores the title and leaves isTitleEdit unset.
TEST_F(RecordWrites, RenameMarksTheTitleEditedOnTheCallersModelToo)
{
    auto record = EPRecordModel::defaultCallRecordModel();
    ASSERT_TRUE(m_manager->insertNewRecord(*record));
    record->title = "新标题";
    m_manager->updateCallRecordTitle(*record);
    EXPECT_TRUE(record->isTitleEdit);
    // The raw query reads the flag as text; with one row in the table it can only be this
    // record's.
    EXPECT_EQ(rawText("SELECT isTitleEdit FROM t_call_record"), "1");

    auto other = EPRecordModel::defaultCallRecordModel();
    ASSERT_TRUE(m_manager->insertNewRecord(*other));
    other->title = "只改标题";
    m_manager->updateRecordTitleOnly(*other);
    EXPECT_EQ(m_manager->fetchRecordById(*other->recordId)->title, "只改标题");
    // Two fetches of the same row; the first checks the title, the second that the edited flag
    // stayed false.
    EXPECT_FALSE(m_manager->fetchRecordById(*other->recordId)->isTitleEdit);
}

TEST_F(RecordWrites, EachSentenceWriteChangesExactlyItsColumns)
{
    for (const auto& c : kSentenceWrites) {
        SCOPED_TRACE(c.name);
        seedSentences();
        auto written = m_writtenSentence;
        c.write(*m_manager, written);
        auto expected = m_storedSentence;
        c.expect(expected, written);
        expectSameColumns(sentenceRow(*m_storedSentence.sentenceId), expected, c.name);
        expectSameColumns(sentenceRow(*m_otherSentence.sentenceId), m_otherSentence, std::string(c.name) + " (other)");
    }
}

// Three writes that pick rows by record id (and role id for the rename); record "other" shares
// role 3 with sentence 1 and must never change.
TEST_F(RecordWrites, RowSelectingSentenceWrites)
{
    auto add = [&](const std::string& id, const std::string& record, uint64_t roleId) {
        EPSentenceModel s;
        s.sentenceId = id;
        s.roleId = roleId;
        s.roleName = "old";
        s.translateState = 2;
        s.translatedContent = "translated";
        ASSERT_TRUE(m_manager->insertNewSentence(s, record));
    };
    add("1", "r", 3);
    add("2", "r", 4);
    add("3", "other", 3);

    // Only sentence 1 matches both role 3 and record "r"; sentence 2 has role 4 and sentence 3
    // sits under "other".
    m_manager->updateRoleName("张三", 3, "r");
    EXPECT_EQ(sentenceRow("1").roleName, "张三");
    EXPECT_EQ(sentenceRow("2").roleName, "old");
    EXPECT_EQ(m_manager->fetchAllSetenceByRecordId("other")[0]->roleName, "old");

    // Clears both translation columns for the record: translateState becomes 0 and
    // translatedContent becomes NULL, read back as an empty optional.
    m_manager->clearAllTranslateInRecord("r");
    EXPECT_EQ(sentenceRow("1").translateState, 0u);
    EXPECT_FALSE(sentenceRow("2").translatedContent.has_value());
    EXPECT_EQ(m_manager->fetchAllSetenceByRecordId("other")[0]->translatedContent, "translated");

    // Moves both of r's sentences to "moved"; afterwards "r" is empty, "moved" holds 2 and "other"
    // still holds 1.
    m_manager->updateSentenceWithRecordId("r", "moved");
    EXPECT_TRUE(m_manager->fetchAllSetenceByRecordId("r").empty());
    EXPECT_EQ(m_manager->fetchAllSetenceByRecordId("moved").size(), 2u);
    EXPECT_EQ(m_manager->fetchAllSetenceByRecordId("other").size(), 1u);
}

// Inserting an existing record id replaces the whole row; inserting a sentence stamps its times
// and record id onto the caller's model.
TEST_F(RecordWrites, InsertReplacesTheWholeRow)
{
    EPRecordModel first;
    fillColumns(first, 1);
    first.recordId = "same";
    ASSERT_TRUE(m_manager->insertNewRecord(first));
    EPRecordModel second;
    second.recordId = "same";
    second.title = "second";
    // The second model sets only id and title, so every other column of the replaced row must come
    // from it rather than from the first insert.
    ASSERT_TRUE(m_manager->insertNewRecord(second));
    EXPECT_EQ(rawText("SELECT count(*) FROM t_call_record"), "1");
    expectSameColumns(*m_manager->fetchRecordById("same"), second, "replaced row");
    EXPECT_FALSE(rawText("SELECT categoryId FROM t_call_record").has_value()); // NULL, not the default

    EPSentenceModel sentence;
    sentence.createTime = 5;
    sentence.lastEditTime = 5;
    // Taken before the insert so the stamped createTime can be bounded from below; the preset 5 is
    // replaced, not kept.
    const auto before = static_cast<uint64_t>(EPTimestamp::timestamp());
    ASSERT_TRUE(m_manager->insertNewSentence(sentence, "same"));
    EXPECT_GE(sentence.createTime, before);
    EXPECT_EQ(sentence.lastEditTime, sentence.createTime);
    // The insert writes the record id it was given back onto the model.
    EXPECT_EQ(sentence.recordId, "same");
    EXPECT_EQ(m_manager->fetchAllSetenceByRecordId("same")[0]->createTime, sentence.createTime);
}

// The list preview: whole sentences in speech order, joined until the text reaches 40
// UTF-16 units.
TEST_F(RecordWrites, PreviewTextOfARecord)
{
    // Each case lists sentence contents and the preview they must yield, which is also stored as
    // the record's subtitle.
    struct Case {
        const char* name;
        std::vector<std::string> contents; // in speech order
        std::string expected;
    };
    auto repeat = [](const std::string& text, int n) {
        std::vector<std::string> out(static_cast<size_t>(n), text);
        return out;
    };
    // Concatenates the first n parts; used to build expected previews that end on a whole
    // sentence.
    auto join = [](const std::vector<std::string>& parts, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += parts[i];
        return out;
    };
    std::vector<std::string> threes;
    for (int i = 0; i < 20; ++i)
        threes.push_back("字" + std::to_string(10 + i)); // three UTF-16 units each
    const std::string hundred(100, 'x');
    // Worked cut points: thirteen threes make 39 units, under 40, so the fourteenth is added and
    // the preview ends at 42; sixty "a" stop at 40; a single 100-unit sentence is kept whole;
    // emoji count 2 each, so 20 reach 40.
    const std::vector<Case> cases = {
        {"twenty of three", threes, join(threes, 14)},
        {"sixty of one", repeat("a", 60), std::string(40, 'a')},
        {"one of a hundred", {hundred}, hundred},
        {"none", {}, "转写无文本"},
        {"only empty", {"", ""}, "转写无文本"},
        {"empty between", {"前", "", "后"}, "前后"},
        {"outside the basic plane counts two", repeat("😀", 30), join(repeat("😀", 30), 20)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record id per case, so sentences from earlier cases never join this preview.
        const std::string recordId = "preview" + std::to_string(n++);
        EPRecordModel record;
        record.recordId = recordId;
        ASSERT_TRUE(m_manager->insertNewRecord(record));
        uint64_t start = 0;
        // Inserted in reverse so that speech order is not insertion order.
        for (auto it = c.contents.rbegin(); it != c.contents.rend(); ++it) {
            EPSentenceModel sentence;
            sentence.content = *it;
            // Offsets fall as insertion goes on: with {"前", "", "后"}, "后" gets 99900, "" 99800 and
            // "前" 99700, so only an ordering by start offset yields "前后".
            sentence.audioStartOffset = 100000 - (start += 100);
            ASSERT_TRUE(m_manager->insertNewSentence(sentence, recordId));
        }
        // Returns the preview and also stores it as the record's subtitle, checked on the next
        // line.
        const std::string preview = m_manager->refreshCallRecordTempContentIfNeed(recordId);
        EXPECT_EQ(preview, c.expected);
        EXPECT_EQ(m_manager->fetchRecordById(recordId)->subtitle, c.expected);
    }
    // Pins the arithmetic behind the first case: fourteen three-unit sentences are 42 units.
    EXPECT_EQ(Utf16Text::length(join(threes, 14)), 42u);
    // Before the record row exists the text still comes back.
    EPSentenceModel sentence;
    sentence.content = "还没有记录行";
    ASSERT_TRUE(m_manager->insertNewSentence(sentence, "no-row"));
    EXPECT_EQ(m_manager->refreshCallRecordTempContentIfNeed("no-row"), "还没有记录行");
    // The refresh returns text for a record id with sentences but creates no record row.
    EXPECT_FALSE(m_manager->queryRecordExits("no-row"));
}

// removeCategoryWithCid clears the category only on rows whose user id is the current user's and
// whose category matches.
TEST_F(RecordWrites, RemovingACategoryTouchesOnlyTheCurrentUsersRecords)
{
    auto add = [&](const std::string& id, const std::string& user, const std::string& category) {
        EPRecordModel r;
        r.recordId = id;
        r.userId = user;
        r.categoryId = category;
        ASSERT_TRUE(m_manager->insertNewRecord(r));
    };
    add("mine", "", "c1");
    add("mineOther", "", "c2");
    add("theirs", "u2", "c1");
    m_manager->removeCategoryWithCid("c1"); // signed out: the rows with an empty user id
    EXPECT_EQ(m_manager->fetchRecordById("mine")->categoryId, "");
    EXPECT_EQ(m_manager->fetchRecordById("mineOther")->categoryId, "c2");
    EXPECT_EQ(m_manager->fetchRecordById("theirs")->categoryId, "c1");
    // After signing in as "u2", the same call now reaches that user's row.
    signIn("u2");
    m_manager->removeCategoryWithCid("c1");
    EXPECT_EQ(m_manager->fetchRecordById("theirs")->categoryId, "");
}

// Each case seeds sentences with sources 1, 2, 5 and 8 under records "r" and "o", runs one delete,
// and checks what is left of "r" while "o" keeps all four.
TEST_F(RecordWrites, DeletesRemoveTheirRowsOnly)
{
    struct Case {
        const char* name;
        std::function<bool(EPPhoneCallPersistenceManager&)> remove;
        std::vector<std::string> remaining; // of record "r"
    };
    // From the remaining lists: the speaker delete removes source 2, the mic delete removes source
    // 1, and the speaker-type delete removes 5; source 8 survives all three.
    const std::vector<Case> cases = {
        {"deleteAllSentenceWithRecordId", [](M& m) { return m.deleteAllSentenceWithRecordId("r"); }, {}},
        {"deleteSpeakerSentenceWithRecordId", [](M& m) { return m.deleteSpeakerSentenceWithRecordId("r"); },
         {"r1", "r5", "r8"}},
        {"deleteMicSentenceWithRecordId", [](M& m) { return m.deleteMicSentenceWithRecordId("r"); },
         {"r2", "r5", "r8"}},
        {"deleteAllSentenceWithSpeakerType 5", [](M& m) { return m.deleteAllSentenceWithSpeakerType(5, "r"); },
         {"r1", "r2", "r8"}},
        {"deleteSentence",
         [](M& m) {
             // Built without a generated id, so the delete can only match by the sentence id set
             // next.
             EPSentenceModel s(EPSentenceModel::NoId{});
             s.sentenceId = "r2";
             return m.deleteSentence(s);
         },
         {"r1", "r5", "r8"}},
        {"unknown record", [](M& m) { return m.deleteAllSentenceWithRecordId("nobody"); },
         {"r1", "r2", "r5", "r8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& record : {"r", "o"}) {
            // Clears both records first so the per-case reinsert always starts from exactly four
            // sentences each.
            m_manager->deleteAllSentenceWithRecordId(record);
            for (uint64_t source : {1, 2, 5, 8}) {
                EPSentenceModel s;
                s.sentenceId = std::string(record) + std::to_string(source);
                s.source = source;
                // The start offset equals the source, so fetches return r1, r2, r5, r8 in that
                // order and the expected vectors can be compared as ordered lists.
                s.audioStartOffset = source;
                ASSERT_TRUE(m_manager->insertNewSentence(s, record));
            }
        }
        // Every case must report success, including the delete for a record with no sentences.
        EXPECT_TRUE(c.remove(*m_manager));
        std::vector<std::string> remaining;
        for (const auto& s : m_manager->fetchAllSetenceByRecordId("r"))
            remaining.push_back(*s->sentenceId);
        EXPECT_EQ(remaining, c.remaining);
        EXPECT_EQ(m_manager->fetchAllSetenceByRecordId("o").size(), 4u);
    }
}

// deleteRecord removes the record row and the sentences of both its id and its id plus
// "SilentOptimization", and keeps a deleted-record note; under a failure it changes nothing.
TEST_F(RecordWrites, DeletingARecordIsAllOrNothing)
{
    auto seed = [&](const std::string& id) {
        EPRecordModel r;
        r.recordId = id;
        // The audio path is stored so the deleted-record note can be checked for the file names it
        // keeps.
        r.micAudioPath = "Documents/CallRecord/Audio/" + id + "_mic.wav";
        ASSERT_TRUE(m_manager->insertNewRecord(r));
        // Each record gets one sentence under its own id and one under the suffixed id.
        for (const auto& suffix : {"", "SilentOptimization"}) {
            EPSentenceModel s;
            ASSERT_TRUE(m_manager->insertNewSentence(s, id + suffix));
        }
    };
    seed("a'b");
    seed("keep");
    EXPECT_TRUE(m_manager->deleteRecord("a'b"));
    EXPECT_FALSE(m_manager->queryRecordExits("a'b"));
    EXPECT_TRUE(m_manager->fetchAllSetenceByRecordId("a'b").empty());
    EXPECT_TRUE(m_manager->fetchAllSetenceByRecordId("a'bSilentOptimization").empty());
    EXPECT_TRUE(m_manager->queryRecordExits("keep"));
    // Deleting an id that has no row still reports success, but adds no deleted-record note (the
    // next check expects only "a'b").
    EXPECT_TRUE(m_manager->deleteRecord("never-there"));
    // The deleted row leaves its note, with what names its files; a delete of nothing none.
    const auto deleted = m_manager->fetchDeletedRecords();
    ASSERT_EQ(recordstore::ids(deleted), std::vector<std::string>{"a'b"});
    EXPECT_EQ(deleted.front()->micAudioPath, std::string("Documents/CallRecord/Audio/a'b_mic.wav"));

    // The sentence delete fails after the record row went: nothing is removed.
    rawExec("CREATE TRIGGER refuse BEFORE DELETE ON t_call_sentence BEGIN SELECT RAISE(ABORT, 'injected'); END");
    ConsoleLines console;
    // Reports failure; the record row, the one sentence under "keep" and the deleted-record list
    // all stay as before.
    EXPECT_FALSE(m_manager->deleteRecord("keep"));
    EXPECT_TRUE(m_manager->queryRecordExits("keep"));
    EXPECT_EQ(m_manager->fetchAllSetenceByRecordId("keep").size(), 1u);
    EXPECT_EQ(recordstore::ids(m_manager->fetchDeletedRecords()), std::vector<std::string>{"a'b"});
    // The failure is logged by record id with a NO outcome, plus a line tagged with the database
    // prefix.
    EXPECT_TRUE(console.contains("DB delete All Sentence Of Record, keep , NO"));
    EXPECT_TRUE(console.contains("[EPDatabase]"));
}

// insertRoleSplitResult replaces the record's source-2 sentences with the given ones, keeps its
// source-1 sentences, and stores the role fields on the record, all in one transaction.
TEST_F(RecordWrites, RoleSplitResultReplacesFarEndSentencesInOneTransaction)
{
    EPRecordModel record;
    record.recordId = "call";
    ASSERT_TRUE(m_manager->insertNewRecord(record));
    // Source 2 marks far-end sentences, source 1 the near side; "elsewhere" is a far-end sentence
    // of another record that must survive.
    auto add = [&](const std::string& id, const std::string& recordId, uint64_t source) {
        EPSentenceModel s;
        s.sentenceId = id;
        s.source = source;
        s.content = "old " + id;
        ASSERT_TRUE(m_manager->insertNewSentence(s, recordId));
    };
    add("far1", "call", 2);
    add("far2", "call", 2);
    add("mine", "call", 1);
    add("elsewhere", "other", 2);

    // Every split sentence is a far-end sentence of "call" with a fixed createTime, used to check
    // the insert keeps it.
    auto split = [](const std::string& id) {
        auto s = std::make_shared<EPSentenceModel>();
        s->sentenceId = id;
        s->recordId = "call";
        s->source = 2;
        s->content = "new " + id;
        s->createTime = 77;
        return s;
    };
    record.roleNum = 3;
    record.hasRoleSeparation = true;
    // "elsewhere" is taken by another record's sentence: that one insert is skipped.
    EXPECT_TRUE(m_manager->insertRoleSplitResult({split("far1"), split("elsewhere"), split("n2")}, record));
    std::vector<std::string> contents;
    for (const auto& s : m_manager->fetchAllSetenceByRecordId("call"))
        contents.push_back(*s->content);
    std::sort(contents.begin(), contents.end());
    // far2 is gone, far1 is replaced, n2 is added, and "mine" keeps its old text, so three rows
    // remain.
    EXPECT_EQ(contents, (std::vector<std::string>{"new far1", "new n2", "old mine"}));
    EXPECT_EQ(m_manager->fetchAllSetenceByRecordId("other")[0]->content, "old elsewhere");
    for (const auto& s : m_manager->fetchAllSetenceByRecordId("call")) {
        if (s->sentenceId == "far1") {
            EXPECT_EQ(s->createTime, 77u); // stored as given, not stamped
        }
    }
    // The record's role fields come from the model passed to the same call.
    auto row = m_manager->fetchRecordById("call");
    EXPECT_EQ(row->roleNum, 3u);
    EXPECT_TRUE(row->hasRoleSeparation);

    // The record update fails: the far-end sentences are as they were.
    rawExec("CREATE TRIGGER refuse BEFORE UPDATE ON t_call_record BEGIN SELECT RAISE(ABORT, 'injected'); END");
    record.roleNum = 5;
    // Fails; n3 is not added, far1 and n2 are not removed, and roleNum stays 3.
    EXPECT_FALSE(m_manager->insertRoleSplitResult({split("n3")}, record));
    contents.clear();
    for (const auto& s : m_manager->fetchAllSetenceByRecordId("call"))
        contents.push_back(*s->content);
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"new far1", "new n2", "old mine"}));
    EXPECT_EQ(m_manager->fetchRecordById("call")->roleNum, 3u);
}

// updateSentenceRoleNameInArray writes all names in one transaction: either every sentence in the
// list changes or none does.
TEST_F(RecordWrites, RoleNamesOfSeveralSentencesAreAllOrNothing)
{
    for (const auto& id : {"1", "2", "3"}) {
        EPSentenceModel s;
        s.sentenceId = id;
        s.roleName = "old";
        ASSERT_TRUE(m_manager->insertNewSentence(s, "r"));
    }
    auto named = [](const std::string& id, const std::string& name) {
        auto s = std::make_shared<EPSentenceModel>();
        s->sentenceId = id;
        s->roleName = name;
        return s;
    };
    m_manager->updateSentenceRoleNameInArray({named("1", "甲"), named("2", "乙")});
    EXPECT_EQ(sentenceRow("1").roleName, "甲");
    EXPECT_EQ(sentenceRow("2").roleName, "乙");

    // The trigger fires only for the name "boom", so only the second of the next three updates
    // fails.
    rawExec("CREATE TRIGGER refuse BEFORE UPDATE ON t_call_sentence WHEN NEW.roleName = 'boom' "
            "BEGIN SELECT RAISE(ABORT, 'injected'); END");
    // Sentence 1's update ran before the failing one and is rolled back; sentence 3's never lands.
    m_manager->updateSentenceRoleNameInArray({named("1", "丙"), named("2", "boom"), named("3", "丁")});
    EXPECT_EQ(sentenceRow("1").roleName, "甲");
    EXPECT_EQ(sentenceRow("2").roleName, "乙");
    EXPECT_EQ(sentenceRow("3").roleName, "old");
    m_manager->updateSentenceRoleNameInArray({}); // an empty transaction commits
    // A single-sentence write after the failed and the empty batches is still stored.
    EXPECT_TRUE(m_manager->updateSentenceRoleName(*named("3", "戊")));
    EXPECT_EQ(sentenceRow("3").roleName, "戊");
}

// Every write path that touches sentence text is run while the console is captured; no line may
// contain the content, while the sentence lines must still carry id, length, offsets and language.
TEST_F(RecordWrites, TranscriptTextNeverReachesTheConsole)
{
    ConsoleLines console;
    EPRecordModel record;
    record.recordId = "secret-record";
    ASSERT_TRUE(m_manager->insertNewRecord(record));
    EPSentenceModel sentence;
    sentence.content = "SECRET spoken words";
    sentence.language = "cn";
    sentence.audioStartOffset = 1200;
    // The largest uint64 value, so the log must print the end offset in full.
    sentence.audioEndOffset = 18446744073709551615u;
    ASSERT_TRUE(m_manager->insertNewSentence(sentence, "secret-record"));
    sentence.content = "SECRET longer spoken words";
    m_manager->updateSentence(sentence);
    m_manager->updateSentenceProcessText(sentence);
    m_manager->updateSentenceEditResult(sentence);
    m_manager->refreshCallRecordTempContentIfNeed("secret-record");
    EPSentenceModel cloud;
    cloud.content = "SECRET from the cloud";
    m_manager->insertCloudSentence(cloud, "secret-record");
    m_manager->deleteSentence(sentence);
    m_manager->deleteRecord("secret-record");

    const auto lines = console.lines();
    // Guards against the capture being empty, which would make the no-SECRET loop pass trivially.
    EXPECT_GE(lines.size(), 8u);
    for (const auto& line : lines)
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    // The sentence lines, whole: support reads them by these words.
    const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    const std::string id = "senId :" + *sentence.sentenceId;
    // Worked lengths: "SECRET spoken words" is 19 characters, the longer text 26, the cloud text
    // 21.
    const std::string times = " start: 1200; end: 18446744073709551615 language:cn";
    EXPECT_TRUE(has("DB Insert sentence, " + id + " content length: 19" + times + " | YES"));
    EXPECT_TRUE(has("DB update sentence, " + id + " content length: 26" + times + " | YES"));
    // The three update calls log three different line endings (" | YES", " , YES", and none), and
    // each must be present in full.
    EXPECT_TRUE(has("DB update sentence, " + id + " content length: 26" + times + " , YES"));
    EXPECT_TRUE(has("DB update sentence, " + id + " content length: 26" + times));
    // The cloud sentence had no offsets or language set, so it logs zeros and "(null)"; its
    // sentence id is read back from the model after the insert.
    EXPECT_TRUE(has("DB Insert sentence, senId :" + *cloud.sentenceId
                    + " content length: 21 start: 0; end: 0 language:(null) | YES"));
    // The subtitle refresh and the sentence delete log by record id and sentence id only.
    EXPECT_TRUE(console.contains("DB 更新记录的副标题->secret-record"));
    EXPECT_TRUE(console.contains("删除model的sentenceId：" + *sentence.sentenceId));
}

// revertRoleSplit leaves the record's hasRoleSeparation set and only writes a database-tagged
// console line.
TEST_F(RecordWrites, RevertRoleSplitChangesNothing)
{
    EPRecordModel record;
    record.recordId = "r";
    record.hasRoleSeparation = true;
    ASSERT_TRUE(m_manager->insertNewRecord(record));
    ConsoleLines console;
    m_manager->revertRoleSplit();
    EXPECT_TRUE(m_manager->fetchRecordById("r")->hasRoleSeparation);
    EXPECT_TRUE(console.contains("[EPDatabase]"));
}
