/*
 * Wraps the G.722.1 encoder and decoder behind an opaque 64-bit handle that holds a heap
 * CodecHandle's address. Callers create a state with audioCodeInit, pass it to the NoInit calls
 * for each block of one stream, and free it with audioDestroy. Buffers are processed one
 * fixed-size frame at a time through local sample arrays. Bad decoded frames are logged at most
 * once a second per handle.
 */
#include "device/codec/STAudioCodec.h"

#include "device/codec/G7221Decoder.h"
#include "device/codec/G7221Encoder.h"
#include "device/codec/G7221State.h"
#include "foundation/log/LogHelper.h"

#include <chrono>
#include <cstring>
#include <string>

namespace {

// The handle points at this; the codec state comes first so that the handle is
// also the state's address. The rest paces the bad-frame log of the stream.
struct CodecHandle {
    g7221::G7221State state;
    // loggedError stays false until the first line is written, so the first bad frame always logs;
    // unloggedErrors counts the frames held back since.
    std::chrono::steady_clock::time_point lastErrorLog{};
    uint64_t unloggedErrors = 0;
    bool loggedError = false;
};

constexpr auto kErrorLogInterval = std::chrono::seconds(1);

// The handle must come from audioCodeInit and not yet be destroyed.
CodecHandle* fromHandle(int64_t handle)
{
    return reinterpret_cast<CodecHandle*>(static_cast<intptr_t>(handle));
}

// A damaged radio stream can deliver a bad frame every 20 ms; one line per
// second per stream says so without flooding the log.
void reportBadFrame(CodecHandle& codec, int flags)
{
    const auto now = std::chrono::steady_clock::now();
    // Example: with bad frames every 20 ms from 0 ms, lines go out at 0 and 1000 ms, and the
    // second mentions the 49 frames counted in between.
    if (codec.loggedError && now - codec.lastErrorLog < kErrorLogInterval) {
        ++codec.unloggedErrors;
        return;
    }
    std::string message = "FRAME ERROS: " + std::to_string(flags) + " ===============";
    if (codec.unloggedErrors > 0)
        message += " (" + std::to_string(codec.unloggedErrors) + " more bad frames since the last line)";
    KITLOG(message);
    codec.loggedError = true;
    codec.lastErrorLog = now;
    codec.unloggedErrors = 0;
}

int16_t sampleAt(std::span<const uint8_t> pcm, size_t index)
{
    int16_t s;
    // memcpy reads the sample at byte 2*index in host order without needing int16_t alignment;
    // index must lie below size()/2.
    std::memcpy(&s, pcm.data() + 2 * index, sizeof(s));
    return s;
}

void appendSample(std::vector<uint8_t>& out, int16_t s)
{
    uint8_t bytes[sizeof(s)];
    std::memcpy(bytes, &s, sizeof(s));
    out.insert(out.end(), bytes, bytes + sizeof(s));
}

}  // namespace

int64_t STAudioCodec::audioCodeInit()
{
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(new CodecHandle()));
}

void STAudioCodec::audioCodeReset(int64_t handle)
{
    if (handle == 0)
        return;
    *fromHandle(handle) = CodecHandle();
}

void STAudioCodec::audioDestroy(int64_t handle)
{
    delete fromHandle(handle);
}

std::vector<uint8_t> STAudioCodec::decodeBufferNoInit(std::span<const uint8_t> frames, int64_t handle)
{
    std::vector<uint8_t> out;
    decodeBufferNoInit(frames, handle, out);
    return out;
}

void STAudioCodec::decodeBufferNoInit(std::span<const uint8_t> frames, int64_t handle, std::vector<uint8_t>& out)
{
    out.clear();
    if (handle == 0)
        return;
    CodecHandle& codec = *fromHandle(handle);
    // Example: 100 bytes give two frames and 1280 bytes of PCM; the last 20 bytes are ignored.
    const size_t count = frames.size() / kFrameBytes;
    out.resize(count * kPcmFrameBytes);
    int16_t pcm[g7221::kFrameSamples];
    for (size_t f = 0; f < count; ++f) {
        const int flags = g7221::G7221Decoder::decodeFrame(codec.state, frames.data() + f * kFrameBytes, pcm);
        if (flags != g7221::kFrameOk)
            reportBadFrame(codec, flags);
        // The PCM is copied even when flags report an error, so out always holds 640 bytes per
        // whole frame.
        std::memcpy(out.data() + f * kPcmFrameBytes, pcm, kPcmFrameBytes);
    }
}

std::vector<uint8_t> STAudioCodec::decodeBuffer(std::span<const uint8_t> frames)
{
    // A fresh state per call carries nothing over, so a stream split across calls needs the NoInit
    // form with one handle.
    const int64_t handle = audioCodeInit();
    std::vector<uint8_t> out = decodeBufferNoInit(frames, handle);
    audioDestroy(handle);
    return out;
}

std::vector<uint8_t> STAudioCodec::encodeBufferNoInit(std::span<const uint8_t> pcm, int64_t handle)
{
    std::vector<uint8_t> out;
    if (handle == 0)
        return out;
    CodecHandle& codec = *fromHandle(handle);
    const size_t count = pcm.size() / kPcmFrameBytes;
    out.resize(count * kFrameBytes);
    int16_t samples[g7221::kFrameSamples];
    for (size_t f = 0; f < count; ++f) {
        // The copy gives the encoder aligned samples whatever the alignment of pcm.
        std::memcpy(samples, pcm.data() + f * kPcmFrameBytes, kPcmFrameBytes);
        g7221::G7221Encoder::encodeFrame(codec.state, samples, out.data() + f * kFrameBytes);
    }
    return out;
}

std::vector<uint8_t> STAudioCodec::encodeBuffer(std::span<const uint8_t> pcm)
{
    KITLOG("pcm file size :" + std::to_string(pcm.size()));
    const int64_t handle = audioCodeInit();
    std::vector<uint8_t> out = encodeBufferNoInit(pcm, handle);
    audioDestroy(handle);
    KITLOG("encoded file saved lenth:" + std::to_string(out.size()));
    return out;
}

std::optional<std::vector<uint8_t>> STAudioCodec::transform16kTo8k(std::span<const uint8_t> pcm)
{
    if (pcm.size() < 2)
        return std::nullopt;
    const size_t samples = pcm.size() / 2;
    std::vector<uint8_t> out;
    out.reserve(samples + 1);
    // Keeps samples 0, 2, 4 and so on: five samples (10 bytes) give 6 bytes, and an odd last byte
    // is ignored.
    for (size_t i = 0; i < samples; i += 2)
        appendSample(out, sampleAt(pcm, i));
    return out;
}

std::vector<uint8_t> STAudioCodec::transform8kTo16k(std::span<const uint8_t> pcm)
{
    // Each sample is written twice, 4 bytes per input sample; empty input gives an empty vector.
    const size_t samples = pcm.size() / 2;
    std::vector<uint8_t> out;
    out.reserve(samples * 4);
    for (size_t i = 0; i < samples; ++i) {
        const int16_t s = sampleAt(pcm, i);
        appendSample(out, s);
        appendSample(out, s);
    }
    return out;
}

std::optional<std::vector<uint8_t>> STAudioCodec::transform24kTo16k(std::span<const uint8_t> pcm)
{
    if (pcm.size() < 3)
        return std::nullopt;
    const size_t samples = pcm.size() / 2;
    std::vector<uint8_t> out;
    out.reserve(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        // Drops every third sample: of six samples, indices 0, 1, 3 and 4 remain.
        if (i % 3 != 2)
            appendSample(out, sampleAt(pcm, i));
    }
    return out;
}
