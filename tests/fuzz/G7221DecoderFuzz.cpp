// Feeds arbitrary bytes to the G.722.1 decoder, 40 bytes a frame, on one stream;
// the last decoded frame then goes through the encoder. Neither may read outside
// its tables or stop, whatever the radio delivers.
// With SK_FUZZ_COUNT_FRAMES set, the number of frames decoded is printed at exit.
#include "device/codec/G7221Decoder.h"
#include "device/codec/G7221Encoder.h"
#include "device/codec/G7221State.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

uint64_t g_frames = 0;

void printFrameCount()
{
    std::fprintf(stderr, "decoded frames: %llu\n", static_cast<unsigned long long>(g_frames));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (std::getenv("SK_FUZZ_COUNT_FRAMES"))
        std::atexit(printFrameCount);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g7221::G7221State decoder;
    g7221::G7221State encoder;
    int16_t pcm[g7221::kFrameSamples];
    uint8_t frame[g7221::kFrameBytes];
    for (size_t offset = 0; offset + g7221::kFrameBytes <= size; offset += g7221::kFrameBytes) {
        g7221::G7221Decoder::decodeFrame(decoder, data + offset, pcm);
        ++g_frames;
    }
    if (size >= g7221::kFrameBytes)
        g7221::G7221Encoder::encodeFrame(encoder, pcm, frame);
    return 0;
}
