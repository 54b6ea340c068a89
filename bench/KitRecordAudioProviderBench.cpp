// Cost of one 20 ms frame of one channel in the recording audio provider:
// decoding, metering, the WAV file write and the chunk hand-off, on its queue.
// Frames arrive in blocks of four (one HID delivery) and the file lives in a
// temporary home.
#include "device/audio/KitRecordAudioProvider.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct NullDelegate : KitRecordAudioProviderDelegate {
    void onAudioData(const Bytes& data, int64_t, bool) override { benchmark::DoNotOptimize(data.data()); }
    void onVolumeChanged(const std::vector<double>& volumes, bool) override { benchmark::DoNotOptimize(volumes.data()); }
};

void ProviderFrame(benchmark::State& state)
{
    std::string home = (std::filesystem::temp_directory_path() / "sk-bench-XXXXXX").string();
    if (mkdtemp(home.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    setenv("HOME", home.c_str(), 1);

    std::ifstream in(std::string(SK_TEST_DATA_DIR) + "/g7221/speech_en.g7221", std::ios::binary);
    const Bytes frames{std::istreambuf_iterator<char>(in), {}};
    constexpr size_t kBlockFrames = 4;
    const size_t blocks = frames.size() / (40 * kBlockFrames);

    auto delegate = std::make_shared<NullDelegate>();
    {
        KitRecordAudioProvider provider("bench");
        provider.setDelegate(delegate);
        provider.startWithRecordID("bench", AudioProviderSourceType::Media);
        for (auto _ : state) {
            for (size_t b = 0; b < blocks; ++b) {
                const auto begin = frames.begin() + long(b * 40 * kBlockFrames);
                provider.enqueueRawAudioData(Bytes(begin, begin + 40 * kBlockFrames), true);
            }
            provider.audioWoringQueue().sync([] {});
        }
        provider.stopAndWait();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(blocks * kBlockFrames));
    state.counters["seconds_per_frame"] = benchmark::Counter(double(blocks * kBlockFrames),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    std::filesystem::remove_all(home);
}

}  // namespace

BENCHMARK(ProviderFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
