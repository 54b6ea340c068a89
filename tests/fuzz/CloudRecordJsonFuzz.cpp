// Feeds arbitrary answers of the cloud record list and detail to the readers that turn
// them into records and sentences, the way the list sync and the download helper walk
// them: every element of "data_list" and of "text_section_list", and the answer itself.
// A record that is made must have an id that can name files.
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "foundation/records/EPRecordModel.h"
#include "foundation/records/EPSentenceModel.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The records belong to a user; there is no account to ask here.
    EPPhoneCallPersistenceManager::setCurrentUserIdProvider([] { return std::string("fuzz-user"); });
    return 0;
}

namespace {

void readRecord(const nlohmann::json& element)
{
    const auto record = EPRecordModel::recordModelFromJson(element.is_object() ? element : nlohmann::json::object());
    if (!record)
        return;
    const std::string id = record->recordId.value_or("");
    if (!EPRecordModel::isSafeRecordId(id))
        __builtin_trap(); // the id names the record's audio files
    (void)record->recordInfoForUpload();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint64_t recordType = data[0] % 4;
    const auto answer = nlohmann::json::parse(data + 1, data + size, nullptr, false);
    if (answer.is_discarded())
        return 0;
    readRecord(answer);
    if (!answer.is_object())
        return 0;
    for (const char* list : {"data_list", "text_section_list"}) {
        const auto found = answer.find(list);
        if (found == answer.end() || !found->is_array())
            continue;
        for (const auto& element : *found) {
            readRecord(element);
            if (auto sentence = EPSentenceModel::sentenceFromJson(element.is_object() ? element : nlohmann::json::object(),
                                                                  recordType))
                (void)sentence->sentenceInfoForUpload();
        }
    }
    return 0;
}
