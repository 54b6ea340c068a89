/*
 * Tests the store queries and writes that drive cloud sync: which records still need uploading or
 * a text backup, which were deleted in the cloud, cancelling queued uploads, repairing transfer
 * states left by an interrupted run, and storing sentences received from the cloud. Every query is
 * limited to the signed-in user, so each test also adds a record of another user and switches to
 * that user at the end. Records are inserted through the fixture's m_manager and read back with
 * fetchRecordById or compared column by column with expectSameColumns.
 */
#include "RecordStoreFixture.h"

#include <algorithm>

using recordstore::expectSameColumns;
using recordstore::fillColumns;
using recordstore::ids;
using recordstore::sorted;

namespace {

class CloudSyncState : public recordstore::RecordStoreTest {
protected:
    // Inserts a record with the given origin, commit state, fetch state and user, CallRecord audio
    // paths and the cloud id "cloud-" plus id; since the function returns void, a failed ASSERT
    // ends only this helper, not the test.
    void add(const std::string& id, uint64_t createTime, uint64_t orginType, uint64_t commitState = 0,
             uint64_t fetchState = 0, const std::string& user = "")
    {
        EPRecordModel r;
        r.recordId = id;
        r.title = "title " + id;
        r.createTime = createTime;
        r.orginType = orginType;
        r.commitState = commitState;
        r.fetchState = fetchState;
        r.userId = user;
        r.micAudioPath = "Documents/CallRecord/Audio/" + id + "_mic.mp3";
        r.speakerAudioPath = "Documents/CallRecord/Audio/" + id + "_speaker.mp3";
        r.cloud_id = "cloud-" + id;
        ASSERT_TRUE(m_manager->insertNewRecord(r));
    }
};

} // namespace

TEST_F(CloudSyncState, UnfinishedUploadsAreTheLocalOnlyRecords)
{
    // Local records (origin 0) with commit states 0 to 5 must all be listed; createTime 100 to 105
    // makes local5 the newest.
    for (uint64_t state = 0; state <= 5; ++state)
        add("local" + std::to_string(state), 100 + state, 0, state);
    add("cloudOnly", 200, 1);
    add("backedUp", 300, 2, 6);
    add("nullOrigin", 50, 0);
    // A NULL origin is counted as local and listed after the others, since its createTime of 50 is
    // the oldest.
    rawExec("UPDATE t_call_record SET orginType = NULL WHERE recordId = 'nullOrigin'");
    add("theirs", 400, 0, 0, 0, "u2");

    auto records = m_manager->getUploadUnfinishedRecords();
    EXPECT_EQ(ids(records), (std::vector<std::string>{"local5", "local4", "local3", "local2", "local1", "local0",
                                                      "nullOrigin"}));
    // Listed records carry only their id and title; every other column must keep its default.
    EPRecordModel expected;
    expected.recordId = "local5";
    expected.title = "title local5";
    expectSameColumns(*records[0], expected, "unfinished upload");

    signIn("u2");
    // After switching users only u2's record is listed.
    EXPECT_EQ(ids(m_manager->getUploadUnfinishedRecords()), (std::vector<std::string>{"theirs"}));
}

// The uploader queues a listed record (id and title only): that must not wipe the
// record's other cloud fields.
TEST_F(CloudSyncState, QueueingAListedRecordWritesOnlyItsState)
{
    EPRecordModel full;
    // Fills every column with values derived from seed 1, so a write that clears any of them is
    // caught by the comparison below.
    fillColumns(full, 1);
    full.recordId = "r";
    full.userId = "";
    full.orginType = 0;
    ASSERT_TRUE(m_manager->insertNewRecord(full));
    auto listed = m_manager->getUploadUnfinishedRecords();
    ASSERT_EQ(listed.size(), 1u);
    listed[0]->commitState = EPRecordUploadStateQueued;
    // Saving from the partial listed model must change commitState alone and leave the columns it
    // does not hold as they were.
    m_manager->saveCommitStateWithModel(*listed[0]);
    auto expected = full;
    expected.commitState = EPRecordUploadStateQueued;
    expectSameColumns(*m_manager->fetchRecordById("r"), expected, "queued");
}

TEST_F(CloudSyncState, TextNotBackedUp)
{
    struct Case {
        const char* id;
        bool needsBackup;
        uint64_t commitState;
        uint64_t background;
        bool listed;
    };
    // Only a record that needs backup, has commit state 6 and background state 9 is listed; each
    // other case changes one of the three.
    const std::vector<Case> cases = {
        {"yes", true, 6, 9, true},      {"notChanged", false, 6, 9, false}, {"notSynced", true, 3, 9, false},
        {"notDone", true, 6, 10, false},
    };
    uint64_t t = 0;
    for (const auto& c : cases) {
        EPRecordModel r;
        r.recordId = c.id;
        r.userId = "";
        r.textContentNeedBackuped = c.needsBackup;
        r.commitState = c.commitState;
        r.backgroundRecState = c.background;
        // Distinct create times give the query a defined order.
        r.createTime = ++t;
        ASSERT_TRUE(m_manager->insertNewRecord(r));
    }
    EXPECT_EQ(ids(m_manager->getTextUnBackupedRecords()), (std::vector<std::string>{"yes"}));
}

TEST_F(CloudSyncState, RecordsGoneFromTheCloud)
{
    add("local", 1, 0);
    add("listed", 2, 1);
    add("both", 3, 2);
    add("both'quoted\"%_", 4, 2);
    add("nullOrigin", 5, 0);
    rawExec("UPDATE t_call_record SET orginType = NULL WHERE recordId = 'nullOrigin'");
    add("theirs", 6, 2, 0, 0, "u2");

    // With an empty cloud list every record of the user with origin 1 or 2 counts as gone; origin
    // 0 and NULL never do.
    EXPECT_EQ(sorted(ids(m_manager->getCloudDeletedRecordWithCloudIds({}))),
              sorted({"listed", "both", "both'quoted\"%_"}));
    // Cloud ids are matched exactly, quote, percent and underscore characters included, and an
    // unknown id changes nothing.
    EXPECT_EQ(ids(m_manager->getCloudDeletedRecordWithCloudIds({"listed", "both'quoted\"%_", "unknown"})),
              (std::vector<std::string>{"both"}));
    // A wildcard among the ids is an id, not a pattern.
    EXPECT_EQ(m_manager->getCloudDeletedRecordWithCloudIds({"%", "_"}).size(), 3u);

    auto gone = m_manager->getCloudDeletedRecordWithCloudIds({"listed", "both'quoted\"%_"});
    ASSERT_EQ(gone.size(), 1u);
    EPRecordModel expected;
    expected.recordId = "both";
    expected.micAudioPath = "Documents/CallRecord/Audio/both_mic.mp3";
    expected.speakerAudioPath = "Documents/CallRecord/Audio/both_speaker.mp3";
    expected.recordType = 0;
    // The returned model holds only the id, both audio paths and record type 0; other columns stay
    // at their defaults.
    expectSameColumns(*gone[0], expected, "deleted in the cloud");

    // A whole cloud listing of 40,000 ids goes in as one bound value.
    std::vector<std::string> listing;
    // Timestamp-like ids that match no record; only "both" among them matches, so two records
    // remain.
    for (int i = 0; i < 40000; ++i)
        listing.push_back(std::to_string(1594020600000 + i));
    listing.push_back("both");
    EXPECT_EQ(sorted(ids(m_manager->getCloudDeletedRecordWithCloudIds(listing))),
              sorted({"listed", "both'quoted\"%_"}));

    signIn("u2");
    // The other user's cloud-side record is reported only to that user.
    EXPECT_EQ(ids(m_manager->getCloudDeletedRecordWithCloudIds({"x"})), (std::vector<std::string>{"theirs"}));
}

TEST_F(CloudSyncState, CancellingPendingUploadsWritesTheTemplatesState)
{
    // a and b'% are the pending uploads to cancel; c, also pending, must keep commit state 1.
    add("a", 1, 0, 2);
    add("b'%", 2, 0, 1);
    add("c", 3, 0, 1);
    // Gives a an oss_id and offlineRecBase 2, so the reset written by the cancel is visible.
    m_manager->saveCloudStorageInfoWithModel([] {
        EPRecordModel r;
        r.recordId = "a";
        r.oss_id = "oss";
        r.offlineRecBase = 2;
        return r;
    }());
    m_manager->updateRecordOfflineRecognizeOnCloudState([] {
        EPRecordModel r;
        r.recordId = "a";
        r.offlineRecBase = 2;
        return r;
    }());
    EPRecordModel data;
    data.commitState = EPRecordUploadStateFailed;
    data.cloudOperateProgress = 0;
    // The template's state is written to each listed id: commitState Failed, read back as 4, with
    // offlineRecBase cleared to 0 and oss_id cleared to NULL.
    m_manager->cancelPenddingUploadRecordsWithRids({"a", "b'%"}, data);
    for (const char* id : {"a", "b'%"}) {
        auto r = m_manager->fetchRecordById(id);
        EXPECT_EQ(r->commitState, 4u) << id;
        EXPECT_EQ(r->offlineRecBase, 0u) << id;
        EXPECT_FALSE(r->oss_id.has_value()) << id;
    }
    EXPECT_EQ(m_manager->fetchRecordById("c")->commitState, 1u);
    // An empty id list updates no row.
    m_manager->cancelPenddingUploadRecordsWithRids({}, data);
    EXPECT_EQ(m_manager->fetchRecordById("c")->commitState, 1u);
}

TEST_F(CloudSyncState, LaunchRepairOfInterruptedTransfers)
{
    struct Case {
        uint64_t commitBefore, fetchBefore, commitAfter, fetchAfter;
    };
    // Commit states 1 and 2 become 4 and 3 becomes 5, while 0, 4, 5 and 6 stay; fetch states 1, 2
    // and 3 end as 3, while 0 and 4 stay.
    const std::vector<Case> cases = {
        {0, 0, 0, 0}, {1, 1, 4, 3}, {2, 2, 4, 3}, {3, 3, 5, 3}, {4, 4, 4, 4}, {5, 0, 5, 0}, {6, 4, 6, 4},
    };
    // Users alternate between "" and "u2", so the repair must reach the records of every user, not
    // only the signed-in one.
    for (size_t i = 0; i < cases.size(); ++i)
        add("r" + std::to_string(i), i, 2, cases[i].commitBefore, cases[i].fetchBefore, i % 2 ? "u2" : "");
    m_manager->fixCloudOperateStateOnNextLaunch();
    for (size_t i = 0; i < cases.size(); ++i) {
        auto r = m_manager->fetchRecordById("r" + std::to_string(i));
        EXPECT_EQ(r->commitState, cases[i].commitAfter) << "commit " << cases[i].commitBefore;
        EXPECT_EQ(r->fetchState, cases[i].fetchAfter) << "fetch " << cases[i].fetchBefore;
    }
}

TEST_F(CloudSyncState, CloudSentencesKeepTheirTimesAndReplaceById)
{
    EPSentenceModel local;
    local.sentenceId = "shared";
    local.content = "local";
    // A locally made sentence stored under record "another".
    ASSERT_TRUE(m_manager->insertNewSentence(local, "another"));

    // The same sentence id arriving from the cloud with zero times.
    EPSentenceModel cloud(EPSentenceModel::NoId{});
    cloud.sentenceId = "shared";
    cloud.content = "from the cloud";
    cloud.createTime = 0;
    cloud.lastEditTime = 0;
    // insertCloudSentence replaces the row with the same sentence id, moving it to record "r",
    // sets recordId on the model, and keeps the given times, where insertNewSentence would stamp
    // them.
    ASSERT_TRUE(m_manager->insertCloudSentence(cloud, "r"));
    EXPECT_EQ(cloud.recordId, "r");
    EXPECT_TRUE(m_manager->fetchAllSetenceByRecordId("another").empty());
    auto stored = m_manager->fetchAllSetenceByRecordId("r");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->content, "from the cloud");
    EXPECT_EQ(stored[0]->createTime, 0u);
    EXPECT_EQ(stored[0]->lastEditTime, 0u);
}
