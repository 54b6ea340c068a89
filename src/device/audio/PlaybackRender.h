#pragma once

#include "device/audio/PlaybackChannel.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace soundtouch {
class SoundTouch;
}

// One stretch of playback from fixed places in the record's files at one rate: the files
// mixed into one stream, so that they cannot drift apart, and time-stretched to the rate
// with the pitch kept. A seek or a new rate makes a new one.
//
// The output pulls on its own thread while the player asks on the main thread where the
// heard part ends in the files, so both go through one lock.
class PlaybackRender {
public:
    using Channels = std::shared_ptr<const std::vector<PlaybackChannel>>;

    // `starts` holds one position (in samples) per channel; files longer than the others
    // go on alone once those have ended, so the stream lasts until the end of the
    // furthest file.
    PlaybackRender(Channels channels, std::vector<int64_t> starts, float rate, int sampleRate);
    ~PlaybackRender();
    PlaybackRender(const PlaybackRender&) = delete;
    PlaybackRender& operator=(const PlaybackRender&) = delete;

    // Fills up to `frames` samples; fewer only at the end of the files.
    int64_t pull(int16_t* samples, int64_t frames);

    // Each channel's position in its file once `heardFrames` of the stream have been heard.
    std::vector<int64_t> positionsAt(int64_t heardFrames) const;
    int64_t framesWritten() const;
    float rate() const { return m_rate; }

    // Samples of the files that the stream covers from its start to its end.
    int64_t span() const { return m_span; }

private:
    void mixInto(float* out, int64_t frames);
    int64_t pullDirect(int16_t* samples, int64_t frames);
    int64_t pullStretched(int16_t* samples, int64_t frames);

    Channels m_channels;
    std::vector<int64_t> m_starts;
    const float m_rate;
    int64_t m_span = 0;

    mutable std::mutex m_mutex;
    int64_t m_consumed = 0; // samples of each file taken so far
    int64_t m_written = 0;  // frames handed to the output
    bool m_flushed = false;
    std::unique_ptr<soundtouch::SoundTouch> m_stretch;
    std::vector<float> m_scratch;
};
