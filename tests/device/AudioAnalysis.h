#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace audiotest {

// The strongest frequency between `low` and `high` Hz in a stretch of samples, to a
// quarter of a hertz (a scan of single-frequency DFT bins).
double dominantFrequency(const std::vector<int16_t>& samples, size_t from, size_t count, double low, double high,
                         int sampleRate);

// Root mean square of a stretch of samples.
double rms(const std::vector<int16_t>& samples, size_t from, size_t count);

} // namespace audiotest

namespace audiotest {

// Noise in the band of speech (below 3 kHz), the same for the same seed: every stretch of
// a few milliseconds of it is found in one place only.
std::vector<int16_t> speechBandNoise(double seconds, unsigned seed, int sampleRate);

// Stretches of at least a millisecond where a recording is silent, as [begin, end).
std::vector<std::pair<size_t, size_t>> silentRuns(const std::vector<int16_t>& recording, int sampleRate);

// Where each `block`-sized piece of a recording is found in a file (also when mixed with
// another sound of about the same loudness); none for silence and for pieces that are
// not in the file. A piece is found only together with a neighbour that goes on from it
// in the file: alone, it may be chance.
std::vector<std::optional<int64_t>> locateBlocks(const std::vector<int16_t>& recording,
                                                 const std::vector<int16_t>& file, size_t block);

} // namespace audiotest
