#pragma once

#include "foundation/audio/AudioFileDecoder.h"

#include <memory>
#include <vector>

// Mixes decoders of the same rate and channel count that all start at time 0. The mix
// lasts as long as the longest source. Each source is weighted 1/N so that N sources at
// full scale together still stay within full scale.
class AudioMixer {
public:
    explicit AudioMixer(std::vector<std::unique_ptr<AudioFileDecoder>> sources);

    // Replaces the block with the next mixed samples; false at the end or on a failed source.
    bool read(std::vector<float>& block);
    const std::string& error() const { return m_error; }

private:
    struct Source {
        std::unique_ptr<AudioFileDecoder> decoder;
        std::vector<float> pending;
        bool ended = false;
    };
    std::vector<Source> m_sources;
    std::string m_error;
};
