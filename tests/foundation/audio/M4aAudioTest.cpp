/*
 * Drives EPWAVEHelper's clip, convert and upload-mix operations and AudioFileDecoder's open
 * checks, using files made by the audiotest helpers inside a temporary home. Each asynchronous
 * call reports through a callback. A test starts the call, pumps events with processEventsUntil
 * until a counter moves, and only then inspects the callback values and the files left in the
 * cache directory. Results are decoded back to samples and judged by length tolerances counted in
 * codec frames and by Goertzel levels at the written tones. The fixture writes call records as
 * placeholder or headered WAVs, and runUpload collects one upload's completions into an Outcome.
 */
#include "AudioTestSupport.h"

#include "base/Environment.h"
#include "base/MainQueue.h"
#include "foundation/audio/AudioFileDecoder.h"
#include "foundation/records/EPRecordModel.h"
#include "foundation/audio/EPWAVEHelper.h"
#include "foundation/audio/FfmpegLibraries.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace audiotest;
using testsupport::processEventsUntil;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// One AAC frame.
constexpr long kAacFrameSamples = 1024;

// Calls read until it returns false, passing the same vector each time. An empty error afterwards
// shows the loop ended at end of stream and not on a failure.
std::vector<int16_t> decodeToMono(const std::string& file, int* rate = nullptr)
{
    AudioFileDecoder decoder;
    EXPECT_TRUE(decoder.open(file, 0, 0, 1)) << decoder.error();
    if (rate != nullptr) {
        *rate = decoder.sampleRate();
    }
    std::vector<float> samples;
    while (decoder.read(samples)) {
    }
    EXPECT_EQ(decoder.error(), "");
    std::vector<int16_t> pcm;
    for (float s : samples) {
        // Scaled by 32767 and clamped, so a float past ±1 saturates instead of wrapping; 1.01
        // becomes 32767.
        pcm.push_back(static_cast<int16_t>(std::clamp(s * 32767.0F, -32768.0F, 32767.0F)));
    }
    return pcm;
}

// The completion callback may run on another thread, so every field is touched only under mutex.
// onMainThread starts true and is ANDed on each call, so a single call off the main thread leaves
// it false. calls counts completions, so a duplicate shows up as 2.
struct Outcome {
    std::mutex mutex;
    int calls = 0;
    bool onMainThread = true;
    std::optional<std::string> path;
    bool success = false;
};

// Runs the upload mix and waits for its completion, then a little longer so that a
// second completion would be seen.
void runUpload(const EPRecordModel& record, Outcome& outcome)
{
    EPWAVEHelper::compositAudioForUpload(record, [&outcome](const std::optional<std::string>& path, bool success) {
        std::lock_guard<std::mutex> guard(outcome.mutex);
        ++outcome.calls;
        outcome.onMainThread = outcome.onMainThread && base::MainQueue::isMainThread();
        outcome.path = path;
        outcome.success = success;
    });
    // ASSERT inside a helper returns only from runUpload. After a 60 s timeout the caller still
    // runs its own checks on an outcome with calls at 0.
    ASSERT_TRUE(processEventsUntil(
        [&outcome] {
            std::lock_guard<std::mutex> guard(outcome.mutex);
            return outcome.calls > 0;
        },
        std::chrono::seconds(60)));
    // The predicate is never true, so this only pumps events for 200 ms, giving time for any
    // second completion to arrive and raise calls above 1.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
}

class M4aAudioTest : public ::testing::Test {
public:
    // A home with non-ASCII characters and a "wavs" folder on the way.
    M4aAudioTest() : m_home("家 wavs")
    {
        // The tests write their recordings here, and EachUploadFailureGivesOneFailedCompletion
        // deletes and recreates the same folder between cases.
        std::filesystem::create_directories(std::filesystem::u8path(m_home.path() + "/.local/share/Sonquill_Kit/CallRecord/Audio"));
    }

    // A nullopt channel leaves that file unwritten. The written files go to the paths returned by
    // absoluteMicAudioPath and absoluteOtherAudioPath, which resolve the relative paths set below.
    EPRecordModel callRecord(const std::optional<std::vector<int16_t>>& mic,
                             const std::optional<std::vector<int16_t>>& speaker, bool placeholder = true)
    {
        EPRecordModel record;
        record.recordId = "1594020600000";
        record.recordType = EPRecordTypeCall;
        record.micAudioPath = "Documents/CallRecord/Audio/1594020600000_mic.wav";
        record.speakerAudioPath = "Documents/CallRecord/Audio/1594020600000_speaker.wav";
        // Both writers have the same signature, so a function pointer picks one.
        auto write = placeholder ? writePlaceholderRecording : writeRecording;
        if (mic) {
            write(record.absoluteMicAudioPath(), *mic);
        }
        if (speaker) {
            write(record.absoluteOtherAudioPath(), *speaker);
        }
        return record;
    }

    std::string cachePath(const std::string& name) const { return base::Environment::cacheDirectory() + "/" + name; }

    // The upload result is MP3 data under an ".m4a" name; decode it with the MP3 decoder.
    std::vector<int16_t> decodeUploadedMp3(const std::string& path)
    {
        // decodeMp3File leaves a file without the .mp3 name untouched (DecodeRefusesWhatIsNotAnMp3
        // shows this). The result is therefore copied to uploaded.mp3, and the samples are read
        // from the uploaded.wav it produces.
        const std::string copy = m_home.path() + "/uploaded.mp3";
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
        EPWAVEHelper::decodeMp3File(copy);
        return samplesAfterHeader(m_home.path() + "/uploaded.wav");
    }

    testsupport::TemporaryHome m_home;
};

} // namespace

TEST_F(M4aAudioTest, ClipLastsTheRangeAndConvertsBackToRecordingFormat)
{
    const std::string source = m_home.path() + "/.local/share/Sonquill_Kit/source.wav";
    // The source lives under the temporary home, so the clip's input and the cache output never
    // touch real user folders.
    writeRecording(source, tone(1000, 6.0, 0.5));

    std::atomic<int> calls{0};
    std::string clipPath;
    bool clipOk = false;
    // The range 1500 to 4000 ms of a 6 s tone is 2.5 s, which is 40000 samples at 16 kHz.
    EPWAVEHelper::clipMP3ToM4aWithRecordPath(source, 1500, 4000, [&](const std::string& path, bool success) {
        clipPath = path;
        clipOk = success;
        ++calls;
    });
    ASSERT_TRUE(processEventsUntil([&] { return calls.load() > 0; }, std::chrono::seconds(30)));
    ASSERT_TRUE(clipOk);
    EXPECT_EQ(clipPath, cachePath("clip.m4a"));

    int rate = 0;
    const auto clip = decodeToMono(clipPath, &rate);
    EXPECT_EQ(rate, 16000);
    // Allows the clip to differ from 40000 samples by up to one AAC frame (1024), because AAC
    // works in whole frames.
    EXPECT_LE(std::labs(static_cast<long>(clip.size()) - 40000), kAacFrameSamples);
    EXPECT_NEAR(toneLevel(clip, 1000), 0.5, 0.05);

    // The clip converts back into a 16 kHz mono WAV and is removed.
    std::optional<std::string> error = "not called";
    calls = 0;
    const std::string wav = m_home.path() + "/clip.wav";
    EPWAVEHelper::convetM4aToWav(clipPath, wav, [&](const std::optional<std::string>& e) {
        error = e;
        ++calls;
    });
    ASSERT_TRUE(processEventsUntil([&] { return calls.load() > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(error, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(clipPath));
    const std::string bytes = readFile(wav);
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // Standard WAV offsets: 22 is the channel count, 24 the sample rate, 34 the bits per sample,
    // and 40 the data size, which must equal everything after the 44-byte header.
    EXPECT_EQ(u16At(bytes, 22), 1u);
    EXPECT_EQ(u32At(bytes, 24), 16000u);
    EXPECT_EQ(u16At(bytes, 34), 16u);
    EXPECT_EQ(u32At(bytes, 40), bytes.size() - 44);
    const auto pcm = samplesAfterHeader(wav);
    EXPECT_LE(std::labs(static_cast<long>(pcm.size()) - 40000), kAacFrameSamples);
    EXPECT_NEAR(toneLevel(pcm, 1000), 0.5, 0.05);
}

TEST_F(M4aAudioTest, ClipOfRangeOutsideTheAudioFails)
{
    const std::string source = m_home.path() + "/short.wav";
    writeRecording(source, tone(1000, 1.0, 0.5));
    struct Case {
        std::string path;
        uint64_t start, end;
    } cases[] = {{source, 2000, 3000}, {source, 500, 500}, {m_home.path() + "/absent.wav", 0, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.start));
        std::atomic<int> calls{0};
        bool ok = true;
        EPWAVEHelper::clipMP3ToM4aWithRecordPath(c.path, c.start, c.end, [&](const std::string&, bool success) {
            ok = success;
            ++calls;
        });
        ASSERT_TRUE(processEventsUntil([&] { return calls.load() > 0; }, std::chrono::seconds(30)));
        EXPECT_FALSE(ok);
        EXPECT_FALSE(std::filesystem::exists(cachePath("clip.m4a")));
    }
}

TEST_F(M4aAudioTest, UploadMixHoldsBothChannelsWithoutClipping)
{
    // Loud enough that a plain sum of the two channels would clip.
    const auto record = callRecord(tone(440, 3.0, 0.7), tone(1000, 2.0, 0.7));
    Outcome outcome;
    runUpload(record, outcome);

    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.onMainThread);
    ASSERT_TRUE(outcome.success);
    ASSERT_EQ(outcome.path, cachePath("composit.m4a"));
    const std::string bytes = readFile(*outcome.path);
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF) << "MP3 data under the M4A name";
    EXPECT_FALSE(std::filesystem::exists(cachePath("composit.wav")));
    EXPECT_FALSE(std::filesystem::exists(cachePath("composit.mp3")));

    const auto mixed = decodeUploadedMp3(*outcome.path);
    // As long as the longer channel; the MP3 adds its delay and padding.
    EXPECT_GE(static_cast<long>(mixed.size()), 48000 - kAacFrameSamples);
    EXPECT_LE(static_cast<long>(mixed.size()), 48000 + 2 * kAacFrameSamples + 3 * 576);
    // Samples 4000 to 28000 cover 0.25 s to 1.75 s. This lies inside the 2 s both channels share
    // and away from the edges and the codec delay.
    const std::vector<int16_t> both(mixed.begin() + 4000, mixed.begin() + 28000);
    EXPECT_GT(toneLevel(both, 440), 0.2);
    EXPECT_GT(toneLevel(both, 1000), 0.2);
    EXPECT_LT(peakOf(mixed), 32767);
    // After the far end stops, the microphone goes on alone.
    const std::vector<int16_t> micOnly(mixed.begin() + 36000, mixed.begin() + 46000);
    EXPECT_GT(toneLevel(micOnly, 440), 0.2);
    EXPECT_LT(toneLevel(micOnly, 1000), 0.02);
}

// A recording whose header was written before the last PCM arrived still goes up whole.
TEST_F(M4aAudioTest, UploadMixReadsEachChannelByItsRealLength)
{
    // Headered files are needed here, since the test overwrites fields of a real header.
    const auto record = callRecord(tone(440, 3.0, 0.5), tone(1000, 1.0, 0.5), false);
    // The header of the microphone file claims one second of its three.
    {
        std::fstream file(record.absoluteMicAudioPath(), std::ios::in | std::ios::out | std::ios::binary);
        // 32000 bytes is one second of 16 kHz 16-bit mono. The RIFF field gets that plus 36.
        const uint32_t oneSecond = 32000;
        const uint32_t riff = oneSecond + 36;
        file.seekp(4);
        file.write(reinterpret_cast<const char*>(&riff), 4);
        file.seekp(40);
        file.write(reinterpret_cast<const char*>(&oneSecond), 4);
    }
    Outcome outcome;
    runUpload(record, outcome);
    ASSERT_TRUE(outcome.success);
    const auto mixed = decodeUploadedMp3(*outcome.path);
    EXPECT_GE(static_cast<long>(mixed.size()), 48000 - kAacFrameSamples);
    const std::vector<int16_t> last(mixed.begin() + 36000, mixed.begin() + 46000);
    EXPECT_GT(toneLevel(last, 440), 0.2);
    // The header now tells the truth.
    const std::string header = readFile(record.absoluteMicAudioPath()).substr(0, 44);
    // 96000 is 3 s × 32000 bytes/s, so the upload rewrote the data size from the file's real
    // length.
    EXPECT_EQ(u32At(header, 40), 96000u);
    EXPECT_EQ(u32At(header, 24), 16000u);
}

TEST_F(M4aAudioTest, UploadMixOfRecordWithOneChannelFile)
{
    // A call whose far-end file is missing, and a microphone record with one file.
    for (bool micRecord : {false, true}) {
        SCOPED_TRACE(micRecord);
        // No speaker samples, so no far-end file exists. The microphone record then also drops the
        // speaker path altogether.
        EPRecordModel record = callRecord(tone(440, 2.0, 0.5), std::nullopt, false);
        if (micRecord) {
            record.recordType = EPRecordTypeMic;
            record.speakerAudioPath.reset();
        }
        Outcome outcome;
        runUpload(record, outcome);
        EXPECT_EQ(outcome.calls, 1);
        ASSERT_TRUE(outcome.success);
        const auto mixed = decodeUploadedMp3(*outcome.path);
        // With a single 0.5 tone and nothing mixed in, the level should stay close to 0.5, hence
        // the 0.4 floor.
        EXPECT_GT(toneLevel(mixed, 440), 0.4);
    }
}

TEST_F(M4aAudioTest, EachUploadFailureGivesOneFailedCompletion)
{
    struct Case {
        const char* name;
        std::function<EPRecordModel(M4aAudioTest&)> prepare;
    } cases[] = {
        {"no channel file", [](M4aAudioTest& t) { return t.callRecord(std::nullopt, std::nullopt); }},
        {"unreadable channel",
         [](M4aAudioTest& t) {
             auto record = t.callRecord(tone(440, 1.0, 0.5), std::nullopt);
             record.speakerAudioPath = "Documents/CallRecord/Audio/1594020600000_speaker.m4a";
             // Text under an .m4a name: the file exists, but the decoder cannot read it.
             writeFile(record.absoluteOtherAudioPath(), "this is no audio at all, just some text");
             return record;
         }},
        {"unwritable cache folder",
         [](M4aAudioTest& t) {
             std::filesystem::create_directories(t.m_home.path() + "/.cache");
             // A regular file now sits at the cache directory's path, so nothing can be created
             // inside it.
             writeFile(base::Environment::cacheDirectory(), "a file where the folder should be");
             return t.callRecord(tone(440, 1.0, 0.5), tone(1000, 1.0, 0.5));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's cache and recordings, so each case starts from the same
        // empty folders.
        std::filesystem::remove_all(m_home.path() + "/.cache");
        std::filesystem::remove_all(m_home.path() + "/.local/share/Sonquill_Kit/CallRecord/Audio");
        std::filesystem::create_directories(m_home.path() + "/.local/share/Sonquill_Kit/CallRecord/Audio");
        const EPRecordModel record = c.prepare(*this);
        Outcome outcome;
        runUpload(record, outcome);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_TRUE(outcome.onMainThread);
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.path, std::nullopt);
    }
}

TEST_F(M4aAudioTest, OverlappingUploadsRunOneAfterTheOther)
{
    const auto record = callRecord(tone(440, 2.0, 0.5), tone(1000, 2.0, 0.5));
    std::mutex mutex;
    int calls = 0;
    int successes = 0;
    for (int i = 0; i < 3; ++i) {
        // Three uploads start before any has completed. All three callbacks must arrive, and every
        // one must report success.
        EPWAVEHelper::compositAudioForUpload(record, [&](const std::optional<std::string>&, bool success) {
            std::lock_guard<std::mutex> guard(mutex);
            ++calls;
            successes += success ? 1 : 0;
        });
    }
    ASSERT_TRUE(processEventsUntil(
        [&] {
            std::lock_guard<std::mutex> guard(mutex);
            return calls == 3;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(successes, 3);
    // The composit.m4a left at the end must still decode into a mix that contains the speaker
    // tone.
    EXPECT_GT(toneLevel(decodeUploadedMp3(cachePath("composit.m4a")), 1000), 0.2);
}

TEST_F(M4aAudioTest, ConvertReportsMissingSource)
{
    std::atomic<int> calls{0};
    std::optional<std::string> error;
    EPWAVEHelper::convetM4aToWav(m_home.path() + "/absent.m4a", m_home.path() + "/out.wav",
                                 [&](const std::optional<std::string>& e) {
                                     error = e;
                                     ++calls;
                                 });
    ASSERT_TRUE(processEventsUntil([&] { return calls.load() > 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(error.has_value());
    // No output file may be created when the source is missing.
    EXPECT_FALSE(std::filesystem::exists(m_home.path() + "/out.wav"));
}

TEST_F(M4aAudioTest, HeadersClaimingImpossibleFormatsAreRefusedAtOnce)
{
    // WAV headers found by fuzzing: a few hundred bytes that claim gigahertz rates made the
    // resampler take gigabytes and seconds. Such a file is refused when it is opened.
    for (const char* name : {"rate-1.8ghz-17-channels", "rate-1.5ghz"}) {
        SCOPED_TRACE(name);
        const std::string file = m_home.path() + "/" + name + ".wav";
        // The fixture bytes are copied into the temporary home, so the decoder opens a .wav name.
        writeFile(file, readFile(std::string(SK_TEST_DATA_DIR) + "/fuzz/wav/" + name));
        AudioFileDecoder decoder;
        EXPECT_FALSE(decoder.open(file, 0, 16000, 1));
        // Refusal must come with this exact phrase, which sets it apart from other open errors.
        EXPECT_NE(decoder.error().find("unreadable audio format"), std::string::npos) << decoder.error();
    }
    // A real format at the edge of what is taken still opens.
    const std::string stereo = m_home.path() + "/stereo.wav";
    writeFile(stereo, readFile(std::string(SK_TEST_DATA_DIR) + "/fuzz/wav/stereo-44k"));
    AudioFileDecoder decoder;
    EXPECT_TRUE(decoder.open(stereo, 0, 16000, 1)) << decoder.error();
}

namespace {

// Reads this process's memory map from /proc and looks for any mapped path containing libavformat.
// If /proc cannot be read, the text is empty and the answer is false.
bool ffmpegMapped()
{
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    return text.find("libavformat") != std::string::npos;
}

} // namespace

// The codec libraries come with the first file read, not with the program: every test
// runs in a process of its own, so nothing has read a file before this one.
TEST(FfmpegLibraries, AreLoadedWithTheFirstFileReadOnly)
{
    // Both checks must run before anything in this process opens an audio file.
    EXPECT_FALSE(ffmpeglibraries::isLoaded());
    EXPECT_FALSE(ffmpegMapped());
    testsupport::TemporaryDirectory folder;
    const std::string wav = folder.path() + "/tone.wav";
    writeRecording(wav, tone(440, 0.5, 0.5));
    // This stream count is the first file read in the test, and it is what causes the libraries to
    // load.
    EXPECT_EQ(AudioFileDecoder::audioStreamCount(wav), 1);
    EXPECT_TRUE(ffmpeglibraries::isLoaded());
    EXPECT_TRUE(ffmpegMapped());
    // WAV decoding must keep the exact length: 0.5 s gives 8000 samples.
    EXPECT_EQ(decodeToMono(wav).size(), tone(440, 0.5, 0.5).size());
}
