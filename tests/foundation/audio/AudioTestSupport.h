#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audiotest {

constexpr int kRate = 16000;

// A sine tone of 16-bit samples; amplitude as a fraction of full scale.
std::vector<int16_t> tone(double frequency, double seconds, double amplitude, int rate = kRate);
std::vector<uint8_t> bytesOf(const std::vector<int16_t>& samples);

// What the recording provider leaves behind: "0" and 43 zero bytes, then the PCM.
void writePlaceholderRecording(const std::string& path, const std::vector<int16_t>& samples);
// A finished recording: a real 16 kHz mono header, then the PCM.
void writeRecording(const std::string& path, const std::vector<int16_t>& samples);

// The samples behind byte 44.
std::vector<int16_t> samplesAfterHeader(const std::string& path);

// Amplitude (fraction of full scale) of one frequency, by a Goertzel filter.
double toneLevel(const std::vector<int16_t>& samples, double frequency, int rate = kRate);
int peakOf(const std::vector<int16_t>& samples);

uint32_t u32At(const std::string& bytes, size_t offset);
uint16_t u16At(const std::string& bytes, size_t offset);

} // namespace audiotest
