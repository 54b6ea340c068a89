#pragma once

#include <cstdint>

#include "device/codec/G7221State.h"

namespace g7221 {

// Frame-error test results; a frame is bad when any of them is set.
enum G7221FrameError : int {
    kFrameOk = 0,
    kLeftoverBitsNotOnes = 1,
    kRanOutOfBits = 2,
    kPowerIndexOutOfRange = 4,
};

// Decodes one 40-byte frame (the bit stream runs MSB first through the bytes)
// into 320 samples. Any 40 bytes are accepted: a frame that fails the error test
// repeats the last good frame once, then decodes from silence.
class G7221Decoder {
public:
    // Returns the frame-error flags (0 for a good frame).
    static int decodeFrame(G7221State& state, const uint8_t* frame, int16_t* output);
};

}  // namespace g7221
