/*
 * Builds the cloud test fixture on top of ApiTest: a temporary home, reset user defaults and
 * account store, and a record store for user 10001. A fake object store answers upload credential
 * requests through the fake business server. Helpers add records with generated WAV audio, add
 * final sentences, switch automatic backup and search the captured log. TearDown undoes SetUp in
 * reverse order and removes the home last.
 */
#include "CloudTestSupport.h"

#include "base/Environment.h"
#include "base/UserDefaults.h"
#include "foundation/account/SettingsTestSupport.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/audio/EPWAVEHelper.h"

#include <cmath>
#include <filesystem>

namespace cloudtest {

constexpr const char* kUserId = "10001";

std::vector<uint8_t> tonePcm(double seconds, double frequency)
{
    // 16 kHz mono with two bytes per sample: 0.2 s gives 3200 samples and 6400 bytes.
    const auto samples = size_t(seconds * 16000.0);
    std::vector<uint8_t> pcm(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        // An amplitude of 8000 stays well inside the int16 range, so the rounded value cannot
        // overflow.
        const auto value = int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * frequency * double(i) / 16000.0)));
        // Samples are stored little-endian, low byte first.
        pcm[2 * i] = uint8_t(uint16_t(value) & 0xFF);
        pcm[2 * i + 1] = uint8_t(uint16_t(value) >> 8);
    }
    return pcm;
}

void CloudTest::SetUp()
{
    // The home is made before anything else, so the stores opened below live inside it.
    m_home = std::make_unique<testsupport::TemporaryHome>();
    ApiTest::SetUp();
    base::UserDefaults::resetForTesting();
    base::UserDefaults::standard().set(EPPhoneCallPersistenceManager::kSampleInsertedKey, true);
    UserAccountManager::resetForTesting(std::make_shared<settingstest::MemorySecretStore>());
    EPPhoneCallPersistenceManager::setCurrentUserIdProvider([] { return std::string(kUserId); });
    EPPhoneCallPersistenceManager::resetForTesting();
    setAutoBackup(true);

    objectStore = std::make_unique<FakeObjectStore>();
    ASSERT_TRUE(objectStore->listen());
    // Credentials are issued for the request's file_path, or for an empty path when that field is
    // absent.
    server->route("file/permission/apply", [this](const nlohmann::json& param) {
        return FakeBusinessApi::Reply::success(objectStore->issueCredentials(param.value("file_path", "")));
    });
}

void CloudTest::TearDown()
{
    // The object store stops before the business server whose route calls it.
    objectStore.reset();
    ApiTest::TearDown();
    EPPhoneCallPersistenceManager::resetForTesting();
    EPPhoneCallPersistenceManager::setCurrentUserIdProvider({});
    UserAccountManager::resetForTesting(std::make_shared<settingstest::MemorySecretStore>());
    base::UserDefaults::resetForTesting();
    // The home goes last, after every store that keeps files in it has been reset.
    m_home.reset();
}

EPRecordModelPtr CloudTest::addRecord(const std::string& recordId, uint64_t recordType, double audioSeconds,
                                      uint64_t duration)
{
    auto record = std::make_shared<EPRecordModel>();
    record->recordId = recordId;
    record->title = "记录 " + recordId;
    // The id must be all digits because std::stoull throws otherwise; its value doubles as the
    // creation time.
    record->createTime = std::stoull(recordId);
    record->recordType = recordType;
    record->duration = duration;
    record->userId = kUserId;
    record->language = "cn";
    record->quorDomain = "normal";
    const auto pcm = tonePcm(audioSeconds);
    // Creates each audio file's folder first, then writes the same tone with a WAV header.
    auto writeAudio = [&](const std::string& relative) {
        const std::string path = base::Environment::containerPath(relative);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        EPWAVEHelper::writeWaveHeaderData(path, pcm);
    };
    switch (recordType) {
    case EPRecordTypeMedia:
        record->speakerAudioPath = std::string(EPRecordModel::kA2DPAudioFolder) + "/" + recordId + ".wav";
        writeAudio(*record->speakerAudioPath);
        break;
    case EPRecordTypeMic:
        record->micAudioPath = std::string(EPRecordModel::kMicAudioFolder) + "/" + recordId + ".wav";
        writeAudio(*record->micAudioPath);
        break;
    // Any type other than media or microphone is treated as a call, with a speaker file and a mic
    // file.
    default:
        record->speakerAudioPath = std::string(EPRecordModel::kCallAudioFolder) + "/" + recordId + "_speaker.wav";
        record->micAudioPath = std::string(EPRecordModel::kCallAudioFolder) + "/" + recordId + "_mic.wav";
        writeAudio(*record->speakerAudioPath);
        writeAudio(*record->micAudioPath);
        break;
    }
    EXPECT_TRUE(store().insertNewRecord(*record));
    return record;
}

void CloudTest::addSentence(const std::string& recordId, const std::string& sentenceId, const std::string& content,
                            uint64_t startMs)
{
    EPSentenceModel sentence;
    sentence.sentenceId = sentenceId;
    sentence.content = content;
    sentence.isFinal = true;
    sentence.source = 2;
    sentence.audioStartOffset = startMs;
    // Each sentence spans 900 ms from its start.
    sentence.audioEndOffset = startMs + 900;
    EXPECT_TRUE(store().insertNewSentence(sentence, recordId));
}

void CloudTest::setAutoBackup(bool on)
{
    UserAccountManager::shared().updateAppSetting(
        [on](AppSetting& setting) { setting.cloudSetting.wrappedValue.autoBackupEnable.wrappedValue = on; });
}

bool CloudTest::logContains(const std::string& text) const
{
    // logLines returns a copy, so the search runs without holding the fixture's lock.
    for (const auto& line : logLines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace cloudtest
