#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiotest {

// The strongest frequency between `low` and `high` Hz in a stretch of samples, to a
// quarter of a hertz (a scan of single-frequency DFT bins).
double dominantFrequency(const std::vector<int16_t>& samples, size_t from, size_t count, double low, double high,
                         int sampleRate);

// Root mean square of a stretch of samples.
double rms(const std::vector<int16_t>& samples, size_t from, size_t count);

} // namespace audiotest
