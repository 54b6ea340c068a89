#pragma once

#include "foundation/records/SqliteDatabase.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Every record's normal sentences (those with text), joined in speech order with nothing
// between them, held in memory for the record list's search: looking through them takes
// milliseconds where reading the whole sentence table took a third of a second.
//
// The texts are read on connections of the index's own, all at once the first time (a
// large table in parts side by side, all in one snapshot) and then record by record: the
// writing connection reports every change to a record's sentences through temporary
// triggers (nothing is added to the file), and a changed record is read again before a
// search looks at it.
//
// A search that comes before the texts are read need not wait for them:
// recordsContainingNow answers it with one query over the sentence table, as fast as
// SQLite goes through the table, and leaves the reading for later.
class EPSentenceTextIndex {
public:
    // `writeLock` is held by every write on the writing connection from its first
    // statement to its commit: a read that begins under it sees each write whole or not
    // at all.
    EPSentenceTextIndex(std::string filePath, std::recursive_mutex& writeLock);
    ~EPSentenceTextIndex();
    EPSentenceTextIndex(const EPSentenceTextIndex&) = delete;
    EPSentenceTextIndex& operator=(const EPSentenceTextIndex&) = delete;

    // Has the writing connection report its changes to the sentences. Until it has (or
    // when it cannot), every search reads all the texts afresh.
    bool watch(SqliteDatabase& writer);

    // Reads what the index lacks: every record's text the first time, then the records
    // changed since. `stop` is asked now and then, from several threads at once while a
    // large table is first read; false when it answered true (what was read so far is
    // kept) or the file cannot be read.
    bool prepare(const std::function<bool()>& stop = {});

    // The ids among `recordIds` whose joined text contains `text`, a literal and
    // case-sensitive test on the UTF-8 bytes (a match may span sentences). Reads what the
    // index lacks first. None when `stop` answered true or the file cannot be read.
    std::optional<std::unordered_set<std::string>> recordsContaining(const std::string& text,
                                                                     const std::unordered_set<std::string>& recordIds,
                                                                     const std::function<bool()>& stop = {});

    // The ids of every record whose joined text contains `text`, without reading what the
    // index lacks: from the texts in memory once every record's has been read, else by
    // one pass of a query over the sentence table in stored order that keeps no text (as
    // fast as a plain query over the table). The pass follows the reading exactly: a
    // record whose rows come together with rising offsets is looked through as it goes;
    // any other one is found by a sentence that holds the text, or else read again
    // through the index when one of its sentences ends in how the text begins. None when
    // `stop` answered true or the file cannot be read.
    std::optional<std::unordered_set<std::string>> recordsContainingNow(const std::string& text,
                                                                        const std::function<bool()>& stop = {});
    // Opens the index's connection for recordsContainingNow and readies its query, so that
    // the first search does not (a millisecond, nothing read). False when it cannot.
    bool openForSearch();
    // True once every record's text has been read (the records changed since aside).
    bool isRead();
    // How many searches the pass over the table has answered.
    uint64_t searchesByQuery() const { return m_searchesByQuery; }

    // The record's sentences changed (reported by the writing connection's triggers).
    void recordChanged(std::string_view recordId);

    // A first reading goes in parts side by side, up to one a core, once the table holds
    // this many rows a part (0: the usual number).
    static void setRowsPerPartForTesting(size_t rows);

private:
    struct Entry {
        // The joined text as last read (its bytes shared with a block of many records'
        // texts, or its own); null for none.
        std::shared_ptr<const char> text;
        size_t size = 0;
        // The change count when the record last changed: a read begun before that
        // leaves the record to be read again.
        uint64_t changedAt = 0;
    };

    // A stretch of the sentence table's rowids, (through, last], read in stored order.
    enum class PartState { toRead, stopped, failed, done };
    struct Part {
        int64_t through = 0;
        int64_t last = 0;
        PartState state = PartState::toRead;
    };
    // A record's text as one part read it: out of speech order, or seen by another part
    // too, it is read again through the index.
    struct FoundText {
        std::string id;
        std::shared_ptr<const char> text;
        size_t size = 0;
        bool inOrder = true;
    };

    struct TableScan;

    bool prepareLocked(const std::function<bool()>& stop);
    // Looks through the texts held, once read: those of `recordIds`, or of every record.
    std::optional<std::unordered_set<std::string>> searchHeld(const std::string& text,
                                                              const std::unordered_set<std::string>* recordIds,
                                                              const std::function<bool()>& stop);
    bool openForSearchLocked();
    // Looks through the sentence table with one query (m_readLock held).
    std::optional<std::unordered_set<std::string>> searchTable(const std::string& text,
                                                               const std::function<bool()>& stop);
    // The SQL function of that query: sees each sentence of the table in stored order.
    static void scanRow(sqlite3_context* context, int argc, sqlite3_value** argv);
    bool openReader(SqliteDatabase& reader);
    static bool beginOn(SqliteDatabase& reader);
    static void endOn(SqliteDatabase& reader);
    // Begins a read on each reader under the write lock, all of one snapshot; the change
    // count at their start, or none.
    std::optional<uint64_t> beginRead(const std::vector<SqliteDatabase*>& readers);
    static void endRead(const std::vector<SqliteDatabase*>& readers);
    // Reads the whole sentence table in stored order, its parts side by side, each from
    // where the last reading stopped.
    bool readAll(const std::function<bool()>& stop);
    bool splitIntoParts();
    // Reads the part's records on `reader` into `found`; the part as far as it got.
    static Part readPart(SqliteDatabase& reader, Part part, const std::function<bool()>& stop,
                         std::vector<FoundText>& found);
    static Part readPartOrFail(SqliteDatabase& reader, Part part, const std::function<bool()>& stop,
                               std::vector<FoundText>& found);
    bool readChanged(const std::function<bool()>& stop);
    enum class ReadOutcome { done, stopped, failed };
    // Reads the given records whole, each through the index, inside a read already begun.
    template <typename Ids>
    ReadOutcome readRecords(const Ids& ids, const std::function<bool()>& stop, uint64_t readAt);
    // Keeps the text a read begun at change count `readAt` found.
    void store(const std::string& recordId, std::shared_ptr<const char> text, size_t size, uint64_t readAt);

    const std::string m_filePath;
    std::recursive_mutex& m_writeLock;

    // Guards the texts and the change count; taken after the write lock, never before it.
    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    // Records changed since their text was last read.
    std::unordered_set<std::string> m_changed;
    uint64_t m_changeCount = 0;
    bool m_watching = false;

    // Reads and searches, one at a time, on the index's connection.
    std::mutex m_readLock;
    SqliteDatabase m_reader;
    bool m_readAll = false;
    // The pass over the table under way on m_reader, which knows its SQL function once
    // opened for it.
    TableScan* m_scan = nullptr;
    bool m_scanFunction = false;
    std::atomic<uint64_t> m_searchesByQuery{0};
    static constexpr size_t kRowsPerPart = 40000;
    static constexpr size_t kMostParts = 4;
    // A first reading under way or stopped part-way: what each part has left, the
    // connections of the parts after the first, the records seen so far, and those to
    // read again through the index.
    std::vector<Part> m_parts;
    std::vector<std::unique_ptr<SqliteDatabase>> m_partReaders;
    std::unordered_set<std::string> m_readSeen;
    std::unordered_set<std::string> m_readOutOfOrder;
};
