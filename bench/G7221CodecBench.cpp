// Frames per second of the G.722.1 decoder and encoder on one thread, over a
// 60-second stream made by repeating the test vectors. The state is reset where
// a vector starts, as the reference files were made from fresh states, so every
// run can check its output against them: a fast but wrong codec does not pass.
#include "device/codec/STAudioCodec.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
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

void G7221Decode(benchmark::State& state) { codecFramesPerSecond<true>(state); }
void G7221Encode(benchmark::State& state) { codecFramesPerSecond<false>(state); }

}  // namespace

BENCHMARK(G7221Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(G7221Encode)->Unit(benchmark::kMillisecond);
