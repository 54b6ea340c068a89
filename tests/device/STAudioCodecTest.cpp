/*
 * Checks the codec against stored reference vectors: encoding the input PCM must give the
 * reference frames, and decoding the frames must give the reference PCM, byte for byte. Further
 * tests cover concealment of damaged frames, decoding through one handle in pieces and after a
 * reset, independence of two handles, the caller's buffers left untouched, sizes with partial
 * frames, a zero handle, random input, the sample-rate converters and the saturating division
 * operators. Frames are 40 bytes and decode to 640 bytes of 16-bit PCM.
 */
#include "device/codec/G7221BasicOps.h"
#include "device/G7221TestData.h"
#include "device/codec/G7221Decoder.h"
#include "device/codec/G7221State.h"
#include "device/codec/STAudioCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Index of the first differing 640-byte frame, or -1.
long firstDifferentFrame(const Bytes& actual, const Bytes& expected, size_t frameBytes)
{
    const size_t n = std::min(actual.size(), expected.size());
    for (size_t i = 0; i < n; ++i) {
        if (actual[i] != expected[i])
            return long(i / frameBytes);
    }
    // When one buffer is a prefix of the other, the difference counts at the frame where the
    // shorter ends: 1300 actual bytes against 1280 expected, with 640-byte frames, gives 2.
    return actual.size() == expected.size() ? -1 : long(n / frameBytes);
}

class G7221VectorTest : public ::testing::TestWithParam<const char*> {};

TEST_P(G7221VectorTest, EncoderReproducesFrames)
{
    const std::string name = GetParam();
    const Bytes pcm = g7221TestData(name + ".input.pcm");
    const Bytes expected = g7221TestData(name + ".g7221");
    ASSERT_FALSE(pcm.empty());
    EXPECT_EQ(firstDifferentFrame(STAudioCodec::encodeBuffer(pcm), expected, STAudioCodec::kFrameBytes), -1);
}

TEST_P(G7221VectorTest, DecoderReproducesPcm)
{
    const std::string name = GetParam();
    const Bytes frames = g7221TestData(name + ".g7221");
    const Bytes expected = g7221TestData(name + ".decoded.pcm");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(firstDifferentFrame(STAudioCodec::decodeBuffer(frames), expected, STAudioCodec::kPcmFrameBytes), -1);
}

// Each name picks three files: name.input.pcm, name.g7221 and name.decoded.pcm. Both parameterised
// tests above run once per name.
INSTANTIATE_TEST_SUITE_P(Vectors, G7221VectorTest,
    ::testing::Values("speech_en", "speech_cmn", "music", "silence", "extremes", "lowlevel", "tones"));

// Damaged frames: each bad frame repeats the last good one, a second bad frame in a
// row decodes from silence, and the error flags are those of the reference.
TEST(G7221Decoder, ConcealsDamagedFramesAndFlagsThem)
{
    const Bytes frames = g7221TestData("frame_errors.g7221");
    const Bytes expectedPcm = g7221TestData("frame_errors.decoded.pcm");
    std::istringstream flagLines(std::string(
        reinterpret_cast<const char*>(g7221TestData("frame_errors.flags.txt").data()),
        g7221TestData("frame_errors.flags.txt").size()));

    g7221::G7221State state;
    // Room for 640 bytes (320 samples) per whole 40-byte frame; a trailing partial frame is not
    // decoded.
    Bytes pcm(frames.size() / 40 * 640);
    std::vector<int> flags;
    for (size_t f = 0; f < frames.size() / 40; ++f) {
        int16_t out[320];
        // The value decodeFrame returns is the frame's error flag, collected here to compare with
        // the reference list.
        flags.push_back(g7221::G7221Decoder::decodeFrame(state, frames.data() + 40 * f, out));
        std::memcpy(pcm.data() + 640 * f, out, sizeof(out));
    }
    std::vector<int> expectedFlags;
    int index = 0, flag = 0;
    // The flags file holds pairs of frame index and flag. The indices must run 0, 1, 2 and so on
    // with none skipped, so the list lines up with the decoded frames.
    while (flagLines >> index >> flag) {
        ASSERT_EQ(index, int(expectedFlags.size()));
        expectedFlags.push_back(flag);
    }
    EXPECT_EQ(flags, expectedFlags);
    EXPECT_EQ(firstDifferentFrame(pcm, expectedPcm, 640), -1);
    // The buffer-level decoder must conceal damaged frames exactly as frame-by-frame decoding with
    // one state does.
    EXPECT_EQ(firstDifferentFrame(STAudioCodec::decodeBuffer(frames), expectedPcm, 640), -1);
}

TEST(STAudioCodec, DecodingInPiecesEqualsOneCall)
{
    const Bytes frames = g7221TestData("music.g7221");
    const Bytes whole = STAudioCodec::decodeBuffer(frames);

    // This one handle carries the decoder state across all the calls below, and it is released
    // with audioDestroy.
    const int64_t handle = STAudioCodec::audioCodeInit();
    Bytes pieces;
    // Piece sizes in frames, used in turn: 40, 120, 280, 80 and 440 bytes, so both single-frame
    // and multi-frame pieces occur.
    const size_t sizes[] = {1, 3, 7, 2, 11};
    size_t offset = 0;
    for (size_t i = 0; offset < frames.size(); ++i) {
        // The last piece is cut to whatever remains of the input.
        const size_t n = std::min(sizes[i % 5] * 40, frames.size() - offset);
        const Bytes part = STAudioCodec::decodeBufferNoInit(std::span(frames).subspan(offset, n), handle);
        pieces.insert(pieces.end(), part.begin(), part.end());
        offset += n;
    }
    EXPECT_EQ(pieces, whole);

    // A reset state starts the stream afresh, exactly like a new one.
    STAudioCodec::audioCodeReset(handle);
    EXPECT_EQ(STAudioCodec::decodeBufferNoInit(frames, handle), whole);
    STAudioCodec::audioDestroy(handle);
}

TEST(STAudioCodec, StatesDoNotShareNoiseSeeds)
{
    // Two channels decoded interleaved must each sound as if decoded alone;
    // silence is mostly noise fill, so shared seeds would show at once.
    const Bytes a = g7221TestData("silence.g7221");
    const Bytes b = g7221TestData("speech_en.g7221");
    const int64_t ha = STAudioCodec::audioCodeInit();
    const int64_t hb = STAudioCodec::audioCodeInit();
    Bytes outA, outB;
    // The loop follows the first file's frame count. The second file is decoded only that far and
    // is compared below with the same length of its reference.
    for (size_t f = 0; f * 40 < a.size(); ++f) {
        const Bytes pa = STAudioCodec::decodeBufferNoInit(std::span(a).subspan(f * 40, 40), ha);
        const Bytes pb = STAudioCodec::decodeBufferNoInit(std::span(b).subspan(f * 40, 40), hb);
        outA.insert(outA.end(), pa.begin(), pa.end());
        outB.insert(outB.end(), pb.begin(), pb.end());
    }
    STAudioCodec::audioDestroy(ha);
    STAudioCodec::audioDestroy(hb);
    EXPECT_EQ(outA, g7221TestData("silence.decoded.pcm"));
    const Bytes expectedB = g7221TestData("speech_en.decoded.pcm");
    EXPECT_EQ(outB, Bytes(expectedB.begin(), expectedB.begin() + outB.size()));
}

TEST(STAudioCodec, LeavesCallersBufferUnchanged)
{
    const Bytes frames = g7221TestData("speech_cmn.g7221");
    const Bytes copy = frames;
    // Both calls take the caller's buffer, and the copies show whether any byte changed.
    STAudioCodec::decodeBuffer(frames);
    EXPECT_EQ(frames, copy);
    const Bytes pcm = g7221TestData("tones.input.pcm");
    const Bytes pcmCopy = pcm;
    STAudioCodec::encodeBuffer(pcm);
    EXPECT_EQ(pcm, pcmCopy);
}

TEST(STAudioCodec, HandlesOnlyWholeFramesAndBlocks)
{
    const Bytes frames = g7221TestData("speech_en.g7221");
    const Bytes pcm = g7221TestData("speech_en.input.pcm");
    struct Case {
        size_t inputBytes;
        bool decode;
        size_t outputBytes;
    };
    // Decoding gives 640 bytes per whole 40-byte frame, and encoding gives 40 bytes per whole
    // 640-byte block. A remainder gives nothing, so 41 bytes decode like 40 and 1279 bytes encode
    // like 640.
    const Case cases[] = {
        {0, true, 0}, {39, true, 0}, {40, true, 640}, {41, true, 640}, {80, true, 1280},
        {0, false, 0}, {639, false, 0}, {640, false, 40}, {1279, false, 40}, {1280, false, 80},
    };
    for (const Case& c : cases) {
        const auto input = std::span(c.decode ? frames : pcm).first(c.inputBytes);
        const Bytes out = c.decode ? STAudioCodec::decodeBuffer(input) : STAudioCodec::encodeBuffer(input);
        EXPECT_EQ(out.size(), c.outputBytes) << (c.decode ? "decode " : "encode ") << c.inputBytes;
    }
    // The byte after the last whole frame plays no part.
    Bytes withTail(frames.begin(), frames.begin() + 41);
    const Bytes a = STAudioCodec::decodeBuffer(withTail);
    // Flipping every bit of the tail byte must leave the output unchanged.
    withTail[40] ^= 0xff;
    EXPECT_EQ(STAudioCodec::decodeBuffer(withTail), a);
}

TEST(STAudioCodec, NoStateGivesNothing)
{
    // Handle 0 stands for no state: both directions give empty output, and reset and destroy with
    // it must simply return.
    const Bytes frames(80, 0xff);
    EXPECT_TRUE(STAudioCodec::decodeBufferNoInit(frames, 0).empty());
    EXPECT_TRUE(STAudioCodec::encodeBufferNoInit(Bytes(640, 0), 0).empty());
    STAudioCodec::audioCodeReset(0);
    STAudioCodec::audioDestroy(0);
}

// Arbitrary bytes must decode without reading outside any table and without
// stopping; corrupt envelopes reach far outside the valid index range.
TEST(STAudioCodec, DecodesArbitraryBytes)
{
    // A fixed seed keeps the random frames the same on every run.
    std::mt19937 random(7);
    Bytes frames(40 * 2000);
    for (auto& b : frames)
        b = uint8_t(random());
    for (size_t f = 0; f < 40; ++f) {
        // The first 40 frames alternate between all ones (even f) and all zeros (odd f).
        std::memset(frames.data() + 40 * f, f % 2 ? 0x00 : 0xff, 40);  // the extremes
    }
    // Every frame, however damaged, must yield a full 640-byte PCM frame.
    EXPECT_EQ(STAudioCodec::decodeBuffer(frames).size(), frames.size() / 40 * 640);
}

TEST(STAudioCodec, SampleRateConverters)
{
    const Bytes six = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};
    // The input holds the little-endian 16-bit samples 1 to 6. 16k to 8k keeps every second sample
    // (1, 3, 5), 24k to 16k drops every third (1, 2, 4, 5), and 8k to 16k repeats each sample.
    EXPECT_EQ(STAudioCodec::transform16kTo8k(six), (Bytes{1, 0, 3, 0, 5, 0}));
    EXPECT_EQ(STAudioCodec::transform24kTo16k(six), (Bytes{1, 0, 2, 0, 4, 0, 5, 0}));
    EXPECT_EQ(STAudioCodec::transform8kTo16k(Bytes{1, 0, 0xff, 0x7f}), (Bytes{1, 0, 1, 0, 0xff, 0x7f, 0xff, 0x7f}));

    EXPECT_EQ(STAudioCodec::transform8kTo16k(Bytes{}), Bytes{});
    // One odd byte gives no value from 16k to 8k, and a single sample gives none from 24k to 16k,
    // though 16k to 8k accepts it.
    EXPECT_FALSE(STAudioCodec::transform16kTo8k(Bytes{1}).has_value());
    EXPECT_FALSE(STAudioCodec::transform24kTo16k(Bytes{1, 2}).has_value());
    EXPECT_TRUE(STAudioCodec::transform16kTo8k(Bytes{1, 2}).has_value());
}

// The division operators saturate where the textbook ones would stop the process.
TEST(G7221BasicOps, DivisionsSaturateInsteadOfStopping)
{
    using g7221::ops::div_l;
    using g7221::ops::div_s;
    struct Case {
        int32_t a;
        int16_t b;
        int16_t divS;
        int16_t divL;
    };
    const Case cases[] = {
        {0, 5, 0, 0},
        {1, 2, 16384, 0},            // div_l: 1 / (2 * 65536) rounds down to 0
        {3, 4, 24576, 0},
        {4, 4, 32767, 0},
        {5, 4, 32767, 0},            // a > b
        {7, 0, 32767, 32767},        // division by zero
        {-7, 0, -32768, -32768},
        {0, 0, 0, 0},
        {-1, 2, -16384, 0},          // negative operand keeps its sign
        {65536, 2, 32767, 16384},    // div_l: 65536 / (2 * 65536) = 0.5
        {131072, 2, 32767, 32767},   // div_l: quotient 1 saturates
        {-65536, 2, -32768, -16384},
        {65536, -2, -32768, -16384},
    };
    for (const Case& c : cases) {
        // div_s takes a 16-bit numerator, so cases whose a lies outside that range check only
        // div_l.
        if (c.a >= -32768 && c.a <= 32767) {
            EXPECT_EQ(div_s(int16_t(c.a), c.b), c.divS) << c.a << " / " << c.b;
        }
        EXPECT_EQ(div_l(c.a, c.b), c.divL) << c.a << " / " << c.b;
    }
}

}  // namespace
