#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One file of a record as mono 16-bit samples at the player's rate. A recording's own
// format (PCM WAV, mono, 16-bit, at that rate) is read in place from the mapped file, so
// an hour-long call costs no memory of its own; anything else is decoded whole.
class PlaybackChannel {
public:
    // Repairs a recording's missing WAV header first (a recording that ended without
    // being closed has only the placeholder), then decodes. Runs on any thread.
    static PlaybackChannel load(const std::string& path, int sampleRate);

    bool playable() const { return m_playable && m_length > 0; }
    const std::string& error() const { return m_error; }
    int64_t length() const { return m_length; }
    // Adds `count` samples from `from` on to `out`; outside the file it is silence.
    void addTo(int32_t* out, int64_t from, int64_t count) const;

private:
    bool mapPlainWav(const std::string& path, int sampleRate);

    std::vector<int16_t> m_samples;
    // The file's mapping, unmapped with the last copy of the channel.
    std::shared_ptr<const void> m_mapped;
    const int16_t* m_data = nullptr;
    int64_t m_length = 0;
    bool m_playable = false;
    std::string m_error;
};
