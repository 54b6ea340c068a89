/*
 * Implements the two division operators so that no input stops the process: a zero divisor goes to
 * `divideByZero`, and a quotient of magnitude one or more is clamped by `saturatedQuotient` to the
 * 16-bit range.
 */
#include "device/codec/G7221BasicOps.h"

#include <cstdlib>

namespace g7221::ops {

namespace {

int16_t saturatedQuotient(bool negative, int64_t magnitude)
{
    if (negative)
        return magnitude >= 32768 ? int16_t(-32768) : int16_t(-magnitude);
    return magnitude >= 32767 ? int16_t(32767) : int16_t(magnitude);
}

int16_t divideByZero(int64_t dividend)
{
    if (dividend == 0)
        return 0;
    return dividend > 0 ? int16_t(32767) : int16_t(-32768);
}

}  // namespace

int16_t div_s(int16_t a, int16_t b)
{
    if (b == 0)
        return divideByZero(a);
    if (a == 0)
        return 0;
    const int64_t num = std::llabs(a);
    const int64_t den = std::llabs(b);
    // A quotient of one or more saturates: a = b = 5 gives 32767, and a = -5, b = 5 gives -32768.
    if (num >= den)
        return saturatedQuotient((a < 0) != (b < 0), 32768);
    // Restoring division of a fraction below one, 15 quotient bits: floor(a * 2^15 / b).
    return saturatedQuotient((a < 0) != (b < 0), (num << 15) / den);
}

int16_t div_l(int32_t a, int16_t d)
{
    if (d == 0)
        return divideByZero(a);
    if (a == 0)
        return 0;
    const bool negative = (a < 0) != (d < 0);
    int64_t num = a < 0 ? -int64_t(a) : a;
    // Scaling the divisor by 2^16 makes the 32-bit dividend a fraction of it: a = 65536 with d = 4
    // gives 8192, 0.25 in Q15.
    int64_t den = (d < 0 ? -int64_t(d) : d) * 65536;
    if (num >= den)
        return saturatedQuotient(negative, 32768);
    num >>= 1;
    den >>= 1;
    int64_t q = 0;
    // Each step shifts in one quotient bit, subtracting the divisor when the remainder reaches it:
    // 15 bits in all.
    for (int i = 0; i < 15; ++i) {
        q <<= 1;
        num <<= 1;
        if (num >= den) {
            num -= den;
            ++q;
        }
    }
    return saturatedQuotient(negative, q);
}

}  // namespace g7221::ops
