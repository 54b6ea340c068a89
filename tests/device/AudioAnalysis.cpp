#include "device/AudioAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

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

namespace audiotest {

std::vector<int16_t> speechBandNoise(double seconds, unsigned seed, int sampleRate)
{
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    const size_t count = size_t(seconds * sampleRate);
    std::vector<double> white(count + 64);
    for (double& value : white)
        value = normal(generator);
    // Windowed-sinc low pass at 3 kHz.
    constexpr int kTaps = 63;
    const double cutoff = 3000.0 / sampleRate;
    std::vector<double> taps(kTaps);
    for (int k = 0; k < kTaps; ++k) {
        const double n = k - (kTaps - 1) / 2.0;
        const double sinc = n == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * n) / (M_PI * n);
        taps[size_t(k)] = sinc * (0.54 - 0.46 * std::cos(2 * M_PI * k / (kTaps - 1)));
    }
    std::vector<double> filtered(count);
    double energy = 0;
    for (size_t i = 0; i < count; ++i) {
        double sum = 0;
        for (int k = 0; k < kTaps; ++k)
            sum += taps[size_t(k)] * white[i + size_t(k)];
        filtered[i] = sum;
        energy += sum * sum;
    }
    const double scale = 4000.0 / std::sqrt(energy / double(count));
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(std::clamp(std::lround(filtered[i] * scale), -16000L, 16000L));
    return samples;
}

std::vector<std::pair<size_t, size_t>> silentRuns(const std::vector<int16_t>& recording, int sampleRate)
{
    const size_t shortest = size_t(sampleRate / 1000);
    std::vector<std::pair<size_t, size_t>> runs;
    size_t begin = 0;
    bool inRun = false;
    for (size_t i = 0; i <= recording.size(); ++i) {
        const bool quiet = i < recording.size() && std::abs(int(recording[i])) <= 60;
        if (quiet && !inRun) {
            begin = i;
            inRun = true;
        } else if (!quiet && inRun) {
            if (i - begin >= shortest)
                runs.emplace_back(begin, i);
            inRun = false;
        }
    }
    return runs;
}

std::vector<std::optional<int64_t>> locateBlocks(const std::vector<int16_t>& recording,
                                                 const std::vector<int16_t>& file, size_t block)
{
    std::vector<double> energy(file.size() + 1, 0.0);
    for (size_t i = 0; i < file.size(); ++i)
        energy[i + 1] = energy[i] + double(file[i]) * file[i];
    const int64_t lastOffset = int64_t(file.size()) - int64_t(block);
    auto correlation = [&](const int16_t* x, double xEnergy, int64_t offset) {
        double sum = 0;
        for (size_t k = 0; k < block; ++k)
            sum += double(x[k]) * file[size_t(offset) + k];
        const double fileEnergy = energy[size_t(offset) + block] - energy[size_t(offset)];
        return fileEnergy > 0 ? sum / std::sqrt(xEnergy * fileEnergy) : 0.0;
    };
    // One sound of two equally loud ones correlates at about 0.7; chance stays below 0.35.
    constexpr double kFound = 0.45;
    std::vector<std::optional<int64_t>> found;
    std::optional<int64_t> guess;
    int misses = 0;
    for (size_t at = 0; at + block <= recording.size(); at += block) {
        const int16_t* x = recording.data() + at;
        double xEnergy = 0;
        for (size_t k = 0; k < block; ++k)
            xEnergy += double(x[k]) * x[k];
        if (std::sqrt(xEnergy / double(block)) < 300) {
            found.emplace_back();
            continue;
        }
        double best = -1;
        int64_t bestOffset = 0;
        auto consider = [&](int64_t from, int64_t to) {
            for (int64_t offset = std::max<int64_t>(0, from); offset <= std::min(lastOffset, to); ++offset) {
                const double c = correlation(x, xEnergy, offset);
                if (c > best) {
                    best = c;
                    bestOffset = offset;
                }
            }
        };
        if (guess)
            consider(*guess - 24, *guess + 24);
        // A search through the whole file after a jump, and then only now and then while
        // nothing is found, so that a stretch of the other sound alone costs little.
        if (best < kFound && (misses < 2 || misses % 8 == 0))
            consider(0, lastOffset);
        if (best >= kFound) {
            found.emplace_back(bestOffset);
            guess = bestOffset + int64_t(block);
            misses = 0;
        } else {
            found.emplace_back();
            if (guess)
                *guess += int64_t(block);
            ++misses;
        }
    }
    // A search through the whole file meets tens of thousands of offsets, and a block of
    // the other sound alone now and then passes the threshold at one of them; a second
    // block going on from the same place does not. Sound that is heard goes on for more
    // than a block, give or take what the sound server takes back around a pause.
    auto goesOn = [&](size_t from, size_t to) {
        return found[from] && found[to] && std::abs(*found[to] - *found[from] - int64_t(block)) <= int64_t(block);
    };
    std::vector<std::optional<int64_t>> confirmed(found.size());
    for (size_t b = 0; b < found.size(); ++b) {
        if ((b > 0 && goesOn(b - 1, b)) || (b + 1 < found.size() && goesOn(b, b + 1)))
            confirmed[b] = found[b];
    }
    return confirmed;
}

} // namespace audiotest
