#include "device/codec/G7221Categorizer.h"

#include "device/codec/G7221Tables.h"

namespace g7221 {

namespace {

inline int clampCategory(int c)
{
    return c < 0 ? 0 : (c > 7 ? 7 : c);
}

}  // namespace

void G7221Categorizer::categorize(int bitsAvailable, const int* powerIndex, int* category, int* balance)
{
    int b = bitsAvailable;
    if (b > kFrameBits)
        b = kFrameBits + (((b - kFrameBits) * 5) >> 3);

    // Binary search for the largest offset whose categorisation still spends
    // at least the available bits less 32. Fourteen regions of at most 52 bits
    // never reach the 16-bit limit, so the sums need no saturation.
    int answer = -32;
    for (int delta = 32; delta > 0; delta >>= 1) {
        const int test = answer + delta;
        int bits = 0;
        for (int r = 0; r < kRegions; ++r)
            bits += expected_bits[clampCategory((test - powerIndex[r]) >> 1)];
        if (bits >= b - 32)
            answer = test;
    }
    const int offset = answer;

    // Each step moves one region: the finer side raises (lowers the category of) the
    // region with the smallest offset - power - 2 * category among those above 0,
    // the first such region on a tie; the coarser side lowers the one with the largest
    // value among those below 7, the last such region on a tie. Keys of value * 16 +
    // region order both ways at once, so a step is a plain minimum or maximum.
    constexpr int kLanes = 16;
    constexpr int32_t kNoRaise = 0x7fffffff;
    constexpr int32_t kNoLower = -0x7fffffff - 1;
    int hi[kRegions], lo[kRegions];
    int32_t raiseKey[kLanes], lowerKey[kLanes];
    int expected = 0;
    for (int r = 0; r < kRegions; ++r) {
        category[r] = clampCategory((offset - powerIndex[r]) >> 1);
        hi[r] = lo[r] = category[r];
        expected += expected_bits[category[r]];
        const int32_t key = (offset - powerIndex[r] - 2 * category[r]) * kLanes + r;
        raiseKey[r] = category[r] > 0 ? key : kNoRaise;
        lowerKey[r] = category[r] < 7 ? key : kNoLower;
    }
    for (int r = kRegions; r < kLanes; ++r) {
        raiseKey[r] = kNoRaise;
        lowerKey[r] = kNoLower;
    }
    int hiBits = expected;
    int loBits = expected;
    int tmp[2 * kCategorizations];
    int hp = kCategorizations;
    int lp = kCategorizations;
    int raised = 0;
    int lowered = 0;
    for (int n = 0; n < kBalances; ++n) {
        if (hiBits + loBits - 2 * b <= 0) {
            int32_t best = kNoRaise;
            for (int r = 0; r < kLanes; ++r)
                best = raiseKey[r] < best ? raiseKey[r] : best;
            // With no region left to raise, the last one is named again.
            if (best != kNoRaise)
                raised = best & (kLanes - 1);
            tmp[--hp] = raised;
            if (hi[raised] > 0) {
                hiBits -= expected_bits[hi[raised]];
                --hi[raised];
                hiBits += expected_bits[hi[raised]];
                raiseKey[raised] = hi[raised] > 0 ? raiseKey[raised] + 2 * kLanes : kNoRaise;
            }
        } else {
            int32_t best = kNoLower;
            for (int r = 0; r < kLanes; ++r)
                best = lowerKey[r] > best ? lowerKey[r] : best;
            if (best != kNoLower)
                lowered = best & (kLanes - 1);
            tmp[lp++] = lowered;
            if (lo[lowered] < 7) {
                loBits -= expected_bits[lo[lowered]];
                ++lo[lowered];
                loBits += expected_bits[lo[lowered]];
                lowerKey[lowered] = lo[lowered] < 7 ? lowerKey[lowered] - 2 * kLanes : kNoLower;
            }
        }
    }
    for (int r = 0; r < kRegions; ++r)
        category[r] = hi[r];
    for (int j = 0; j < kBalances; ++j)
        balance[j] = tmp[hp + j];
}

}  // namespace g7221
