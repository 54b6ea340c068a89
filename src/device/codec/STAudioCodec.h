#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// G.722.1 (7 kHz mode, 16 kbit/s) on whole buffers: 40-byte frames in, 16 kHz
// mono 16-bit PCM (host byte order, 640 bytes per frame) out, and back.
// A codec state is handed around as a 64-bit handle (its address); 0 means none.
// One state serves one stream on one thread at a time; the methods share nothing
// else and may run on any thread. Inputs are never modified.
class STAudioCodec {
public:
    static constexpr size_t kFrameBytes = 40;
    static constexpr size_t kPcmFrameBytes = 640;

    static int64_t audioCodeInit();
    static void audioCodeReset(int64_t handle);
    static void audioDestroy(int64_t handle);

    // Decodes every whole frame in order; trailing bytes short of a frame are ignored.
    static std::vector<uint8_t> decodeBufferNoInit(std::span<const uint8_t> frames, int64_t handle);
    // The same into a buffer the caller keeps, so that a stream decoded block by block
    // reuses its memory; out holds exactly the block's PCM afterwards.
    static void decodeBufferNoInit(std::span<const uint8_t> frames, int64_t handle, std::vector<uint8_t>& out);
    static std::vector<uint8_t> decodeBuffer(std::span<const uint8_t> frames);
    // Encodes every whole 640-byte block; a trailing partial block is ignored.
    static std::vector<uint8_t> encodeBufferNoInit(std::span<const uint8_t> pcm, int64_t handle);
    static std::vector<uint8_t> encodeBuffer(std::span<const uint8_t> pcm);

    // Sample-rate converters that drop or repeat samples, without filtering.
    // Absent when the input holds fewer than 2 (16k to 8k) or 3 (24k to 16k) bytes.
    static std::optional<std::vector<uint8_t>> transform16kTo8k(std::span<const uint8_t> pcm);
    static std::vector<uint8_t> transform8kTo16k(std::span<const uint8_t> pcm);
    static std::optional<std::vector<uint8_t>> transform24kTo16k(std::span<const uint8_t> pcm);
};
