#pragma once

#include <cstdint>

namespace g7221 {

constexpr int kFrameSamples = 320;
constexpr int kFrameBytes = 40;
constexpr int kFrameBits = 320;
constexpr int kRegions = 14;
constexpr int kRegionSize = 20;
constexpr int kCodedCoefs = kRegions * kRegionSize;

// Everything one stream carries from frame to frame. A state serves either an
// encoder or a decoder, never both. The first 965 words are the classic state
// block; the decoder additionally keeps the last good frame's coefficients so
// that a frame that fails the error test can repeat them.
struct G7221State {
    int16_t seeds[4];      // decoder noise generator; each stream owns its own
    int16_t history[640];  // encoder: previous input frame; decoder: overlap (first 160 words)
    int16_t coefs[320];    // current frame's coefficients
    int16_t oldShift;      // decoder: magnitude shift of the last good frame
    int16_t oldCoefs[kCodedCoefs];

    G7221State() { reset(); }
    void reset();
};

}  // namespace g7221
