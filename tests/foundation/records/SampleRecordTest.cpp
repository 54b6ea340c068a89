/*
 * Checks the sample call record that the store files on a first launch. The fixture answers true
 * to the base's wantsSample(), notes the time before the base SetUp runs, and offers restart(): it
 * resets the persistence manager and user defaults singletons and takes the shared manager again,
 * standing for a later start over the same home directory. Tests read the sample through the
 * manager and check its two audio files and the inserted flag in user defaults. Some remove the
 * database, the resources or the flag before restart() to force another first launch.
 */
#include "RecordStoreFixture.h"

#include "foundation/records/EPTimestamp.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class SampleRecord : public recordstore::RecordStoreTest {
protected:
    void SetUp() override
    {
        // Taken before the base SetUp, which runs the first launch, so every sentence stamped then
        // has a createTime of at least m_before.
        m_before = static_cast<uint64_t>(EPTimestamp::timestamp());
        RecordStoreTest::SetUp();
    }
    void TearDown() override
    {
        RecordStoreTest::TearDown();
        // Clears the resource directory that AMissingResourceSkipsOnlyThatFile points at a
        // temporary bundle, so the next test reads the usual resources.
        EPPhoneCallPersistenceManager::setSampleResourceDirectoryForTesting("");
    }
    bool wantsSample() const override { return true; }

    void restart()
    {
        EPPhoneCallPersistenceManager::resetForTesting();
        base::UserDefaults::resetForTesting();
        m_manager = &EPPhoneCallPersistenceManager::sharedManager();
    }
    // Only the key's presence is checked, not its value.
    bool flagSet() const { return base::UserDefaults::standard().object("callReocordSampleInsertedKey").has_value(); }
    std::string audio(const std::string& channel) const
    {
        // Each channel's file is named after the sample's record id and the channel, under the
        // temporary home.
        return m_home.path() + "/.local/share/Sonquill_Kit/CallRecord/Audio/1594020600000_" + channel + ".mp3";
    }

    uint64_t m_before = 0;
};

} // namespace

TEST_F(SampleRecord, FreshInstallationGetsTheSampleCall)
{
    EXPECT_TRUE(flagSet());
    auto record = m_manager->fetchRecordById("1594020600000");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isSampleRecord());
    EXPECT_EQ(record->recordType, 0u);
    EXPECT_EQ(record->userId, "");
    EXPECT_GT(record->duration, 0u);
    EXPECT_EQ(m_manager->fetchAllRecord(false).size(), 1u); // listed while signed out

    auto sentences = m_manager->fetchAllNormalSetenceByRecordId("1594020600000");
    ASSERT_GE(sentences.size(), 2u);
    bool speaker = false, mic = false;
    for (const auto& s : sentences) {
        EXPECT_GE(s->createTime, m_before); // stamped at the first launch
        EXPECT_EQ(s->lastEditTime, s->createTime);
        EXPECT_LE(s->audioEndOffset, record->duration); // the times lie within the audio
        EXPECT_LT(s->audioStartOffset, s->audioEndOffset);
        speaker = speaker || s->source == 2;
        mic = mic || s->source == 1;
    }
    EXPECT_TRUE(speaker && mic);
    // The stored preview is what the list preview of these sentences gives.
    EXPECT_EQ(record->subtitle, m_manager->refreshCallRecordTempContentIfNeed("1594020600000"));

    for (const char* channel : {"speaker", "mic"}) {
        const std::string bytes = testsupport::readFile(audio(channel));
        // More than 1000 bytes also guarantees that bytes[0] and bytes[1] below exist.
        ASSERT_GT(bytes.size(), 1000u) << channel;
        // An MPEG audio frame sync (or an ID3 tag) at the start.
        const bool id3 = bytes.compare(0, 3, "ID3") == 0;
        // A frame sync is eleven set bits: a first byte of 0xFF and the top three bits of the
        // second byte.
        const bool frame = static_cast<unsigned char>(bytes[0]) == 0xFF && (static_cast<unsigned char>(bytes[1]) & 0xE0) == 0xE0;
        EXPECT_TRUE(id3 || frame) << channel;
    }
    EXPECT_EQ(record->absoluteMicAudioPath(), audio("mic"));
}

TEST_F(SampleRecord, LaterStartsAddNothingEvenAfterTheSampleWasDeleted)
{
    // The flag stays set after the deletion, so the restart must not file the sample again.
    ASSERT_TRUE(m_manager->deleteRecord("1594020600000"));
    restart();
    EXPECT_FALSE(m_manager->queryRecordExits("1594020600000"));
    EXPECT_TRUE(m_manager->fetchAllSetenceByRecordId("1594020600000").empty());

    // A new database beside the old user defaults stays empty too.
    EPPhoneCallPersistenceManager::resetForTesting();
    // The manager is reset before its file is removed, and the user defaults still hold the flag,
    // so the new database gets no sample.
    fs::remove(dbPath());
    restart();
    EXPECT_EQ(m_manager->getRecordCountWithType(0), 0u);
}

TEST_F(SampleRecord, TheFirstSignedInUserTakesItOverOnceAndADeletionSticks)
{
    // The sample has an empty userId, so a signed-in user sees nothing until adoptSampleRecord
    // hands it over.
    signIn("u-first");
    EXPECT_TRUE(m_manager->fetchAllRecord(false).empty());
    ASSERT_TRUE(m_manager->adoptSampleRecord("u-first"));
    ASSERT_EQ(m_manager->fetchAllRecord(false).size(), 1u);
    EXPECT_TRUE(m_manager->fetchAllRecord(false).front()->isSampleRecord());
    EXPECT_FALSE(m_manager->adoptSampleRecord("u-first")) << "taken over once";

    // A later user gets no copy; the first keeps it across restarts.
    signIn("u-second");
    EXPECT_FALSE(m_manager->adoptSampleRecord("u-second"));
    EXPECT_TRUE(m_manager->fetchAllRecord(false).empty());
    restart();
    signIn("u-first");
    EXPECT_EQ(m_manager->fetchAllRecord(false).size(), 1u);
    // The sample is type 0 (see the first test), so a count of 1 shows the adoption changed the
    // existing row instead of adding one.
    EXPECT_EQ(m_manager->getRecordCountWithType(0), 1u) << "never a second sample row";

    // Deleted by its owner, it stays deleted.
    ASSERT_TRUE(m_manager->deleteRecord("1594020600000"));
    restart();
    EXPECT_FALSE(m_manager->adoptSampleRecord("u-first"));
    EXPECT_TRUE(m_manager->fetchAllRecord(false).empty());
}

TEST_F(SampleRecord, AMissingResourceSkipsOnlyThatFile)
{
    testsupport::TemporaryDirectory bundle;
    // The bundle holds the speaker audio but no mic audio.
    for (const char* name : {"Record.json", "Sentence.json", "1594020600000_speaker.mp3"})
        fs::copy_file((fs::path(SK_TEST_DATA_DIR) / "../../resources/sample" / name).lexically_normal(), fs::path(bundle.path()) / name);
    EPPhoneCallPersistenceManager::setSampleResourceDirectoryForTesting(bundle.path());
    EPPhoneCallPersistenceManager::resetForTesting();
    // Removing the data directory and the flag makes the restart a first launch that reads from
    // the bundle.
    fs::remove_all(m_home.path() + "/.local/share/Sonquill_Kit");
    base::UserDefaults::standard().remove("callReocordSampleInsertedKey");
    restart();
    EXPECT_TRUE(m_manager->queryRecordExits("1594020600000"));
    EXPECT_TRUE(fs::exists(audio("speaker")));
    EXPECT_FALSE(fs::exists(audio("mic")));
    EXPECT_TRUE(flagSet());
}

TEST_F(SampleRecord, ExistingFilesAreNotReplaced)
{
    EPPhoneCallPersistenceManager::resetForTesting();
    fs::remove(dbPath());
    // A mic file already in place before the first launch must keep its content.
    testsupport::writeFile(audio("mic"), "mine");
    base::UserDefaults::standard().remove("callReocordSampleInsertedKey");
    restart();
    EXPECT_TRUE(m_manager->queryRecordExits("1594020600000"));
    EXPECT_EQ(testsupport::readFile(audio("mic")), "mine");
}

// A first start whose sample rows could not be written tries again on the next start.
TEST_F(SampleRecord, FlagIsSetOnlyOnceTheSampleRowIsIn)
{
    EPPhoneCallPersistenceManager::resetForTesting();
    fs::remove(dbPath());
    fs::remove_all(m_home.path() + "/.local/share/Sonquill_Kit/CallRecord/Audio");
    base::UserDefaults::standard().remove("callReocordSampleInsertedKey");
    // The table is made first, with a trigger that aborts every insert, so the sample row cannot
    // be written on the next start.
    rawExec("CREATE TABLE t_call_record (recordId TEXT PRIMARY KEY);"
            "CREATE TRIGGER refuse BEFORE INSERT ON t_call_record BEGIN SELECT RAISE(ABORT, 'injected'); END");
    restart();
    EXPECT_FALSE(m_manager->queryRecordExits("1594020600000"));
    EXPECT_FALSE(flagSet());

    // With the trigger gone, the next start writes the row, sets the flag and copies the audio
    // that was removed above.
    rawExec("DROP TRIGGER refuse");
    restart();
    EXPECT_TRUE(m_manager->queryRecordExits("1594020600000"));
    EXPECT_TRUE(flagSet());
    EXPECT_TRUE(fs::exists(audio("speaker")));
}
