#include "device/codec/G7221Transform.h"

#include "device/codec/G7221BasicOps.h"
#include "device/codec/G7221State.h"
#include "device/codec/G7221Tables.h"

namespace g7221 {

using namespace ops;

namespace {

constexpr int N = kFrameSamples;

using Rotation = const int16_t (*)[2];

const Rotation kAnalysisRotations[5] = {dct_rotation_analysis_20, dct_rotation_analysis_40,
    dct_rotation_analysis_80, dct_rotation_analysis_160, dct_rotation_analysis_320};
const Rotation kSynthesisRotations[5] = {dct_rotation_synthesis_20, dct_rotation_synthesis_40,
    dct_rotation_synthesis_80, dct_rotation_synthesis_160, dct_rotation_synthesis_320};

// Ten-point core transforms over 32 blocks; the accumulation order is part of the result.
void coreTransforms(const int16_t* in, int16_t* out, const int16_t (*core)[10])
{
    for (int m = 0; m < 32; ++m) {
        const int16_t* z = in + 10 * m;
        for (int k = 0; k < 10; ++k) {
            int32_t acc = 0;
            for (int i = 0; i < 10; ++i)
                acc = L_mac(acc, z[i], core[i][k]);
            out[10 * m + k] = round(acc);
        }
    }
}

template <bool Synthesis>
inline int16_t rotated(int32_t acc)
{
    return Synthesis ? round(L_shl(acc, 1)) : round(acc);
}

template <bool Synthesis>
void rotations(int16_t* a, int16_t* b, const Rotation* tables, int16_t*& result)
{
    int16_t* in = a;
    int16_t* out = b;
    for (int t = 0; t < 5; ++t) {
        const int span = 20 << t;
        const int half = span / 2;
        const Rotation rot = tables[t];
        for (int base = 0; base < N; base += span) {
            const int16_t* lo = in + base;
            const int16_t* hi = in + base + half;
            int16_t* o = out + base;
            for (int i = 0; i < half; i += 2) {
                const int16_t ue = lo[i], uo = lo[i + 1], ve = hi[i], vo = hi[i + 1];
                const int16_t c0 = rot[i][0], m0 = rot[i][1], c1 = rot[i + 1][0], m1 = rot[i + 1][1];
                o[i] = rotated<Synthesis>(L_mac(L_mult(c0, ue), negate(m0), ve));
                o[span - 1 - i] = rotated<Synthesis>(L_mac(L_mult(m0, ue), c0, ve));
                o[i + 1] = rotated<Synthesis>(L_mac(L_mult(c1, uo), m1, vo));
                o[span - 2 - i] = rotated<Synthesis>(L_mac(L_mult(m1, uo), negate(c1), vo));
            }
        }
        int16_t* swap = in;
        in = out;
        out = swap;
    }
    result = in;
}

}  // namespace

void G7221Transform::forward(const int16_t* input, int16_t* output)
{
    int16_t a[N], b[N];
    for (int i = 0; i < N; ++i)
        a[i] = add(input[i], dct_analysis_bias[i]);

    int16_t* in = a;
    int16_t* out = b;
    for (int s = 0; s < 5; ++s) {
        const int span = N >> s;
        for (int base = 0; base < N; base += span) {
            for (int i = 0; i < span / 2; ++i) {
                const int32_t u = in[base + 2 * i];
                const int32_t v = in[base + 2 * i + 1];
                out[base + i] = int16_t((u + v) >> 1);
                out[base + span - 1 - i] = int16_t((u - v) >> 1);
            }
        }
        int16_t* swap = in;
        in = out;
        out = swap;
    }
    coreTransforms(in, out, dct_core_analysis);
    int16_t* result = nullptr;
    rotations<false>(out, in, kAnalysisRotations, result);
    for (int i = 0; i < N; ++i)
        output[i] = result[i];
}

void G7221Transform::inverse(const int16_t* input, int16_t* output)
{
    int16_t a[N], b[N];
    // First butterfly stage: dithered and halved, with an exact outer sum.
    for (int i = 0; i < N / 2; ++i) {
        const int16_t u = input[2 * i];
        const int32_t v = input[2 * i + 1];
        a[i] = int16_t((int32_t(add(u, dct_synthesis_dither[2 * i])) + v) >> 1);
        a[N - 1 - i] = int16_t((int32_t(add(u, dct_synthesis_dither[2 * i + 1])) - v) >> 1);
    }
    int16_t* in = a;
    int16_t* out = b;
    for (int s = 1; s < 5; ++s) {
        const int span = N >> s;
        for (int base = 0; base < N; base += span) {
            for (int i = 0; i < span / 2; ++i) {
                const int16_t u = in[base + 2 * i];
                const int16_t v = in[base + 2 * i + 1];
                out[base + i] = add(u, v);
                out[base + span - 1 - i] = add(u, negate(v));
            }
        }
        int16_t* swap = in;
        in = out;
        out = swap;
    }
    coreTransforms(in, out, dct_core_synthesis);
    int16_t* result = nullptr;
    rotations<true>(out, in, kSynthesisRotations, result);
    for (int i = 0; i < N; ++i)
        output[i] = sat16(int32_t(result[i]) + dct_synthesis_bias[i]);
}

}  // namespace g7221
