#pragma once

#include <cstdint>

namespace g7221 {

// The codec's 320-point DCT-IV in both directions, in the standard's fixed-point
// form (butterflies, ten-point cores, rotations). Input and output must not overlap.
class G7221Transform {
public:
    // Analysis: the bias is added to a copy of the input first.
    static void forward(const int16_t* input, int16_t* output);
    // Synthesis, including the dither of the first butterfly stage and the final bias.
    static void inverse(const int16_t* input, int16_t* output);
};

}  // namespace g7221
