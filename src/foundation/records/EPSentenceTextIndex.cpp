#include "foundation/records/EPSentenceTextIndex.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace {

constexpr const char* kChangeFunction = "sk_sentence_text_changed";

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
    "WHERE rowid > ? AND recordId IS NOT NULL AND length(content) > 0 ORDER BY rowid";
constexpr const char* kReadOne =
    "SELECT content FROM t_call_sentence WHERE recordId = ? AND length(content) > 0 ORDER BY audioStartOffset";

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
        m_readThrough.reset();
        m_readSeen = {};
        m_readOutOfOrder = {};
    }
    if (!m_readAll && !readAll(stop))
        return false;
    return readChanged(stop);
}

std::optional<uint64_t> EPSentenceTextIndex::beginRead()
{
    if (!m_reader.isOpen() && !m_reader.open(m_filePath, false))
        return std::nullopt;
    // The read's snapshot is taken at its first statement, here, while no write is under
    // way: a change reported before this moment is in what the read sees.
    std::lock_guard writes(m_writeLock);
    if (!m_reader.execute("BEGIN"))
        return std::nullopt;
    bool failed = false;
    {
        auto first = m_reader.prepare("SELECT 1 FROM t_call_sentence LIMIT 1");
        first.step();
        failed = first.failed();
    }
    if (failed) {
        m_reader.execute("ROLLBACK");
        return std::nullopt;
    }
    std::lock_guard lock(m_mutex);
    return m_changeCount;
}

void EPSentenceTextIndex::endRead()
{
    if (!m_reader.execute("COMMIT"))
        m_reader.execute("ROLLBACK");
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

bool EPSentenceTextIndex::readAll(const std::function<bool()>& stop)
{
    const auto readAt = beginRead();
    if (!readAt)
        return false;
    bool stopped = false;
    bool failed = false;
    {
        TextBlocks blocks;
        auto statement = m_reader.prepare(kReadStored);
        statement.bind(1, m_readThrough.value_or(std::numeric_limits<int64_t>::min()));
        // The record whose rows are being read: kept once the next record's rows begin.
        std::string current;
        std::string text;
        bool any = false;
        bool inOrder = true;
        int64_t lastOffset = 0;
        int64_t lastRowid = 0;
        const auto finish = [&] {
            if (!inOrder || !m_readSeen.insert(current).second)
                m_readOutOfOrder.insert(current);
            else
                store(current, blocks.copy(text), text.size(), *readAt);
            m_readThrough = lastRowid;
        };
        size_t rows = 0;
        while (statement.step()) {
            if ((++rows & 1023) == 0 && stop && stop()) {
                stopped = true;
                break;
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
        failed = statement.failed();
        if (!stopped && !failed && any)
            finish();
    }
    if (!stopped && !failed) {
        // Every row has been seen: the records not read whole and in order are read now,
        // in the same snapshot, through the index.
        const ReadOutcome outcome = readRecords(m_readOutOfOrder, stop, *readAt);
        stopped = outcome == ReadOutcome::stopped;
        failed = outcome == ReadOutcome::failed;
    }
    endRead();
    if (stopped || failed)
        return false;
    m_readAll = true;
    m_readThrough.reset();
    m_readSeen = {};
    m_readOutOfOrder = {};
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
    const auto readAt = beginRead();
    if (!readAt)
        return false;
    const bool done = readRecords(ids, stop, *readAt) == ReadOutcome::done;
    endRead();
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
    std::unordered_set<std::string> found;
    if (text.empty() || recordIds.empty())
        return found;
    std::lock_guard readLock(m_readLock);
    if (!prepareLocked(stop))
        return std::nullopt;
    // The texts are shared, not copied: a change meanwhile replaces a record's text and
    // leaves the one looked through here to this search.
    struct Held {
        const std::string* id;
        std::shared_ptr<const char> text;
        size_t size;
    };
    std::vector<Held> texts;
    texts.reserve(recordIds.size());
    {
        std::lock_guard lock(m_mutex);
        for (const auto& id : recordIds) {
            auto it = m_entries.find(id);
            if (it != m_entries.end() && it->second.text)
                texts.push_back({&id, it->second.text, it->second.size});
        }
    }
    size_t looked = 0;
    for (const auto& held : texts) {
        if ((++looked & 255) == 0 && stop && stop())
            return std::nullopt;
        if (::memmem(held.text.get(), held.size, text.data(), text.size()) != nullptr)
            found.insert(*held.id);
    }
    return found;
}
