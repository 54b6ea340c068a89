// What one picture of the call recording screen's live volume strip costs the main thread:
// the screen is shown with live transcription on, and each frame hands it the levels of
// one audio chunk (two 20 ms levels, the most often the engines deliver them: 25 times a second) and
// turns the event loop once, so that the strip is painted and flushed to the window.
// Run it under a display server (xvfb-run -a, QT_QPA_PLATFORM=xcb) to count the flush as
// the application pays it; offscreen it measures the painting alone.
//
// StripFrame: CPU time is the main thread's per frame, frames back to back.
// StripAtPace/SECONDS/SHOWN: the levels come as in a call, one every 20 ms from a thread of
// their own, and reach the main thread in batches at painting pace while it sleeps in its
// event loop in between, so that each picture is paid for as a call pays for it. With
// SHOWN 0 the batches are taken and dropped: what the wake-up alone costs.
//   main_us_per_frame   main thread CPU per batch
//   frames_per_s        batches shown per second
// DurationTick: CPU time is the main thread's for the screen's once-a-second duration text.
#include "speech/engines/KitCallRecordEngine.h"
#include "speech/engines/VolumeLevelBatch.h"

#include "support/BenchCallHome.h"
#include "foundation/account/SecretStore.h"
#include "foundation/account/UserAccountManager.h"
#include "foundation/records/EPPhoneCallPersistenceManager.h"
#include "screens/recording/CurrentRecordMode.h"
#include "screens/recording/KitCallRecordingViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

namespace {

struct Home : benchsupport::CallScreenHome {
    Home() : CallScreenHome("strip") {}
};

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Levels that rise and fall as speech does, so that the bars differ from frame to frame.
double level(long i)
{
    return 0.05 + 0.7 * double((i * 37) % 23) / 23.0;
}

void StripFrame(benchmark::State& state)
{
    Home home;
    KitCallRecordingViewController screen;
    screen.resize(1100, 720);
    screen.show();
    settle(300);
    long i = 0;
    // The strip full of bars first, as in any call after its first seconds.
    for (; i < 400; i += 2) {
        screen.showVolumes({level(i), level(i + 1)});
        QCoreApplication::processEvents();
    }
    for (auto _ : state) {
        screen.showVolumes({level(i), level(i + 1)});
        QCoreApplication::processEvents();
        i += 2;
    }
}

double mainThreadCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void StripAtPace(benchmark::State& state)
{
    Home home;
    KitCallRecordingViewController screen;
    screen.resize(1100, 720);
    screen.show();
    settle(300);
    std::atomic<long> shown {0};
    const bool showLevels = state.range(1) != 0;
    VolumeLevelBatch batch([&](const std::vector<double>& levels) {
        if (showLevels)
            screen.showVolumes(levels);
        shown += long(levels.size());
    });
    std::atomic<bool> running {true};
    std::thread audio([&] {
        long i = 0;
        auto next = std::chrono::steady_clock::now();
        while (running) {
            batch.add({level(i++)});
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
    });
    const auto runFor = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // The strip full of bars first, as in any call after its first seconds.
    runFor(4000);
    double cpu = 0;
    long frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        const long before = shown;
        const double cpuBefore = mainThreadCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        runFor(int(state.range(0)) * 1000);
        cpu += mainThreadCpuSeconds() - cpuBefore;
        seconds += double(clock.nsecsElapsed()) / 1e9;
        // Two levels make a batch at painting pace.
        frames += (shown - before) / 2;
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    running = false;
    audio.join();
    state.counters["main_us_per_frame"] = frames > 0 ? cpu / double(frames) * 1e6 : 0;
    state.counters["frames_per_s"] = seconds > 0 ? double(frames) / seconds : 0;
}

void DurationTick(benchmark::State& state)
{
    Home home;
    KitCallRecordingViewController screen;
    screen.resize(1100, 720);
    screen.show();
    settle(300);
    int64_t seconds = 0;
    for (auto _ : state) {
        screen.durationDidChange(++seconds);
        QCoreApplication::processEvents();
    }
}

} // namespace

BENCHMARK(StripFrame)->Unit(benchmark::kMicrosecond)->MinTime(3);
BENCHMARK(StripAtPace)->Args({10, 1})->Args({10, 0})->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(DurationTick)->Unit(benchmark::kMicrosecond)->MinTime(2);
