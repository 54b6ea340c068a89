#pragma once

#include "foundation/records/EPRecordModel.h"
#include "foundation/records/EPSentenceModel.h"
#include "foundation/records/EPSentenceTextIndex.h"
#include "foundation/records/SqliteDatabase.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The one way into the record database "<data folder>/CallRecord/call.db": records in
// "t_call_record", their sentences in "t_call_sentence". Operations run on the caller's
// thread; one lock serialises them, since screens and background queues share the
// connection. Failures are values (false, none, 0, an empty list) and a console line.
class EPPhoneCallPersistenceManager {
public:
    static EPPhoneCallPersistenceManager& sharedManager();
    // "<data folder>/CallRecord": the database "call.db" and, below "Audio", the calls'
    // audio. Records that earlier versions kept in "~/Documents" move here on first use.
    static std::string databaseFolder();
    // Drops the shared instance so that the next sharedManager() opens the database of
    // the current environment.
    static void resetForTesting();

    explicit EPPhoneCallPersistenceManager(const std::string& filePath);
    ~EPPhoneCallPersistenceManager();

    SqliteDatabase& database() { return m_database; }
    const std::string& filePath() const { return m_filePath; }

    // The signed-in user's id, which the user-filtered statements compare with `userId`.
    // It is UserAccountManager's unless a test installs its own provider; "" while nobody
    // is signed in.
    static void setCurrentUserIdProvider(std::function<std::string()> provider);
    static std::string currentUserId();
    // The folder holding the sample record's resources ("Record.json", "Sentence.json",
    // "<recordId>_speaker.mp3", "<recordId>_mic.mp3"); by default the copy built into
    // the program.
    static void setSampleResourceDirectoryForTesting(const std::string& directory);
    static constexpr const char* kSampleInsertedKey = "callReocordSampleInsertedKey";

    // Record and sentence inserts.
    bool insertNewRecord(const EPRecordModel& record);
    bool insertNewSentence(EPSentenceModel& sentence, const std::string& recordId);
    // Replaces the record's far-end sentences (source 2) with the given ones and stores
    // its speaker count, in one transaction. A sentence whose id is taken elsewhere is
    // skipped; false (and nothing changed) when the delete or the record update fails.
    bool insertRoleSplitResult(const std::vector<EPSentenceModelPtr>& sentences, const EPRecordModel& record);

    // Record updates: each writes only its columns of the record's row.
    void updateCallRecordTitle(EPRecordModel& record); // also sets and stores isTitleEdit
    void updateRecordTitleOnly(const EPRecordModel& record);
    void updateCallRecordCategory(const EPRecordModel& record);
    void updateCallRecordContactName(const EPRecordModel& record);
    void updateCallRecordMp3AudioPath(const EPRecordModel& record);
    void updateRecordDuration(const EPRecordModel& record);
    void updateCallRecordLanguage(const EPRecordModel& record);
    void updateRecordRecognizeDomain(const EPRecordModel& record);
    void updateRecordTags(const EPRecordModel& record);
    void updateCallRecordEditEntity(const EPRecordModel& record);
    void updateCallRecordRoleSplitData(const EPRecordModel& record);
    void updateCallRecordAutoRecognizeState(const EPRecordModel& record);
    void updateCallRecordCloudTransferCount(const EPRecordModel& record);
    void updateCallRecordOrderIds(const EPRecordModel& record);
    void clearRecordCacheTaskId(const EPRecordModel& record);
    void updateRecordForReadedState(const std::string& recordId);
    void updateCallRecordReRecState(uint64_t state, const std::string& recordId);
    void updateCallRecordBackgroundOptimizationState(uint64_t state, const std::string& recordId);
    // The list preview of a record: its sentences' texts in speech order, joined until
    // the text reaches 40 UTF-16 units; stored as the row's subtitle and returned.
    std::string refreshCallRecordTempContentIfNeed(const std::string& recordId);
    // Takes the category off the current user's records.
    void removeCategoryWithCid(const std::string& categoryId);
    void revertRoleSplit();

    // Sentence updates: each writes only its columns of the sentence's row.
    bool updateSentence(const EPSentenceModel& sentence);
    bool updateSentenceProcessText(const EPSentenceModel& sentence);
    void updateSentenceEditResult(const EPSentenceModel& sentence);
    bool updateSentenceEndPoint(const EPSentenceModel& sentence);
    void updateSentenceParagraphIndex(const EPSentenceModel& sentence);
    bool updateSentenceRoleName(const EPSentenceModel& sentence);
    // All the role names or none.
    void updateSentenceRoleNameInArray(const std::vector<EPSentenceModelPtr>& sentences);
    void updateRoleName(const std::string& name, uint64_t roleId, const std::string& recordId);
    void addSummaryOfSentence(const std::string& sentenceId);
    void removeSummaryOfSentence(const std::string& sentenceId);
    void updateSentenceTag(const std::string& tags, const std::string& sentenceId);
    void updateSentenceWithRecordId(const std::string& oldRecordId, const std::string& newRecordId);
    void clearAllTranslateInRecord(const std::string& recordId);

    // Deletes. deleteRecord removes the row and its sentences in one transaction (false,
    // and nothing removed, when any step fails); the audio files are the caller's. The
    // same transaction notes the deleted record (id, kind, audio paths) in
    // "t_deleted_record": what a run that ended before the files went leaves behind is
    // then known at the next launch for a deleted record's, not an unfiled recording's.
    bool deleteRecord(const std::string& recordId);
    static constexpr const char* kDeletedRecordTable = "t_deleted_record";
    // The noted deleted records: recordId, recordType and both audio paths.
    std::vector<EPRecordModelPtr> fetchDeletedRecords();
    // Drops the note once the record's files are gone (or its row is back).
    bool forgetDeletedRecord(const std::string& recordId);
    bool deleteSentence(const EPSentenceModel& sentence);
    bool deleteAllSentenceWithRecordId(const std::string& recordId);
    bool deleteSpeakerSentenceWithRecordId(const std::string& recordId);
    bool deleteMicSentenceWithRecordId(const std::string& recordId);
    bool deleteAllSentenceWithSpeakerType(uint64_t source, const std::string& recordId);

    // Record lists of the current user, newest first, holding the 21 list columns only.
    // `firstRows` > 0 reads only that many, the first page of a long list (nothing logged).
    std::vector<EPRecordModelPtr> fetchAllRecord(bool shouldHideCloudData, size_t firstRows = 0);
    std::vector<EPRecordModelPtr> fetchAllRecordWithCategoryId(const std::string& categoryId,
                                                               bool shouldHideCloudData, size_t firstRows = 0);
    // The whole record, or none.
    EPRecordModelPtr fetchRecordById(const std::string& recordId);
    bool queryRecordExits(const std::string& recordId);
    bool queryRecordBackgroundContentReplaced(const std::string& recordId);
    uint64_t getAllRecordCount();
    uint64_t getRecordCountWithCategoryId(const std::string& categoryId);
    uint64_t getRecordCountWithType(uint64_t recordType);
    std::vector<EPRecordModelPtr> fetchUnOptimizedRecords();
    // Title or location LIKE "%keyword%" ("%" and "_" in the keyword stay wildcards).
    std::vector<EPRecordModelPtr> fetchRecordWithKeyword(const std::string& keyword);

    // Cloud-sync state: each writes only its columns of the model's row.
    void saveCloudStorageInfoWithModel(const EPRecordModel& record);
    // Writes commitState, orginType, cloud_id, both update times and frequencyEntity:
    // pass a whole record. Queueing a listed (partial) record uses saveCommitStateWithModel.
    void saveUploadStateWithModel(const EPRecordModel& record);
    // Writes commitState alone.
    void saveCommitStateWithModel(const EPRecordModel& record);
    void savefrequencyEntityWithModel(const EPRecordModel& record);
    void saveTextUploadResWithModel(const EPRecordModel& record);
    void saveCloudOperateProgressWithModel(const EPRecordModel& record);
    void saveCloudDownloadStateWithModel(const EPRecordModel& record);
    void saveCloudAudioPathWithModel(const EPRecordModel& record);
    void syncRecordPartDataWithCloud(const EPRecordModel& record);
    void syncRecordDetailDataWithCloud(const EPRecordModel& record);
    void updateTextContentNeedBackupedState(const EPRecordModel& record);
    void updateRecordOfflineRecognizeOnCloudState(const EPRecordModel& record);
    void updateFileSizeWithModel(const EPRecordModel& record);
    void updateLastUpdateTimeWithModel(const EPRecordModel& record);
    void updateRecordOrignTypeWithModel(const EPRecordModel& record);
    void updateFourRecognizeParamsWithModel(const EPRecordModel& record);
    void updateSentenceWithCloud(const EPSentenceModel& sentence);
    // Stores a cloud sentence under the record id, keeping its own times.
    bool insertCloudSentence(EPSentenceModel& sentence, const std::string& recordId);
    // Replaces all the record's sentences with cloud sentences (stored as insertCloudSentence
    // stores them) in one transaction: false, and the old sentences kept, when any step fails.
    bool replaceAllSentenceWithCloudSentences(const std::vector<EPSentenceModelPtr>& sentences,
                                              const std::string& recordId);

    // The current user's records that exist only here (orginType 0 or NULL), newest
    // first, with recordId and title.
    std::vector<EPRecordModelPtr> getUploadUnfinishedRecords();
    std::vector<EPRecordModelPtr> getTextUnBackupedRecords();
    // The current user's cloud-linked records (orginType 1 or 2) whose recordId is not
    // among the given ids, with recordId, both audio paths and recordType. The caller
    // deletes what comes back, so the ids must be the complete cloud listing: call this
    // only after every page of the cloud list arrived, never with a partial one.
    std::vector<EPRecordModelPtr> getCloudDeletedRecordWithCloudIds(const std::vector<std::string>& recordIds);
    void cancelPenddingUploadRecordsWithRids(const std::vector<std::string>& recordIds, const EPRecordModel& data);
    // Repairs the transfer states that a previous run left behind: running or waiting
    // transfers become failed (fetchState 3, commitState 4), and an upload whose audio
    // was stored but not synced becomes 5. The application must call it once at start,
    // after the database is open and before the uploader or the downloader start.
    void fixCloudOperateStateOnNextLaunch();

    // Sentence fetches: transcripts in speech order (audioStartOffset ascending).
    std::vector<EPSentenceModelPtr> fetchAllSetenceByRecordId(const std::string& recordId);
    std::vector<EPSentenceModelPtr> fetchAllNormalSetenceByRecordId(const std::string& recordId);
    // The same sentences, read on the read connection (the main one when it cannot be
    // opened): for a long transcript read off the main thread, which then neither takes
    // SQLite's connection lock per column nor holds up the main connection. `stop` is
    // asked now and then: when it answers true the read ends with an empty result.
    std::vector<EPSentenceModelPtr> readAllNormalSetenceByRecordId(const std::string& recordId,
                                                                   const std::function<bool()>& stop = {});
    std::vector<EPSentenceModelPtr> fetchAllSummarySentences(const std::string& recordId);
    std::vector<EPSentenceModelPtr> fetchTagsSentencesWithRecordId(const std::string& recordId);
    std::vector<EPSentenceModelPtr> fetchUnTranslateSetenceByRecordId(const std::string& recordId);
    // The ids among `recordIds` of the records whose normal sentences, joined in speech
    // order as fetchAllNormalSetenceByRecordId gives them, contain `text` (a literal,
    // case-sensitive test; a match may span sentences). The joined texts are kept in
    // memory once read (EPSentenceTextIndex): the first call reads every record's, later
    // ones only those of the records changed since. `stop` is asked now and then: when it
    // answers true the search ends with an empty result.
    std::unordered_set<std::string> recordIdsWithJoinedSentenceText(const std::string& text,
                                                                    const std::unordered_set<std::string>& recordIds,
                                                                    const std::function<bool()>& stop = {});
    // The same test over every record, without waiting for the joined texts to be read:
    // until they are, one query over the sentence table answers (as fast as a plain query
    // over the table), and the reading is left to prepareJoinedSentenceText.
    std::unordered_set<std::string> recordIdsWithJoinedSentenceTextNow(const std::string& text,
                                                                       const std::function<bool()>& stop = {});
    // Readies the query that answers recordIdsWithJoinedSentenceTextNow before the texts are
    // read (its connection opened), out of the way of the first search.
    void openJoinedSentenceTextSearch();
    // Reads the joined texts that searches lack now, so that the next search only looks
    // through them. False when `stop` answered true (what was read is kept).
    bool prepareJoinedSentenceText(const std::function<bool()>& stop = {});
    // The joined texts themselves (tests ask how a search was answered).
    EPSentenceTextIndex& sentenceTextIndex() { return m_sentenceText; }
    // Keyword hits carry sentenceId, content and recordId (and paragraphIndex within a record).
    std::vector<EPSentenceModelPtr> fetchSentenceWithKeyword(const std::string& keyword);
    std::vector<EPSentenceModelPtr> fetchSentenceWithKeyword(const std::string& keyword, const std::string& recordId);

    // Tests and counts over a record's sentences.
    bool callRecordContentHasSummary(const std::string& recordId);
    bool callRecordContainsErrorPoints(const std::string& recordId);
    uint64_t A2DPRecordContainsErrorPoints(const std::string& recordId);
    uint64_t NoteRecordContainsErrorPoints(const std::string& recordId);
    bool callRecordContainsStenteces(const std::string& recordId);
    bool callRecordContainsTempResult(const std::string& recordId);
    bool callRecordSpeakerContentHasEdited(const std::string& recordId);
    bool callRecordAllContentHasEdited(const std::string& recordId);
    bool callRecordHasDuolLanguage(const std::string& recordId);
    bool recordContainsNoneTranslateSetence(const std::string& recordId);

    // The sample record comes in with no owner, and the list shows a user only their own
    // records: the first user signed in on this installation takes it over. Later users,
    // and a user who deleted it, get nothing. True when the record changed hands.
    bool adoptSampleRecord(const std::string& userId);

    // A value bound to a statement parameter.
    using Value = std::variant<std::nullptr_t, std::string, int64_t, double>;

private:

    void createTableIfNotExist();
    void insertSampleRecordIfNeeded();
    void copySmapleFilesWithRecordModel(const EPRecordModel& record);
    template <class Model>
    bool updateColumns(const Model& model, std::initializer_list<const char*> columns);
    bool runStatement(const std::string& sql, const std::vector<Value>& values);
    std::vector<EPRecordModelPtr> fetchRecords(const std::string& sql, const std::vector<Value>& values);
    // The same, with a last parameter bound without a copy (a long id list).
    std::vector<EPRecordModelPtr> fetchRecords(const std::string& sql, const std::vector<Value>& values,
                                               std::string_view lastText);
    // The same on the read connection (the main one when it cannot be opened): for the
    // long lists read off the main thread.
    std::vector<EPRecordModelPtr> fetchRecordsToRead(const std::string& sql, const std::vector<Value>& values);
    uint64_t countRows(const std::string& sql, const std::vector<Value>& values);
    // Runs the steps in one transaction: committed when they answer true, else rolled back.
    bool inTransaction(const std::function<bool()>& steps);
    template <class Model>
    bool createOrUpgradeTable(const char* table);
    // INSERT OR REPLACE, or a plain INSERT, of every column.
    template <class Model>
    bool insertModel(const Model& model, bool replace);
    std::vector<EPSentenceModelPtr> fetchSentences(const std::string& condition, const std::string& recordId,
                                                   const char* order);
    uint64_t countSentences(const std::string& condition, const std::string& recordId, bool limitOne = false);

    // Renames a damaged database (and its journal files) with a time stamp; its new name.
    static std::optional<std::string> keepDamagedDatabaseAside(const std::string& filePath);

    std::string m_filePath;
    std::recursive_mutex m_lock;
    // Rows the last run of each query returned: the next result is reserved that large.
    std::unordered_map<std::string, size_t> m_expectedRows;
    // Declared before the connection that reports its changes to it, so that it outlives it.
    EPSentenceTextIndex m_sentenceText;
    SqliteDatabase m_database;
    // A second connection for long reads (the record list, long transcripts): in WAL mode
    // it reads while the main connection goes on reading and writing.
    std::mutex m_readLock;
    SqliteDatabase m_readDatabase;
    std::unordered_map<std::string, size_t> m_expectedReadRows;
};
