#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// What the fake speech service knows of one call: the audio of its two channels and the
// sentences said on each. It recognises that call's audio in a connection by the decoded
// frames themselves (the application decodes the dongle's G.722.1 exactly as the sample
// was decoded), so it knows the channel and the position within the call, and tells the
// sentences as the real service would: a growing partial result while a sentence is
// spoken, then its final result once its end has been heard. Audio it does not know is
// left to the service's other ways of hearing.
class SampleCallTranscript {
public:
    enum class Channel { farEnd, mic };
    struct Sentence {
        Channel channel = Channel::farEnd;
        int64_t beginMs = 0;
        int64_t endMs = 0;
        std::string text;
    };
    // One result to send, times in milliseconds of the connection's own audio.
    struct Result {
        uint64_t segment = 0;
        int64_t beginMs = 0;
        int64_t endMs = 0;
        // The sentence's characters heard so far (all of them in a final result).
        std::vector<std::string> characters;
        bool final = false;
    };

    // 16 kHz mono 16-bit PCM of each channel, as the application decodes it.
    SampleCallTranscript(const std::vector<uint8_t>& farEndPcm, const std::vector<uint8_t>& micPcm,
                         std::vector<Sentence> sentences);

    // The record's sentence file: a JSON array of objects with "source" (2 far end,
    // 1 microphone), "audioStartOffset", "audioEndOffset" (ms) and "content".
    static std::optional<std::vector<Sentence>> readSentences(const std::string& path, std::string& error);

    const std::vector<Sentence>& sentences() const { return m_sentences; }

    // Follows one connection's audio.
    class Follower {
    public:
        enum class Verdict { undecided, sample, other };
        explicit Follower(const SampleCallTranscript& call)
            : m_call(&call)
        {
        }
        // One frame as the client sent it (any whole number of 20 ms frames).
        std::vector<Result> hear(const char* frame, size_t size);
        // The end of the audio: a sentence being spoken ends with what was heard of it.
        std::vector<Result> finish();
        Verdict verdict() const { return m_verdict; }
        std::optional<Channel> channel() const { return m_channel; }
        // Where in the call this connection's audio began, once it is placed: a sentence
        // that began before it is not told.
        std::optional<int64_t> heardFromMs() const { return m_heardFromMs; }

    private:
        void anchor(Channel channel, int64_t offset);
        std::vector<Result> advance();

        const SampleCallTranscript* m_call;
        Verdict m_verdict = Verdict::undecided;
        std::optional<Channel> m_channel;
        // Sample frame index minus connection frame index.
        int64_t m_offset = 0;
        std::optional<int64_t> m_heardFromMs;
        int64_t m_frames = 0;
        int m_unknownLoudFrames = 0;
        size_t m_next = 0;
        size_t m_shown = 0;
        uint64_t m_segment = 0;
    };

    static constexpr size_t kFrameBytes = 640;
    static constexpr int64_t kFrameMs = 20;

private:
    struct Location {
        Channel channel;
        int64_t frame;
        bool ambiguous;
    };
    std::optional<Location> locate(const char* frame) const;
    static bool isQuiet(const char* frame);

    std::vector<Sentence> m_sentences;
    std::unordered_map<std::string, Location> m_frames;
};
