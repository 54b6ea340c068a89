#pragma once

#include <cstddef>
#include <memory>
#include <string>

// Encodes interleaved float samples with FFmpeg's native AAC encoder into an M4A file.
// A writer that fails or is destroyed before finish() removes what it wrote.
class M4aAudioWriter {
public:
    M4aAudioWriter();
    ~M4aAudioWriter();
    M4aAudioWriter(const M4aAudioWriter&) = delete;
    M4aAudioWriter& operator=(const M4aAudioWriter&) = delete;

    // Streaming-friendly output moves the index in front of the audio.
    bool open(const std::string& path, int sampleRate, int channels, bool optimizeForNetwork = false);
    bool write(const float* interleaved, size_t frames);
    // Drains the encoder and closes the file; true when the whole file was written.
    bool finish();

    const std::string& error() const { return m_error; }

private:
    struct State;
    bool fail(const std::string& what, int code = 0);
    bool encodeFrames(bool draining);
    bool drainPackets();

    std::unique_ptr<State> m_state;
    std::string m_path;
    std::string m_error;
    bool m_finished = false;
};
