#include "device/codec/G7221Categorizer.h"

#include "device/codec/G7221BasicOps.h"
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
    // at least the available bits less 32.
    int answer = -32;
    for (int delta = 32; delta > 0; delta >>= 1) {
        const int test = answer + delta;
        int16_t bits = 0;
        for (int r = 0; r < kRegions; ++r)
            bits = ops::add(bits, expected_bits[clampCategory((test - powerIndex[r]) >> 1)]);
        if (bits >= b - 32)
            answer = test;
    }
    const int offset = answer;

    int hi[kRegions], lo[kRegions];
    int expected = 0;
    for (int r = 0; r < kRegions; ++r) {
        category[r] = clampCategory((offset - powerIndex[r]) >> 1);
        hi[r] = lo[r] = category[r];
        expected += expected_bits[category[r]];
    }
    int hiBits = expected;
    int loBits = expected;
    int tmp[2 * kCategorizations];
    int hp = kCategorizations;
    int lp = kCategorizations;
    int raised = 0;
    int lowered = 0;
    for (int n = 0; n < kBalances; ++n) {
        if (ops::add(int16_t(hiBits), int16_t(loBits)) - 2 * b <= 0) {
            int best = 0x7fffffff;
            for (int r = 0; r < kRegions; ++r) {
                if (hi[r] > 0) {
                    const int v = offset - powerIndex[r] - 2 * hi[r];
                    if (v < best) {
                        best = v;
                        raised = r;
                    }
                }
            }
            tmp[--hp] = raised;
            if (hi[raised] > 0) {
                hiBits -= expected_bits[hi[raised]];
                --hi[raised];
                hiBits += expected_bits[hi[raised]];
            }
        } else {
            int best = -0x7fffffff;
            for (int r = kRegions - 1; r >= 0; --r) {
                if (lo[r] < 7) {
                    const int v = offset - powerIndex[r] - 2 * lo[r];
                    if (v > best) {
                        best = v;
                        lowered = r;
                    }
                }
            }
            tmp[lp++] = lowered;
            if (lo[lowered] < 7) {
                loBits -= expected_bits[lo[lowered]];
                ++lo[lowered];
                loBits += expected_bits[lo[lowered]];
            }
        }
    }
    for (int r = 0; r < kRegions; ++r)
        category[r] = hi[r];
    for (int j = 0; j < kBalances; ++j)
        balance[j] = tmp[hp + j];
}

}  // namespace g7221
