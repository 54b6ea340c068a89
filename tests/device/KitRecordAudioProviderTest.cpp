/*
 * Tests KitRecordAudioProvider from the encoded input to the delegate and the disk. Frames of 40
 * bytes go in through enqueueRawAudioData, each decoding to 640 bytes of PCM. The provider handles
 * them on its working queue and hands the PCM to the delegate as chunks and level lists. The tests
 * check the chunks, levels and written files against the reference decode in `decoded`. Each test
 * starts a recording and feeds frames. It then waits with drain() or stopAndWait() before reading
 * what the RecordingDelegate holds. Files are expected to be a 44-byte placeholder followed by raw
 * PCM.
 */
#include "device/audio/KitRecordAudioProvider.h"
#include "device/G7221TestData.h"
#include "device/codec/STAudioCodec.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Reads the whole file; u8path keeps the non-ASCII home path intact. When the file cannot be
// opened, the iterator range is empty and so is the result.
Bytes readFile(const std::string& path)
{
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// There is no bounds check, so from + count must not pass bytes.size().
Bytes slice(const Bytes& bytes, size_t from, size_t count)
{
    return Bytes(bytes.begin() + long(from), bytes.begin() + long(from + count));
}

Bytes concat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The exact header image a file must start with: 44 bytes, all zero except the character '0' in
// the first byte.
Bytes placeholder()
{
    Bytes p(44, 0);
    p[0] = '0';
    return p;
}

// Each callback appends under the mutex, because callbacks run on the provider's queue while the
// test thread reads the results.
struct RecordingDelegate : KitRecordAudioProviderDelegate {
    struct Chunk {
        Bytes data;
        int64_t size;
        bool isSpeaker;
    };
    struct Levels {
        std::vector<double> volumes;
        bool isSpeaker;
    };

    // pcmSize is kept apart from data so the tests can check that the reported size matches the
    // bytes delivered.
    void onAudioData(const Bytes& data, int64_t pcmSize, bool isSpeaker) override
    {
        std::lock_guard lock(mutex);
        chunks.push_back({data, pcmSize, isSpeaker});
    }
    void onVolumeChanged(const std::vector<double>& volumes, bool isSpeaker) override
    {
        {
            // The lock is released before onLevels runs, so a hook that blocks the queue does not
            // also block audio() on the test thread.
            std::lock_guard lock(mutex);
            levels.push_back({volumes, isSpeaker});
        }
        if (onLevels)
            onLevels();
    }

    // Joins one channel's chunks in arrival order, so one comparison with a contiguous slice
    // checks both the content and the order.
    Bytes audio(bool isSpeaker)
    {
        std::lock_guard lock(mutex);
        Bytes out;
        for (const Chunk& c : chunks) {
            if (c.isSpeaker == isSpeaker)
                out.insert(out.end(), c.data.begin(), c.data.end());
        }
        return out;
    }

    std::mutex mutex;
    std::vector<Chunk> chunks;
    std::vector<Levels> levels;
    // Runs on the queue after each level list, to hold the queue where a test wants it.
    std::function<void()> onLevels;
};

// home is declared before provider, so it is built first and destroyed last, and the folder exists
// for the provider's whole life.
class KitRecordAudioProviderTest : public ::testing::Test {
protected:
    // A home with non-ASCII characters: recordings there must not be lost.
    testsupport::TemporaryHome home{"家目录 Ünïcode"};
    // Held by shared_ptr so that OutlivesItsDelegate can drop the test's reference.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    KitRecordAudioProvider provider{"test"};
    Bytes frames = g7221TestData("speech_en.g7221");
    Bytes decoded = g7221TestData("speech_en.decoded.pcm");

    void SetUp() override { provider.setDelegate(delegate); }

    // Converts frame indexes to byte offsets: framesAt(3, 2) is bytes 120 to 199 of the encoded
    // stream.
    Bytes framesAt(size_t first, size_t count) const { return slice(frames, first * 40, count * 40); }
    // sync with an empty task returns only after every task queued before it has run.
    void drain() { provider.audioWoringQueue().sync([] {}); }
    std::string mediaFile(const std::string& id) const { return home.path() + "/.local/share/Sonquill_Kit/A2DPRecord/Audio/" + id + ".wav"; }
    std::string callFile(const std::string& id, const char* suffix) const
    {
        return home.path() + "/.local/share/Sonquill_Kit/CallRecord/Audio/" + id + suffix;
    }
};

TEST_F(KitRecordAudioProviderTest, HandsOutEveryByteOnceInChunks)
{
    // chunksAfter is a running total, so each step checks that exactly one new chunk appeared or
    // none did.
    provider.startWithRecordID("1700000000000", AudioProviderSourceType::Media);
    struct Step {
        size_t frames;
        size_t chunksAfter;
    };
    // 1 frame: no chunk yet; 1 more: one chunk, cache empty; 3 frames: one chunk and
    // 640 bytes left over; 1 more: a chunk that starts with those 640 bytes.
    const Step steps[] = {{1, 0}, {1, 1}, {3, 2}, {1, 3}};
    size_t next = 0;
    for (const Step& step : steps) {
        provider.enqueueRawAudioData(framesAt(next, step.frames), true);
        next += step.frames;
        drain();
        EXPECT_EQ(delegate->chunks.size(), step.chunksAfter) << "after frame " << next;
    }
    // Every chunk is exactly two frames' worth of PCM, 2 × 640 = 1280 bytes, whatever the call
    // sizes were.
    for (const auto& c : delegate->chunks) {
        EXPECT_EQ(c.size, 1280);
        EXPECT_EQ(c.data.size(), 1280u);
        EXPECT_TRUE(c.isSpeaker);
    }
    // Six frames give 3840 bytes, which is exactly three chunks, so nothing may be left in the
    // cache.
    EXPECT_EQ(delegate->audio(true), slice(decoded, 0, next * 640));

    // There is one level list per enqueue call and one value per frame in that call. The third
    // call carried frames 2 to 4, so its three values come from PCM bytes 1280 to 3199.
    ASSERT_EQ(delegate->levels.size(), 4u);
    EXPECT_EQ(delegate->levels[0].volumes.size(), 1u);
    EXPECT_EQ(delegate->levels[2].volumes.size(), 3u);
    EXPECT_EQ(delegate->levels[2].volumes,
              KitRecordAudioProvider::pcmToAverageAmplitude(slice(decoded, 2 * 640, 3 * 640)));

    std::promise<Bytes> fileAtStop;
    // The promise is set inside the stop callback, so the file is read at the moment stop reports
    // back; get() blocks until then.
    provider.stop([&] { fileAtStop.set_value(readFile(mediaFile("1700000000000"))); });
    // The file is complete when the stop reports back: placeholder, then all PCM.
    EXPECT_EQ(fileAtStop.get_future().get(), concat(placeholder(), slice(decoded, 0, next * 640)));
}

// The HID thread hands over a burst of blocks while the queue is still busy with the
// last one. Each block is still processed on its own and in order, and once the queue is
// idle the file on disk holds all of it, before any stop: a process killed now loses
// nothing the queue has processed.
TEST_F(KitRecordAudioProviderTest, BlocksJoiningABusyQueueKeepTheirOrderAndReachTheDisk)
{
    provider.startWithRecordID("11", AudioProviderSourceType::Call);
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    // exchange lets only the first level callback wait. The queue is held while the remaining 39
    // blocks are enqueued behind it, and later callbacks pass straight through.
    std::atomic<bool> held{false};
    delegate->onLevels = [&] {
        if (!held.exchange(true))
            release.wait();
    };
    // Speaker blocks are frames 0 to 19 and mic blocks are frames 100 to 119, so the two channels
    // never share data.
    constexpr size_t kBlocks = 20;
    for (size_t i = 0; i < kBlocks; ++i) {
        provider.enqueueRawAudioData(framesAt(i, 1), true);
        provider.enqueueRawAudioData(framesAt(100 + i, 1), false);
    }
    released.set_value();
    drain();

    // The mic reference is decoded with a fresh handle, as the provider decodes each channel as
    // its own stream.
    const int64_t handle = STAudioCodec::audioCodeInit();
    const Bytes micPcm = STAudioCodec::decodeBufferNoInit(framesAt(100, kBlocks), handle);
    STAudioCodec::audioDestroy(handle);
    EXPECT_EQ(delegate->levels.size(), 2 * kBlocks) << "one level list per block";
    EXPECT_EQ(delegate->audio(true), slice(decoded, 0, kBlocks * 640));
    EXPECT_EQ(delegate->audio(false), micPcm);
    // The files are read before stopAndWait, so they must already hold every processed block once
    // drain() returns.
    EXPECT_EQ(readFile(callFile("11", "_speaker.wav")), concat(placeholder(), slice(decoded, 0, kBlocks * 640)));
    EXPECT_EQ(readFile(callFile("11", "_mic.wav")), concat(placeholder(), micPcm));
    provider.stopAndWait();
}

TEST_F(KitRecordAudioProviderTest, MergesLevelsOfBothCallChannels)
{
    // Two speaker frames give one 1280-byte chunk. Three mic frames give 1920 bytes, of which only
    // 1280 make a chunk.
    provider.startWithRecordID("42", AudioProviderSourceType::Call);
    provider.enqueueRawAudioData(framesAt(0, 2), true);
    provider.enqueueRawAudioData(framesAt(10, 3), false);
    provider.stopAndWait();

    const auto speakerLevels = KitRecordAudioProvider::pcmToAverageAmplitude(slice(decoded, 0, 2 * 640));
    ASSERT_EQ(delegate->levels.size(), 2u);
    EXPECT_EQ(delegate->levels[0].volumes, speakerLevels);
    // The mic stream starts fresh, so its PCM is the decode of those frames alone.
    const int64_t handle = STAudioCodec::audioCodeInit();
    const Bytes micPcm = STAudioCodec::decodeBufferNoInit(framesAt(10, 3), handle);
    STAudioCodec::audioDestroy(handle);
    const auto micLevels = KitRecordAudioProvider::pcmToAverageAmplitude(micPcm);
    // The mic call's level list is its own levels merged with the speaker's previous list, and it
    // is still tagged as speaker.
    EXPECT_EQ(delegate->levels[1].volumes, KitRecordAudioProvider::compositArray(speakerLevels, micLevels));
    EXPECT_TRUE(delegate->levels[0].isSpeaker);
    EXPECT_TRUE(delegate->levels[1].isSpeaker);

    EXPECT_EQ(delegate->audio(true), slice(decoded, 0, 1280));
    // The 640 mic bytes left in the cache are not handed out, even by stopAndWait, yet the file
    // below holds all 1920.
    EXPECT_EQ(delegate->audio(false), slice(micPcm, 0, 1280));
    EXPECT_EQ(readFile(callFile("42", "_speaker.wav")), concat(placeholder(), slice(decoded, 0, 2 * 640)));
    EXPECT_EQ(readFile(callFile("42", "_mic.wav")), concat(placeholder(), micPcm));
}

TEST_F(KitRecordAudioProviderTest, SecondStartWithSameIdAppendsBehindOnePlaceholder)
{
    for (int round = 0; round < 2; ++round) {
        provider.startWithRecordID("7", AudioProviderSourceType::Media);
        provider.enqueueRawAudioData(framesAt(0, 2), true);
        provider.stopAndWait();
    }
    // Each start decodes a new stream, so both rounds give the same PCM.
    const Bytes once = slice(decoded, 0, 2 * 640);
    // The file is 44 + 1280 + 1280 = 2604 bytes: the second start with the same id appends and
    // writes no second header.
    EXPECT_EQ(readFile(mediaFile("7")), concat(concat(placeholder(), once), once));
}

TEST_F(KitRecordAudioProviderTest, WithoutSavingNoFileButAudioStillFlows)
{
    provider.setShouldSaveData(false);
    provider.startWithRecordID("9", AudioProviderSourceType::Call);
    provider.enqueueRawAudioData(framesAt(0, 2), true);
    provider.stopAndWait();
    // Checks that the whole data root is absent, not just this recording's file.
    EXPECT_FALSE(fs::exists(fs::u8path(home.path() + "/.local/share/Sonquill_Kit")));
    EXPECT_EQ(delegate->audio(true), slice(decoded, 0, 1280));
    EXPECT_EQ(delegate->levels.size(), 1u);
}

TEST_F(KitRecordAudioProviderTest, IgnoresFramesOutsideARecording)
{
    provider.enqueueRawAudioData(framesAt(0, 4), true);  // before any start
    provider.startWithRecordID("5", AudioProviderSourceType::Media);
    provider.enqueueRawAudioData(framesAt(0, 4), false);  // a mic channel the recording lacks
    // stop() does not wait; the drain below makes sure the frame enqueued after it has been
    // handled before the checks.
    provider.stop();
    provider.enqueueRawAudioData(framesAt(0, 4), true);  // after the stop
    drain();
    EXPECT_TRUE(delegate->chunks.empty());
    EXPECT_TRUE(delegate->levels.empty());
    // The start alone wrote the header, although no frame was accepted.
    EXPECT_EQ(readFile(mediaFile("5")), placeholder());
}

TEST_F(KitRecordAudioProviderTest, FileThatCannotBeOpenedLeavesAudioFlowing)
{
    // A plain file where the folder should be: the open fails.
    fs::create_directories(fs::u8path(home.path() + "/.local/share/Sonquill_Kit/A2DPRecord"));
    // A plain file named Audio where the folder should be makes the folder, and so the recording
    // file, impossible to create.
    std::ofstream(fs::u8path(home.path() + "/.local/share/Sonquill_Kit/A2DPRecord/Audio")) << "x";
    provider.startWithRecordID("3", AudioProviderSourceType::Media);
    provider.enqueueRawAudioData(framesAt(0, 2), true);
    provider.enqueueRawAudioData(Bytes(39, 0), true);  // no whole frame: an empty level list
    provider.stopAndWait();
    EXPECT_EQ(delegate->audio(true), slice(decoded, 0, 1280));
    // The 39-byte call still produced a callback, with an empty list, so two lists arrive in all.
    ASSERT_EQ(delegate->levels.size(), 2u);
    EXPECT_TRUE(delegate->levels[1].volumes.empty());
}

TEST_F(KitRecordAudioProviderTest, OutlivesItsDelegate)
{
    provider.startWithRecordID("8", AudioProviderSourceType::Media);
    // Drops the test's reference; the provider must keep working and still write 44 + 1280 bytes.
    delegate.reset();
    provider.enqueueRawAudioData(framesAt(0, 2), true);
    provider.stopAndWait();
    EXPECT_EQ(readFile(mediaFile("8")).size(), 44u + 1280u);
}

TEST(KitRecordAudioProviderLevels, PeakOfEachWholeBlock)
{
    // Builds one 640-byte block of 320 int16 samples in host byte order: the given samples first,
    // then fill for the rest.
    auto block = [](std::initializer_list<int16_t> samples, int16_t fill) {
        std::vector<int16_t> s(320, fill);
        std::copy(samples.begin(), samples.end(), s.begin());
        Bytes b(640);
        std::memcpy(b.data(), s.data(), 640);
        return b;
    };
    struct Case {
        Bytes pcm;
        std::vector<double> levels;
    };
    // Each level is the largest positive sample of a whole block divided by 32768. So {100,
    // -20000} gives 100/32768 and 16384 gives 0.5.
    const Case cases[] = {
        {block({-32768, -1}, -5), {0.0}},                          // negative peaks do not count
        {block({32767}, 0), {32767.0 / 32768.0}},
        {block({100, -20000}, 0), {100.0 / 32768.0}},
        {concat(block({}, 0), block({16384}, 0)), {0.0, 0.5}},
        {concat(block({}, 1), Bytes(639, 0x7f)), {1.0 / 32768.0}},  // a partial block gives no level
        {Bytes(639, 0x7f), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KitRecordAudioProvider::pcmToAverageAmplitude(c.pcm), c.levels);
}

TEST(KitRecordAudioProviderLevels, MergeTakesLargerValuesThenLongerTail)
{
    using V = std::vector<double>;
    struct Case {
        V first, second, merged;
    };
    // Compares element by element up to the shorter length, then copies the longer list's tail.
    // {0.4} with {0.3, 0.2, 0.7} gives max(0.4, 0.3) = 0.4, then 0.2 and 0.7.
    const Case cases[] = {
        {{0.1, 0.5}, {0.3, 0.2}, {0.3, 0.5}},
        {{0.1, 0.5, 0.9}, {0.3}, {0.3, 0.5, 0.9}},
        {{0.4}, {0.3, 0.2, 0.7}, {0.4, 0.2, 0.7}},
        {{}, {0.6}, {0.6}},
        {{}, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KitRecordAudioProvider::compositArray(c.first, c.second), c.merged);
}

}  // namespace
