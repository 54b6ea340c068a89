// WAV to MP3 through EPWAVEHelper beside the lame command-line encoder with the same
// settings (16 kHz mono in, LAME's defaults otherwise), and the two-channel upload mix
// of a 10-minute call, reported as a multiple of real time.
#include "base/Environment.h"
#include "foundation/records/EPRecordModel.h"
#include "foundation/audio/EPWAVEHelper.h"

#include <QEventLoop>
#include <QMetaObject>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

// Samples per second of every generated recording; with kSeconds at 600 each file holds 9,600,000
// samples, or 19.2 MB of 16-bit PCM.
constexpr int kRate = 16000;
constexpr double kSeconds = 600.0;

// The program's scratch folder, removed when the program ends.
class WorkFolder {
public:
    // The temporary folder's path ends in XXXXXX so that mkdtemp can fill it in place through
    // data(); if that fails the program aborts rather than run without a folder.
    WorkFolder()
        : m_path((std::filesystem::temp_directory_path() / "sk-bench-XXXXXX").string())
    {
        if (mkdtemp(m_path.data()) == nullptr)
            std::abort();
    }
    // Errors are ignored, so a folder that cannot be removed does not stop the program from
    // exiting.
    ~WorkFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The folder is made on the first call and shared by every benchmark; each caller gets a copy of
// its path.
std::string workFolder()
{
    static const WorkFolder folder;
    return folder.path();
}

// Something like speech: a few drifting tones under noise, with pauses.
void writeRecording(const std::string& path, double frequency, unsigned seed)
{
    // The fixed seed makes the same recording on every run.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.03);
    const auto count = static_cast<size_t>(kSeconds * kRate);
    std::vector<int16_t> pcm(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // In each 3-second cycle, 2 seconds are loud and 1 is a pause: t = 2.5 gives fmod 2.5,
        // which is not below 2, so the envelope is 0.02.
        const double envelope = std::fmod(t, 3.0) < 2.0 ? 0.3 : 0.02;
        // The pitch drifts by up to 10% over a period of about 6.3 seconds; 220 Hz moves between
        // 198 and 242 Hz.
        const double f = frequency * (1.0 + 0.1 * std::sin(t));
        const double value = envelope * (std::sin(2 * std::numbers::pi * f * t) + 0.5 * std::sin(4 * std::numbers::pi * f * t))
                             + noise(random);
        // The peak of 0.3 × 1.5 = 0.45 plus noise becomes about 14745; the clamp keeps rare noise
        // peaks within 16-bit range.
        pcm[i] = static_cast<int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0));
    }
    // The samples are passed as raw bytes in the machine's own byte order.
    EPWAVEHelper::writeWaveHeaderData(path, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(pcm.data()),
                                                                 reinterpret_cast<const uint8_t*>(pcm.data() + count)));
}

const std::string& recording()
{
    // The lambda runs once, so the 10-minute file is written a single time and reused by both
    // conversion benchmarks.
    static const std::string path = [] {
        const std::string p = workFolder() + "/recording.wav";
        writeRecording(p, 220.0, 1);
        return p;
    }();
    return path;
}

void BM_WavToMp3_EPWAVEHelper(benchmark::State& state)
{
    const std::string mp3 = workFolder() + "/helper.mp3";
    // The recording is made before the clock runs: only the conversion is timed.
    const std::string& wav = recording();
    for (auto _ : state) {
        if (!EPWAVEHelper::innerWav(wav, mp3)) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    state.counters["mp3_bytes"] = static_cast<double>(EPWAVEHelper::sizeOfAudioFile(mp3));
}
BENCHMARK(BM_WavToMp3_EPWAVEHelper)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_WavToMp3_LameCommand(benchmark::State& state)
{
    const std::string mp3 = workFolder() + "/command.mp3";
    // The paths are single-quoted for the shell; -m m asks lame for mono output.
    const std::string command = "lame --quiet -m m '" + recording() + "' '" + mp3 + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("lame failed (is the lame package installed?)");
            break;
        }
    }
    state.counters["mp3_bytes"] = static_cast<double>(EPWAVEHelper::sizeOfAudioFile(mp3));
}
BENCHMARK(BM_WavToMp3_LameCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_UploadMix10MinuteCall(benchmark::State& state)
{
    // The home and data folders point into the scratch folder before the record's paths are
    // resolved, so the test audio never lands in the real ones.
    setenv("HOME", workFolder().c_str(), 1);
    setenv("XDG_CACHE_HOME", (workFolder() + "/.cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (workFolder() + "/.local/share").c_str(), 1);
    EPRecordModel record;
    record.recordId = "1594020600000";
    record.micAudioPath = "Documents/CallRecord/Audio/1594020600000_mic.wav";
    record.speakerAudioPath = "Documents/CallRecord/Audio/1594020600000_speaker.wav";
    std::filesystem::create_directories(std::filesystem::path(record.absoluteMicAudioPath()).parent_path());
    writeRecording(record.absoluteMicAudioPath(), 180.0, 2);
    writeRecording(record.absoluteOtherAudioPath(), 260.0, 3);

    double total = 0.0;
    for (auto _ : state) {
        bool success = false;
        // The mix reports from its own thread; the loop sleeps until the report is posted.
        QEventLoop loop;
        const auto start = std::chrono::steady_clock::now();
        // The callback may run on the mix's thread; a queued call hands the result to the loop's
        // own thread.
        EPWAVEHelper::compositAudioForUpload(record, [&](const std::optional<std::string>&, bool ok) {
            QMetaObject::invokeMethod(&loop, [&loop, &success, ok] {
                success = ok;
                loop.quit();
            }, Qt::QueuedConnection);
        });
        loop.exec();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!success) {
            state.SkipWithError("upload mix failed");
            break;
        }
    }
    // A 10-minute call mixed in an average of 2 s gives 600 / 2 = 300.
    state.counters["x_real_time"] = kSeconds / (total / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_UploadMix10MinuteCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
