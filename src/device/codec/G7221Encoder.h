#pragma once

#include <cstdint>

#include "device/codec/G7221State.h"

namespace g7221 {

// Encodes 320 samples into one 40-byte frame (bit stream MSB first through the
// bytes, unused bits at the end set to one).
class G7221Encoder {
public:
    static void encodeFrame(G7221State& state, const int16_t* input, uint8_t* frame);
};

}  // namespace g7221
