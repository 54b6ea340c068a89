#include "RecordStoreFixture.h"

#include "base/Environment.h"
#include "foundation/records/EPRecordFileHelper.h"

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

class RecordFiles : public recordstore::RecordStoreTest {
protected:
    void SetUp() override
    {
        RecordStoreTest::SetUp();
        for (const char* folder : {"CallRecord/Audio", "MicRecord/Audio", "A2DPRecord/Audio"})
            fs::create_directories(documents() + "/" + folder);
    }
    // The application's container, which records name "Documents".
    std::string documents() const { return base::Environment::dataDirectory(); }
    // "Documents/..." is inside the container, anything else relative to the home folder.
    std::string place(const std::string& relative) const
    {
        if (relative.rfind("Documents", 0) == 0)
            return base::Environment::containerPath(relative);
        return m_home.path() + "/" + relative;
    }
    void touch(const std::string& relative) const
    {
        fs::create_directories(fs::path(place(relative)).parent_path());
        testsupport::writeFile(place(relative), "x");
    }
    bool exists(const std::string& relative) const
    {
        std::error_code error;
        return fs::exists(fs::symlink_status(place(relative), error));
    }
    // Every file in the container but the database, named as records name them.
    std::set<std::string> files() const
    {
        std::set<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(documents())) {
            if (!entry.is_directory() && entry.path().filename().string().rfind("call.db", 0) != 0)
                out.insert("Documents/" + fs::relative(entry.path(), documents()).string());
        }
        return out;
    }
};

EPRecordModel record(const std::string& id, uint64_t type, std::optional<std::string> mic,
                     std::optional<std::string> speaker)
{
    EPRecordModel r;
    r.recordId = id;
    r.recordType = type;
    r.micAudioPath = std::move(mic);
    r.speakerAudioPath = std::move(speaker);
    return r;
}

} // namespace

// Everything the application made for a record goes with it: its channel files, the
// copies made from them (the MP3 a WAV gets for backup, the WAV the waveform decodes from
// an MP3), the audio named after it in its kind's folder (whatever its row held last) and
// its volume-tag logs; nothing of another record and nothing in another kind's folder.
TEST_F(RecordFiles, RemovesEveryFileMadeForEachKindOfRecord)
{
    const auto callFiles = [](const std::string& id) {
        std::set<std::string> files;
        for (const char* name : {"_mic.wav", "_mic.mp3", "_speaker.wav", "_speaker.mp3", ".wav", ".mp3"})
            files.insert("Documents/CallRecord/Audio/" + id + name);
        files.insert("Documents/CallRecord/" + id + "_mic_volume_tag.log");
        files.insert("Documents/CallRecord/" + id + "_speaker_volume_tag.log");
        return files;
    };
    const auto with = [](std::set<std::string> files, std::initializer_list<std::string> more) {
        files.insert(more);
        return files;
    };
    struct Case {
        const char* name;
        EPRecordModel record;
        std::set<std::string> removed;
    };
    const std::vector<Case> cases = {
        {"recorded call", record("1", 0, "Documents/CallRecord/Audio/1_mic.wav", "Documents/CallRecord/Audio/1_speaker.wav"),
         callFiles("1")},
        // The sample's and a restored call's channels are MP3s; the waveform decoded both.
        {"call with MP3 channels",
         record("6", 0, "Documents/CallRecord/Audio/6_mic.mp3", "Documents/CallRecord/Audio/6_speaker.mp3"),
         callFiles("6")},
        // A download keeps the cloud's one file; the microphone path names no file.
        {"downloaded call", record("7", 0, "Documents/CallRecord/Audio/7_mic.mp3", "Documents/CallRecord/Audio/7.mp3"),
         callFiles("7")},
        {"type 2 as a call", record("2", 2, std::nullopt, "Documents/A2DPRecord/Audio/2.mp3"),
         with(callFiles("2"), {"Documents/A2DPRecord/Audio/2.mp3", "Documents/A2DPRecord/Audio/2.wav"})},
        {"media backed up", record("3", 1, std::nullopt, "Documents/A2DPRecord/Audio/3.wav"),
         {"Documents/A2DPRecord/Audio/3.wav", "Documents/A2DPRecord/Audio/3.mp3", "Documents/A2DPRecord/3_a2dp_volume_tag.log"}},
        {"media downloaded", record("8", 1, std::nullopt, "Documents/A2DPRecord/Audio/8.mp3"),
         {"Documents/A2DPRecord/Audio/8.wav", "Documents/A2DPRecord/Audio/8.mp3", "Documents/A2DPRecord/8_a2dp_volume_tag.log"}},
        {"microphone", record("4", 3, "Documents/MicRecord/Audio/4.wav", ""),
         {"Documents/MicRecord/Audio/4.wav", "Documents/MicRecord/Audio/4.mp3", "Documents/MicRecord/4_micrec_volume_tag.log"}},
        {"unknown type", record("5", 9, "Documents/MicRecord/Audio/5.wav", std::nullopt),
         {"Documents/MicRecord/Audio/5.wav", "Documents/MicRecord/Audio/5.mp3"}},
    };
    // Every file any record could name, for every record: only a record's own go.
    std::set<std::string> all;
    for (const auto& c : cases) {
        const std::string id = *c.record.recordId;
        all.merge(callFiles(id));
        for (const char* folder : {"A2DPRecord", "MicRecord"}) {
            all.insert(std::string("Documents/") + folder + "/Audio/" + id + ".wav");
            all.insert(std::string("Documents/") + folder + "/Audio/" + id + ".mp3");
        }
        all.insert("Documents/MicRecord/" + id + "_micrec_volume_tag.log");
        all.insert("Documents/A2DPRecord/" + id + "_a2dp_volume_tag.log");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& f : all)
            touch(f);
        std::set<std::string> remaining;
        for (const auto& path : EPRecordFileHelper::shared().remainingFiles(c.record))
            remaining.insert("Documents/" + fs::relative(path, documents()).string());
        EXPECT_EQ(remaining, c.removed);
        EPRecordFileHelper::shared().deleteFiles(c.record);
        std::set<std::string> expected;
        for (const auto& f : all)
            if (c.removed.count(f) == 0)
                expected.insert(f);
        EXPECT_EQ(files(), expected);
        EXPECT_TRUE(EPRecordFileHelper::shared().remainingFiles(c.record).empty());
        // Gone already: no error, nothing else touched.
        EPRecordFileHelper::shared().deleteFiles(c.record);
        EXPECT_EQ(files(), expected);
    }
    for (const char* folder : {"CallRecord/Audio", "MicRecord/Audio", "A2DPRecord/Audio"})
        EXPECT_TRUE(fs::is_directory(documents() + "/" + folder)) << folder;
    EXPECT_EQ(&EPRecordFileHelper::shared(), &EPRecordFileHelper::shared());
}

TEST_F(RecordFiles, NeverRemovesAnythingOutsideDocuments)
{
    // Where the hostile paths below point, outside the container.
    const std::vector<std::string> outside = {"outside.wav", "Documents/../outside.wav",
                                              "Documents/CallRecord/Audio/../../../outside.wav"};
    for (const auto& f : outside)
        touch(f);
    touch("Documents/inside.wav");
    touch("secret_mic_volume_tag.log");
    testsupport::TemporaryDirectory elsewhere;
    testsupport::writeFile(elsewhere.path() + "/victim.wav", "keep");
    fs::create_directory_symlink(elsewhere.path(), documents() + "/CallRecord/Audio/link");

    const std::vector<EPRecordModel> hostile = {
        record("1", 0, "Documents/../outside.wav", "Documents/CallRecord/Audio/../../../outside.wav"),
        record("2", 0, "Documents/CallRecord/Audio/link/victim.wav", "../outside.wav"),
        record("3", 0, "/outside.wav", "Documents"),
        record("../../secret", 0, std::nullopt, std::nullopt),
        record("../../../secret", 3, std::nullopt, "Documents/CallRecord/Audio/../../inside.wav"),
    };
    for (const auto& r : hostile)
        EPRecordFileHelper::shared().deleteFiles(r);
    for (const auto& f : outside)
        EXPECT_TRUE(exists(f)) << f;
    EXPECT_TRUE(exists("secret_mic_volume_tag.log"));
    EXPECT_TRUE(exists("Documents/inside.wav"));
    EXPECT_EQ(testsupport::readFile(elsewhere.path() + "/victim.wav"), "keep");
    EXPECT_TRUE(fs::is_directory(documents()));

    // A link inside the folder that stands where the audio file should be goes itself,
    // never its target.
    fs::create_symlink(elsewhere.path() + "/victim.wav", documents() + "/CallRecord/Audio/7_mic.wav");
    EPRecordFileHelper::shared().deleteFiles(record("7", 0, "Documents/CallRecord/Audio/7_mic.wav", std::nullopt));
    EXPECT_FALSE(exists("Documents/CallRecord/Audio/7_mic.wav"));
    EXPECT_EQ(testsupport::readFile(elsewhere.path() + "/victim.wav"), "keep");
}

// Part of the record model, but answered from the files and the database.
TEST_F(RecordFiles, SingleChannelTestOfCallRecords)
{
    struct Case {
        const char* name;
        uint64_t type;
        std::optional<size_t> micBytes; // none: no file
        bool single;
    };
    const std::vector<Case> cases = {
        {"header only", 0, 44, true}, {"one byte of audio", 0, 45, false}, {"no file", 0, std::nullopt, true},
        {"media", 1, 5000, true},     {"microphone", 3, 5000, true},        {"media without files", 1, std::nullopt, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "Documents/CallRecord/Audio/" + std::to_string(++n) + "_mic.wav";
        if (c.micBytes)
            testsupport::writeFile(place(path), std::string(*c.micBytes, '\0'));
        auto r = record(std::to_string(n), c.type, path, std::nullopt);
        EXPECT_EQ(r.isSingleChannelRecord(), c.single);
        // The answer is kept: changing the file does not change it for this model.
        testsupport::writeFile(place(path), c.single ? std::string(1000, '\0') : std::string());
        EXPECT_EQ(r.isSingleChannelRecord(), c.single);
        auto fresh = record(std::to_string(n), c.type, path, std::nullopt);
        if (c.type == 0) {
            EXPECT_EQ(fresh.isSingleChannelRecord(), !c.single);
        }
    }
}

TEST_F(RecordFiles, ChecksThatAskTheDatabase)
{
    auto add = [&](const std::string& record, const std::optional<std::string>& language, bool edited) {
        EPSentenceModel s;
        s.language = language;
        s.isContentEdit = edited;
        ASSERT_TRUE(m_manager->insertNewSentence(s, record));
    };
    add("mono", "cn", false);
    add("mono", "cn", false);
    add("mixed", "cn", false);
    add("mixed", "en", false);
    add("edited", "cn", true);

    struct Case {
        const char* id;
        std::optional<std::string> editEntity;
        bool mixed;
        bool replace;
    };
    const std::vector<Case> cases = {
        {"mono", "[]", false, true},       {"mixed", std::nullopt, true, true}, {"edited", "[]", false, false},
        {"mono", "[3]", false, false},     {"mono", "not json", false, true},   {"none", "5", false, true},
    };
    for (const auto& c : cases) {
        EPRecordModel r;
        r.recordId = c.id;
        r.editEntity = c.editEntity;
        EXPECT_EQ(r.isMixedLanguageRecord(), c.mixed) << c.id;
        EXPECT_EQ(r.shouldAutoReplaceContentWithBackgroundRecognize(), c.replace)
            << c.id << " " << c.editEntity.value_or("(none)");
    }

    // A failed store leaves the choice in memory only.
    EPRecordModel absent;
    absent.recordId = "absent";
    absent.forceCloudRecognize();
    EXPECT_EQ(absent.offlineRecBase, 2u);
    absent.forceLocalRecognize();
    EXPECT_EQ(absent.offlineRecBase, 1u);
    EXPECT_FALSE(m_manager->queryRecordExits("absent"));
}
