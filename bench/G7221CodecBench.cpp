// Frames per second of the G.722.1 decoder and encoder on one thread, over a
// 60-second stream made by repeating the test vectors. The state is reset where
// a vector starts, as the reference files were made from fresh states, so every
// run can check its output against them: a fast but wrong codec does not pass.
//
// G7221DecodeCallBursts decodes the sample call as a call delivers it: 200 ms of
// each channel (10 frames) per wakeup, the two channels in turn, each on its own
// state. With argument 1 the caches are flushed before every burst (not timed),
// as they are when the decoding queue wakes up between bursts.
#include "device/codec/STAudioCodec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const char* const kVectors[] = {"speech_en", "speech_cmn", "music", "silence", "extremes", "lowlevel", "tones"};
constexpr size_t kStreamFrames = 3000;  // 60 s at 20 ms a frame

Bytes readVector(const std::string& name)
{
    std::ifstream in(std::string(SK_TEST_DATA_DIR) + "/g7221/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Stream {
    Bytes frames, pcm, decoded;
    std::vector<size_t> segmentFrames;  // frames per vector piece; the state restarts at each
};

const Stream& stream()
{
    static const Stream s = [] {
        Stream out;
        size_t frames = 0;
        for (size_t i = 0; frames < kStreamFrames; ++i) {
            const std::string name = kVectors[i % std::size(kVectors)];
            const Bytes f = readVector(name + ".g7221");
            const Bytes p = readVector(name + ".input.pcm");
            const Bytes d = readVector(name + ".decoded.pcm");
            const size_t take = std::min(f.size() / 40, kStreamFrames - frames);
            out.frames.insert(out.frames.end(), f.begin(), f.begin() + long(take * 40));
            out.pcm.insert(out.pcm.end(), p.begin(), p.begin() + long(take * 640));
            out.decoded.insert(out.decoded.end(), d.begin(), d.begin() + long(take * 640));
            out.segmentFrames.push_back(take);
            frames += take;
        }
        return out;
    }();
    return s;
}

// Appends the stream's output to out. The caller reserves out once, so that the loop
// measures the codec rather than the growth of its own buffer.
template <bool Decode>
void runStream(const Stream& s, int64_t handle, Bytes& out)
{
    const size_t inUnit = Decode ? 40 : 640;
    const Bytes& input = Decode ? s.frames : s.pcm;
    out.clear();
    size_t frame = 0;
    for (size_t count : s.segmentFrames) {
        STAudioCodec::audioCodeReset(handle);
        const auto piece = std::span(input).subspan(frame * inUnit, count * inUnit);
        const Bytes part = Decode ? STAudioCodec::decodeBufferNoInit(piece, handle)
                                  : STAudioCodec::encodeBufferNoInit(piece, handle);
        out.insert(out.end(), part.begin(), part.end());
        frame += count;
    }
}

template <bool Decode>
void codecFramesPerSecond(benchmark::State& state)
{
    const Stream& s = stream();
    const int64_t handle = STAudioCodec::audioCodeInit();
    const Bytes& expected = Decode ? s.decoded : s.frames;
    Bytes out;
    out.reserve(expected.size());
    runStream<Decode>(s, handle, out);
    if (out != expected) {
        state.SkipWithError("output differs from the reference");
        STAudioCodec::audioDestroy(handle);
        return;
    }
    for (auto _ : state) {
        runStream<Decode>(s, handle, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    STAudioCodec::audioDestroy(handle);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kStreamFrames));
    state.counters["frames_per_second"] =
        benchmark::Counter(double(kStreamFrames), benchmark::Counter::kIsIterationInvariantRate);
}

Bytes readCallChannel(const char* name)
{
    return readVector(std::string("sample_call_") + name + ".g7221");
}

void G7221DecodeCallBursts(benchmark::State& state)
{
    constexpr size_t kBurstFrames = 10;
    constexpr size_t kBurstBytes = kBurstFrames * 40;
    const bool coldCaches = state.range(0) != 0;
    const Bytes channels[2] = {readCallChannel("speaker"), readCallChannel("mic")};
    const size_t bursts = std::min(channels[0].size(), channels[1].size()) / kBurstBytes;
    if (bursts == 0) {
        state.SkipWithError("sample call frames missing");
        return;
    }
    const int64_t handles[2] = {STAudioCodec::audioCodeInit(), STAudioCodec::audioCodeInit()};
    // Larger than the per-core caches, walked a cache line at a time.
    std::vector<uint8_t> flush(4 << 20);
    Bytes pcm;
    size_t burst = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        if (coldCaches) {
            state.PauseTiming();
            for (size_t i = 0; i < flush.size(); i += 64)
                flush[i] = uint8_t(flush[i] + 1);
            benchmark::ClobberMemory();
            state.ResumeTiming();
        }
        for (int c = 0; c < 2; ++c) {
            const auto piece = std::span(channels[c]).subspan(burst * kBurstBytes, kBurstBytes);
            STAudioCodec::decodeBufferNoInit(piece, handles[c], pcm);
            benchmark::DoNotOptimize(pcm.data());
        }
        frames += 2 * kBurstFrames;
        if (++burst == bursts) {
            burst = 0;
            STAudioCodec::audioCodeReset(handles[0]);
            STAudioCodec::audioCodeReset(handles[1]);
        }
    }
    STAudioCodec::audioDestroy(handles[0]);
    STAudioCodec::audioDestroy(handles[1]);
    // The time per iteration is that of one burst of both channels (20 frames).
    state.SetItemsProcessed(int64_t(frames));
}

void G7221Decode(benchmark::State& state) { codecFramesPerSecond<true>(state); }
void G7221Encode(benchmark::State& state) { codecFramesPerSecond<false>(state); }

}  // namespace

BENCHMARK(G7221Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(G7221Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(G7221DecodeCallBursts)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
