#pragma once

#include <cstdint>

#include "device/codec/G7221State.h"

namespace g7221 {

constexpr int kCategorizations = 16;
constexpr int kBalances = kCategorizations - 1;

// Turns the region power indices and the bits left for the region codes into the
// finest categorisation tried and the ordered list of regions that, one step at
// a time, make it coarser. Encoder and decoder must agree on this exactly.
class G7221Categorizer {
public:
    static void categorize(int bitsAvailable, const int* powerIndex, int* category, int* balance);
};

}  // namespace g7221
