// What the watch for the sound server's socket costs where it watches a folder that others
// use: while the server's folder is missing (a runtime folder not made yet), it watches the
// nearest folder above it that is there, the runtime folders' parent or a temporary
// folder, where any file made wakes the sound session's loop once.
//
// - BM_FilesMadeAboveAMissingFolder/<watched> (watched 0: no watch, 1: the folder is the
//   nearest one above a watched place whose own folders are missing): a file is made in
//   the folder and removed again, as fast as one thread can. Counters:
//   cpu_us_per_file, the CPU time of every thread of the process per file (the making
//   included, so that the watch's share is the difference between the two arguments);
//   loop_wakeups_per_file, how often the session's loop thread woke per file.
#include "support/ProcessUsage.h"
#include "../tests/support/ThreadWakeups.h"

#include "device/audio/PulseServerWatch.h"

#include <benchmark/benchmark.h>
#include <pulse/thread-mainloop.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

long loopWakeups(const ThreadWakeups& before, const ThreadWakeups& after)
{
    long total = 0;
    for (const auto& [name, count] : after.since(before, ThreadWakeups::Count::wakeups)) {
        if (name.rfind("threaded-ml", 0) == 0)
            total += count;
    }
    return total;
}

void BM_FilesMadeAboveAMissingFolder(benchmark::State& state)
{
    char pattern[] = "/tmp/sk-watch-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string folder = made;
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    if (loop == nullptr || pa_threaded_mainloop_start(loop) < 0) {
        state.SkipWithError("the sound library's loop did not start");
        return;
    }
    auto watch = std::make_unique<PulseServerWatch>();
    if (state.range(0) == 1) {
        pa_threaded_mainloop_lock(loop);
        PulseServerWatch::Places places;
        places.sockets = {folder + "/runtime/pulse/native"};
        const bool started = watch->start(pa_threaded_mainloop_get_api(loop), places, [] {});
        pa_threaded_mainloop_unlock(loop);
        if (!started) {
            state.SkipWithError("the watch did not start");
            return;
        }
    }
    const std::string file = folder + "/other-program's-file";
    size_t files = 0;
    const auto wakeupsBefore = ThreadWakeups::now();
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        ::unlink(file.c_str());
        ++files;
    }
    const double cpu = processCpuSeconds() - cpuBefore;
    // The loop reads what is still queued before it is counted.
    usleep(50000);
    const long wakeups = loopWakeups(wakeupsBefore, ThreadWakeups::now());
    state.counters["cpu_us_per_file"] = cpu * 1e6 / double(files);
    state.counters["loop_wakeups_per_file"] = double(wakeups) / double(files);
    pa_threaded_mainloop_lock(loop);
    watch.reset();
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

} // namespace

BENCHMARK(BM_FilesMadeAboveAMissingFolder)->Arg(0)->Arg(1)->UseRealTime();
