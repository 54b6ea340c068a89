#include "foundation/records/EPRecordRecovery.h"

#include "base/Environment.h"
#include "foundation/Localization.h"
#include "foundation/VeskNSDate.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/audio/AudioFilePaths.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "foundation/log/LogHelper.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "foundation/records/EPRecordFileHelper.h"
#include "foundation/records/EPRecordModel.h"
#include "foundation/records/EPSentenceModel.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

struct Folder {
    const char* relative;
    EPRecordType type;
};

// One recording's channel files as found on disk.
struct Found {
    EPRecordType type = EPRecordTypeCall;
    std::string speakerPath;
    std::string micPath;
    bool interrupted = false; // a channel still had the placeholder header
    bool hasAudio = false;
};

bool allDigits(const std::string& text)
{
    return !text.empty() && text.size() <= 19 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The record id a recording's file belongs to, or empty for files the recording engines
// never write (a waveform's WAV decoded from a downloaded "<id>.mp3" lies in the call
// folder as "<id>.wav").
std::string recordIdOf(const std::string& name, EPRecordType type, bool& isMic)
{
    isMic = false;
    std::string id;
    if (type == EPRecordTypeCall) {
        if (endsWith(name, "_speaker.wav")) {
            id = name.substr(0, name.size() - 12);
        } else if (endsWith(name, "_mic.wav")) {
            id = name.substr(0, name.size() - 8);
            isMic = true;
        }
    } else if (endsWith(name, ".wav")) {
        id = name.substr(0, name.size() - 4);
        isMic = type == EPRecordTypeMic;
    }
    return allDigits(id) ? id : std::string();
}

EPRecordModelPtr rebuiltRecord(const std::string& id, const Found& found)
{
    EPRecordModelPtr record;
    switch (found.type) {
    case EPRecordTypeMedia:
        record = EPRecordModel::defaultA2DPRecordModel();
        record->speakerAudioPath = std::string(EPRecordModel::kA2DPAudioFolder) + "/" + id + ".wav";
        break;
    case EPRecordTypeMic:
        record = EPRecordModel::defaultMicRecordModel();
        record->micAudioPath = std::string(EPRecordModel::kMicAudioFolder) + "/" + id + ".wav";
        break;
    default:
        record = EPRecordModel::defaultCallRecordModel();
        record->speakerAudioPath = std::string(EPRecordModel::kCallAudioFolder) + "/" + id + "_speaker.wav";
        record->micAudioPath = std::string(EPRecordModel::kCallAudioFolder) + "/" + id + "_mic.wav";
        break;
    }
    // The id is the time the recording began, in milliseconds, as every recording's is.
    record->recordId = id;
    record->createTime = std::stoull(id);
    record->title = recordTitleString(record->createTime).toStdString();
    const auto& setting = UserAccountManager::shared().appSetting().recordingSetting();
    record->language = setting.language->rawValue();
    record->quorDomain = setting.domian->rawValue();
    if (const auto& user = UserAccountManager::shared().userInfo)
        record->userId = user->userid;
    else
        record->userId.reset();
    // The first channel file sets the duration, as at a normal stop.
    const std::string& durationFile = found.speakerPath.empty() ? found.micPath : found.speakerPath;
    record->duration = static_cast<uint64_t>(EPWAVEHelper::duraionOfWAVFileAtPath(durationFile) * 1000);
    return record;
}

} // namespace

bool EPRecordRecovery::hasProviderPlaceholder(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::array<char, EPWAVEHelper::kWaveHeaderSize> head {};
    const size_t got = std::fread(head.data(), 1, head.size(), file);
    std::fclose(file);
    return got == head.size() && head[0] == '0'
        && std::all_of(head.begin() + 1, head.end(), [](char c) { return c == 0; });
}

std::set<std::string> EPRecordRecovery::finishInterruptedDeletes(Result& result)
{
    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    std::set<std::string> deleted;
    for (const auto& record : store.fetchDeletedRecords()) {
        const std::string id = record->recordId.value_or("");
        // A record filed again under the same id (the cloud list brought it back) is
        // that record's now: its files stay.
        if (store.queryRecordExits(id)) {
            store.forgetDeletedRecord(id);
            continue;
        }
        deleted.insert(id);
        auto& files = EPRecordFileHelper::shared();
        if (!files.remainingFiles(*record).empty()) {
            files.deleteFiles(*record);
            result.finishedDeletes.push_back(id);
            KITLOG("重启删除已删除记录的剩余文件", id);
        }
        // The note stays while a file could not be removed, so that it is never taken
        // for a recording later.
        if (files.remainingFiles(*record).empty())
            store.forgetDeletedRecord(id);
    }
    return deleted;
}

EPRecordRecovery::Result EPRecordRecovery::recoverInterruptedRecords()
{
    Result result;
    const std::set<std::string> deleted = finishInterruptedDeletes(result);
    const Folder folders[] = {
        {EPRecordModel::kCallAudioFolder, EPRecordTypeCall},
        {EPRecordModel::kA2DPAudioFolder, EPRecordTypeMedia},
        {EPRecordModel::kMicAudioFolder, EPRecordTypeMic},
    };
    std::map<std::string, Found> recordings;
    for (const auto& folder : folders) {
        std::error_code error;
        fs::directory_iterator it(base::Environment::containerPath(folder.relative), error);
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            if (!it->is_regular_file(error))
                continue;
            const std::string path = it->path().string();
            const std::string name = it->path().filename().string();
            if (!endsWith(name, ".wav"))
                continue;
            // A WAV beside an MP3 of the same name was decoded from it for the waveform:
            // a copy, never a recording.
            std::error_code missing;
            if (fs::exists(AudioFilePaths::mp3PathForWavPath(path), missing))
                continue;
            const bool placeholder = hasProviderPlaceholder(path);
            if (placeholder) {
                EPWAVEHelper::writeWaveHeaderSampleRate(path, EPWAVEHelper::kRecordingSampleRate);
                result.repairedFiles.push_back(path);
                KITLOG("重启修复未完成录音的WAV头", name);
            }
            bool isMic = false;
            const std::string id = recordIdOf(name, folder.type, isMic);
            // The sample record's audio comes with the application; no recording has its id.
            if (id.empty() || id == EPRecordModel::kSampleRecordId || deleted.count(id) != 0)
                continue;
            Found& found = recordings[id];
            found.type = folder.type;
            (isMic ? found.micPath : found.speakerPath) = path;
            found.interrupted = found.interrupted || placeholder;
            found.hasAudio = found.hasAudio || EPWAVEHelper::sizeOfAudioFile(path) > int64_t(EPWAVEHelper::kWaveHeaderSize);
        }
    }

    auto& store = EPPhoneCallPersistenceManager::sharedManager();
    for (const auto& [id, found] : recordings) {
        if (!found.hasAudio || store.fetchRecordById(id))
            continue;
        auto sentences = store.fetchAllSetenceByRecordId(id);
        // A finished media or microphone file without a row may be one a deleted record
        // left; it is an interrupted recording only with the placeholder or with the
        // transcript that recording stored. Call channel files have names nothing else uses.
        if (found.type != EPRecordTypeCall && !found.interrupted && sentences.empty())
            continue;
        auto record = rebuiltRecord(id, found);
        for (const auto& sentence : sentences) {
            if (sentence->language && !sentence->language->empty())
                record->language = *sentence->language;
            if (sentence->isFinal && sentence->audioEndOffset != 0)
                continue;
            // A sentence still open when the recording stopped ends with it, with the
            // text it had when last stored.
            sentence->isFinal = true;
            if (sentence->audioEndOffset == 0)
                sentence->audioEndOffset = std::max(record->duration, sentence->audioStartOffset);
            store.updateSentence(*sentence);
        }
        record->noneRecognize = sentences.empty()
            && !UserAccountManager::shared().appSetting().recordingSetting().convertTextInRecording.wrappedValue;
        record->subtitle = record->noneRecognize ? Localization::localized("已录音")
                                                 : store.refreshCallRecordTempContentIfNeed(id);
        if (store.insertNewRecord(*record)) {
            result.recoveredRecordIds.push_back(id);
            KITLOG("重启找回未归档的录音", id, record->duration);
        }
    }
    return result;
}
