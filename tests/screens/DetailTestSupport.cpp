/*
 * Builds the shared fixture for the detail-screen tests. SetUp gives each test a temporary home,
 * starts a fake business API and a fake download server, points the API environment variables at
 * the fake, installs token and user-id providers, resets the shared singletons and captures every
 * log line; TearDown undoes this, removing the home last. addCall and addMedia write synthetic WAV
 * files at the record's paths, insert the record and return the stored copy. addSentences stores
 * rows for a record, and logContains searches the captured lines.
 */
#include "DetailTestSupport.h"

#include "base/Environment.h"
#include "base/UserDefaults.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "foundation/log/LogHelper.h"
#include "network/ApiAccountBridge.h"
#include "network/backup/KitRecordUploader.h"
#include "network/download/EPDownloadhelper.h"
#include "screens/detail/KitRecordDetailViewController.h"

#include <cmath>
#include <filesystem>
#include <fstream>

namespace detailtest {

std::vector<uint8_t> steppedTone(double seconds, double frequency)
{
    // The tone is mono at 16000 samples per second with two bytes each; for example, 3.0 s gives
    // 48000 samples and 96000 bytes.
    const auto count = static_cast<size_t>(seconds * 16000);
    std::vector<uint8_t> pcm(count * 2);
    for (size_t i = 0; i < count; ++i) {
        // Integer division makes 4*i/count run from 0 to 3, so the amplitude steps through 4096,
        // 8192, 12288 and 16384 at each quarter, staying inside the int16 range.
        const double amplitude = 4096.0 * static_cast<double>(1 + 4 * i / count);
        const auto sample = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / 16000));
        // The low byte is written first, giving little-endian samples.
        pcm[2 * i] = static_cast<uint8_t>(sample & 0xFF);
        pcm[2 * i + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
    }
    return pcm;
}

void writeWave(const std::string& path, const std::vector<uint8_t>& pcm)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EPWAVEHelper::writeWaveHeaderData(path, pcm);
}

void DetailTest::SetUp()
{
    m_home = std::make_unique<testsupport::TemporaryHome>();
    // The fake's key prefix must match SONQUILL_API_KEY_PREFIX, which is set below.
    server = std::make_unique<FakeBusinessApi>("k3yPr3f1");
    ASSERT_TRUE(server->listen());
    setenv("SONQUILL_API_BASE_URL", server->baseUrl().c_str(), 1);
    setenv("SONQUILL_API_KEY_PREFIX", "k3yPr3f1", 1);
    setenv("SONQUILL_API_GID", "9f8e7d6c5b4a39281706f5e4d3c2b1a0", 1);
    ApiAccountBridge::setTokenProvider([] { return std::string("token-of-the-test"); });
    files = std::make_unique<FakeDownloadServer>();
    ASSERT_TRUE(files->listen());
    base::UserDefaults::resetForTesting();
    // The key is set after the reset on the line above, which would otherwise clear it.
    base::UserDefaults::standard().set(EPPhoneCallPersistenceManager::kSampleInsertedKey, true);
    EPPhoneCallPersistenceManager::setCurrentUserIdProvider([] { return std::string("10001"); });
    EPPhoneCallPersistenceManager::resetForTesting();
    EPDownloadhelper::resetForTesting();
    KitRecordUploader::resetForTesting();
    // The observer captures this, so TearDown removes it first.
    LogHelper::setObserverForTesting([this](const std::string& line) { logLines.push_back(line); });
}

void DetailTest::TearDown()
{
    LogHelper::setObserverForTesting({});
    KitRecordDetailViewController::playerBackendForTesting() = nullptr;
    KitRecordDetailViewController::exportChoiceForTesting() = nullptr;
    KitRecordDetailViewController::deleteConfirmationForTesting() = nullptr;
    EPDownloadhelper::resetForTesting();
    KitRecordUploader::resetForTesting();
    files.reset();
    server.reset();
    ApiAccountBridge::setTokenProvider({});
    // The predicate is always false, so this just pumps events for 20 ms, letting queued callbacks
    // finish before the environment and store are reset.
    testsupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(20));
    for (const char* name : {"SONQUILL_API_BASE_URL", "SONQUILL_API_KEY_PREFIX", "SONQUILL_API_GID"})
        unsetenv(name);
    EPPhoneCallPersistenceManager::resetForTesting();
    EPPhoneCallPersistenceManager::setCurrentUserIdProvider({});
    base::UserDefaults::resetForTesting();
    m_home.reset();
}

EPRecordModelPtr DetailTest::addCall(const std::string& id, const std::string& title)
{
    auto record = std::make_shared<EPRecordModel>();
    record->recordId = id;
    record->title = title;
    record->createTime = 1765600205000; // 2025-12-13 04:30:05 UTC
    record->recordType = EPRecordTypeCall;
    // The duration is in milliseconds: 3725000 is 1 h 2 min 5 s, independent of the 3 s and 4 s
    // audio files.
    record->duration = 3725000;
    record->userId = "10001";
    record->micAudioPath = std::string(EPRecordModel::kCallAudioFolder) + "/" + id + "_mic.wav";
    record->speakerAudioPath = std::string(EPRecordModel::kCallAudioFolder) + "/" + id + "_speaker.wav";
    // The channels differ in length (3 s at 300 Hz, 4 s at 500 Hz), so a mix runs as long as the
    // longer one.
    writeWave(record->absoluteMicAudioPath(), steppedTone(3.0, 300));
    writeWave(record->absoluteOtherAudioPath(), steppedTone(4.0, 500));
    EXPECT_TRUE(store().insertNewRecord(*record));
    // Returning the fetched copy lets callers see exactly what the store saved.
    return store().fetchRecordById(id);
}

EPRecordModelPtr DetailTest::addMedia(const std::string& id, const std::string& title, double seconds)
{
    auto record = std::make_shared<EPRecordModel>();
    record->recordId = id;
    record->title = title;
    record->createTime = 1765600205000;
    record->recordType = EPRecordTypeMedia;
    // For example, 1.0 s is stored as 1000.
    record->duration = static_cast<uint64_t>(seconds * 1000);
    record->userId = "10001";
    record->speakerAudioPath = std::string(EPRecordModel::kA2DPAudioFolder) + "/" + id + ".wav";
    writeWave(record->absoluteOtherAudioPath(), steppedTone(seconds, 440));
    EXPECT_TRUE(store().insertNewRecord(*record));
    return store().fetchRecordById(id);
}

void DetailTest::addSentences(const std::string& recordId, const std::vector<SentenceRow>& sentences)
{
    for (const auto& row : sentences) {
        EPSentenceModel sentence;
        sentence.sentenceId = row.id;
        sentence.content = row.content;
        sentence.paragraphIndex = row.paragraph;
        sentence.source = row.source;
        sentence.audioStartOffset = row.start;
        sentence.audioEndOffset = row.end;
        sentence.isFinal = true;
        // Empty optional fields are left unset instead of being stored as empty strings.
        if (!row.translation.empty())
            sentence.translatedContent = row.translation;
        if (!row.role.empty())
            sentence.roleName = row.role;
        if (!row.tags.empty())
            sentence.tags = row.tags;
        EXPECT_TRUE(store().insertNewSentence(sentence, recordId));
    }
}

bool DetailTest::logContains(const std::string& text) const
{
    // A substring anywhere in any captured line counts as a match.
    for (const auto& line : logLines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace detailtest
