#include "RecordStoreFixture.h"

#include "base/Environment.h"
#include "foundation/VeskNSDate.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "foundation/records/EPRecordRecovery.h"

#include <filesystem>

namespace {

class RecordRecovery : public recordstore::RecordStoreTest {
protected:
    // A channel file as the audio provider leaves it when the process dies: its
    // placeholder header and the PCM written so far.
    static std::string interruptedFile(size_t pcmBytes)
    {
        std::string bytes(44, '\0');
        bytes[0] = '0';
        for (size_t i = 0; i < pcmBytes; ++i)
            bytes.push_back(char(i * 7));
        return bytes;
    }
    static std::string file(const char* folder, const std::string& name)
    {
        const std::string dir = base::Environment::containerPath(std::string("Documents/") + folder + "/Audio");
        base::Environment::makePrivateDirectories(dir);
        return dir + "/" + name;
    }
    EPSentenceModelPtr storeSentence(const std::string& recordId, const std::string& text, bool final,
                                     uint64_t start, uint64_t end, uint64_t source)
    {
        auto sentence = std::make_shared<EPSentenceModel>();
        sentence->content = text;
        sentence->isFinal = final;
        sentence->audioStartOffset = start;
        sentence->audioEndOffset = end;
        sentence->source = source;
        sentence->language = "en";
        m_manager->insertNewSentence(*sentence, recordId);
        return sentence;
    }
    static uint32_t dataSize(const std::string& path)
    {
        const std::string bytes = testsupport::readFile(path);
        return uint32_t(uint8_t(bytes[40])) | uint32_t(uint8_t(bytes[41])) << 8 | uint32_t(uint8_t(bytes[42])) << 16
            | uint32_t(uint8_t(bytes[43])) << 24;
    }
};

} // namespace

// What a killed run leaves, recording by recording: the call killed mid-way (placeholder
// headers, an open sentence), the call killed between its headers and its row, a media
// recording killed mid-way, and what must stay as it is: a finished media file with no
// row and no transcript (a deleted record's leftover), a WAV decoded from a download, a
// filed record whose file still had the placeholder, and a recording killed before any
// audio came.
TEST_F(RecordRecovery, RepairsHeadersAndRefilesRecordingsWithoutDeletingAnything)
{
    const std::string midCall = "1700000000100", filedHeaders = "1700000000200", media = "1700000000300",
                      leftover = "1700000000400", filed = "1700000000500", noAudio = "1700000000600";
    testsupport::writeFile(file("CallRecord", midCall + "_speaker.wav"), interruptedFile(64000));
    testsupport::writeFile(file("CallRecord", midCall + "_mic.wav"), interruptedFile(63360));
    storeSentence(midCall, "你好", true, 100, 900, EPSentenceSourceCallSpeaker);
    const auto open = storeSentence(midCall, "我在", false, 1200, 0, EPSentenceSourceCallMic);

    testsupport::writeFile(file("CallRecord", filedHeaders + "_speaker.wav"), interruptedFile(32000));
    testsupport::writeFile(file("CallRecord", filedHeaders + "_mic.wav"), interruptedFile(32000));
    EPWAVEHelper::writeWaveHeaderSampleRate(file("CallRecord", filedHeaders + "_speaker.wav"), 16000);
    EPWAVEHelper::writeWaveHeaderSampleRate(file("CallRecord", filedHeaders + "_mic.wav"), 16000);

    testsupport::writeFile(file("A2DPRecord", media + ".wav"), interruptedFile(16000));
    testsupport::writeFile(file("A2DPRecord", leftover + ".wav"), interruptedFile(16000));
    EPWAVEHelper::writeWaveHeaderSampleRate(file("A2DPRecord", leftover + ".wav"), 16000);
    testsupport::writeFile(file("CallRecord", "1700000000700.wav"), interruptedFile(3200));
    EPWAVEHelper::writeWaveHeaderSampleRate(file("CallRecord", "1700000000700.wav"), 16000);

    auto existing = EPRecordModel::defaultA2DPRecordModel();
    existing->recordId = filed;
    existing->title = "已有标题";
    existing->speakerAudioPath = std::string(EPRecordModel::kA2DPAudioFolder) + "/" + filed + ".wav";
    ASSERT_TRUE(m_manager->insertNewRecord(*existing));
    testsupport::writeFile(file("A2DPRecord", filed + ".wav"), interruptedFile(6400));
    testsupport::writeFile(file("CallRecord", noAudio + "_speaker.wav"), interruptedFile(0));

    std::vector<std::string> before;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base::Environment::dataDirectory()))
        before.push_back(entry.path().string());

    const auto result = EPRecordRecovery::recoverInterruptedRecords();
    EXPECT_EQ(recordstore::sorted(result.recoveredRecordIds), (std::vector<std::string> {midCall, filedHeaders, media}));

    // Every placeholder became the header a normal stop writes; the PCM is untouched.
    const std::pair<std::string, uint32_t> headers[] = {
        {file("CallRecord", midCall + "_speaker.wav"), 64000}, {file("CallRecord", midCall + "_mic.wav"), 63360},
        {file("A2DPRecord", media + ".wav"), 16000},          {file("A2DPRecord", filed + ".wav"), 6400},
        {file("CallRecord", noAudio + "_speaker.wav"), 0},
    };
    for (const auto& [path, size] : headers) {
        EXPECT_TRUE(EPWAVEHelper::isValidWaveHeaderExsit(path)) << path;
        EXPECT_EQ(dataSize(path), size) << path;
        EXPECT_EQ(testsupport::readFile(path).substr(44), interruptedFile(size).substr(44)) << path;
    }
    EXPECT_EQ(result.repairedFiles.size(), std::size(headers));

    // The rows: kind, time and duration from the files and their folder, the title a new
    // recording gets, the open sentence closed at the end of the audio.
    const auto call = m_manager->fetchRecordById(midCall);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->recordType, uint64_t(EPRecordTypeCall));
    EXPECT_EQ(call->createTime, 1700000000100u);
    EXPECT_EQ(call->duration, 2000u);
    EXPECT_EQ(call->title.value_or(""), recordTitleString(1700000000100).toStdString());
    EXPECT_EQ(call->language.value_or(""), "en");
    EXPECT_EQ(call->subtitle.value_or(""), "你好我在");
    EXPECT_EQ(call->absoluteOtherAudioPath(), file("CallRecord", midCall + "_speaker.wav"));
    EXPECT_EQ(call->absoluteMicAudioPath(), file("CallRecord", midCall + "_mic.wav"));
    const auto sentences = m_manager->fetchAllSetenceByRecordId(midCall);
    ASSERT_EQ(sentences.size(), 2u);
    for (const auto& sentence : sentences) {
        EXPECT_TRUE(sentence->isFinal) << *sentence->content;
        if (sentence->sentenceId == open->sentenceId)
            EXPECT_EQ(sentence->audioEndOffset, 2000u);
        else
            EXPECT_EQ(sentence->audioEndOffset, 900u);
    }
    const auto second = m_manager->fetchRecordById(filedHeaders);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->duration, 1000u);
    const auto mediaRow = m_manager->fetchRecordById(media);
    ASSERT_TRUE(mediaRow);
    EXPECT_EQ(mediaRow->recordType, uint64_t(EPRecordTypeMedia));
    EXPECT_EQ(mediaRow->duration, 500u);
    EXPECT_EQ(mediaRow->absoluteOtherAudioPath(), file("A2DPRecord", media + ".wav"));

    EXPECT_FALSE(m_manager->fetchRecordById(leftover));
    EXPECT_FALSE(m_manager->fetchRecordById("1700000000700"));
    EXPECT_FALSE(m_manager->fetchRecordById(noAudio));
    EXPECT_EQ(m_manager->fetchRecordById(filed)->title.value_or(""), "已有标题");

    // Nothing was deleted, and a second launch finds nothing more to do.
    for (const auto& path : before)
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    const auto again = EPRecordRecovery::recoverInterruptedRecords();
    EXPECT_TRUE(again.recoveredRecordIds.empty());
    EXPECT_TRUE(again.repairedFiles.empty());
}

// What deletes leave is never taken for a recording: a delete whose run ended between the
// row and the files (a finished call, and a backed-up media record with its MP3), WAVs a
// waveform decoded beside MP3s, and the sample's decoded WAVs whose MP3s are gone. A
// delete that was not finished is finished; an interrupted recording beside them still
// comes back, and a record filed again under a deleted id keeps its files.
TEST_F(RecordRecovery, NeverRefilesWhatADeletedRecordLeft)
{
    const std::string deletedCall = "1700000001100", deletedMedia = "1700000001200", decoded = "1700000001300",
                      sample = EPRecordModel::kSampleRecordId, interrupted = "1700000001400", back = "1700000001500";
    const auto finishedFile = [](const std::string& path, size_t pcmBytes) {
        testsupport::writeFile(path, interruptedFile(pcmBytes));
        EPWAVEHelper::writeWaveHeaderSampleRate(path, 16000);
    };
    // Filed, then deleted: the run ended before the files went.
    auto call = EPRecordModel::defaultCallRecordModel();
    call->recordId = deletedCall;
    call->speakerAudioPath = std::string(EPRecordModel::kCallAudioFolder) + "/" + deletedCall + "_speaker.wav";
    call->micAudioPath = std::string(EPRecordModel::kCallAudioFolder) + "/" + deletedCall + "_mic.wav";
    ASSERT_TRUE(m_manager->insertNewRecord(*call));
    storeSentence(deletedCall, "说过的话", true, 0, 800, EPSentenceSourceCallSpeaker);
    finishedFile(call->absoluteOtherAudioPath(), 32000);
    finishedFile(call->absoluteMicAudioPath(), 32000);
    testsupport::writeFile(base::Environment::containerPath("Documents/CallRecord/" + deletedCall + "_mic_volume_tag.log"), "1");
    auto media = EPRecordModel::defaultA2DPRecordModel();
    media->recordId = deletedMedia;
    media->speakerAudioPath = std::string(EPRecordModel::kA2DPAudioFolder) + "/" + deletedMedia + ".wav";
    ASSERT_TRUE(m_manager->insertNewRecord(*media));
    finishedFile(media->absoluteOtherAudioPath(), 16000);
    testsupport::writeFile(file("A2DPRecord", deletedMedia + ".mp3"), "ID3 backup");
    ASSERT_TRUE(m_manager->deleteRecord(deletedCall));
    ASSERT_TRUE(m_manager->deleteRecord(deletedMedia));

    // Decoded copies beside their MP3s, with no row; the sample's copies without MP3s.
    for (const char* channel : {"_speaker", "_mic"}) {
        testsupport::writeFile(file("CallRecord", decoded + channel + ".mp3"), "ID3 cloud");
        finishedFile(file("CallRecord", decoded + channel + ".wav"), 8000);
        finishedFile(file("CallRecord", sample + channel + ".wav"), 8000);
    }
    testsupport::writeFile(file("CallRecord", interrupted + "_speaker.wav"), interruptedFile(6400));
    // Deleted, then listed from the cloud again and downloaded under the same id.
    auto relisted = EPRecordModel::defaultCallRecordModel();
    relisted->recordId = back;
    relisted->speakerAudioPath = std::string(EPRecordModel::kCallAudioFolder) + "/" + back + "_speaker.wav";
    ASSERT_TRUE(m_manager->insertNewRecord(*relisted));
    ASSERT_TRUE(m_manager->deleteRecord(back));
    relisted->orginType = 2;
    relisted->speakerAudioPath = std::string(EPRecordModel::kCallAudioFolder) + "/" + back + ".mp3";
    ASSERT_TRUE(m_manager->insertNewRecord(*relisted));
    testsupport::writeFile(file("CallRecord", back + ".mp3"), "ID3 download");
    EXPECT_EQ(m_manager->fetchDeletedRecords().size(), 3u);

    const auto result = EPRecordRecovery::recoverInterruptedRecords();
    EXPECT_EQ(result.recoveredRecordIds, std::vector<std::string>{interrupted});
    EXPECT_EQ(recordstore::sorted(result.finishedDeletes), (std::vector<std::string>{deletedCall, deletedMedia}));
    for (const auto& id : {deletedCall, deletedMedia, decoded, sample})
        EXPECT_FALSE(m_manager->fetchRecordById(id)) << id;
    EXPECT_TRUE(m_manager->fetchRecordById(interrupted));
    EXPECT_TRUE(m_manager->fetchDeletedRecords().empty());

    // The unfinished deletes are finished; the copies and the refiled record stay as they were.
    for (const auto& path : {call->absoluteOtherAudioPath(), call->absoluteMicAudioPath(),
                             base::Environment::containerPath("Documents/CallRecord/" + deletedCall + "_mic_volume_tag.log"),
                             media->absoluteOtherAudioPath(), file("A2DPRecord", deletedMedia + ".mp3")})
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    for (const char* channel : {"_speaker", "_mic"}) {
        EXPECT_TRUE(std::filesystem::exists(file("CallRecord", decoded + channel + ".wav"))) << channel;
        EXPECT_TRUE(std::filesystem::exists(file("CallRecord", sample + channel + ".wav"))) << channel;
    }
    EXPECT_EQ(testsupport::readFile(file("CallRecord", back + ".mp3")), "ID3 download");
    EXPECT_EQ(m_manager->fetchRecordById(back)->orginType, 2u);

    const auto again = EPRecordRecovery::recoverInterruptedRecords();
    EXPECT_TRUE(again.recoveredRecordIds.empty());
    EXPECT_TRUE(again.finishedDeletes.empty());
}
