/*
 * Tests EPWAVEHelper's WAV header writing and measuring, and AudioFilePaths' extension swapping,
 * on files in a temporary folder. Header tests compare the first 44 bytes with kGoldenHeader and
 * the rest with the original PCM, so both a wrong field and a disturbed sample show up. Measuring
 * tests feed byte strings of chosen lengths and check duration, size and header validity together.
 * Missing files, folders and non-ASCII paths are covered as well.
 */
#include "AudioTestSupport.h"

#include "foundation/audio/AudioFilePaths.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace audiotest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The header of 64,000 bytes (2 s) of 16 kHz mono 16-bit PCM.
const unsigned char kGoldenHeader[44] = {
    'R', 'I', 'F', 'F', 0x24, 0xFA, 0x00, 0x00, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
    0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x00, 0x7D, 0x00, 0x00,
    0x02, 0x00, 0x10, 0x00, 'd', 'a', 't', 'a', 0x00, 0xFA, 0x00, 0x00};

std::string golden()
{
    // Turns all 44 table bytes into a string, so it compares directly with substr(0, 44).
    return std::string(reinterpret_cast<const char*>(kGoldenHeader), sizeof(kGoldenHeader));
}

class WaveFileTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return m_folder.path() + "/" + name; }
    testsupport::TemporaryDirectory m_folder;
};

} // namespace

TEST_F(WaveFileTest, HeaderOverPlaceholderIsGoldenAndLeavesPcmUntouched)
{
    const auto pcm = tone(1000, 2.0, 0.5);
    // 2 s at 16000 Hz is 32000 samples, or 64000 bytes, the length the golden header declares.
    ASSERT_EQ(pcm.size() * 2, 64000u);
    const std::string file = path("1594020600000_mic.wav");
    writePlaceholderRecording(file, pcm);
    const std::string before = readFile(file);

    EPWAVEHelper::writeWaveHeaderSampleRate(file, 16000);

    const std::string after = readFile(file);
    // An unchanged size shows the header overwrote the placeholder in place and was not added in
    // front.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, 44), golden());
    EXPECT_EQ(after.substr(44), before.substr(44));
    EXPECT_TRUE(EPWAVEHelper::isValidWaveHeaderExsit(file));
    EXPECT_DOUBLE_EQ(EPWAVEHelper::duraionOfWAVFileAtPath(file), 2.0);
}

TEST_F(WaveFileTest, HeaderWithDataWritesGoldenHeaderThenBuffer)
{
    const auto pcm = bytesOf(tone(440, 2.0, 0.25));
    const std::string file = path("made.wav");
    // The older, longer content checks that writeWaveHeaderData truncates instead of overwriting
    // only a prefix.
    writeFile(file, "an older, longer file that must be truncated away ..................................");
    EPWAVEHelper::writeWaveHeaderData(file, pcm);
    const std::string bytes = readFile(file);
    EXPECT_EQ(bytes.substr(0, 44), golden());
    EXPECT_EQ(bytes.substr(44), std::string(pcm.begin(), pcm.end()));
}

TEST_F(WaveFileTest, HeaderCarriesTheGivenRate)
{
    const std::string file = path("rate.wav");
    writePlaceholderRecording(file, tone(100, 0.1, 0.1));
    EPWAVEHelper::writeWaveHeaderSampleRate(file, 8000);
    const std::string bytes = readFile(file);
    EXPECT_EQ(u32At(bytes, 24), 8000u);
    // The byte rate is 8000 × 2 = 16000. The data size must equal everything after byte 44, and
    // the RIFF size the file length minus 8.
    EXPECT_EQ(u32At(bytes, 28), 16000u);
    EXPECT_EQ(u32At(bytes, 40), bytes.size() - 44);
    EXPECT_EQ(u32At(bytes, 4), bytes.size() - 8);
}

TEST_F(WaveFileTest, HeaderOverFileShorterThanHeaderDeclaresNoAudio)
{
    const std::string file = path("short.wav");
    // Five bytes: the header extends the file to exactly 44 bytes, declares 0 data bytes and a
    // RIFF size of 36.
    writeFile(file, "0\0\0\0\0");
    EPWAVEHelper::writeWaveHeaderSampleRate(file, 16000);
    const std::string bytes = readFile(file);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(u32At(bytes, 40), 0u);
    EXPECT_EQ(u32At(bytes, 4), 36u);
}

TEST_F(WaveFileTest, HeaderForMissingFileCreatesNothing)
{
    const std::string file = path("missing.wav");
    EPWAVEHelper::writeWaveHeaderSampleRate(file, 16000);
    EXPECT_FALSE(std::filesystem::exists(file));
    // A missing folder must fail quietly, without creating the folder.
    EPWAVEHelper::writeWaveHeaderData(path("no-such-folder/x.wav"), {1, 2});
    EXPECT_FALSE(std::filesystem::exists(path("no-such-folder")));
}

TEST_F(WaveFileTest, HeaderIfNeedActsOnlyOnLowerCaseWavWithoutHeader)
{
    const auto pcm = tone(300, 0.5, 0.3);
    // Only the exact lower-case ".wav" ending gets a header. Upper case, another extension, or
    // .wav in the middle of a name leaves the file byte for byte as it was.
    struct Case {
        const char* name;
        bool placeholder;
        bool expectHeader;
    } cases[] = {
        {"a.wav", true, true},
        {"b.WAV", true, false},
        {"c.mp3", true, false},
        {"d.wav.bak", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        writePlaceholderRecording(file, pcm);
        const std::string before = readFile(file);
        EPWAVEHelper::writeWaveHeaderIfNeed(file);
        const std::string after = readFile(file);
        // In every case the PCM after byte 44 stays the same.
        EXPECT_EQ(after.substr(44), before.substr(44));
        EXPECT_EQ(EPWAVEHelper::isValidWaveHeaderExsit(file), c.expectHeader);
        if (c.expectHeader) {
            EXPECT_EQ(u32At(after, 40), after.size() - 44);
        } else {
            EXPECT_EQ(after, before);
        }
    }

    // A header already there, even with another rate, is left alone.
    const std::string finished = path("finished.wav");
    writePlaceholderRecording(finished, pcm);
    EPWAVEHelper::writeWaveHeaderSampleRate(finished, 8000);
    EPWAVEHelper::writeWaveHeaderIfNeed(finished);
    EXPECT_EQ(u32At(readFile(finished), 24), 8000u);
}

TEST_F(WaveFileTest, MeasuresDurationAndSizeFromLength)
{
    // 64044 bytes without a WAVE mark all count as audio, so 64044 / 32000 = 2.001375 s; the
    // golden header plus 64000 bytes gives 2.0. Files shorter than 44 bytes measure 0 s. The size
    // is the file length in every case.
    struct Case {
        const char* name;
        std::string bytes;
        double seconds;
        bool header;
    } cases[] = {
        {"with header", golden() + std::string(64000, '\1'), 2.0, true},
        {"without WAVE mark", std::string(44 + 64000, '\1'), 2.001375, false},
        {"header only", golden(), 0.0, true},
        {"eleven bytes", std::string("RIFF\0\0\0\0WAV", 11), 0.0, false},
        {"placeholder cut short", std::string(43, '\0'), 0.0, false},
        {"empty", std::string(), 0.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("measure.wav");
        writeFile(file, c.bytes);
        EXPECT_DOUBLE_EQ(EPWAVEHelper::duraionOfWAVFileAtPath(file), c.seconds);
        EXPECT_EQ(EPWAVEHelper::sizeOfAudioFile(file), static_cast<int64_t>(c.bytes.size()));
        EXPECT_EQ(EPWAVEHelper::isValidWaveHeaderExsit(file), c.header);
    }
}

TEST_F(WaveFileTest, MissingFilesAndFoldersMeasureNothing)
{
    // The folder itself stands in for a path that is not a regular file, and it must measure like
    // a missing one.
    for (const std::string& file : {path("absent.wav"), m_folder.path()}) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(EPWAVEHelper::isValidWaveHeaderExsit(file));
        EXPECT_EQ(EPWAVEHelper::duraionOfWAVFileAtPath(file), 0.0);
        EXPECT_EQ(EPWAVEHelper::sizeOfAudioFile(file), 0);
    }
}

TEST_F(WaveFileTest, NonAsciiPathsWork)
{
    const std::string folder = path("録音 données");
    // The folder is created through u8path, while the helpers receive the same UTF-8 text as a
    // plain string.
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    const std::string file = folder + "/通话_mic.wav";
    writePlaceholderRecording(file, tone(1000, 2.0, 0.5));
    EPWAVEHelper::writeWaveHeaderIfNeed(file);
    EXPECT_TRUE(EPWAVEHelper::isValidWaveHeaderExsit(file));
    EXPECT_DOUBLE_EQ(EPWAVEHelper::duraionOfWAVFileAtPath(file), 2.0);
    // 44 header bytes plus 64000 PCM bytes.
    EXPECT_EQ(EPWAVEHelper::sizeOfAudioFile(file), 64044);
}

TEST(AudioFilePathsTest, SwapsOnlyTheTrailingExtension)
{
    struct Case {
        const char* wav;
        const char* mp3;
    } cases[] = {
        {"/home/u/Documents/A2DPRecord/Audio/1594020600000.wav", "/home/u/Documents/A2DPRecord/Audio/1594020600000.mp3"},
        {"/home/u/wavs/wav-notes/1.wav", "/home/u/wavs/wav-notes/1.mp3"},
        {"/cache/composit.wav", "/cache/composit.mp3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AudioFilePaths::mp3PathForWavPath(c.wav), c.mp3);
        EXPECT_EQ(AudioFilePaths::wavPathForMp3Path(c.mp3), c.wav);
    }
    EXPECT_EQ(AudioFilePaths::wavPathForMp3Path("/mp3s/mp3/a.mp3"), "/mp3s/mp3/a.wav");
    EXPECT_EQ(AudioFilePaths::mp3PathForWavPath("/wavs/a.m4a"), "/wavs/a.m4a");
    EXPECT_EQ(AudioFilePaths::extension("/a.b/c"), "");
    EXPECT_EQ(AudioFilePaths::extension("/a/c.wav"), "wav");
}
