#pragma once

#include <cstdint>

// On x86-64 the vector loops (transform, synthesis) are also built for AVX2 and
// picked at load time; the wider vectors nearly double their speed. The
// arithmetic is the same either way.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SK_G7221_MULTIVERSION __attribute__((target_clones("avx2", "default"), flatten))
#else
#define SK_G7221_MULTIVERSION
#endif

// The multiply-add loops of the transform and the synthesis window are written
// with SSE2 intrinsics on x86; other targets, and builds with SK_G7221_NO_SIMD
// (to test them), take the plain loops, which give the same output.
#if defined(__SSE2__) && !defined(SK_G7221_NO_SIMD)
#define SK_G7221_SSE2 1
#endif

// The fixed-point operators the codec is defined in. Bit-exactness with the
// standard depends on every one of them saturating (or not) exactly as here, so
// the codec never uses plain arithmetic where an operator is called for.
namespace g7221::ops {

constexpr int32_t kMax32 = 0x7fffffff;
constexpr int32_t kMin32 = -0x7fffffff - 1;

inline int16_t sat16(int32_t x)
{
    return static_cast<int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
}

inline int32_t sat32(int64_t x)
{
    return static_cast<int32_t>(x > kMax32 ? kMax32 : (x < kMin32 ? kMin32 : x));
}

inline int16_t add(int16_t a, int16_t b) { return sat16(int32_t(a) + b); }
inline int16_t sub(int16_t a, int16_t b) { return sat16(int32_t(a) - b); }
inline int16_t negate(int16_t a) { return a == -32768 ? int16_t(32767) : int16_t(-a); }
inline int16_t abs_s(int16_t a) { return a == -32768 ? int16_t(32767) : int16_t(a < 0 ? -a : a); }

inline int16_t mult(int16_t a, int16_t b)
{
    return sat16((int32_t(a) * b) >> 15);
}

inline int32_t L_mult(int16_t a, int16_t b)
{
    const int32_t p = int32_t(a) * b;
    return p == 0x40000000 ? kMax32 : p * 2;
}

inline int32_t L_mult0(int16_t a, int16_t b) { return int32_t(a) * b; }

inline int32_t L_add(int32_t a, int32_t b)
{
    int32_t r;
    if (__builtin_add_overflow(a, b, &r))
        return a < 0 ? kMin32 : kMax32;
    return r;
}

inline int32_t L_sub(int32_t a, int32_t b)
{
    int32_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return a < 0 ? kMin32 : kMax32;
    return r;
}

inline int32_t L_mac(int32_t acc, int16_t a, int16_t b) { return L_add(acc, L_mult(a, b)); }
inline int32_t L_mac0(int32_t acc, int16_t a, int16_t b) { return L_add(acc, L_mult0(a, b)); }

inline int16_t shl(int16_t a, int n);

inline int16_t shr(int16_t a, int n)
{
    if (n < 0)
        return shl(a, n < -16 ? 16 : -n);
    if (n >= 15)
        return a < 0 ? int16_t(-1) : int16_t(0);
    return int16_t(a >> n);
}

inline int16_t shl(int16_t a, int n)
{
    if (n < 0)
        return shr(a, n < -16 ? 16 : -n);
    if (a == 0)
        return 0;
    if (n > 15)
        return a > 0 ? int16_t(32767) : int16_t(-32768);
    const int32_t r = int32_t(a) * (int32_t(1) << n);
    if (r > 32767 || r < -32768)
        return a > 0 ? int16_t(32767) : int16_t(-32768);
    return int16_t(r);
}

inline int32_t L_shl(int32_t a, int n);

inline int32_t L_shr(int32_t a, int n)
{
    if (n < 0)
        return L_shl(a, n < -32 ? 32 : -n);
    if (n >= 31)
        return a < 0 ? -1 : 0;
    return a >> n;
}

inline int32_t L_shl(int32_t a, int n)
{
    if (n <= 0)
        return L_shr(a, n < -32 ? 32 : -n);
    for (; n > 0; --n) {
        if (a > 0x3fffffff)
            return kMax32;
        if (a < -0x40000000)
            return kMin32;
        a *= 2;
    }
    return a;
}

inline int16_t extract_l(int32_t a) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(a) & 0xffffu)); }
inline int16_t extract_h(int32_t a) { return static_cast<int16_t>(a >> 16); }
inline int16_t round(int32_t a) { return extract_h(L_add(a, 0x8000)); }

inline int16_t norm_s(int16_t a)
{
    if (a == 0)
        return 0;
    if (a == -1)
        return 15;
    int32_t v = a < 0 ? ~int32_t(a) : a;
    int16_t n = 0;
    while (v < 16384) {
        v <<= 1;
        ++n;
    }
    return n;
}

inline int16_t norm_l(int32_t a)
{
    if (a == 0)
        return 0;
    if (a == -1)
        return 31;
    int64_t v = a < 0 ? ~int64_t(a) : a;
    int16_t n = 0;
    while (v < 0x40000000) {
        v <<= 1;
        ++n;
    }
    return n;
}

// Branch-free forms for the hot loops, valid where neither product operand can
// be -32768 together with the other (no table holds -32768): there L_mult is a
// plain doubled product and these equal L_add, L_shl(a, 2) and round exactly.
inline int32_t mult2(int32_t a, int32_t b) { return 2 * (a * b); }

inline int32_t addSat32(int32_t a, int32_t b)
{
    const int32_t s = int32_t(uint32_t(a) + uint32_t(b));
    const int32_t limit = (a >> 31) ^ kMax32;
    return ((a ^ s) & (b ^ s)) < 0 ? limit : s;
}

inline int32_t shl2Sat32(int32_t a)
{
    return a > 0x1fffffff ? kMax32 : (a < -0x20000000 ? kMin32 : a * 4);
}

inline int16_t roundSat(int32_t a) { return int16_t(addSat32(a, 0x8000) >> 16); }

// The two division operators never stop the process: a stream is decoded from
// whatever the radio delivered, so operands outside the defined domain saturate
// instead. Within the domain (0 <= a <= b for div_s, a >= 0 and d > 0 for div_l)
// the results are the usual fractional quotients. Outside it the quotient keeps
// its mathematical sign and is clamped to 16 bits; a zero divisor gives 32767
// for a positive dividend, -32768 for a negative one and 0 for 0.
int16_t div_s(int16_t a, int16_t b);
int16_t div_l(int32_t a, int16_t d);

}  // namespace g7221::ops
