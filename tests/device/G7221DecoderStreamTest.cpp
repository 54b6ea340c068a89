// The decoder's output over long, varied streams, pinned by hashes recorded from
// the first, plainly written decoder. A faster decoder must give every sample and
// every frame-error flag unchanged, including on damaged and random frames, where
// the vectors say nothing.
#include "device/codec/G7221Decoder.h"
#include "device/G7221TestData.h"
#include "device/codec/G7221State.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// FNV-1a over the bytes, 64 bits.
uint64_t hashBytes(uint64_t h, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// One fresh state for the whole stream; the hash covers each frame's flags and its
// samples as little-endian bytes.
uint64_t decodeStream(const Bytes& frames)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    g7221::G7221State state;
    for (size_t f = 0; f + g7221::kFrameBytes <= frames.size(); f += g7221::kFrameBytes) {
        int16_t pcm[g7221::kFrameSamples];
        const int flags = g7221::G7221Decoder::decodeFrame(state, frames.data() + f, pcm);
        uint8_t bytes[1 + 2 * g7221::kFrameSamples];
        bytes[0] = uint8_t(flags);
        for (int i = 0; i < g7221::kFrameSamples; ++i) {
            bytes[1 + 2 * i] = uint8_t(uint16_t(pcm[i]) & 0xff);
            bytes[2 + 2 * i] = uint8_t(uint16_t(pcm[i]) >> 8);
        }
        hash = hashBytes(hash, bytes, sizeof(bytes));
    }
    return hash;
}

Bytes append(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The raw outputs of the generator only: its distributions differ between libraries.
Bytes randomFrames(std::mt19937& random, size_t count)
{
    Bytes out(count * g7221::kFrameBytes);
    for (uint8_t& b : out)
        b = uint8_t(random() >> 24);
    return out;
}

// A radio link's damage: a few bits flipped in most frames, so that envelopes,
// categorisation controls and vector codes change and some frames run out of bits
// or leave bits that are not ones, while many still pass the error test.
Bytes withBitErrors(Bytes frames, std::mt19937& random)
{
    for (size_t f = 0; f + g7221::kFrameBytes <= frames.size(); f += g7221::kFrameBytes) {
        const int flips = int(random() % 4);
        for (int i = 0; i < flips; ++i) {
            const uint32_t bit = random() % (8 * g7221::kFrameBytes);
            frames[f + bit / 8] ^= uint8_t(0x80 >> (bit % 8));
        }
    }
    return frames;
}

// A valid envelope followed by noise, and good frames between bursts of garbage, so
// that concealment repeats real coefficients and then falls back to silence.
Bytes mixedGarbage(const Bytes& good, std::mt19937& random)
{
    Bytes out;
    size_t f = 0;
    while (f + g7221::kFrameBytes <= good.size()) {
        const Bytes frame(good.begin() + long(f), good.begin() + long(f + g7221::kFrameBytes));
        f += g7221::kFrameBytes;
        switch (random() % 5) {
        case 0:
            out = append(out, randomFrames(random, 1 + random() % 3));
            break;
        case 1: {
            Bytes tail = frame;
            const size_t keep = 2 + random() % 12;
            for (size_t i = keep; i < tail.size(); ++i)
                tail[i] = uint8_t(random() >> 24);
            out = append(out, tail);
            break;
        }
        case 2:
            out = append(out, Bytes(g7221::kFrameBytes, random() % 2 ? 0xff : 0x00));
            break;
        default:
            out = append(out, frame);
            break;
        }
    }
    return out;
}

TEST(G7221DecoderStream, OutputMatchesRecordedHashes)
{
    const Bytes speaker = g7221TestData("sample_call_speaker.g7221");
    const Bytes mic = g7221TestData("sample_call_mic.g7221");
    Bytes vectors;
    for (const char* name : {"speech_en", "speech_cmn", "music", "silence", "extremes", "lowlevel", "tones",
                             "frame_errors"})
        vectors = append(vectors, g7221TestData(std::string(name) + ".g7221"));
    ASSERT_FALSE(speaker.empty());
    ASSERT_FALSE(mic.empty());

    std::mt19937 random(41);
    struct Segment {
        const char* name;
        Bytes frames;
        uint64_t expected;
    };
    const Segment segments[] = {
        {"sample call, far end", speaker, 0x81fc03d6bab3f6bfull},
        {"sample call, microphone", mic, 0xa097c69fafa58175ull},
        {"every vector, one state", vectors, 0x20f3ff363d44dd72ull},
        {"sample call with bit errors", withBitErrors(append(speaker, mic), random), 0x56d54d7b4548ed05ull},
        {"vectors with bit errors", withBitErrors(vectors, random), 0x559f3cd50e921ba9ull},
        {"random frames", randomFrames(random, 3000), 0x5f84f5b54709ff79ull},
        {"garbage between good frames", mixedGarbage(append(mic, vectors), random), 0x70c72daed0436309ull},
    };
    for (const Segment& s : segments) {
        EXPECT_EQ(decodeStream(s.frames), s.expected) << s.name;
    }
}

}  // namespace
