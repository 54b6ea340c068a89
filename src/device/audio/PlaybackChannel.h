#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One file of a record, decoded whole to mono 16-bit samples at the player's rate.
class PlaybackChannel {
public:
    // Repairs a recording's missing WAV header first (a recording that ended without
    // being closed has only the placeholder), then decodes. Runs on any thread.
    static PlaybackChannel load(const std::string& path, int sampleRate);

    bool playable() const { return m_playable && !m_samples.empty(); }
    const std::string& error() const { return m_error; }
    int64_t length() const { return static_cast<int64_t>(m_samples.size()); }
    // The sample at a position, between samples interpolated; silence outside the file.
    int32_t sampleAt(double position) const;

private:
    std::vector<int16_t> m_samples;
    bool m_playable = false;
    std::string m_error;
};
