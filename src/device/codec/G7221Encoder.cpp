/*
 * Turns 320 input samples into one 40-byte frame. analyse windows the previous and current input,
 * scales the block by a power-of-two shift and transforms it; codeEnvelope codes each region's
 * power index; codeRegion quantises a region into vector codes and sign bits. encodeFrame moves
 * along the balance list until the region codes fit, then writes the envelope, the control value
 * and the regions, with ones to the end. analyse keeps the input in history, so frames must go in
 * stream order.
 */
#include "device/codec/G7221Encoder.h"

#include <cstring>

#include "device/codec/G7221BasicOps.h"
#include "device/codec/G7221Categorizer.h"
#include "device/codec/G7221Tables.h"
#include "device/codec/G7221Transform.h"

namespace g7221 {

using namespace ops;

namespace {

// Region codes are collected in one shared array of 32-bit words, region r
// starting at word 4r. A region longer than 128 bits runs into the next
// region's words and the region coded later wins them; the packer reads each
// region back from its own start. Keeping this layout and the coding order
// makes even such frames identical to the standard's.
constexpr int kRegionWords = 4;
// Region 13 starts at word 52; the words from 56 on take its overrun.
constexpr int kWordStoreSize = 112;

struct RegionStore {
    uint32_t words[kWordStoreSize];
    int bits[kRegions];
};

// Writes MSB first and drops any bit that passes the frame's end.
class BitWriter {
public:
    // write only ORs in ones.
    explicit BitWriter(uint8_t* frame) : m_frame(frame) { std::memset(frame, 0, kFrameBytes); }

    void write(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0 && m_pos < kFrameBits; --i) {
            if ((value >> i) & 1)
                m_frame[m_pos >> 3] |= uint8_t(0x80 >> (m_pos & 7));
            ++m_pos;
        }
    }

    void fillWithOnes()
    {
        while (m_pos < kFrameBits) {
            m_frame[m_pos >> 3] |= uint8_t(0x80 >> (m_pos & 7));
            ++m_pos;
        }
    }

private:
    uint8_t* m_frame;
    int m_pos = 0;
};

void analyse(G7221State& state, const int16_t* x, int16_t* coefs, int& shiftOut)
{
    const int16_t* wa = analysis_window;
    int16_t* h = state.history;
    int16_t d[kFrameSamples];
    for (int i = 0; i < 160; ++i)
        d[i] = round(L_mac(L_mult(wa[159 - i], h[159 - i]), wa[160 + i], h[160 + i]));
    for (int i = 0; i < 160; ++i)
        d[160 + i] = round(L_mac(L_mult(wa[319 - i], x[i]), negate(wa[i]), x[319 - i]));
    // Overwritten only after both halves are built; it now holds this frame for the next call.
    std::memcpy(h, x, kFrameSamples * sizeof(int16_t));

    int16_t peak = 0;
    int32_t total = 0;
    for (int i = 0; i < kFrameSamples; ++i) {
        const int16_t a = abs_s(d[i]);
        if (a > peak)
            peak = a;
        total = L_add(total, a);
    }
    int shift;
    if (peak >= 14000) {
        shift = 0;
    } else {
        // Example: peak 1000 gives a = 2*1000*9587 >> 20 = 18, which norm_s normalises in 10
        // shifts, so shift is 4.
        const int16_t t = peak < 438 ? int16_t(peak + 1) : peak;
        const int32_t a = L_shr(L_mult(t, 9587), 20);
        const int16_t n = norm_s(extract_l(a));
        shift = n == 0 ? 9 : n - 6;
    }
    if (peak < L_shr(total, 7))
        --shift;
    if (shift > 0) {
        for (int16_t& s : d)
            s = shl(s, shift);
    } else if (shift < 0) {
        for (int16_t& s : d)
            s = shr(s, -shift);
    }
    G7221Transform::forward(d, coefs);
    shiftOut = shift;
}

// Region power indices and their codes; leaves rpi as the decoder will see it.
int codeEnvelope(const int16_t* coefs, int shift, int* rpi, uint32_t* codes, int* codeBits)
{
    for (int r = 0; r < kRegions; ++r) {
        int32_t a = 0;
        for (int i = 0; i < kRegionSize; ++i) {
            const int16_t c = coefs[r * kRegionSize + i];
            a = L_mac0(a, c, c);
        }
        int e = 0;
        while ((a & 0x7fff0000) != 0) {
            a >>= 1;
            ++e;
        }
        // a is brought into 32768..65535 (or e stops at -16), halved, and e is raised when the
        // halved value reaches 28963.
        while (a <= 32767 && e >= -15) {
            a = L_shl(a, 1);
            --e;
        }
        a >>= 1;
        if (a >= 28963)
            ++e;
        // Each shift step quadruples the energy, hence 2*shift.
        rpi[r] = e - 2 * shift + 11;
    }
    // Top down, each index is raised to within 11 of the next, so each d below stays in 0..23.
    for (int r = kRegions - 2; r >= 0; --r) {
        if (rpi[r] < rpi[r + 1] - 11)
            rpi[r] = rpi[r + 1] - 11;
    }
    rpi[0] = rpi[0] < -6 ? -6 : (rpi[0] > 24 ? 24 : rpi[0]);
    for (int r = 1; r < kRegions; ++r)
        rpi[r] = rpi[r] < -15 ? -15 : (rpi[r] > 24 ? 24 : rpi[r]);

    codes[0] = uint32_t(rpi[0] + 7);
    codeBits[0] = 5;
    int bits = 5;
    for (int r = 1; r < kRegions; ++r) {
        // A step down of more than 12 cannot be coded, and rpi becomes what the decoder rebuilds.
        // Example: 10 then -5 gives d = 0 and rpi -2.
        int j = rpi[r] - rpi[r - 1];
        if (j < -12)
            j = -12;
        const int d = j + 12;
        rpi[r] = rpi[r - 1] + d - 12;
        codes[r] = region_power_codes[r][d];
        codeBits[r] = region_power_bits[r][d];
        bits += codeBits[r];
    }
    return bits;
}

void codeRegion(int region, int category, int powerIndex, const int16_t* coefs, RegionStore& store)
{
    if (category >= 7) {
        store.bits[region] = 0;
        return;
    }
    const int dim = vector_dimension[category];
    const int vectors = vectors_per_region[category];
    const int k = max_bin[category];
    const int32_t product = L_shr(L_mult(step_size_inverse[category], region_std_dev_inverse[powerIndex]), 1);
    const int32_t a = (product + 4096) >> 13;
    // inv is a without its two low bits, which enter below at a quarter weight, so acc comes to
    // about mag*a/4 plus the dead zone and q to acc/8192.
    const int16_t low2 = int16_t(a & 3);
    const int16_t inv = int16_t(a >> 2);
    const int16_t deadZone = dead_zone[category];
    const int16_t deadZoneLow = dead_zone_low_bits[category];
    const int16_t* bitsTable = vq_bits[category];
    const uint16_t* codesTable = vq_codes[category];

    uint32_t* word = store.words + kRegionWords * region;
    uint32_t current = 0;
    int free = 32;
    int total = 0;
    const int16_t* x = coefs + region * kRegionSize;
    for (int n = 0; n < vectors; ++n) {
        int index = 0;
        uint32_t signs = 0;
        int nonZero = 0;
        for (int j = 0; j < dim; ++j, ++x) {
            const int16_t mag = abs_s(*x);
            int32_t acc = L_shr(L_mult(mag, inv), 1);
            int16_t m = extract_l(2 * int32_t(mag) * low2);
            m = int16_t(m >> 1);
            m = extract_l(int32_t(m) + deadZoneLow);
            m = int16_t(m >> 2);
            acc = L_add(L_add(acc, deadZone), m);
            int q = extract_l(acc >> 13);
            // Only non-zero values get a sign bit (1 for positive) and are clamped to bin k.
            if (q != 0) {
                ++nonZero;
                signs = 2 * signs + (*x > 0 ? 1 : 0);
                if (q > k)
                    q = k;
            }
            // Base k+1, with the last coefficient as the lowest digit, as the decoder splits it.
            index = index * (k + 1) + q;
        }
        const uint32_t code = (uint32_t(codesTable[index]) << nonZero) + signs;
        const int length = bitsTable[index] + nonZero;
        total += length;
        // Example: free 5, length 8: the top 5 bits close the word, the low 3 open the next, and
        // free becomes 29.
        if (length < free) {
            current |= code << (free - length);
            free -= length;
        } else {
            const int rest = length - free;
            current |= code >> rest;
            *word++ = current;
            // An exact fill starts an empty word, avoiding a shift by 32.
            current = rest > 0 ? code << (32 - rest) : 0;
            free = 32 - rest;
        }
    }
    if (free < 32)
        *word = current;
    store.bits[region] = total;
}

}  // namespace

void G7221Encoder::encodeFrame(G7221State& state, const int16_t* input, uint8_t* frame)
{
    int16_t* coefs = state.coefs;
    int shift = 0;
    analyse(state, input, coefs, shift);

    int rpi[kRegions];
    uint32_t envelopeCodes[kRegions];
    int envelopeCodeBits[kRegions];
    const int envelopeBits = codeEnvelope(coefs, shift, rpi, envelopeCodes, envelopeCodeBits);
    const int available = kFrameBits - envelopeBits - 4;

    int category[kRegions];
    int balance[kBalances];
    G7221Categorizer::categorize(available, rpi, category, balance);

    int powerIndex[kRegions];
    for (int r = 0; r < kRegions; ++r) {
        powerIndex[r] = rpi[r] + 2 * shift + 24;
        // Above 40 the region is scaled down by 2^n, rounded, and its index lowered by 2n.
        // Example: 44 gives n = 2 and index 40.
        const int n = (powerIndex[r] - 39) >> 1;
        if (n > 0) {
            int16_t* x = coefs + r * kRegionSize;
            for (int i = 0; i < kRegionSize; ++i)
                x[i] = extract_h(L_shr(L_add(int32_t(x[i]) * 65536, 32768), n));
            powerIndex[r] -= 2 * n;
        }
    }

    RegionStore store;
    std::memset(&store, 0, sizeof(store));
    // Coding starts 7 balance steps in; the final count is sent as the control value.
    int control = 0;
    for (; control < 7; ++control)
        ++category[balance[control]];
    int total = 0;
    for (int r = 0; r < kRegions; ++r) {
        codeRegion(r, category[r], powerIndex[r], coefs, store);
        total += store.bits[r];
    }
    // The last undo can overshoot, and the next loop then redoes it. Example: 7 steps need 200 of
    // 230 bits and 6 need 240, so control returns to 7.
    while (total < available && control > 0) {
        const int r = balance[--control];
        --category[r];
        total -= store.bits[r];
        codeRegion(r, category[r], powerIndex[r], coefs, store);
        total += store.bits[r];
    }
    // If 15 steps still need too many bits, the writer cuts the excess, and the decoder skips its
    // ran-out check at control 15.
    while (total > available && control < 15) {
        const int r = balance[control++];
        ++category[r];
        total -= store.bits[r];
        codeRegion(r, category[r], powerIndex[r], coefs, store);
        total += store.bits[r];
    }

    BitWriter writer(frame);
    for (int r = 0; r < kRegions; ++r)
        writer.write(envelopeCodes[r], envelopeCodeBits[r]);
    writer.write(uint32_t(control), 4);
    for (int r = 0; r < kRegions; ++r) {
        int remaining = store.bits[r];
        const uint32_t* word = store.words + kRegionWords * r;
        while (remaining > 0) {
            const int take = remaining < 32 ? remaining : 32;
            writer.write(*word++ >> (32 - take), take);
            remaining -= take;
        }
    }
    // The decoder rejects leftover bits that are not all ones.
    writer.fillWithOnes();
}

}  // namespace g7221
