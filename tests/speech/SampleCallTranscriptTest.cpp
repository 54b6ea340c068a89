// The demo's speech service answers the sample call with its own sentences and any other
// audio by its loudness; the demo's live transcript depends on telling the two apart.

#include "fakes/DongleAudioFile.h"
#include "fakes/SampleCallTranscript.h"

#include "device/codec/STAudioCodec.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using Verdict = SampleCallTranscript::Follower::Verdict;

// Feeds PCM from the given 20 ms frame on, in the client's 1280-byte frames, and collects
// the texts of the final results.
std::vector<std::string> follow(SampleCallTranscript::Follower& follower, const std::vector<uint8_t>& pcm,
                                size_t fromFrame, bool& partialSeen)
{
    std::vector<std::string> finals;
    for (size_t at = fromFrame * 640; at + 1280 <= pcm.size(); at += 1280) {
        for (const auto& result : follower.hear(reinterpret_cast<const char*>(pcm.data() + at), 1280)) {
            std::string text;
            for (const auto& character : result.characters)
                text += character;
            if (result.final)
                finals.push_back(text);
            else
                partialSeen = true;
        }
    }
    return finals;
}

// The sample call is decoded and encoded once for the suite.
class SampleCallTranscriptTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testsupport::TemporaryDirectory folder;
        sample = DongleAudioFile::sampleCall(SK_TEST_DATA_DIR "/../../resources/sample", folder.path());
        if (!sample)
            return;
        farEnd = STAudioCodec::decodeBuffer(sample->farEndFrames);
        mic = STAudioCodec::decodeBuffer(sample->micFrames);
    }
    static void TearDownTestSuite() { sample.reset(); }
    void SetUp() override { ASSERT_TRUE(sample) << "the sample call could not be read"; }
    static std::vector<std::string> saidOn(SampleCallTranscript::Channel channel, int64_t fromMs = 0)
    {
        std::vector<std::string> texts;
        for (const auto& sentence : sample->transcript->sentences())
            if (sentence.channel == channel && sentence.beginMs >= fromMs)
                texts.push_back(sentence.text);
        return texts;
    }

    static inline std::optional<DongleAudioFile::SampleCall> sample;
    static inline std::vector<uint8_t> farEnd, mic;
};

TEST_F(SampleCallTranscriptTest, TellsEachChannelItsOwnSentencesWithPartialsFirst)
{
    struct Case {
        const char* name;
        const std::vector<uint8_t>* pcm;
        SampleCallTranscript::Channel channel;
    };
    for (const Case& c : {Case {"far end", &farEnd, SampleCallTranscript::Channel::farEnd},
                          Case {"microphone", &mic, SampleCallTranscript::Channel::mic}}) {
        SCOPED_TRACE(c.name);
        SampleCallTranscript::Follower follower(*sample->transcript);
        bool partials = false;
        EXPECT_EQ(follow(follower, *c.pcm, 0, partials), saidOn(c.channel));
        EXPECT_EQ(follower.verdict(), Verdict::sample);
        EXPECT_EQ(follower.channel(), c.channel);
        EXPECT_TRUE(partials);
    }
}

TEST_F(SampleCallTranscriptTest, AConnectionStartingMidCallSkipsTheSentenceItHeardOnlyPartly)
{
    SampleCallTranscript::Follower follower(*sample->transcript);
    bool partials = false;
    // From 10 s: the far end's second sentence (9.2 s to 15.5 s) was cut.
    const auto told = follow(follower, farEnd, 500, partials);
    EXPECT_EQ(told, saidOn(SampleCallTranscript::Channel::farEnd, 10000));
}

TEST_F(SampleCallTranscriptTest, OtherAudioIsLeftToTheLoudnessTranscript)
{
    const auto tone = DongleAudioFile::tone(440, 9000, 3.0);
    const auto heard = STAudioCodec::decodeBuffer(STAudioCodec::encodeBuffer(tone));
    SampleCallTranscript::Follower follower(*sample->transcript);
    bool partials = false;
    EXPECT_TRUE(follow(follower, heard, 0, partials).empty());
    EXPECT_FALSE(partials);
    EXPECT_EQ(follower.verdict(), Verdict::other);
    // Silence alone decides nothing.
    SampleCallTranscript::Follower quiet(*sample->transcript);
    follow(quiet, std::vector<uint8_t>(32000 * 3, 0), 0, partials);
    EXPECT_EQ(quiet.verdict(), Verdict::undecided);
}

} // namespace
