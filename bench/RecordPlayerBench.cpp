// CPU the record player spends per second of two-channel playback, at rate 1.0 (the
// files mixed as they are) and 1.5 (mixed, then time-stretched with the pitch kept).
//
// PlayerStream: the stream as the sound server asks for it (20 ms at a time), pulled as
// fast as it comes, so the figure is the player's own work per second of playback.
// PlayerOnSoundServer: two seconds of real playback on the default output, with the
// whole process's CPU time (the server's client thread included) per second; skipped
// without a sound server.
#include "support/ProcessUsage.h"

#include "device/audio/EPAudioPlayer.h"
#include "foundation/audio/EPWAVEHelper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = EPAudioPlayer::kSampleRate;
constexpr int64_t kRequestFrames = kRate / 50;

// Speech-like material for both sides: a few tones under noise, so that the stretch has
// real work to do when it looks for where pieces match.
std::string writeChannel(const std::string& folder, const char* name, double seconds, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, 800.0);
    std::vector<uint8_t> bytes(size_t(seconds * kRate) * 2);
    for (size_t i = 0; i < bytes.size() / 2; ++i) {
        const double t = double(i) / kRate;
        const double value = 3000 * std::sin(2 * M_PI * (180 + 40 * std::sin(2 * M_PI * 0.7 * t)) * t)
            + 1500 * std::sin(2 * M_PI * 720 * t) + noise(generator);
        const auto sample = static_cast<int16_t>(std::lround(std::clamp(value, -32000.0, 32000.0)));
        std::memcpy(&bytes[2 * i], &sample, 2);
    }
    const std::string path = folder + "/" + name;
    EPWAVEHelper::writeWaveHeaderData(path, bytes);
    return path;
}

class Folder {
public:
    Folder()
    {
        m_path = (std::filesystem::temp_directory_path() / "sk-bench-XXXXXX").string();
        if (mkdtemp(m_path.data()) == nullptr)
            m_path.clear();
    }
    ~Folder()
    {
        if (!m_path.empty())
            std::filesystem::remove_all(m_path);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// An output that keeps the stream for the benchmark to pull from.
struct PulledOutput : AudioPlaybackOutput {
    explicit PulledOutput(std::shared_ptr<Pull> pull)
        : m_pull(std::move(pull))
    {
    }
    bool start(int, Pull pull, Events) override
    {
        *m_pull = std::move(pull);
        return true;
    }
    void pause() override {}
    void resume() override {}
    void stop() override { *m_pull = nullptr; }
    int64_t playedFrames() override { return 0; }
    std::shared_ptr<Pull> m_pull;
};

bool waitLoaded(EPAudioPlayer& player)
{
    QElapsedTimer timer;
    timer.start();
    while (!player.isLoaded() && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return player.isLoaded();
}

void PlayerStream(benchmark::State& state)
{
    const float rate = float(state.range(0)) / 100.0f;
    Folder folder;
    const std::string owner = writeChannel(folder.path(), "mic.wav", 120, 1);
    const std::string other = writeChannel(folder.path(), "far.wav", 120, 2);
    auto pull = std::make_shared<AudioPlaybackOutput::Pull>();
    EPAudioPlayer::Backend backend;
    backend.output = std::make_unique<PulledOutput>(pull);
    EPAudioPlayer player(owner, other, std::move(backend));
    if (!waitLoaded(player)) {
        state.SkipWithError("the files were not read");
        return;
    }
    player.updateRate(rate);
    player.play();
    std::vector<int16_t> block(kRequestFrames);
    for (auto _ : state) {
        // One second of playback, as the server asks for it.
        for (int64_t done = 0; done < kRate; done += kRequestFrames) {
            if (!*pull || (*pull)(block.data(), kRequestFrames) < kRequestFrames)
                player.seekToTime(0);
            benchmark::DoNotOptimize(block.data());
        }
    }
    player.stop();
    state.counters["cpu_seconds_per_playback_second"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void PlayerOnSoundServer(benchmark::State& state)
{
    const float rate = float(state.range(0)) / 100.0f;
    Folder folder;
    const std::string owner = writeChannel(folder.path(), "mic.wav", 10, 1);
    const std::string other = writeChannel(folder.path(), "far.wav", 10, 2);
    double cpu = 0, played = 0;
    for (auto _ : state) {
        EPAudioPlayer player(owner, other);
        if (!waitLoaded(player)) {
            state.SkipWithError("the files were not read");
            return;
        }
        player.updateRate(rate);
        const double cpuBefore = processCpuSeconds();
        player.play();
        QElapsedTimer timer;
        timer.start();
        // The event loop sleeps between events, so the process's CPU time is the player's.
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        if (player.state() != EPAudioPlayer::playing) {
            state.SkipWithError("no sound server to play on");
            return;
        }
        cpu += processCpuSeconds() - cpuBefore;
        played += double(timer.elapsed()) / 1000.0;
        state.SetIterationTime(double(timer.elapsed()) / 1000.0);
        player.stop();
    }
    state.counters["cpu_seconds_per_playback_second"] = played > 0 ? cpu / played : 0;
}

} // namespace

BENCHMARK(PlayerStream)->Arg(100)->Arg(150)->ArgName("rate_percent")->Unit(benchmark::kMillisecond);
BENCHMARK(PlayerOnSoundServer)
    ->Arg(100)
    ->Arg(150)
    ->ArgName("rate_percent")
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
