#include "foundation/records/EPRecordFileHelper.h"

#include "base/Environment.h"
#include "foundation/audio/AudioFilePaths.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace {

bool isWithin(const fs::path& folder, const fs::path& path)
{
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty())
            continue; // a trailing separator
        if (p == path.end() || *p != *f)
            return false;
    }
    return true;
}

// The file at the path when it lies inside the documents folder. Paths with ".."
// components are refused outright, and symbolic links among the folders are resolved
// before the check, so neither can lead outside. A link in the last place stands for
// itself, never for its target.
std::optional<fs::path> fileInside(const fs::path& documents, const std::string& pathText)
{
    const fs::path path = fs::u8path(pathText);
    for (const auto& component : path) {
        if (component == "..")
            return std::nullopt;
    }
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(path.parent_path(), error);
    if (error || !isWithin(documents, folder))
        return std::nullopt;
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    const fs::path target = folder / name;
    const auto status = fs::symlink_status(target, error);
    if (error || !fs::exists(status) || fs::is_directory(status))
        return std::nullopt;
    return target;
}

// Every file the application may have made for the record, by absolute path; missing
// ones and ones outside the data folder are sorted out by fileInside.
std::vector<std::string> candidateFiles(const EPRecordModel& record, const std::string& container)
{
    std::vector<std::string> files;
    // A channel file and its copy in the other format: a WAV recording gets an MP3 beside
    // it for backup, an MP3 (downloaded or the sample's) gets the WAV the waveform reads.
    const auto addAudio = [&files](const std::string& path) {
        files.push_back(path);
        if (AudioFilePaths::hasWavSuffix(path))
            files.push_back(AudioFilePaths::mp3PathForWavPath(path));
        else if (AudioFilePaths::hasMp3Suffix(path))
            files.push_back(AudioFilePaths::wavPathForMp3Path(path));
    };
    if (record.micAudioPath && !record.micAudioPath->empty())
        addAudio(record.absoluteMicAudioPath());
    if (record.speakerAudioPath && !record.speakerAudioPath->empty())
        addAudio(record.absoluteOtherAudioPath());

    // The names the recording engines, the download and the sample give a record's audio
    // in its kind's folder, whatever paths the row held last; and the volume-tag logs.
    const std::string id = record.recordId.value_or("");
    if (!EPRecordModel::isSafeRecordId(id))
        return files;
    switch (record.recordType) {
    case 0:
    case 2: {
        const std::string audio = container + "/CallRecord/Audio/" + id;
        for (const char* suffix : {"_speaker.wav", "_mic.wav", ".wav"})
            addAudio(audio + suffix);
        files.push_back(container + "/CallRecord/" + id + "_mic_volume_tag.log");
        files.push_back(container + "/CallRecord/" + id + "_speaker_volume_tag.log");
        break;
    }
    case 3:
        addAudio(container + "/MicRecord/Audio/" + id + ".wav");
        files.push_back(container + "/MicRecord/" + id + "_micrec_volume_tag.log");
        break;
    case 1:
        addAudio(container + "/A2DPRecord/Audio/" + id + ".wav");
        files.push_back(container + "/A2DPRecord/" + id + "_a2dp_volume_tag.log");
        break;
    default:
        break;
    }
    return files;
}

std::optional<fs::path> documentsFolder()
{
    std::error_code error;
    const fs::path documents = fs::weakly_canonical(fs::u8path(base::Environment::dataDirectory()), error);
    if (error)
        return std::nullopt;
    return documents;
}

} // namespace

EPRecordFileHelper& EPRecordFileHelper::shared()
{
    static EPRecordFileHelper instance;
    return instance;
}

void EPRecordFileHelper::deleteFiles(const EPRecordModel& record) const
{
    const auto documents = documentsFolder();
    if (!documents)
        return;
    for (const auto& path : candidateFiles(record, base::Environment::dataDirectory())) {
        if (const auto target = fileInside(*documents, path)) {
            std::error_code error;
            fs::remove(*target, error);
        }
    }
}

std::vector<std::string> EPRecordFileHelper::remainingFiles(const EPRecordModel& record) const
{
    std::vector<std::string> remaining;
    const auto documents = documentsFolder();
    if (!documents)
        return remaining;
    for (const auto& path : candidateFiles(record, base::Environment::dataDirectory())) {
        if (const auto target = fileInside(*documents, path)) {
            const std::string text = target->string();
            if (std::find(remaining.begin(), remaining.end(), text) == remaining.end())
                remaining.push_back(text);
        }
    }
    return remaining;
}
