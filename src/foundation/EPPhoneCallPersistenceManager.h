#pragma once

#include "foundation/EPRecordModel.h"
#include "foundation/EPSentenceModel.h"
#include "foundation/SqliteDatabase.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The one way into the record database "Documents/CallRecord/call.db": records in
// "t_call_record", their sentences in "t_call_sentence". Operations run on the caller's
// thread; one lock serialises them, since screens and background queues share the
// connection. Failures are values (false, none, 0, an empty list) and a console line.
class EPPhoneCallPersistenceManager {
public:
    static EPPhoneCallPersistenceManager& sharedManager();
    // Drops the shared instance so that the next sharedManager() opens the database of
    // the current environment.
    static void resetForTesting();

    explicit EPPhoneCallPersistenceManager(const std::string& filePath);
    ~EPPhoneCallPersistenceManager();

    SqliteDatabase& database() { return m_database; }
    const std::string& filePath() const { return m_filePath; }

    // Record and sentence inserts.
    bool insertNewRecord(const EPRecordModel& record);
    bool insertNewSentence(EPSentenceModel& sentence, const std::string& recordId);

    // Sentence fetches: transcripts in speech order (audioStartOffset ascending).
    std::vector<EPSentenceModelPtr> fetchAllSetenceByRecordId(const std::string& recordId);
    std::vector<EPSentenceModelPtr> fetchAllNormalSetenceByRecordId(const std::string& recordId);
    std::vector<EPSentenceModelPtr> fetchAllSummarySentences(const std::string& recordId);
    std::vector<EPSentenceModelPtr> fetchTagsSentencesWithRecordId(const std::string& recordId);
    std::vector<EPSentenceModelPtr> fetchUnTranslateSetenceByRecordId(const std::string& recordId);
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

private:
    void createTableIfNotExist();
    template <class Model>
    bool createOrUpgradeTable(const char* table);
    template <class Model>
    bool insertModel(const char* verb, const Model& model);
    std::vector<EPSentenceModelPtr> fetchSentences(const std::string& condition, const std::string& recordId,
                                                   const char* order);
    uint64_t countSentences(const std::string& condition, const std::string& recordId, bool limitOne = false);

    std::string m_filePath;
    std::recursive_mutex m_lock;
    SqliteDatabase m_database;
};
