/*
 * Collects one page at a time: addPage counts the page, reads its data_list, keeps each record
 * whose id is non-empty and not yet seen, and says whether to ask for more.
 */
#include "screens/recordlist/KitCloudListCollector.h"

KitCloudListCollector::Next KitCloudListCollector::addPage(const nlohmann::json& result)
{
    ++m_pages;
    // A non-object result or a missing or non-array data_list is read as an empty page, which ends
    // the reading as complete.
    const nlohmann::json empty = nlohmann::json::array();
    const nlohmann::json* list = &empty;
    if (result.is_object()) {
        auto it = result.find("data_list");
        if (it != result.end() && it->is_array())
            list = &*it;
    }
    size_t added = 0;
    for (const auto& element : *list) {
        auto record = EPRecordModel::recordModelFromJson(element.is_object() ? element : nlohmann::json::object());
        const std::string id = record ? record->recordId.value_or("") : std::string();
        // Unparsed elements and records without an id count as skipped; duplicates below are
        // dropped without being counted.
        if (id.empty()) {
            ++m_skipped;
            continue;
        }
        if (!m_ids.insert(id).second)
            continue;
        m_records.push_back(std::move(record));
        ++added;
    }
    // The short-page check comes first, so a short page of only duplicates still completes; only a
    // full page adding nothing, or the 400th page, stalls.
    if (list->size() < kPageSize)
        return Next::complete;
    if (added == 0 || m_pages >= kMaxPages)
        return Next::stalled;
    return Next::requestMore;
}

std::vector<std::string> KitCloudListCollector::recordIds() const
{
    std::vector<std::string> ids;
    ids.reserve(m_records.size());
    for (const auto& record : m_records)
        ids.push_back(record->recordId.value_or(""));
    return ids;
}

int64_t KitCloudListCollector::nextTimestamp() const
{
    // With no record kept the timestamp is 0.
    return m_records.empty() ? 0 : int64_t(m_records.back()->createTime);
}
