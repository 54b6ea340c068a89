#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The text of an FFmpeg error code.
std::string avErrorText(int code);

// Reads one audio stream of any file FFmpeg can open (WAV, MP3, M4A, ...) and delivers
// it as interleaved 32-bit float samples at a chosen rate and channel count.
class AudioFileDecoder {
public:
    AudioFileDecoder();
    ~AudioFileDecoder();
    AudioFileDecoder(const AudioFileDecoder&) = delete;
    AudioFileDecoder& operator=(const AudioFileDecoder&) = delete;

    // The most a stream is taken with: 384 kHz is the highest rate formats and devices
    // use, and no audio file of ours or of the cloud has more channels than this.
    static constexpr int kMaxInputSampleRate = 384000;
    static constexpr int kMaxInputChannels = 32;

    // The number of audio streams in the file, or -1 when it cannot be opened.
    static int audioStreamCount(const std::string& path, std::string* error = nullptr);

    // Opens the n-th audio stream. A rate or channel count of 0 keeps the stream's own.
    // More than one source channel is folded into fewer by averaging, never by summing,
    // so a downmix cannot clip.
    bool open(const std::string& path, int audioStreamOrdinal = 0, int outputRate = 0, int outputChannels = 0);

    int sampleRate() const { return m_outputRate; }
    int channels() const { return m_outputChannels; }

    // Appends the next decoded samples to the buffer. False once the stream is over or
    // has failed; error() tells the two apart.
    bool read(std::vector<float>& interleaved);

    const std::string& error() const { return m_error; }

private:
    struct State;
    bool fail(const std::string& what, int code = 0);
    bool convert(const void* frame, std::vector<float>& interleaved);

    std::unique_ptr<State> m_state;
    int m_outputRate = 0;
    int m_outputChannels = 0;
    bool m_finished = false;
    std::string m_error;
};
