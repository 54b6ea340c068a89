#include "foundation/records/EPSentenceTextIndex.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace {

constexpr const char* kChangeFunction = "sk_sentence_text_changed";
constexpr const char* kScanFunction = "sk_sentence_text_scan";

// A record's text changes when one of its sentences with text comes or goes, or when a
// sentence's text, record or place in speech order changes. Temporary triggers live with
// the connection only: the file stays as it was. An INSERT OR REPLACE that takes the id
// of another record's sentence removes that sentence without a delete trigger unless
// recursive triggers are on.
constexpr const char* kWatchStatements[] = {
    "PRAGMA recursive_triggers = ON",
    "CREATE TEMP TRIGGER IF NOT EXISTS sk_sentence_text_insert AFTER INSERT ON main.t_call_sentence "
    "WHEN length(NEW.content) > 0 BEGIN SELECT sk_sentence_text_changed(NEW.recordId); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS sk_sentence_text_delete AFTER DELETE ON main.t_call_sentence "
    "WHEN length(OLD.content) > 0 BEGIN SELECT sk_sentence_text_changed(OLD.recordId); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS sk_sentence_text_update "
    "AFTER UPDATE OF recordId, content, audioStartOffset ON main.t_call_sentence "
    "WHEN OLD.recordId IS NOT NEW.recordId OR OLD.content IS NOT NEW.content "
    "OR OLD.audioStartOffset IS NOT NEW.audioStartOffset "
    "BEGIN SELECT sk_sentence_text_changed(OLD.recordId); SELECT sk_sentence_text_changed(NEW.recordId); END",
};

// The whole table is read in stored order, a sequential walk of its pages. Speech order
// is that of the (recordId, audioStartOffset) index, as the transcript reads it: start
// offsets, and stored order among sentences that start together. A record whose rows come
// together in stored order with rising offsets is thus read in speech order; any other is
// read again through the index.
constexpr const char* kReadStored =
    "SELECT rowid, recordId, audioStartOffset, content FROM t_call_sentence "
    "WHERE rowid > ? AND rowid <= ? AND recordId IS NOT NULL AND length(content) > 0 ORDER BY rowid";
constexpr const char* kReadOne =
    "SELECT content FROM t_call_sentence WHERE recordId = ? AND length(content) > 0 ORDER BY audioStartOffset";
// A search before the texts are read sees the same rows in the same order, each handed to
// the scan function inside SQLite, which keeps what it learns and returns no row: only the
// table's pages are read, as a plain query over it does.
constexpr const char* kScanStored =
    "SELECT rowid FROM t_call_sentence WHERE sk_sentence_text_scan(recordId, audioStartOffset, content) ORDER BY rowid";

// A text of its own, for a record read alone.
std::shared_ptr<const char> ownText(std::string_view text)
{
    if (text.empty())
        return nullptr;
    auto owned = std::make_shared<const std::string>(text);
    return std::shared_ptr<const char>(owned, owned->data());
}

// The first reading copies every record's text into large blocks: fresh memory costs a
// page fault per page first written, and on a virtual machine ten thousand records' texts
// took longer to fault in than to read. Blocks of whole huge pages fault in a few times
// over. A block goes when the last text in it has been replaced.
class TextBlocks {
public:
    std::shared_ptr<const char> copy(std::string_view text)
    {
        if (text.empty())
            return nullptr;
        if (!m_block || m_capacity - m_used < text.size())
            newBlock(text.size());
        char* at = m_block.get() + m_used;
        std::memcpy(at, text.data(), text.size());
        m_used += text.size();
        return std::shared_ptr<const char>(m_block, at);
    }

private:
    static constexpr size_t kHugePage = size_t(2) << 20;
    static constexpr size_t kBlock = 2 * kHugePage;

    void newBlock(size_t least)
    {
        const size_t size = (std::max(least, kBlock) + kHugePage - 1) / kHugePage * kHugePage;
        void* block = std::aligned_alloc(kHugePage, size);
        if (block == nullptr)
            throw std::bad_alloc();
        ::madvise(block, size, MADV_HUGEPAGE);
        m_block = std::shared_ptr<char>(static_cast<char*>(block), [](char* b) { std::free(b); });
        m_capacity = size;
        m_used = 0;
    }

    std::shared_ptr<char> m_block;
    size_t m_capacity = 0;
    size_t m_used = 0;
};

std::atomic<size_t> rowsPerPartForTesting{0};

void reportChange(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    auto* index = static_cast<EPSentenceTextIndex*>(sqlite3_user_data(context));
    if (argc == 1 && sqlite3_value_type(argv[0]) != SQLITE_NULL) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        const auto size = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
        try {
            if (bytes != nullptr)
                index->recordChanged(std::string_view(bytes, size));
        } catch (const std::bad_alloc&) {
            // The write fails rather than leave a text that no longer holds.
            sqlite3_result_error_nomem(context);
            return;
        }
    }
    sqlite3_result_null(context);
}

} // namespace

EPSentenceTextIndex::EPSentenceTextIndex(std::string filePath, std::recursive_mutex& writeLock)
    : m_filePath(std::move(filePath))
    , m_writeLock(writeLock)
{
}

EPSentenceTextIndex::~EPSentenceTextIndex() = default;

void EPSentenceTextIndex::setRowsPerPartForTesting(size_t rows)
{
    rowsPerPartForTesting = rows;
}

bool EPSentenceTextIndex::watch(SqliteDatabase& writer)
{
    if (!writer.isOpen())
        return false;
    if (sqlite3_create_function_v2(writer.handle(), kChangeFunction, 1, SQLITE_UTF8, this, &reportChange, nullptr,
                                   nullptr, nullptr)
        != SQLITE_OK) {
        writer.reportError(kChangeFunction);
        return false;
    }
    for (const char* statement : kWatchStatements) {
        if (!writer.execute(statement))
            return false;
    }
    m_watching = true;
    return true;
}

void EPSentenceTextIndex::recordChanged(std::string_view recordId)
{
    std::string id(recordId);
    std::lock_guard lock(m_mutex);
    auto& entry = m_entries[id];
    // The text read before stays until the record is read again: a search that comes
    // meanwhile answers for the record as it was a moment ago, never for no text.
    entry.changedAt = ++m_changeCount;
    // Not emplace: a record changed again (every sentence filed) makes no node to drop.
    m_changed.insert(std::move(id));
}

bool EPSentenceTextIndex::prepare(const std::function<bool()>& stop)
{
    std::lock_guard lock(m_readLock);
    return prepareLocked(stop);
}

bool EPSentenceTextIndex::prepareLocked(const std::function<bool()>& stop)
{
    if (!m_watching) {
        // Nothing tells what changed: everything is read again.
        std::lock_guard lock(m_mutex);
        m_entries.clear();
        m_changed.clear();
        m_readAll = false;
        m_parts.clear();
        m_readSeen = {};
        m_readOutOfOrder = {};
    }
    if (!m_readAll && !readAll(stop))
        return false;
    return readChanged(stop);
}

bool EPSentenceTextIndex::openReader(SqliteDatabase& reader)
{
    return reader.isOpen() || reader.open(m_filePath, false);
}

bool EPSentenceTextIndex::beginOn(SqliteDatabase& reader)
{
    if (!reader.execute("BEGIN"))
        return false;
    bool failed = false;
    {
        auto first = reader.prepare("SELECT 1 FROM t_call_sentence LIMIT 1");
        first.step();
        failed = first.failed();
    }
    if (failed)
        reader.execute("ROLLBACK");
    return !failed;
}

void EPSentenceTextIndex::endOn(SqliteDatabase& reader)
{
    if (!reader.execute("COMMIT"))
        reader.execute("ROLLBACK");
}

std::optional<uint64_t> EPSentenceTextIndex::beginRead(const std::vector<SqliteDatabase*>& readers)
{
    for (auto* reader : readers) {
        if (!openReader(*reader))
            return std::nullopt;
    }
    // A read's snapshot is taken at its first statement, here, while no write is under
    // way: a change reported before this moment is in what the read sees, and every
    // reader begun together sees the same.
    std::lock_guard writes(m_writeLock);
    for (size_t i = 0; i < readers.size(); ++i) {
        if (!beginOn(*readers[i])) {
            for (size_t k = 0; k < i; ++k)
                endOn(*readers[k]);
            return std::nullopt;
        }
    }
    std::lock_guard lock(m_mutex);
    return m_changeCount;
}

void EPSentenceTextIndex::endRead(const std::vector<SqliteDatabase*>& readers)
{
    for (auto* reader : readers)
        endOn(*reader);
}

void EPSentenceTextIndex::store(const std::string& recordId, std::shared_ptr<const char> joined, size_t size,
                                uint64_t readAt)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(recordId);
    if (it != m_entries.end() && it->second.changedAt > readAt) {
        // Changed after the read began: newer than what was held, but read again later.
        it->second.text = std::move(joined);
        it->second.size = size;
        return;
    }
    m_changed.erase(recordId);
    if (!joined) {
        if (it != m_entries.end())
            m_entries.erase(it);
        return;
    }
    if (it == m_entries.end())
        it = m_entries.emplace(recordId, Entry{}).first;
    it->second.text = std::move(joined);
    it->second.size = size;
}

EPSentenceTextIndex::Part EPSentenceTextIndex::readPart(SqliteDatabase& reader, Part part,
                                                       const std::function<bool()>& stop,
                                                       std::vector<FoundText>& found)
{
    // Blocks of a part's own: parts are read on threads of their own.
    TextBlocks blocks;
    auto statement = reader.prepare(kReadStored);
    statement.bind(1, part.through);
    statement.bind(2, part.last);
    // The record whose rows are being read: kept once the next record's rows begin.
    std::string current;
    std::string text;
    bool any = false;
    bool inOrder = true;
    int64_t lastOffset = 0;
    int64_t lastRowid = 0;
    const auto finish = [&] {
        found.push_back({current, blocks.copy(text), text.size(), inOrder});
        part.through = lastRowid;
    };
    size_t rows = 0;
    while (statement.step()) {
        if ((++rows & 255) == 0 && stop && stop()) {
            part.state = PartState::stopped;
            return part;
        }
        const auto id = statement.textView(1).value_or(std::string_view());
        if (!any || id != current) {
            if (any)
                finish();
            current.assign(id);
            text.clear();
            any = true;
            inOrder = true;
            lastOffset = std::numeric_limits<int64_t>::min();
        }
        // The index orders a missing or non-integer offset apart from the numbers.
        const bool integer = sqlite3_column_type(statement.handle(), 2) == SQLITE_INTEGER;
        const int64_t offset = statement.integer(2);
        inOrder = inOrder && integer && offset >= lastOffset;
        lastOffset = offset;
        lastRowid = statement.integer(0);
        text.append(statement.textView(3).value_or(std::string_view()));
    }
    if (statement.failed()) {
        part.state = PartState::failed;
        return part;
    }
    if (any)
        finish();
    part.state = PartState::done;
    return part;
}

EPSentenceTextIndex::Part EPSentenceTextIndex::readPartOrFail(SqliteDatabase& reader, Part part,
                                                             const std::function<bool()>& stop,
                                                             std::vector<FoundText>& found)
{
    try {
        return readPart(reader, part, stop, found);
    } catch (const std::bad_alloc&) {
        // Out of memory on a part's own thread: the part is read again next time.
        found.clear();
        part.state = PartState::failed;
        return part;
    }
}

bool EPSentenceTextIndex::readAll(const std::function<bool()>& stop)
{
    if (!openReader(m_reader) || (m_parts.empty() && !splitIntoParts()))
        return false;
    // Every part still to read has a connection of its own, the first one the index's.
    std::vector<size_t> pending;
    for (size_t i = 0; i < m_parts.size(); ++i) {
        if (m_parts[i].state != PartState::done)
            pending.push_back(i);
    }
    while (m_partReaders.size() + 1 < pending.size())
        m_partReaders.push_back(std::make_unique<SqliteDatabase>());
    std::vector<SqliteDatabase*> readers = {&m_reader};
    for (size_t k = 1; k < pending.size(); ++k)
        readers.push_back(m_partReaders[k - 1].get());
    const auto readAt = beginRead(readers);
    if (!readAt)
        return false;
    std::vector<std::vector<FoundText>> found(pending.size());
    std::vector<Part> outcome(pending.size());
    // Every part may have been read already, by a reading stopped among the records read
    // again.
    if (!pending.empty()) {
        std::vector<std::thread> threads;
        threads.reserve(pending.size() - 1);
        try {
            for (size_t k = 1; k < pending.size(); ++k) {
                threads.emplace_back([this, k, &readers, &pending, &stop, &found, &outcome] {
                    outcome[k] = readPartOrFail(*readers[k], m_parts[pending[k]], stop, found[k]);
                });
            }
        } catch (const std::system_error&) {
            // No thread to spare: the parts left are read here, one after another.
        }
        for (size_t k = threads.size() + 1; k < pending.size(); ++k)
            outcome[k] = readPartOrFail(*readers[k], m_parts[pending[k]], stop, found[k]);
        outcome[0] = readPartOrFail(m_reader, m_parts[pending[0]], stop, found[0]);
        for (auto& thread : threads)
            thread.join();
    }
    // The other parts' reads end here; the first one's goes on for the records read again.
    endRead({readers.begin() + 1, readers.end()});
    bool stopped = false;
    bool failed = false;
    // The records each part finished are kept in stored order. One seen before, in an
    // earlier part or reading, or read out of speech order is read again through the
    // index once every row has been seen.
    for (size_t k = 0; k < pending.size(); ++k) {
        stopped = stopped || outcome[k].state == PartState::stopped;
        failed = failed || outcome[k].state == PartState::failed;
        if (outcome[k].state == PartState::failed)
            continue;
        m_parts[pending[k]] = outcome[k];
        for (auto& record : found[k]) {
            if (!record.inOrder || !m_readSeen.insert(record.id).second)
                m_readOutOfOrder.insert(std::move(record.id));
            else
                store(record.id, std::move(record.text), record.size, *readAt);
        }
    }
    if (!stopped && !failed) {
        const ReadOutcome read = readRecords(m_readOutOfOrder, stop, *readAt);
        stopped = read == ReadOutcome::stopped;
        failed = read == ReadOutcome::failed;
    }
    endRead({&m_reader});
    if (stopped || failed)
        return false;
    m_readAll = true;
    m_parts.clear();
    m_partReaders.clear();
    m_readSeen = {};
    m_readOutOfOrder = {};
    return true;
}

bool EPSentenceTextIndex::splitIntoParts()
{
    // Each of min() and max() alone is one step down the table; the two in one query scan it.
    auto bounds = m_reader.prepare(
        "SELECT (SELECT min(rowid) FROM t_call_sentence), (SELECT max(rowid) FROM t_call_sentence)");
    if (!bounds.step())
        return false;
    const bool empty = sqlite3_column_type(bounds.handle(), 0) == SQLITE_NULL;
    const int64_t low = bounds.integer(0);
    const int64_t high = bounds.integer(1);
    constexpr int64_t kFirst = std::numeric_limits<int64_t>::min();
    constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
    // Rowids are mostly dense: their span counts the rows closely enough.
    const uint64_t span = empty ? 0 : uint64_t(high) - uint64_t(low);
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t rowsPerPart = rowsPerPartForTesting != 0 ? rowsPerPartForTesting.load() : kRowsPerPart;
    const size_t parts = std::min<uint64_t>({kMostParts, cores, span / rowsPerPart + 1});
    if (parts <= 1) {
        m_parts = {Part{kFirst, kLast}};
        return true;
    }
    m_parts.clear();
    int64_t through = kFirst;
    for (size_t i = 1; i < parts; ++i) {
        const int64_t last = int64_t(uint64_t(low) + span / parts * i);
        m_parts.push_back(Part{through, last});
        through = last;
    }
    m_parts.push_back(Part{through, kLast});
    return true;
}

bool EPSentenceTextIndex::readChanged(const std::function<bool()>& stop)
{
    std::vector<std::string> ids;
    {
        std::lock_guard lock(m_mutex);
        ids.assign(m_changed.begin(), m_changed.end());
    }
    if (ids.empty())
        return true;
    const auto readAt = beginRead({&m_reader});
    if (!readAt)
        return false;
    const bool done = readRecords(ids, stop, *readAt) == ReadOutcome::done;
    endRead({&m_reader});
    return done;
}

template <typename Ids>
EPSentenceTextIndex::ReadOutcome EPSentenceTextIndex::readRecords(const Ids& ids, const std::function<bool()>& stop,
                                                                  uint64_t readAt)
{
    auto statement = m_reader.prepare(kReadOne);
    std::string text;
    for (const auto& id : ids) {
        if (stop && stop())
            return ReadOutcome::stopped;
        statement.bind(1, id);
        text.clear();
        while (statement.step())
            text.append(statement.textView(0).value_or(std::string_view()));
        sqlite3_reset(statement.handle());
        if (statement.failed())
            return ReadOutcome::failed;
        store(id, ownText(text), text.size(), readAt);
    }
    return ReadOutcome::done;
}

std::optional<std::unordered_set<std::string>> EPSentenceTextIndex::recordsContaining(
    const std::string& text, const std::unordered_set<std::string>& recordIds, const std::function<bool()>& stop)
{
    if (text.empty() || recordIds.empty())
        return std::unordered_set<std::string>();
    std::lock_guard readLock(m_readLock);
    if (!prepareLocked(stop))
        return std::nullopt;
    return searchHeld(text, &recordIds, stop);
}

std::optional<std::unordered_set<std::string>> EPSentenceTextIndex::recordsContainingNow(
    const std::string& text, const std::function<bool()>& stop)
{
    if (text.empty())
        return std::unordered_set<std::string>();
    std::lock_guard readLock(m_readLock);
    if (m_watching && m_readAll) {
        // Read: only the records changed since are read again.
        if (!readChanged(stop))
            return std::nullopt;
        return searchHeld(text, nullptr, stop);
    }
    return searchTable(text, stop);
}

bool EPSentenceTextIndex::isRead()
{
    std::lock_guard readLock(m_readLock);
    return m_watching && m_readAll;
}

std::optional<std::unordered_set<std::string>> EPSentenceTextIndex::searchHeld(
    const std::string& text, const std::unordered_set<std::string>* recordIds, const std::function<bool()>& stop)
{
    // The texts are shared, not copied: a change meanwhile replaces a record's text and
    // leaves the one looked through here to this search. The lock is not held while they
    // are looked through: the writing connection reports its changes under it.
    struct Held {
        std::string id;
        std::shared_ptr<const char> text;
        size_t size;
    };
    std::vector<Held> texts;
    {
        std::lock_guard lock(m_mutex);
        if (recordIds) {
            texts.reserve(recordIds->size());
            for (const auto& id : *recordIds) {
                auto it = m_entries.find(id);
                if (it != m_entries.end() && it->second.text)
                    texts.push_back({id, it->second.text, it->second.size});
            }
        } else {
            texts.reserve(m_entries.size());
            for (const auto& [id, entry] : m_entries) {
                if (entry.text)
                    texts.push_back({id, entry.text, entry.size});
            }
        }
    }
    std::unordered_set<std::string> found;
    size_t looked = 0;
    for (auto& held : texts) {
        if ((++looked & 255) == 0 && stop && stop())
            return std::nullopt;
        if (::memmem(held.text.get(), held.size, text.data(), text.size()) != nullptr)
            found.insert(std::move(held.id));
    }
    return found;
}

// What one pass over the sentence table has learnt, record by record, and the run of rows
// of one record it is in.
struct EPSentenceTextIndex::TableScan {
    explicit TableScan(const std::string& searched)
        : text(searched)
        , finder(searched.begin(), searched.end())
        , acrossByIndex(searched.size() > kLongestAcross)
        , seenBits(kSeenBits / 64)
    {
        for (uint32_t j = 1; j < text.size(); ++j) {
            beginsAt[static_cast<unsigned char>(text[j])].push_back(j);
            endsWith[static_cast<unsigned char>(text[j - 1])].push_back(j);
        }
    }

    // Records whose first run of rows set a bit: a later run that finds its bit set may
    // be the same record's (or one whose id shares the bit, read again for nothing).
    static constexpr size_t kSeenBits = size_t(1) << 18;
    // The work a sentence may take stays small whatever the text: beyond these, a match
    // across sentences is looked for through the index (a long text, or one that repeats
    // itself so that a sentence could continue it in many places).
    static constexpr size_t kLongestAcross = 256;
    static constexpr size_t kMostPlaces = 16;

    const std::string& text;
    const std::boyer_moore_horspool_searcher<std::string::const_iterator> finder;
    // By a sentence's first byte, the places j in the text where a match begun before the
    // sentence may go on into it (text[j] is that byte).
    std::array<std::vector<uint32_t>, 256> beginsAt;
    // By a sentence's last byte, the lengths j of the text's beginnings it may end with.
    std::array<std::vector<uint32_t>, 256> endsWith;
    // Every record with a sentence in mayCross is looked through again.
    const bool acrossByIndex;
    std::vector<uint64_t> seenBits;
    const std::function<bool()>* stop = nullptr;
    bool stopped = false;
    size_t rows = 0;

    // Records with a sentence that holds the text: found in any order.
    std::unordered_set<std::string> inSentence;
    // Records where the text runs across sentences in stored order: found when their rows
    // come together with rising offsets (not in readAgain).
    std::unordered_set<std::string> acrossSentences;
    // Records whose rows do not come together with rising offsets, or may not, or whose
    // matches across sentences are looked for through the index.
    std::unordered_set<std::string> readAgain;
    // Records with a sentence that ends in how the text begins: a match across sentences
    // can start there only.
    std::unordered_set<std::string> mayCross;

    // The run of rows of one record in stored order being seen.
    bool inRun = false;
    std::string current;
    bool inOrder = true;
    int64_t lastOffset = 0;
    bool runInSentence = false;
    bool runAcross = false;
    bool runMayCross = false;
    // The last text.size() - 1 bytes of the run's sentences so far.
    std::string tail;

    void startRun(std::string_view id)
    {
        current.assign(id);
        inRun = true;
        inOrder = true;
        lastOffset = std::numeric_limits<int64_t>::min();
        runInSentence = runAcross = runMayCross = false;
        tail.clear();
        const size_t bit = std::hash<std::string_view>()(id) & (kSeenBits - 1);
        uint64_t& word = seenBits[bit / 64];
        const uint64_t mask = uint64_t(1) << (bit % 64);
        if ((word & mask) != 0)
            readAgain.insert(current);
        word |= mask;
    }

    void see(std::string_view id, bool integerOffset, int64_t offset, const char* content, size_t size)
    {
        if (!inRun || id != current)
            startRun(id);
        const bool stillInOrder = inOrder && integerOffset && offset >= lastOffset;
        if (inOrder && !stillInOrder)
            readAgain.insert(current);
        inOrder = stillInOrder;
        lastOffset = offset;
        if (runInSentence)
            return;
        if (std::search(content, content + size, finder) != content + size) {
            runInSentence = true;
            inSentence.insert(current);
            return;
        }
        const size_t keep = text.size() - 1;
        if (keep == 0)
            return;
        if (!runMayCross) {
            const auto& lengths = endsWith[static_cast<unsigned char>(content[size - 1])];
            bool may = lengths.size() > kMostPlaces;
            for (size_t k = 0; !may && k < lengths.size(); ++k) {
                const uint32_t j = lengths[k];
                may = j <= size && std::memcmp(content + size - j, text.data(), j) == 0;
            }
            if (may) {
                runMayCross = true;
                mayCross.insert(current);
            }
        }
        if (!inOrder || runAcross || acrossByIndex)
            return;
        // A match across this sentence's start ends in it: text[j..] begins the sentence
        // and text[..j] ends what came before.
        const auto& places = beginsAt[static_cast<unsigned char>(content[0])];
        if (places.size() > kMostPlaces) {
            readAgain.insert(current);
            inOrder = false;
            return;
        }
        if (!tail.empty()) {
            for (const uint32_t j : places) {
                const size_t rest = text.size() - j;
                if (rest <= size && j <= tail.size() && std::memcmp(content, text.data() + j, rest) == 0
                    && std::memcmp(tail.data() + tail.size() - j, text.data(), j) == 0) {
                    runAcross = true;
                    acrossSentences.insert(current);
                    return;
                }
            }
        }
        if (size >= keep) {
            tail.assign(content + size - keep, keep);
        } else {
            tail.append(content, size);
            if (tail.size() > keep)
                tail.erase(0, tail.size() - keep);
        }
    }
};

void EPSentenceTextIndex::scanRow(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    auto* index = static_cast<EPSentenceTextIndex*>(sqlite3_user_data(context));
    TableScan* scan = index->m_scan;
    sqlite3_result_int(context, 0);
    if (scan == nullptr || argc != 3) {
        sqlite3_result_error(context, "no search under way", -1);
        return;
    }
    if ((++scan->rows & 1023) == 0 && *scan->stop && (*scan->stop)()) {
        scan->stopped = true;
        sqlite3_result_error(context, "search stopped", -1);
        return;
    }
    // The rows the reading leaves out: no record, or length(content) = 0, which for a
    // text counts its characters before the first NUL.
    const int contentType = sqlite3_value_type(argv[2]);
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || contentType == SQLITE_NULL)
        return;
    const auto* content = reinterpret_cast<const char*>(sqlite3_value_text(argv[2]));
    const auto size = static_cast<size_t>(sqlite3_value_bytes(argv[2]));
    if (size == 0 || (contentType == SQLITE_TEXT && content != nullptr && content[0] == '\0'))
        return;
    const auto* id = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const auto idSize = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
    if (content == nullptr || id == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    try {
        scan->see(std::string_view(id, idSize), sqlite3_value_type(argv[1]) == SQLITE_INTEGER,
                  sqlite3_value_int64(argv[1]), content, size);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}

bool EPSentenceTextIndex::openForSearch()
{
    std::lock_guard readLock(m_readLock);
    return openForSearchLocked();
}

bool EPSentenceTextIndex::openForSearchLocked()
{
    if (m_scanFunction)
        return true;
    if (!openReader(m_reader))
        return false;
    // A function made after statements were prepared would make them be prepared again.
    if (sqlite3_create_function_v2(m_reader.handle(), kScanFunction, 3, SQLITE_UTF8, this, &scanRow, nullptr, nullptr,
                                   nullptr)
        != SQLITE_OK) {
        m_reader.reportError(kScanFunction);
        return false;
    }
    m_scanFunction = true;
    for (const char* sql : {kScanStored, kReadOne})
        m_reader.prepare(sql);
    return true;
}

std::optional<std::unordered_set<std::string>> EPSentenceTextIndex::searchTable(const std::string& text,
                                                                              const std::function<bool()>& stop)
{
    if (!openForSearchLocked())
        return std::nullopt;
    std::optional<TableScan> scan;
    try {
        scan.emplace(text);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    scan->stop = &stop;
    if (!beginOn(m_reader))
        return std::nullopt;
    bool failed = false;
    {
        auto statement = m_reader.prepare(kScanStored);
        m_scan = &*scan;
        int rc = SQLITE_ROW;
        if (statement.isValid()) {
            while ((rc = sqlite3_step(statement.handle())) == SQLITE_ROW) {
            }
        }
        m_scan = nullptr;
        failed = !statement.isValid() || rc != SQLITE_DONE;
        // A stopped search is no failure of the store's.
        if (failed && !scan->stopped && statement.isValid())
            m_reader.reportError(kScanStored);
    }
    std::unordered_set<std::string> found;
    if (!failed) {
        found = std::move(scan->inSentence);
        for (auto& id : scan->acrossSentences) {
            if (scan->readAgain.count(id) == 0)
                found.insert(id);
        }
        // The others that may hold the text across sentences, in speech order through the
        // index, in the same read.
        auto statement = m_reader.prepare(kReadOne);
        std::string joined;
        for (const auto& id : scan->mayCross) {
            if (found.count(id) != 0 || (!scan->acrossByIndex && scan->readAgain.count(id) == 0))
                continue;
            if (stop && stop()) {
                failed = true;
                break;
            }
            statement.bind(1, id);
            joined.clear();
            while (statement.step())
                joined.append(statement.textView(0).value_or(std::string_view()));
            sqlite3_reset(statement.handle());
            if (statement.failed()) {
                failed = true;
                break;
            }
            if (::memmem(joined.data(), joined.size(), text.data(), text.size()) != nullptr)
                found.insert(id);
        }
    }
    endOn(m_reader);
    if (failed)
        return std::nullopt;
    ++m_searchesByQuery;
    return found;
}
