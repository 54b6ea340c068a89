#include "device/audio/PlaybackRender.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>

namespace {
// Samples of the files taken at a time: small enough to keep the lock short.
constexpr int64_t kBlock = 1024;

int16_t clampedSample(int32_t value)
{
    return static_cast<int16_t>(std::clamp<int32_t>(value, -32768, 32767));
}
} // namespace

PlaybackRender::PlaybackRender(Channels channels, std::vector<int64_t> starts, float rate, int sampleRate)
    : m_channels(std::move(channels))
    , m_starts(std::move(starts))
    , m_rate(rate > 0 ? rate : 1.0f)
{
    for (size_t i = 0; i < m_channels->size(); ++i)
        m_span = std::max(m_span, (*m_channels)[i].length() - m_starts[i]);
    if (m_rate != 1.0f) {
        // The time-domain stretch keeps the pitch: it cuts the sound into short pieces
        // and overlaps them where they match best, more or fewer of them per second.
        m_stretch = std::make_unique<soundtouch::SoundTouch>();
        m_stretch->setSampleRate(static_cast<unsigned>(sampleRate));
        m_stretch->setChannels(1);
        m_stretch->setTempo(m_rate);
    }
}

PlaybackRender::~PlaybackRender() = default;

void PlaybackRender::mixInto(float* out, int64_t frames)
{
    std::vector<int32_t> sum(static_cast<size_t>(frames), 0);
    for (size_t i = 0; i < m_channels->size(); ++i)
        (*m_channels)[i].addTo(sum.data(), m_starts[i] + m_consumed, frames);
    for (int64_t k = 0; k < frames; ++k)
        out[k] = static_cast<float>(clampedSample(sum[size_t(k)])) / 32768.0f;
    m_consumed += frames;
}

int64_t PlaybackRender::pull(int16_t* samples, int64_t frames)
{
    std::lock_guard lock(m_mutex);
    const int64_t written = m_stretch ? pullStretched(samples, frames) : pullDirect(samples, frames);
    m_written += written;
    return written;
}

int64_t PlaybackRender::pullDirect(int16_t* samples, int64_t frames)
{
    const int64_t count = std::min(frames, m_span - m_consumed);
    if (count <= 0)
        return 0;
    std::vector<int32_t> sum(static_cast<size_t>(count), 0);
    for (size_t i = 0; i < m_channels->size(); ++i)
        (*m_channels)[i].addTo(sum.data(), m_starts[i] + m_consumed, count);
    for (int64_t k = 0; k < count; ++k)
        samples[k] = clampedSample(sum[size_t(k)]);
    m_consumed += count;
    return count;
}

int64_t PlaybackRender::pullStretched(int16_t* samples, int64_t frames)
{
    int64_t done = 0;
    std::vector<float> out(static_cast<size_t>(frames));
    while (done < frames) {
        done += m_stretch->receiveSamples(out.data() + done, static_cast<unsigned>(frames - done));
        if (done == frames)
            break;
        if (m_consumed < m_span) {
            const int64_t count = std::min(kBlock, m_span - m_consumed);
            m_scratch.resize(static_cast<size_t>(count));
            mixInto(m_scratch.data(), count);
            m_stretch->putSamples(m_scratch.data(), static_cast<unsigned>(count));
        } else if (!m_flushed) {
            // The pieces still inside the stretch come out; the stream ends with them.
            m_stretch->flush();
            m_flushed = true;
        } else {
            break;
        }
    }
    for (int64_t k = 0; k < done; ++k)
        samples[k] = clampedSample(static_cast<int32_t>(std::lround(out[size_t(k)] * 32768.0f)));
    return done;
}

std::vector<int64_t> PlaybackRender::positionsAt(int64_t heardFrames) const
{
    std::lock_guard lock(m_mutex);
    int64_t heard = 0;
    if (!m_stretch) {
        heard = std::min(heardFrames, m_consumed);
    } else if (m_flushed && heardFrames >= m_written) {
        heard = m_span;
    } else {
        // The stretch keeps the timeline: the heard part of the stream covers the rate
        // times as much of the files, give or take a piece of some tens of milliseconds.
        heard = std::min(static_cast<int64_t>(std::llround(double(heardFrames) * m_rate)), m_consumed);
    }
    heard = std::clamp<int64_t>(heard, 0, m_span);
    std::vector<int64_t> positions(m_starts.size());
    for (size_t i = 0; i < m_starts.size(); ++i)
        positions[i] = m_starts[i] + heard;
    return positions;
}

int64_t PlaybackRender::framesWritten() const
{
    std::lock_guard lock(m_mutex);
    return m_written;
}
