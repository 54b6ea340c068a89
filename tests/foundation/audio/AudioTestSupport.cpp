/*
 * Builds and inspects 16-bit mono PCM for the audio tests. tone makes a sine wave and bytesOf
 * turns samples into little-endian bytes. The two writers put those bytes behind either a 44-byte
 * placeholder or a standard WAV header. Readers go the other way: samplesAfterHeader rebuilds
 * samples from byte 44 on with u16At, toneLevel measures one frequency's amplitude, and peakOf
 * finds the largest magnitude. A test writes with one side, lets the code under test act, then
 * checks the result with the other side.
 */
#include "AudioTestSupport.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace audiotest {

std::vector<int16_t> tone(double frequency, double seconds, double amplitude, int rate)
{
    // The count rounds seconds × rate, so 0.1 s at 16000 gives 1600 samples. Each value is
    // amplitude × 32767 × sin(phase), rounded to the nearest integer.
    const auto count = static_cast<size_t>(std::lround(seconds * rate));
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        const double value = amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
        samples[i] = static_cast<int16_t>(std::lround(value));
    }
    return samples;
}

// Low byte first, so sample -2 (0xFFFE) becomes 0xFE then 0xFF. The output always has twice as
// many bytes as there are samples.
std::vector<uint8_t> bytesOf(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (int16_t sample : samples) {
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) & 0xFF));
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
    }
    return bytes;
}

void writePlaceholderRecording(const std::string& path, const std::vector<int16_t>& samples)
{
    // Forty-four bytes, the length of a WAV header, with only the first one non-zero. No RIFF mark
    // is present, but the PCM still starts at byte 44.
    std::string bytes(44, '\0');
    bytes[0] = '0';
    const auto pcm = bytesOf(samples);
    bytes.append(pcm.begin(), pcm.end());
    testsupport::writeFile(path, bytes);
}

void writeRecording(const std::string& path, const std::vector<int16_t>& samples)
{
    const auto pcm = bytesOf(samples);
    // The four dashes hold the RIFF size until the PCM length is known; the loop further down
    // overwrites bytes 4 to 7.
    std::string bytes = "RIFF----WAVEfmt ";
    // Appends value little-endian in width bytes, lowest byte first.
    auto put = [&bytes](uint32_t value, int width) {
        for (int i = 0; i < width; ++i) {
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    // The fmt chunk: chunk size 16, format 1, one channel, kRate, a byte rate of kRate × 2
    // (32000), block align 2 and 16 bits per sample.
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(kRate, 4);
    put(kRate * 2, 4);
    put(2, 2);
    put(16, 2);
    bytes += "data";
    put(static_cast<uint32_t>(pcm.size()), 4);
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the PCM, so
    // 64000 PCM bytes give 64036.
    const auto riff = static_cast<uint32_t>(pcm.size() + 36);
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xFF);
    }
    bytes.append(pcm.begin(), pcm.end());
    testsupport::writeFile(path, bytes);
}

std::vector<int16_t> samplesAfterHeader(const std::string& path)
{
    const std::string bytes = testsupport::readFile(path);
    std::vector<int16_t> samples;
    // Always starts at byte 44, whatever header the file really has. A trailing odd byte is
    // dropped because i + 1 must lie inside the file.
    for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
        samples.push_back(static_cast<int16_t>(u16At(bytes, i)));
    }
    return samples;
}

double toneLevel(const std::vector<int16_t>& samples, double frequency, int rate)
{
    if (samples.empty()) {
        return 0.0;
    }
    // Goertzel coefficient 2cos(2πf/rate); for 1000 Hz at 16000 Hz this is 2cos(π/8) ≈ 1.848.
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
    double previous = 0.0;
    double beforePrevious = 0.0;
    for (int16_t sample : samples) {
        const double current = sample / 32768.0 + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    // Squared magnitude of the bin. The max with 0 keeps a tiny negative rounding result out of
    // sqrt. Scaling by 2/N makes a sine of amplitude 0.5 read close to 0.5.
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

int peakOf(const std::vector<int16_t>& samples)
{
    int peak = 0;
    for (int16_t sample : samples) {
        // Widened to int before abs, so -32768 gives 32768 instead of overflowing int16.
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    return peak;
}

uint32_t u32At(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    // Reads offset+3 down to offset, shifting each byte in, so the result is little-endian. at()
    // throws std::out_of_range when the range passes the end.
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<uint8_t>(bytes.at(offset + static_cast<size_t>(i)));
    }
    return value;
}

uint16_t u16At(const std::string& bytes, size_t offset)
{
    // Little-endian: the byte at offset is the low half.
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(offset))
                                 | (static_cast<uint8_t>(bytes.at(offset + 1)) << 8));
}

} // namespace audiotest
