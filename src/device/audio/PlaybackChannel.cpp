#include "device/audio/PlaybackChannel.h"

#include "foundation/audio/AudioFileDecoder.h"
#include "foundation/audio/EPWAVEHelper.h"

#include <algorithm>
#include <cmath>

PlaybackChannel PlaybackChannel::load(const std::string& path, int sampleRate)
{
    PlaybackChannel channel;
    EPWAVEHelper::writeWaveHeaderIfNeed(path);
    AudioFileDecoder decoder;
    if (!decoder.open(path, 0, sampleRate, 1)) {
        channel.m_error = decoder.error();
        return channel;
    }
    std::vector<float> block;
    while (true) {
        block.clear();
        if (!decoder.read(block) && block.empty())
            break;
        channel.m_samples.reserve(channel.m_samples.size() + block.size());
        for (const float value : block) {
            // 16-bit sources come back exactly: they were divided by 32768 on the way in.
            const float scaled = std::round(value * 32768.0f);
            channel.m_samples.push_back(static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f)));
        }
    }
    if (!decoder.error().empty()) {
        channel.m_error = decoder.error();
        channel.m_samples.clear();
        return channel;
    }
    channel.m_playable = true;
    return channel;
}

int32_t PlaybackChannel::sampleAt(double position) const
{
    if (position < 0)
        return 0;
    const auto index = static_cast<int64_t>(position);
    if (index >= length())
        return 0;
    const double fraction = position - static_cast<double>(index);
    const int32_t first = m_samples[static_cast<size_t>(index)];
    if (fraction == 0.0)
        return first;
    const int32_t second = index + 1 < length() ? m_samples[static_cast<size_t>(index + 1)] : 0;
    return static_cast<int32_t>(std::lround(first + (second - first) * fraction));
}
