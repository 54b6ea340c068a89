#pragma once

#include "foundation/records/EPRecordModel.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

// Gathers the pages of one reading of the cloud record list. It belongs to that reading
// alone, so nothing the user does with the shown list can change what the merge sees.
// The server pages backwards by creation time; records on a page boundary may come
// twice, so records are kept once per id, and a page that brings nothing new ends the
// reading instead of asking for the same page again.
class KitCloudListCollector {
public:
    static constexpr size_t kPageSize = 50;
    // 20,000 records; a server that keeps answering full pages past that is not trusted.
    static constexpr size_t kMaxPages = 400;

    enum class Next {
        requestMore, // a full page with new records: ask for the page after it
        complete,    // a short page: the whole list has been read
        stalled,     // a full page with nothing new, or too many pages: the list is incomplete
    };

    // Takes the "result" of one "transfer/list" answer.
    Next addPage(const nlohmann::json& result);

    const std::vector<EPRecordModelPtr>& records() const { return m_records; }
    std::vector<std::string> recordIds() const;
    // The "timestamp" of the next page request: the creation time of the last record kept.
    int64_t nextTimestamp() const;
    size_t pageCount() const { return m_pages; }
    // Cloud entries without an app record id, left out.
    size_t skippedCount() const { return m_skipped; }

private:
    std::vector<EPRecordModelPtr> m_records;
    std::unordered_set<std::string> m_ids;
    size_t m_pages = 0;
    size_t m_skipped = 0;
};
