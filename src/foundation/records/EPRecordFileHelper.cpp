#include "foundation/records/EPRecordFileHelper.h"

#include "base/Environment.h"

#include <filesystem>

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

// Removes the file at the path when it lies inside the documents folder. Paths with ".."
// components are refused outright, and symbolic links among the folders are resolved
// before the check, so neither can lead the removal outside. A link in the last place is
// removed itself, never its target.
void removeFileInside(const fs::path& documents, const std::string& pathText)
{
    const fs::path path = fs::u8path(pathText);
    for (const auto& component : path) {
        if (component == "..")
            return;
    }
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(path.parent_path(), error);
    if (error || !isWithin(documents, folder))
        return;
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return;
    const fs::path target = folder / name;
    const auto status = fs::symlink_status(target, error);
    if (error || !fs::exists(status) || fs::is_directory(status))
        return;
    fs::remove(target, error);
}

} // namespace

EPRecordFileHelper& EPRecordFileHelper::shared()
{
    static EPRecordFileHelper instance;
    return instance;
}

void EPRecordFileHelper::deleteFiles(const EPRecordModel& record) const
{
    const std::string container = base::Environment::dataDirectory();
    std::error_code error;
    const fs::path documents = fs::weakly_canonical(fs::u8path(container), error);
    if (error)
        return;

    if (record.micAudioPath && !record.micAudioPath->empty())
        removeFileInside(documents, record.absoluteMicAudioPath());
    if (record.speakerAudioPath && !record.speakerAudioPath->empty())
        removeFileInside(documents, record.absoluteOtherAudioPath());

    // The volume-tag logs are named after the record id.
    const std::string id = record.recordId.value_or("");
    if (!EPRecordModel::isSafeRecordId(id))
        return;
    switch (record.recordType) {
    case 0:
    case 2:
        removeFileInside(documents, container + "/CallRecord/" + id + "_mic_volume_tag.log");
        removeFileInside(documents, container + "/CallRecord/" + id + "_speaker_volume_tag.log");
        break;
    case 3:
        removeFileInside(documents, container + "/MicRecord/" + id + "_micrec_volume_tag.log");
        break;
    case 1:
        removeFileInside(documents, container + "/A2DPRecord/" + id + "_a2dp_volume_tag.log");
        break;
    default:
        break;
    }
}
