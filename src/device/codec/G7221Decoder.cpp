#include "device/codec/G7221Decoder.h"

#include <cstring>

#include "device/codec/G7221BasicOps.h"
#include "device/codec/G7221Categorizer.h"
#include "device/codec/G7221Tables.h"
#include "device/codec/G7221Transform.h"

namespace g7221 {

using namespace ops;

namespace {

constexpr int kStdDevEntries = 64;

// Reads the frame MSB first; never past its last bit.
class BitReader {
public:
    explicit BitReader(const uint8_t* frame) : m_frame(frame) {}

    int read1()
    {
        if (m_pos >= kFrameBits)
            return 1;
        const int bit = (m_frame[m_pos >> 3] >> (7 - (m_pos & 7))) & 1;
        ++m_pos;
        return bit;
    }

    int readn(int n)
    {
        int v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | read1();
        return v;
    }

private:
    const uint8_t* m_frame;
    int m_pos = 0;
};

// A corrupt envelope can point anywhere; such a frame always fails the range
// check, so any value will do as long as nothing is read outside the table.
inline int16_t stdDevAt(int index)
{
    return (index >= 0 && index < kStdDevEntries) ? region_std_dev[index] : int16_t(0);
}

inline int16_t nextRandom(int16_t* seeds)
{
    int16_t w = extract_l(int32_t(seeds[0]) + seeds[3]);
    if (w < 0)
        ++w;
    seeds[3] = seeds[2];
    seeds[2] = seeds[1];
    seeds[1] = seeds[0];
    seeds[0] = w;
    return w;
}

}  // namespace

int G7221Decoder::decodeFrame(G7221State& state, const uint8_t* frame, int16_t* output)
{
    BitReader reader(frame);
    int bitsLeft = kFrameBits;

    // Envelope: region 0 as a plain 5-bit number, the others as Huffman-coded steps.
    int rpi[kRegions];
    rpi[0] = reader.readn(5) - 7;
    bitsLeft -= 5;
    for (int r = 1; r < kRegions; ++r) {
        int node = 0;
        do {
            node = region_power_tree[r * 23 + node][reader.read1()];
            --bitsLeft;
        } while (node > 0);
        rpi[r] = rpi[r - 1] - node - 12;
    }

    int16_t sum = 0;
    int maxIndex = 0;
    for (int r = 0; r < kRegions; ++r) {
        const int i = rpi[r] + 24;
        if (i > maxIndex)
            maxIndex = i;
        sum = add(sum, stdDevAt(i));
    }
    int shift = 9;
    while (shift >= 0 && (sum >= 8 || maxIndex > 28)) {
        --shift;
        sum = int16_t(sum >> 1);
        maxIndex -= 2;
    }
    int16_t stdDev[kRegions];
    for (int r = 0; r < kRegions; ++r)
        stdDev[r] = stdDevAt(rpi[r] + 24 + 2 * shift);

    const int control = reader.readn(4);
    bitsLeft -= 4;

    int category[kRegions];
    int balance[kBalances];
    G7221Categorizer::categorize(bitsLeft, rpi, category, balance);
    for (int j = 0; j < control; ++j) {
        int& c = category[balance[j]];
        if (c < 7)
            ++c;
    }

    int16_t* coefs = state.coefs;
    bool ranOut = false;
    for (int r = 0; r < kRegions; ++r) {
        int c = category[r];
        const int16_t sd = stdDev[r];
        int16_t* region = coefs + r * kRegionSize;
        if (c < 7) {
            const int dim = vector_dimension[c];
            const int vectors = vectors_per_region[c];
            const int bins = max_bin[c] + 1;
            const int16_t inverse = max_bin_plus_one_inverse[c];
            const int16_t (*tree)[2] = vq_tree[c];
            int16_t* p = region;
            for (int n = 0; n < vectors && !ranOut; ++n) {
                int node = 0;
                do {
                    if (bitsLeft <= 0) {
                        ranOut = true;
                        break;
                    }
                    node = tree[node][reader.read1()];
                    --bitsLeft;
                } while (node > 0);
                if (ranOut)
                    break;

                int16_t v = int16_t(-node);
                int k[5];
                int signCount = 0;
                for (int j = dim - 1; j >= 0; --j) {
                    const int16_t q = mult(v, inverse);
                    k[j] = v - q * bins;
                    v = q;
                    signCount += k[j] != 0;
                }
                if (bitsLeft < signCount) {
                    ranOut = true;
                    break;
                }
                int signs = 0;
                int mask = 0;
                if (signCount > 0) {
                    signs = reader.readn(signCount);
                    bitsLeft -= signCount;
                    mask = 1 << (signCount - 1);
                }
                // Sign bits belong to the values that reconstruct to non-zero,
                // which with a small deviation can be fewer than the non-zero digits.
                for (int j = 0; j < dim; ++j) {
                    int16_t x = extract_l((int32_t(sd) * centroid[c][k[j]]) >> 12);
                    if (x != 0) {
                        if ((signs & mask) == 0)
                            x = negate(x);
                        mask >>= 1;
                    }
                    *p++ = x;
                }
            }
            if (ranOut) {
                for (int rr = r + 1; rr < kRegions; ++rr)
                    category[rr] = 7;
                c = 7;
            }
        }

        if (c == 5 || c == 6) {
            const int16_t a = mult(sd, noise_fill_factor[c - 5]);
            const int16_t na = negate(a);
            for (int half = 0; half < 2; ++half) {
                int16_t w = nextRandom(state.seeds);
                int16_t* p = region + 10 * half;
                for (int i = 0; i < 10; ++i) {
                    if (p[i] == 0) {
                        p[i] = (w & 1) ? a : na;
                        w = int16_t(w >> 1);
                    }
                }
            }
        } else if (c == 7) {
            const int16_t a = mult(sd, noise_fill_factor[2]);
            const int16_t na = negate(a);
            for (int half = 0; half < 2; ++half) {
                int16_t w = nextRandom(state.seeds);
                int16_t* p = region + 10 * half;
                for (int i = 0; i < 10; ++i) {
                    p[i] = (w & 1) ? a : na;
                    w = int16_t(w >> 1);
                }
            }
        }
    }
    if (ranOut)
        --bitsLeft;

    int flags = kFrameOk;
    if (bitsLeft > 0) {
        for (int i = 0; i < bitsLeft; ++i) {
            if (reader.read1() == 0)
                flags = kLeftoverBitsNotOnes;
        }
    } else if (control < 15 && bitsLeft < 0) {
        flags |= kRanOutOfBits;
    }
    for (int r = 0; r < kRegions; ++r) {
        if (rpi[r] > 24 || rpi[r] < -15)
            flags |= kPowerIndexOutOfRange;
    }

    if (flags != kFrameOk) {
        std::memcpy(coefs, state.oldCoefs, sizeof(state.oldCoefs));
        std::memset(state.oldCoefs, 0, sizeof(state.oldCoefs));
        shift = state.oldShift;
        state.oldShift = 0;
    } else {
        std::memcpy(state.oldCoefs, coefs, sizeof(state.oldCoefs));
        state.oldShift = int16_t(shift);
    }
    std::memset(coefs + kCodedCoefs, 0, sizeof(int16_t) * (kFrameSamples - kCodedCoefs));

    int16_t y[kFrameSamples];
    G7221Transform::inverse(coefs, y);
    if (shift > 0) {
        for (int16_t& s : y)
            s = int16_t(s >> shift);
    } else if (shift < 0) {
        // shl by one, saturating; the shift never goes below -1.
        for (int16_t& s : y)
            s = int16_t(s > 16383 ? 32767 : (s < -16384 ? -32768 : s * 2));
    }

    // Window and overlap: L_mac of the two products, L_shl by two, round; all saturating.
    int16_t* old = state.history;
    const int16_t* ws = synthesis_window;
    for (int i = 0; i < 160; ++i) {
        const int32_t first = addSat32(mult2(ws[i], y[159 - i]), mult2(ws[319 - i], old[i]));
        const int32_t second = addSat32(mult2(ws[160 + i], y[i]), mult2(negate(ws[159 - i]), old[159 - i]));
        output[i] = roundSat(shl2Sat32(first));
        output[160 + i] = roundSat(shl2Sat32(second));
    }
    std::memcpy(old, y + 160, 160 * sizeof(int16_t));
    return flags;
}

}  // namespace g7221
