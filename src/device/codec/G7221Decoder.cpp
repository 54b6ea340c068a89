#include "device/codec/G7221Decoder.h"

#include "device/codec/G7221BasicOps.h"
#include "device/codec/G7221Categorizer.h"
#include "device/codec/G7221Tables.h"
#include "device/codec/G7221Transform.h"

#include <cstring>

#if defined(SK_G7221_SSE2)
#include <emmintrin.h>
#endif

namespace g7221 {

using namespace ops;

namespace {

constexpr int kStdDevEntries = 64;
constexpr int kCategories = 7;  // categories with coded vectors; 7 is noise only
constexpr int kVqLookupBits = 8;
constexpr int kPowerLookupBits = 6;

// The frame's bits (most significant bit of byte 0 first) seen through a 64-bit
// window at any bit position. Past the last bit the window reads ones; every use
// checks a code's length against the bits left, so what lies past the end never
// changes a result.
class BitWindow {
public:
    explicit BitWindow(const uint8_t* frame)
    {
        std::memcpy(m_bytes, frame, kFrameBytes);
        std::memset(m_bytes + kFrameBytes, 0xff, sizeof(m_bytes) - kFrameBytes);
    }

    // The 64 bits from bit position pos on, the first in the top bit.
    uint64_t at(int pos) const
    {
        uint64_t word;
        std::memcpy(&word, m_bytes + (pos >> 3), sizeof(word));
        return __builtin_bswap64(word) << (pos & 7);
    }

    // n bits (0..32) from pos on, as a number.
    uint32_t bits(int pos, int n) const { return n == 0 ? 0u : uint32_t(at(pos) >> (64 - n)); }

private:
    uint8_t m_bytes[kFrameBytes + 16];
};

// A code of a decoding tree (internal nodes positive, leaves minus their value) looked
// up by its first few bits. An entry holds the leaf's value and the code's length,
// or, where the code is longer than the lookup, length 0 and the node the first bits
// lead to; the rest of such a code is walked a bit at a time.
struct CodeEntry {
    int16_t value;
    uint8_t length;
};

template <int Bits>
void fillLookup(const int16_t (*tree)[2], CodeEntry* lookup)
{
    for (int pattern = 0; pattern < (1 << Bits); ++pattern) {
        int node = 0;
        int length = 0;
        do {
            node = tree[node][(pattern >> (Bits - 1 - length)) & 1];
            ++length;
        } while (node > 0 && length < Bits);
        lookup[pattern] = node > 0 ? CodeEntry {int16_t(node), 0} : CodeEntry {int16_t(-node), uint8_t(length)};
    }
}

struct CodeResult {
    int value;
    int length;
};

template <int Bits>
inline CodeResult readCode(const CodeEntry* lookup, const int16_t (*tree)[2], uint64_t window)
{
    const CodeEntry e = lookup[window >> (64 - Bits)];
    if (e.length != 0) [[likely]]
        return {e.value, e.length};
    int node = e.value;
    int length = Bits;
    do {
        node = tree[node][(window >> (63 - length)) & 1];
        ++length;
    } while (node > 0);
    return {-node, length};
}

// A vector's index split into its per-coefficient bins, the last coefficient the
// lowest digit, and the number of non-zero bins (each has a sign bit); packed as
// bins in 4-bit fields from bit 0 for coefficient 0, and the count from bit 20.
uint32_t vectorBins(int c, int index)
{
    const int dim = vector_dimension[c];
    const int bins = max_bin[c] + 1;
    const int16_t inverse = max_bin_plus_one_inverse[c];
    int16_t v = int16_t(index);
    uint32_t packed = 0;
    uint32_t nonZero = 0;
    for (int j = dim - 1; j >= 0; --j) {
        const int16_t q = mult(v, inverse);
        const int k = v - q * bins;
        v = q;
        // Every index a tree can yield splits into bins below 16.
        packed |= uint32_t(k & 15) << (4 * j);
        nonZero += k != 0;
    }
    return packed | (nonZero << 20);
}

// The vector codes of the categories with coded vectors. An entry of a code that
// fits the lookup holds the vector's bins (see vectorBins) and the code's length
// from bit 24; a longer code's entry holds the node to go on from.
struct VectorLookup {
    uint32_t entries[kCategories][1 << kVqLookupBits];
};

struct PowerLookup {
    CodeEntry entries[kRegions][1 << kPowerLookupBits];
};

const VectorLookup& vectorLookup()
{
    static const VectorLookup lookup = [] {
        VectorLookup t {};
        CodeEntry codes[1 << kVqLookupBits];
        for (int c = 0; c < kCategories; ++c) {
            fillLookup<kVqLookupBits>(vq_tree[c], codes);
            for (int i = 0; i < (1 << kVqLookupBits); ++i) {
                t.entries[c][i] = codes[i].length != 0
                    ? vectorBins(c, codes[i].value) | (uint32_t(codes[i].length) << 24)
                    : uint32_t(uint16_t(codes[i].value));
            }
        }
        return t;
    }();
    return lookup;
}

const PowerLookup& powerLookup()
{
    static const PowerLookup lookup = [] {
        PowerLookup t {};
        for (int r = 1; r < kRegions; ++r)
            fillLookup<kPowerLookupBits>(region_power_tree + r * 23, t.entries[r]);
        return t;
    }();
    return lookup;
}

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

// Decodes the vectors of one region of category c into 20 coefficients. Returns false
// when the frame runs out of bits: a code that does not end within the frame takes
// every bit left, sign bits that are not all there take none.
template <int Dim>
inline bool decodeRegion(const BitWindow& bits, int& pos, int c, int16_t sd, int16_t* region)
{
    const uint32_t* lookup = vectorLookup().entries[c];
    const int16_t (*tree)[2] = vq_tree[c];
    const int vectors = vectors_per_region[c];
    const int bins = max_bin[c] + 1;

    // Value of each bin at this region's deviation (low 16 bits, as the format has
    // it), negated and not: [bin][0] for a sign bit of zero, [bin][1] for one.
    int16_t value[16][2];
    for (int k = 0; k < bins; ++k) {
        const int16_t x = extract_l((int32_t(sd) * centroid[c][k]) >> 12);
        value[k][0] = negate(x);
        value[k][1] = x;
    }

    int16_t* p = region;
    for (int n = 0; n < vectors; ++n) {
        const uint64_t window = bits.at(pos);
        uint32_t e = lookup[window >> (64 - kVqLookupBits)];
        int length = int(e >> 24);
        if (length == 0) [[unlikely]] {
            int node = int(e);
            length = kVqLookupBits;
            do {
                node = tree[node][(window >> (63 - length)) & 1];
                ++length;
            } while (node > 0);
            e = vectorBins(c, -node);
        }
        const int left = kFrameBits - pos;
        if (length > left) {
            pos = kFrameBits;
            return false;
        }
        pos += length;
        const int signCount = int((e >> 20) & 7);
        if (kFrameBits - pos < signCount)
            return false;
        const uint32_t signs = bits.bits(pos, signCount);
        pos += signCount;
        // Sign bits go, first bit first, to the values that reconstruct to non-zero,
        // which with a small deviation can be fewer than the non-zero bins.
        // Indexing by the sign bit keeps the unpredictable signs off the branches.
        int unused = signCount;
        for (int j = 0; j < Dim; ++j) {
            const int16_t* bin = value[(e >> (4 * j)) & 15];
            const int nonZero = bin[1] != 0;
            unused -= nonZero;
            *p++ = bin[((signs >> unused) & 1) | (nonZero ^ 1)];
        }
    }
    return true;
}

// The vectors of a category have 2, 4 or 5 values; a loop of fixed length unrolls.
inline bool decodeRegion(const BitWindow& bits, int& pos, int c, int16_t sd, int16_t* region)
{
    switch (vector_dimension[c]) {
    case 2:
        return decodeRegion<2>(bits, pos, c, sd, region);
    case 4:
        return decodeRegion<4>(bits, pos, c, sd, region);
    default:
        return decodeRegion<5>(bits, pos, c, sd, region);
    }
}

// Noise in place of the zero coefficients of a region (categories 5 and 6), or of all
// of them (category 7): one random word per ten coefficients, a bit per filled value.
template <bool OnlyZeros>
inline void fillNoise(int16_t* region, int16_t a, int16_t* seeds)
{
    const int16_t noise[2] = {negate(a), a};
    for (int half = 0; half < 2; ++half) {
        const int w = nextRandom(seeds);
        int16_t* p = region + 10 * half;
        if (OnlyZeros) {
            // The n-th zero takes bit n; the others keep their value (written back
            // unchanged, so that no branch depends on the data).
            int used = 0;
            for (int i = 0; i < 10; ++i) {
                const int16_t v = p[i];
                const int zero = v == 0;
                p[i] = int16_t(v | (noise[(w >> used) & 1] & -zero));
                used += zero;
            }
        } else {
            for (int i = 0; i < 10; ++i)
                p[i] = noise[(w >> i) & 1];
        }
    }
}

// The synthesis window in the order the overlap loop walks it, each output's two
// coefficients side by side as a pairwise multiply-add takes them:
//   first[2i], first[2i+1]   = w[i], w[319 - i]        (for y[159 - i], old[i])
//   second[2i], second[2i+1] = w[160 + i], -w[159 - i] (for y[i], old[159 - i])
struct WindowPairs {
    alignas(16) int16_t first[320];
    alignas(16) int16_t second[320];
};

const WindowPairs& windowPairs()
{
    static const WindowPairs pairs = [] {
        WindowPairs p {};
        for (int i = 0; i < 160; ++i) {
            p.first[2 * i] = synthesis_window[i];
            p.first[2 * i + 1] = synthesis_window[319 - i];
            p.second[2 * i] = synthesis_window[160 + i];
            p.second[2 * i + 1] = negate(synthesis_window[159 - i]);
        }
        return p;
    }();
    return pairs;
}

#if defined(SK_G7221_SSE2)
// The eight 16-bit values in reverse order.
inline __m128i reversed(__m128i x)
{
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0x1b), 0x1b), 0x4e);
}

inline __m128i load8(const int16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Eight outputs from a and b against the coefficient pairs c: the window's saturating
// chain (see synthesize) in one rounding shift and a saturating pack.
inline __m128i windowed(__m128i a, __m128i b, const int16_t* c)
{
    const __m128i* pairs = reinterpret_cast<const __m128i*>(c);
    const __m128i bias = _mm_set1_epi32(0x1000);
    const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), _mm_load_si128(pairs));
    const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi16(a, b), _mm_load_si128(pairs + 1));
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(low, bias), 13), _mm_srai_epi32(_mm_add_epi32(high, bias), 13));
}
#endif

// Scales the transform's output back by the frame's magnitude shift, then windows
// it and overlaps it with the previous frame's second half: L_mac of the two
// products, L_shl by two and round, all saturating.
SK_G7221_MULTIVERSION void synthesize(int16_t* y, int shift, int16_t* old, int16_t* output)
{
    if (shift > 0) {
        for (int i = 0; i < kFrameSamples; ++i)
            y[i] = int16_t(y[i] >> shift);
    } else if (shift < 0) {
        // shl by one, saturating; the shift never goes below -1.
        for (int i = 0; i < kFrameSamples; ++i) {
            const int16_t s = y[i];
            y[i] = int16_t(s > 16383 ? 32767 : (s < -16384 ? -32768 : s * 2));
        }
    }
    const WindowPairs& w = windowPairs();
#if defined(SK_G7221_SSE2)
    // With x the exact sum of an output's two products (no coefficient is -32768, so
    // a pairwise multiply-add holds it), the chain of saturating doubling, sum, shift
    // by two and rounding gives the 16-bit clamp of (8x + 0x8000) >> 16, which is
    // (x + 0x1000) >> 13.
    for (int i = 0; i < 160; i += 8) {
        const __m128i first = windowed(reversed(load8(y + 152 - i)), load8(old + i), w.first + 2 * i);
        const __m128i second = windowed(load8(y + i), reversed(load8(old + 152 - i)), w.second + 2 * i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 160 + i), second);
    }
#else
    for (int i = 0; i < 160; ++i) {
        const int32_t first = addSat32(mult2(w.first[2 * i], y[159 - i]), mult2(w.first[2 * i + 1], old[i]));
        const int32_t second = addSat32(mult2(w.second[2 * i], y[i]), mult2(w.second[2 * i + 1], old[159 - i]));
        output[i] = roundSat(shl2Sat32(first));
        output[160 + i] = roundSat(shl2Sat32(second));
    }
#endif
    std::memcpy(old, y + 160, 160 * sizeof(int16_t));
}

}  // namespace

int G7221Decoder::decodeFrame(G7221State& state, const uint8_t* frame, int16_t* output)
{
    const BitWindow bits(frame);

    // Envelope: region 0 as a plain 5-bit number, the others as Huffman-coded steps.
    // Its codes are at most 16 bits long, so it always lies within the frame.
    int rpi[kRegions];
    rpi[0] = int(bits.bits(0, 5)) - 7;
    int pos = 5;
    const PowerLookup& power = powerLookup();
    for (int r = 1; r < kRegions; ++r) {
        const CodeResult code = readCode<kPowerLookupBits>(power.entries[r], region_power_tree + r * 23, bits.at(pos));
        pos += code.length;
        rpi[r] = rpi[r - 1] + code.value - 12;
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

    const int control = int(bits.bits(pos, 4));
    pos += 4;

    int category[kRegions];
    int balance[kBalances];
    G7221Categorizer::categorize(kFrameBits - pos, rpi, category, balance);
    for (int j = 0; j < control; ++j) {
        int& c = category[balance[j]];
        if (c < 7)
            ++c;
    }

    int16_t* coefs = state.coefs;
    bool ranOut = false;
    for (int r = 0; r < kRegions; ++r) {
        int c = ranOut ? 7 : category[r];
        const int16_t sd = stdDev[r];
        int16_t* region = coefs + r * kRegionSize;
        if (c < 7 && !decodeRegion(bits, pos, c, sd, region)) {
            ranOut = true;
            c = 7;
        }
        if (c == 5 || c == 6)
            fillNoise<true>(region, mult(sd, noise_fill_factor[c - 5]), state.seeds);
        else if (c == 7)
            fillNoise<false>(region, mult(sd, noise_fill_factor[2]), state.seeds);
    }
    int bitsLeft = kFrameBits - pos;
    if (ranOut)
        --bitsLeft;

    int flags = kFrameOk;
    if (bitsLeft > 0) {
        // The bits left over must all be ones.
        const uint32_t leftover = bits.bits(pos, bitsLeft > 32 ? 32 : bitsLeft);
        bool allOnes = leftover == (bitsLeft >= 32 ? 0xffffffffu : (1u << bitsLeft) - 1);
        for (int p = pos + 32; allOnes && p < pos + bitsLeft; p += 32) {
            const int n = pos + bitsLeft - p > 32 ? 32 : pos + bitsLeft - p;
            allOnes = bits.bits(p, n) == (n == 32 ? 0xffffffffu : (1u << n) - 1);
        }
        if (!allOnes)
            flags = kLeftoverBitsNotOnes;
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
    synthesize(y, shift, state.history, output);
    return flags;
}

}  // namespace g7221
