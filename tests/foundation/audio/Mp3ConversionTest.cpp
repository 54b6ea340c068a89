#include "AudioTestSupport.h"

#include "foundation/audio/EPWAVEHelper.h"
#include "foundation/audio/LameLibrary.h"
#include "support/TestSupport.h"

#include <lame/lame.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace audiotest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// An MPEG-2 layer III frame at 16 kHz carries 576 samples. At LAME's default 24 kbps
// for 16 kHz mono its tag frame does not fit, so no tag tells the decoder about the
// encoder's delay and padding: the decoded audio is longer than the input by the
// encoder delay (576) and the padding to whole frames (577 to 1,152). A frame lost
// in the decoder would make it shorter.
constexpr long kMp3FrameSamples = 576;
constexpr long kCodecSlack = 3 * kMp3FrameSamples;

// Decoded length minus the original: never shorter, longer by no more than the slack.
void expectLengthKept(size_t decoded, size_t original, long slack = kCodecSlack)
{
    const long extra = static_cast<long>(decoded) - static_cast<long>(original);
    EXPECT_GE(extra, 0);
    EXPECT_LE(extra, slack);
}

class Mp3ConversionTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return m_folder.path() + "/" + name; }

    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TemporaryDirectory m_folder;
};

// A stereo 16 kHz MP3 made straight with LAME, tag frame included: the left channel
// holds one tone, the right another.
void writeStereoMp3(const std::string& file, const std::vector<int16_t>& left, const std::vector<int16_t>& right)
{
    lame_t lame = lame_init();
    lame_set_in_samplerate(lame, 16000);
    lame_set_num_channels(lame, 2);
    lame_set_mode(lame, STEREO);
    lame_set_brate(lame, 64);
    ASSERT_GE(lame_init_params(lame), 0);
    std::vector<unsigned char> out(left.size() * 5 / 4 + 7200);
    FILE* mp3 = std::fopen(file.c_str(), "wb+");
    ASSERT_NE(mp3, nullptr);
    int n = lame_encode_buffer(lame, left.data(), right.data(), static_cast<int>(left.size()), out.data(),
                               static_cast<int>(out.size()));
    ASSERT_GE(n, 0);
    std::fwrite(out.data(), 1, static_cast<size_t>(n), mp3);
    n = lame_encode_flush(lame, out.data(), static_cast<int>(out.size()));
    ASSERT_GE(n, 0);
    std::fwrite(out.data(), 1, static_cast<size_t>(n), mp3);
    lame_mp3_tags_fid(lame, mp3);
    lame_close(lame);
    std::fclose(mp3);
    ASSERT_NE(readFile(file).substr(0, 100).find("Info"), std::string::npos);
}

} // namespace

TEST_F(Mp3ConversionTest, RoundTripKeepsLengthAndTone)
{
    const auto pcm = tone(1000, 3.0, 0.5);
    const std::string wav = path("wavs/1594020600000.wav");
    std::filesystem::create_directories(path("wavs"));
    writePlaceholderRecording(wav, pcm);
    EPWAVEHelper::writeWaveHeaderIfNeed(wav);

    const std::string mp3 = EPWAVEHelper::transformWavToMp3(wav);
    ASSERT_EQ(mp3, path("wavs/1594020600000.mp3"));
    const std::string encoded = readFile(mp3);
    ASSERT_GT(encoded.size(), 1000u);
    // MPEG-2 layer III frame sync, mono, with LAME's tag frame in front of the audio.
    EXPECT_EQ(static_cast<uint8_t>(encoded[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(encoded[1]) & 0xFE, 0xF2);
    EXPECT_EQ(static_cast<uint8_t>(encoded[3]) >> 6, 3) << "mono";

    std::filesystem::remove(wav);
    EPWAVEHelper::decodeMp3File(mp3);
    ASSERT_TRUE(EPWAVEHelper::isValidWaveHeaderExsit(wav));
    const std::string header = readFile(wav).substr(0, 44);
    EXPECT_EQ(u32At(header, 24), 16000u);
    EXPECT_EQ(u16At(header, 22), 1u);

    const auto decoded = samplesAfterHeader(wav);
    expectLengthKept(decoded.size(), pcm.size());
    EXPECT_NEAR(toneLevel(decoded, 1000), 0.5, 0.05);
    EXPECT_LT(toneLevel(decoded, 2500), 0.01);
    EXPECT_LT(toneLevel(decoded, 440), 0.01);
}

TEST_F(Mp3ConversionTest, EncodesFileWithoutHeaderFromItsFirstByte)
{
    // Raw PCM (no "WAVE" mark) is all audio: nothing is skipped.
    const auto pcm = tone(1000, 2.0, 0.5);
    const std::string wav = path("raw.wav");
    const auto bytes = bytesOf(pcm);
    writeFile(wav, std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(EPWAVEHelper::innerWav(wav, path("raw.mp3")));
    std::filesystem::remove(wav);
    EPWAVEHelper::decodeMp3File(path("raw.mp3"));
    const auto decoded = samplesAfterHeader(wav);
    expectLengthKept(decoded.size(), pcm.size());
    EXPECT_NEAR(toneLevel(decoded, 1000), 0.5, 0.05);
}

TEST_F(Mp3ConversionTest, SafeConvertTrustsOnlyPlausibleExistingMp3)
{
    // 1,000,000 bytes of WAV: an MP3 of 8 % to 12 % of it counts as finished.
    const std::string wav = path("media.wav");
    writeFile(wav, std::string(1000000, '\0'));
    const std::string mp3 = path("media.mp3");
    struct Case {
        size_t existing;
        bool kept;
    } cases[] = {{80000, true}, {120000, true}, {100000, true}, {79999, false}, {120001, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.existing);
        const std::string stale(c.existing, 'x');
        writeFile(mp3, stale);
        EPWAVEHelper::safeConvertWavToMp3(wav);
        const std::string after = readFile(mp3);
        if (c.kept) {
            EXPECT_EQ(after, stale);
        } else {
            ASSERT_GT(after.size(), 4u);
            EXPECT_EQ(static_cast<uint8_t>(after[0]), 0xFF) << "re-encoded";
        }
    }
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"media.mp3", "media.wav"}));
}

TEST_F(Mp3ConversionTest, SafeConvertCreatesMissingMp3AndIgnoresOtherFiles)
{
    const std::string wav = path("one.wav");
    writeRecording(wav, tone(1000, 1.0, 0.5));
    EPWAVEHelper::safeConvertWavToMp3(wav);
    const auto size = EPWAVEHelper::sizeOfAudioFile(path("one.mp3"));
    const auto wavSize = EPWAVEHelper::sizeOfAudioFile(wav);
    // LAME's default rate for 16 kHz mono lands inside the band the size check trusts.
    EXPECT_GE(size, wavSize * 8 / 100);
    EXPECT_LE(size, wavSize * 12 / 100);

    writeFile(path("other.m4a"), "x");
    EPWAVEHelper::safeConvertWavToMp3(path("other.m4a"));
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"one.mp3", "one.wav", "other.m4a"}));
}

TEST_F(Mp3ConversionTest, FailedConversionLeavesNoMp3)
{
    // Missing source.
    EXPECT_FALSE(EPWAVEHelper::innerWav(path("absent.wav"), path("absent.mp3")));
    // Folder of the MP3 missing.
    writeRecording(path("in.wav"), tone(1000, 0.5, 0.5));
    EXPECT_FALSE(EPWAVEHelper::innerWav(path("in.wav"), path("no-folder/in.mp3")));
    // transformWavToMp3 still names the MP3 path it would have written.
    EXPECT_EQ(EPWAVEHelper::transformWavToMp3(path("absent.wav")), path("absent.mp3"));
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"in.wav"}));
}

TEST_F(Mp3ConversionTest, RerunReplacesTruncatedMp3Whole)
{
    const std::string wav = path("call.wav");
    writeRecording(wav, tone(1000, 2.0, 0.5));
    ASSERT_TRUE(EPWAVEHelper::innerWav(wav, path("call.mp3")));
    const std::string complete = readFile(path("call.mp3"));
    writeFile(path("call.mp3"), complete.substr(0, complete.size() / 2));
    ASSERT_TRUE(EPWAVEHelper::innerWav(wav, path("call.mp3")));
    EXPECT_EQ(readFile(path("call.mp3")), complete);
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"call.mp3", "call.wav"}));
}

TEST_F(Mp3ConversionTest, DecodesStereoInterleavedUnderMonoHeader)
{
    const auto left = tone(440, 2.0, 0.4);
    const auto right = tone(1000, 2.0, 0.4);
    const std::string mp3 = path("stereo.mp3");
    writeStereoMp3(mp3, left, right);
    EPWAVEHelper::decodeMp3File(mp3);
    const std::string wav = path("stereo.wav");
    const std::string header = readFile(wav).substr(0, 44);
    EXPECT_EQ(u16At(header, 22), 1u);
    EXPECT_EQ(u32At(header, 24), 16000u);

    const auto samples = samplesAfterHeader(wav);
    std::vector<int16_t> decodedLeft, decodedRight;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        decodedLeft.push_back(samples[i]);
        decodedRight.push_back(samples[i + 1]);
    }
    expectLengthKept(decodedLeft.size(), left.size());
    EXPECT_NEAR(toneLevel(decodedLeft, 440), 0.4, 0.05);
    EXPECT_LT(toneLevel(decodedLeft, 1000), 0.02);
    EXPECT_NEAR(toneLevel(decodedRight, 1000), 0.4, 0.05);
    EXPECT_LT(toneLevel(decodedRight, 440), 0.02);
}

TEST_F(Mp3ConversionTest, DecodeRefusesWhatIsNotAnMp3)
{
    // Not named .mp3: the derived WAV path would be the file itself.
    writeFile(path("composit.m4a"), "ID3-not-really");
    EPWAVEHelper::decodeMp3File(path("composit.m4a"));
    EXPECT_EQ(readFile(path("composit.m4a")), "ID3-not-really");
    // Missing, or holding no MP3 stream: no WAV appears.
    EPWAVEHelper::decodeMp3File(path("absent.mp3"));
    writeFile(path("text.mp3"), std::string(5000, 'a'));
    EPWAVEHelper::decodeMp3File(path("text.mp3"));
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"composit.m4a", "text.mp3"}));
}

// The MP3 library comes with the first MP3 written, not with the program: every test
// runs in a process of its own, so nothing has written one before this test.
TEST_F(Mp3ConversionTest, TheLibraryIsLoadedWithTheFirstMp3Only)
{
    EXPECT_FALSE(lamelibrary::isLoaded());
    EXPECT_FALSE(testsupport::libraryMapped("libmp3lame.so"));
    writeRecording(path("in.wav"), tone(1000, 0.5, 0.5));
    EXPECT_TRUE(EPWAVEHelper::innerWav(path("in.wav"), path("in.mp3")));
    EXPECT_TRUE(lamelibrary::isLoaded());
    EXPECT_TRUE(testsupport::libraryMapped("libmp3lame.so"));
}

// Without a loadable library: no MP3 is made and none is decoded, nothing half-written
// is left, and the callers hear of the failure.
TEST_F(Mp3ConversionTest, WithoutTheLibraryNothingIsConvertedOrLeftBehind)
{
    ASSERT_TRUE(lamelibrary::useLibraryForTesting("libmp3lame-not-installed.so.0"));
    std::string error;
    EXPECT_FALSE(lamelibrary::load(&error));
    EXPECT_NE(error.find("libmp3lame-not-installed"), std::string::npos) << error;
    EXPECT_FALSE(lamelibrary::useLibraryForTesting("libmp3lame.so.0")) << "only before the first load";

    writeRecording(path("in.wav"), tone(1000, 0.5, 0.5));
    EXPECT_FALSE(EPWAVEHelper::innerWav(path("in.wav"), path("in.mp3")));
    EPWAVEHelper::safeConvertWavToMp3(path("in.wav"));
    // An MP3 of another run (bytes of a frame header and silence) is not decoded either.
    writeFile(path("old.mp3"), std::string("\xFF\xF3\x44\xC4", 4) + std::string(4000, '\0'));
    EPWAVEHelper::decodeMp3File(path("old.mp3"));
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"in.wav", "old.mp3"}));
    EXPECT_FALSE(testsupport::libraryMapped("libmp3lame.so"));
}
