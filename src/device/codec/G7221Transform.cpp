#include "device/codec/G7221Transform.h"

#include "device/codec/G7221BasicOps.h"
#include "device/codec/G7221State.h"
#include "device/codec/G7221Tables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(SK_G7221_SSE2)
#include <emmintrin.h>
#endif

namespace g7221 {

namespace {

constexpr int N = kFrameSamples;
constexpr int kBlocks = 32;
constexpr int kCore = 10;

// The transform is most of the codec's work, so its loops are written in forms
// the compiler can vectorise, using the branch-free operator forms.
using ops::addSat32;
using ops::mult2;
using ops::roundSat;

// add() on 16-bit values.
inline int16_t addSat16(int32_t a, int32_t b)
{
    const int32_t s = a + b;
    return int16_t(s > 32767 ? 32767 : (s < -32768 ? -32768 : s));
}

inline int16_t negate16(int16_t a)
{
    return a == -32768 ? int16_t(32767) : int16_t(-a);
}

#if defined(SK_G7221_SSE2)
// Eight pairs (16 values) from x: the first value of each pair into u, the second into v.
inline void splitPairs(const int16_t* x, __m128i& u, __m128i& v)
{
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 8));
    u = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(p0, 16), 16), _mm_srai_epi32(_mm_slli_epi32(p1, 16), 16));
    v = _mm_packs_epi32(_mm_srai_epi32(p0, 16), _mm_srai_epi32(p1, 16));
}

// The eight 16-bit values in reverse order.
inline __m128i reversed(__m128i x)
{
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0x1b), 0x1b), 0x4e);
}

// The synthesis dither split as the first butterfly stage takes it.
struct DitherHalves {
    alignas(16) int16_t even[N / 2];
    alignas(16) int16_t odd[N / 2];
};

const DitherHalves& ditherHalves()
{
    static const DitherHalves halves = [] {
        DitherHalves h{};
        for (int i = 0; i < N / 2; ++i) {
            h.even[i] = dct_synthesis_dither[2 * i];
            h.odd[i] = dct_synthesis_dither[2 * i + 1];
        }
        return h;
    }();
    return halves;
}
#endif

// Rotation coefficients of one stage, rearranged so that every position i of a
// set is computed the same way:
//   out[i]          = G(L_mac(L_mult(front[2i], lo[i]), front[2i+1], hi[i]))
//   out[span-1-i]   = G(L_mac(L_mult(back[2i], lo[i]), back[2i+1], hi[i]))
// Each pair sits side by side, as a pairwise multiply-add takes it.
struct RotationStage {
    alignas(16) int16_t front[N];
    alignas(16) int16_t back[N];
};

struct RotationTables {
    RotationStage analysis[5];
    RotationStage synthesis[5];
};

void fillStage(RotationStage& stage, const int16_t (*rot)[2], int half)
{
    for (int i = 0; i < half; ++i) {
        const int16_t c = rot[i][0];
        const int16_t m = rot[i][1];
        if (i % 2 == 0) {
            stage.front[2 * i] = c;
            stage.front[2 * i + 1] = negate16(m);
            stage.back[2 * i] = m;
            stage.back[2 * i + 1] = c;
        } else {
            stage.front[2 * i] = c;
            stage.front[2 * i + 1] = m;
            stage.back[2 * i] = m;
            stage.back[2 * i + 1] = negate16(c);
        }
    }
}

const RotationTables& rotationTables()
{
    static const RotationTables tables = [] {
        RotationTables t{};
        const int16_t (*analysis[5])[2] = {dct_rotation_analysis_20, dct_rotation_analysis_40,
            dct_rotation_analysis_80, dct_rotation_analysis_160, dct_rotation_analysis_320};
        const int16_t (*synthesis[5])[2] = {dct_rotation_synthesis_20, dct_rotation_synthesis_40,
            dct_rotation_synthesis_80, dct_rotation_synthesis_160, dct_rotation_synthesis_320};
        for (int s = 0; s < 5; ++s) {
            fillStage(t.analysis[s], analysis[s], 10 << s);
            fillStage(t.synthesis[s], synthesis[s], 10 << s);
        }
        return t;
    }();
    return tables;
}

// Largest |coefficient| of each input row of a core table.
struct CoreBounds {
    int32_t analysis[kCore];
    int32_t synthesis[kCore];
};

// A core table with each two input rows side by side, as a pairwise multiply-add
// takes them: rows[p][2k] = core[2p][k], rows[p][2k+1] = core[2p+1][k]; the outputs
// are padded from 10 to 12.
struct CorePairs {
    alignas(16) int16_t analysis[kCore / 2][24];
    alignas(16) int16_t synthesis[kCore / 2][24];
};

const CorePairs& corePairs()
{
    static const CorePairs pairs = [] {
        CorePairs t{};
        for (int p = 0; p < kCore / 2; ++p) {
            for (int k = 0; k < kCore; ++k) {
                t.analysis[p][2 * k] = dct_core_analysis[2 * p][k];
                t.analysis[p][2 * k + 1] = dct_core_analysis[2 * p + 1][k];
                t.synthesis[p][2 * k] = dct_core_synthesis[2 * p][k];
                t.synthesis[p][2 * k + 1] = dct_core_synthesis[2 * p + 1][k];
            }
        }
        return t;
    }();
    return pairs;
}

const CoreBounds& coreBounds()
{
    static const CoreBounds bounds = [] {
        CoreBounds b{};
        for (int i = 0; i < kCore; ++i) {
            for (int k = 0; k < kCore; ++k) {
                const int32_t a = dct_core_analysis[i][k] < 0 ? -dct_core_analysis[i][k] : dct_core_analysis[i][k];
                const int32_t s = dct_core_synthesis[i][k] < 0 ? -dct_core_synthesis[i][k] : dct_core_synthesis[i][k];
                b.analysis[i] = a > b.analysis[i] ? a : b.analysis[i];
                b.synthesis[i] = s > b.synthesis[i] ? s : b.synthesis[i];
            }
        }
        return b;
    }();
    return bounds;
}

// Saturating paths, taken only by loud or damaged frames, stay out of line so that
// the common path keeps its code small (the decoder runs in short bursts, with
// cold caches).
#define SK_G7221_RARE __attribute__((noinline, cold))

// One ten-point core transform with every partial sum saturating; result k goes to
// out[k * stride].
SK_G7221_RARE void saturatingCore(const int16_t* in, const int16_t (*core)[kCore], int16_t* out, int stride)
{
    for (int k = 0; k < kCore; ++k) {
        int32_t acc = 0;
        for (int i = 0; i < kCore; ++i)
            acc = addSat32(acc, mult2(in[i], core[i][k]));
        out[k * stride] = roundSat(acc);
    }
}

// 32 ten-point core transforms. Each output accumulates its ten products in
// order with saturation. A block whose inputs cannot drive any partial sum (or
// the rounding) past 32 bits is computed with plain arithmetic, which then gives
// the same result; the others take the saturating path.
void coreTransforms(const int16_t* in, int16_t* out, const int16_t (*core)[kCore], const int32_t* rowBound,
                    [[maybe_unused]] const int16_t (*pairs)[24])
{
    bool exact[kBlocks];
    for (int m = 0; m < kBlocks; ++m) {
        int64_t bound = 0;
        for (int i = 0; i < kCore; ++i) {
            const int16_t z = in[kCore * m + i];
            bound += int64_t(z < 0 ? -int32_t(z) : int32_t(z)) * rowBound[i];
        }
        exact[m] = 2 * bound + 0x8000 <= 0x7fffffff;
    }

#if defined(SK_G7221_SSE2)
    // Block by block: each two inputs, side by side in every lane, against two rows
    // of the table. No coefficient is -32768, so a pairwise sum cannot overflow.
    const __m128i half16 = _mm_set1_epi32(0x8000);
    const auto rounded = [&](__m128i acc) { return _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(acc, 1), half16), 16); };
    for (int m = 0; m < kBlocks; ++m) {
        const int16_t* z = in + kCore * m;
        int16_t* o = out + kCore * m;
        if (!exact[m]) {
            saturatingCore(z, core, o, 1);
            continue;
        }
        __m128i acc0 = _mm_setzero_si128();
        __m128i acc1 = _mm_setzero_si128();
        __m128i acc2 = _mm_setzero_si128();
        for (int p = 0; p < kCore / 2; ++p) {
            int32_t two;
            std::memcpy(&two, z + 2 * p, sizeof(two));
            const __m128i zz = _mm_set1_epi32(two);
            const __m128i* rows = reinterpret_cast<const __m128i*>(pairs[p]);
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(zz, _mm_load_si128(rows)));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(zz, _mm_load_si128(rows + 1)));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(zz, _mm_load_si128(rows + 2)));
        }
        // Every rounded value fits 16 bits, so the saturating pack only narrows.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packs_epi32(rounded(acc0), rounded(acc1)));
        const int32_t last = _mm_cvtsi128_si32(_mm_packs_epi32(rounded(acc2), rounded(acc2)));
        std::memcpy(o + 8, &last, sizeof(last));
    }
#else
    // columns: the blocks side by side; a block that could saturate is zeroed
    // there and computed afterwards from its own input.
    int16_t columns[kCore][kBlocks];
    bool anyUnsafe = false;
    for (int m = 0; m < kBlocks; ++m) {
        anyUnsafe |= !exact[m];
        for (int i = 0; i < kCore; ++i)
            columns[i][m] = exact[m] ? in[kCore * m + i] : int16_t(0);
    }

    int16_t results[kCore][kBlocks];
    for (int k = 0; k < kCore; ++k) {
        int32_t acc[kBlocks] = {};
        for (int i = 0; i < kCore; ++i) {
            const int32_t t = core[i][k];
            for (int m = 0; m < kBlocks; ++m)
                acc[m] += columns[i][m] * t;
        }
        for (int m = 0; m < kBlocks; ++m)
            results[k][m] = int16_t((2 * acc[m] + 0x8000) >> 16);
    }
    if (anyUnsafe) {
        for (int m = 0; m < kBlocks; ++m) {
            if (!exact[m])
                saturatingCore(in + kCore * m, core, &results[0][m], kBlocks);
        }
    }
    for (int m = 0; m < kBlocks; ++m)
        for (int k = 0; k < kCore; ++k)
            out[kCore * m + k] = results[k][m];
#endif
}

template <bool Synthesis>
inline int16_t rotationOutput(int32_t acc)
{
    // Synthesis doubles the sum (L_shl by one, saturating) before rounding.
    if (Synthesis)
        acc = addSat32(acc, acc);
    return roundSat(acc);
}

template <bool Synthesis>
SK_G7221_RARE void saturatingRotation(const int16_t* lo, const int16_t* hi, int half, const RotationStage& st,
                                      int16_t* front, int16_t* back)
{
    for (int i = 0; i < half; ++i) {
        const int32_t u = lo[i];
        const int32_t v = hi[i];
        front[i] = rotationOutput<Synthesis>(addSat32(mult2(st.front[2 * i], u), mult2(st.front[2 * i + 1], v)));
        back[i] = rotationOutput<Synthesis>(addSat32(mult2(st.back[2 * i], u), mult2(st.back[2 * i + 1], v)));
    }
}

// Largest |first| + |second| coefficient over all rotations: with every input
// below the limit it gives, no sum, doubling or rounding of a stage saturates.
int32_t rotationInputLimit(bool synthesis)
{
    const RotationTables& t = rotationTables();
    int64_t worst = 0;
    for (int s = 0; s < 5; ++s) {
        const RotationStage& st = synthesis ? t.synthesis[s] : t.analysis[s];
        for (int i = 0; i < (10 << s); ++i) {
            const int64_t f = std::abs(int32_t(st.front[2 * i])) + std::abs(int32_t(st.front[2 * i + 1]));
            const int64_t b = std::abs(int32_t(st.back[2 * i])) + std::abs(int32_t(st.back[2 * i + 1]));
            worst = std::max({worst, f, b});
        }
    }
    const int64_t scale = synthesis ? 4 : 2;
    return int32_t((int64_t(0x7fffffff) - 0x8000) / (scale * worst));
}

// One set of a stage whose sums cannot saturate: plain arithmetic gives the same
// result. No coefficient is -32768, so a pairwise multiply-add cannot overflow.
template <bool Synthesis>
inline void exactRotation(const int16_t* lo, const int16_t* hi, int half, const RotationStage& st, int16_t* out)
{
    constexpr int kScale = Synthesis ? 2 : 1;
    int i = 0;
#if defined(SK_G7221_SSE2)
    constexpr int kShift = Synthesis ? 2 : 1;
    const __m128i half16 = _mm_set1_epi32(0x8000);
    for (; i + 8 <= half; i += 8) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + i));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + i));
        const __m128i uvLow = _mm_unpacklo_epi16(u, v);
        const __m128i uvHigh = _mm_unpackhi_epi16(u, v);
        const auto rotate = [&](const int16_t* pairs) {
            const __m128i* c = reinterpret_cast<const __m128i*>(pairs + 2 * i);
            const __m128i low = _mm_madd_epi16(uvLow, _mm_load_si128(c));
            const __m128i high = _mm_madd_epi16(uvHigh, _mm_load_si128(c + 1));
            // Every rounded value fits 16 bits, so the saturating pack only narrows.
            return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(low, kShift), half16), 16),
                                   _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(high, kShift), half16), 16));
        };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), rotate(st.front));
        // The back values go to the far end of the set in reverse order.
        const __m128i back = rotate(st.back);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * half - 8 - i), reversed(back));
    }
#endif
    for (; i < half; ++i) {
        const int32_t u = lo[i];
        const int32_t v = hi[i];
        out[i] = int16_t((2 * kScale * (st.front[2 * i] * u + st.front[2 * i + 1] * v) + 0x8000) >> 16);
        out[2 * half - 1 - i] = int16_t((2 * kScale * (st.back[2 * i] * u + st.back[2 * i + 1] * v) + 0x8000) >> 16);
    }
}

template <bool Synthesis>
const int16_t* rotations(int16_t* a, int16_t* b, const RotationStage* stages)
{
    static const int32_t inputLimit = rotationInputLimit(Synthesis);
    int16_t* in = a;
    int16_t* out = b;
    int16_t back[N / 2];
    for (int t = 0; t < 5; ++t) {
        const int span = 20 << t;
        const int half = span / 2;
        const RotationStage& st = stages[t];
        int32_t peak = 0;
        for (int i = 0; i < N; ++i) {
            const int32_t v = in[i] < 0 ? -int32_t(in[i]) : int32_t(in[i]);
            peak = v > peak ? v : peak;
        }
        const bool exact = peak < inputLimit;
        for (int base = 0; base < N; base += span) {
            const int16_t* lo = in + base;
            const int16_t* hi = in + base + half;
            int16_t* o = out + base;
            if (exact) {
                exactRotation<Synthesis>(lo, hi, half, st, o);
            } else {
                saturatingRotation<Synthesis>(lo, hi, half, st, o, back);
                for (int i = 0; i < half; ++i)
                    o[span - 1 - i] = back[i];
            }
        }
        int16_t* swap = in;
        in = out;
        out = swap;
    }
    return in;
}

}  // namespace

SK_G7221_MULTIVERSION void G7221Transform::forward(const int16_t* input, int16_t* output)
{
    const RotationTables& tables = rotationTables();
    int16_t a[N], b[N];
    for (int i = 0; i < N; ++i)
        a[i] = addSat16(input[i], dct_analysis_bias[i]);

    // Butterflies: exact sum and difference, halved; never saturates.
    int16_t* in = a;
    int16_t* out = b;
    int16_t back[N / 2];
    for (int s = 0; s < 5; ++s) {
        const int span = N >> s;
        const int half = span / 2;
        for (int base = 0; base < N; base += span) {
            const int16_t* x = in + base;
            int16_t* o = out + base;
            for (int i = 0; i < half; ++i) {
                const int32_t u = x[2 * i];
                const int32_t v = x[2 * i + 1];
                o[i] = int16_t((u + v) >> 1);
                back[i] = int16_t((u - v) >> 1);
            }
            for (int i = 0; i < half; ++i)
                o[span - 1 - i] = back[i];
        }
        int16_t* swap = in;
        in = out;
        out = swap;
    }
    coreTransforms(in, out, dct_core_analysis, coreBounds().analysis, corePairs().analysis);
    const int16_t* result = rotations<false>(out, in, tables.analysis);
    for (int i = 0; i < N; ++i)
        output[i] = result[i];
}

SK_G7221_MULTIVERSION void G7221Transform::inverse(const int16_t* input, int16_t* output)
{
    const RotationTables& tables = rotationTables();
    int16_t a[N], b[N];
    int first = 0;
#if defined(SK_G7221_SSE2)
    // Eight pairs at a time, split into their first and second values. Both halvings
    // are floor((x +- v) / 2) of 16-bit values, taken without leaving 16 bits.
    const DitherHalves& dither = ditherHalves();
    const __m128i one = _mm_set1_epi16(1);
    for (; first < N / 2; first += 8) {
        __m128i u, v;
        splitPairs(input + 2 * first, u, v);
        const __m128i sum = _mm_adds_epi16(u, _mm_load_si128(reinterpret_cast<const __m128i*>(dither.even + first)));
        const __m128i diff = _mm_adds_epi16(u, _mm_load_si128(reinterpret_cast<const __m128i*>(dither.odd + first)));
        const __m128i vHalf = _mm_srai_epi16(v, 1);
        const __m128i front = _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(sum, 1), vHalf),
                                            _mm_and_si128(_mm_and_si128(sum, v), one));
        const __m128i rear = _mm_sub_epi16(_mm_sub_epi16(_mm_srai_epi16(diff, 1), vHalf),
                                           _mm_and_si128(_mm_andnot_si128(diff, v), one));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + first), front);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + N - 8 - first), reversed(rear));
    }
#endif
    // First butterfly stage: dithered and halved, with an exact outer sum.
    for (int i = first; i < N / 2; ++i) {
        const int32_t u = input[2 * i];
        const int32_t v = input[2 * i + 1];
        a[i] = int16_t((addSat16(u, dct_synthesis_dither[2 * i]) + v) >> 1);
        a[N - 1 - i] = int16_t((addSat16(u, dct_synthesis_dither[2 * i + 1]) - v) >> 1);
    }

    // Further stages: saturating sum, and a difference that adds the negated value.
    int16_t* in = a;
    int16_t* out = b;
    for (int s = 1; s < 5; ++s) {
        const int span = N >> s;
        const int half = span / 2;
        for (int base = 0; base < N; base += span) {
            const int16_t* x = in + base;
            int16_t* o = out + base;
            int i = 0;
#if defined(SK_G7221_SSE2)
            // Saturating 16-bit adds are add() and negate() exactly.
            for (; i + 8 <= half; i += 8) {
                __m128i u, v;
                splitPairs(x + 2 * i, u, v);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_adds_epi16(u, v));
                const __m128i rear = _mm_adds_epi16(u, _mm_subs_epi16(_mm_setzero_si128(), v));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + span - 8 - i), reversed(rear));
            }
#endif
            for (; i < half; ++i) {
                const int16_t u = x[2 * i];
                const int16_t v = x[2 * i + 1];
                o[i] = addSat16(u, v);
                o[span - 1 - i] = addSat16(u, negate16(v));
            }
        }
        int16_t* swap = in;
        in = out;
        out = swap;
    }
    coreTransforms(in, out, dct_core_synthesis, coreBounds().synthesis, corePairs().synthesis);
    const int16_t* result = rotations<true>(out, in, tables.synthesis);
    for (int i = 0; i < N; ++i)
        output[i] = addSat16(result[i], dct_synthesis_bias[i]);
}

}  // namespace g7221
