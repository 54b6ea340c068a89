#include "foundation/audio/AudioMixer.h"

#include <algorithm>

namespace {

constexpr size_t kBlockSamples = 8192;

} // namespace

AudioMixer::AudioMixer(std::vector<std::unique_ptr<AudioFileDecoder>> sources)
{
    for (auto& decoder : sources) {
        m_sources.push_back(Source{std::move(decoder), {}, false});
    }
}

bool AudioMixer::read(std::vector<float>& block)
{
    block.clear();
    if (!m_error.empty() || m_sources.empty()) {
        return false;
    }
    // Every source that has not ended holds at least one block, so a short source
    // can only mean that its audio is over and the rest of the block is its silence.
    size_t longest = 0;
    for (auto& source : m_sources) {
        while (!source.ended && source.pending.size() < kBlockSamples) {
            if (!source.decoder->read(source.pending)) {
                source.ended = true;
                if (!source.decoder->error().empty()) {
                    m_error = source.decoder->error();
                    return false;
                }
            }
        }
        longest = std::max(longest, std::min(source.pending.size(), kBlockSamples));
    }
    if (longest == 0) {
        return false;
    }
    const float gain = 1.0F / static_cast<float>(m_sources.size());
    block.assign(longest, 0.0F);
    for (auto& source : m_sources) {
        const size_t take = std::min(source.pending.size(), longest);
        for (size_t i = 0; i < take; ++i) {
            block[i] += source.pending[i] * gain;
        }
        source.pending.erase(source.pending.begin(), source.pending.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return true;
}
