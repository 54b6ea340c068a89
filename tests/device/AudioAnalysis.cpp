#include "device/AudioAnalysis.h"

#include <algorithm>
#include <cmath>

namespace audiotest {

namespace {
double power(const std::vector<int16_t>& samples, size_t from, size_t count, double frequency, int sampleRate)
{
    // Goertzel: the DFT bin of one frequency.
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / sampleRate);
    double previous = 0, beforePrevious = 0;
    for (size_t i = from; i < from + count; ++i) {
        const double current = samples[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}
} // namespace

double dominantFrequency(const std::vector<int16_t>& samples, size_t from, size_t count, double low, double high,
                         int sampleRate)
{
    count = std::min(count, samples.size() > from ? samples.size() - from : 0);
    double best = 0, bestPower = -1;
    for (double frequency = low; frequency <= high; frequency += 0.25) {
        const double p = power(samples, from, count, frequency, sampleRate);
        if (p > bestPower) {
            bestPower = p;
            best = frequency;
        }
    }
    return best;
}

double rms(const std::vector<int16_t>& samples, size_t from, size_t count)
{
    count = std::min(count, samples.size() > from ? samples.size() - from : 0);
    if (count == 0)
        return 0;
    double sum = 0;
    for (size_t i = from; i < from + count; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(count));
}

} // namespace audiotest
