// Cost of one log call on the calling thread and throughput of the log writer, beside a
// plain fprintf to a file in the same run.
//
// The call benchmarks time every call separately and report the median, the 99th
// percentile and the worst call (nanoseconds); "dropped" counts records the writer could
// not take, "waited" the calls that found every cache slot waiting for the writer. The throughput benchmarks report records per second from the first write
// until everything is synced to disk.
#include "base/xlog/Xlog.h"
#include "base/xlog/XlogAppender.h"
#include "base/xlog/XlogCrypto.h"
#include "foundation/log/LogHelper.h"

#include <benchmark/benchmark.h>

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using base::xlog::XlogAppender;
using base::xlog::XlogConfig;
using base::xlog::XlogCrypto;

namespace {

// 100 bytes.
const std::string kMessage =
    "uploaded chunk 17 of record 1700000000123 to object storage, 1280 bytes, status 200, retries 0 ok";

// Aborts when no directory can be made, since every caller needs a real folder to write into.
std::string temporaryFolder()
{
    std::string pattern = (fs::temp_directory_path() / "sk-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

std::string publicKeyHex()
{
    // A function-local static, initialised once and thread-safely, so the key pair is generated a
    // single time per process and kept out of every timed region.
    static const std::string key = XlogCrypto::toHex(XlogCrypto::generateKeyPair()->publicKey);
    return key;
}

// The log front end opened in a temporary home, as the application opens it.
struct FrontEnd {
    std::string home = temporaryFolder();
    FrontEnd()
    {
        // Both variables must be set before xlogInit so that the log opens under this home with
        // this key.
        setenv("HOME", home.c_str(), 1);
        setenv("SONQUILL_LOG_PUBLIC_KEY", publicKeyHex().c_str(), 1);
        LogHelper::xlogInit();
    }
    ~FrontEnd()
    {
        LogHelper::xLogDeinit();
        std::error_code error;
        // The error_code overload keeps a failed removal from throwing inside a destructor.
        fs::remove_all(home, error);
    }
};

void reportLatencies(benchmark::State& state, std::vector<int64_t>& samples)
{
    // A thread that ran no iterations has no samples to index.
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    using benchmark::Counter;
    // Sorted indices: with 25,000 samples the median is index 12,500 and p99 is index 24,750.
    // kAvgThreads averages each thread's figure across the threads.
    state.counters["median_ns"] = Counter(double(samples[samples.size() / 2]), Counter::kAvgThreads);
    state.counters["p99_ns"] = Counter(double(samples[samples.size() * 99 / 100]), Counter::kAvgThreads);
    state.counters["max_ns"] = Counter(double(samples.back()), Counter::kAvgThreads);
}

std::mutex g_setupMutex;
FrontEnd* g_frontEnd = nullptr;

void BM_KitLogCall(benchmark::State& state)
{
    // Only thread 0 builds the front end. Google Benchmark holds every thread at the loop start,
    // so it exists before any timed call.
    if (state.thread_index() == 0) {
        std::lock_guard lock(g_setupMutex);
        g_frontEnd = new FrontEnd;
    }
    std::vector<int64_t> samples;
    // Reserved ahead so push_back never reallocates inside the timed loop; each thread records at
    // most 100,000 samples.
    samples.reserve(200'000);
    const std::vector<std::string> items = {kMessage};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        kitLog(items, true, __FILE__, __func__, __LINE__);
        // The raw steady_clock tick count is stored.
        samples.push_back((std::chrono::steady_clock::now() - start).count());
    }
    reportLatencies(state, samples);
    if (state.thread_index() == 0) {
        std::lock_guard lock(g_setupMutex);
        // Flushed before the counters are read so that records still queued are counted. All
        // threads have left the loop by now.
        LogHelper::xLogFlush();
        state.counters["dropped"] = double(base::xlog::Xlog::appender().droppedRecords());
        state.counters["waited"] = double(base::xlog::Xlog::appender().waitedRecords());
        delete g_frontEnd;
        g_frontEnd = nullptr;
    }
}

FILE* g_file = nullptr;
std::string g_fileFolder;

void BM_FprintfCall(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        // One FILE is shared by every thread; each fprintf call takes the stream's lock.
        g_fileFolder = temporaryFolder();
        g_file = std::fopen((g_fileFolder + "/plain.log").c_str(), "w");
    }
    std::vector<int64_t> samples;
    samples.reserve(200'000);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The timestamp and thread id are fetched inside the timed region so the line carries a
        // header much like a log record's.
        timeval now{};
        ::gettimeofday(&now, nullptr);
        std::fprintf(g_file, "[I][%ld.%06ld][0, %ld][_][%s:%d, %s] %s\n", long(now.tv_sec), long(now.tv_usec),
                     long(::syscall(SYS_gettid)), "xlog.cpp", __LINE__, __func__, kMessage.c_str());
        samples.push_back((std::chrono::steady_clock::now() - start).count());
    }
    reportLatencies(state, samples);
    if (state.thread_index() == 0) {
        std::fclose(g_file);
        std::error_code error;
        fs::remove_all(g_fileFolder, error);
    }
}

// 100,000 records from the given number of threads, then a flush that returns when the
// last block is synced.
void BM_WriterThroughput(benchmark::State& state)
{
    // Arg 1 or 4; both divide 100,000 exactly, e.g. 4 workers write 25,000 records each.
    const int threads = static_cast<int>(state.range(0));
    constexpr int kRecords = 100'000;
    uint64_t dropped = 0;
    uint64_t waited = 0;
    for (auto _ : state) {
        const std::string folder = temporaryFolder();
        XlogConfig config;
        config.directory = folder + "/AppLog";
        config.namePrefix = "EPLOG";
        config.publicKeyHex = publicKeyHex();
        XlogAppender appender;
        appender.open(config);
        // Timing starts after open, so opening the appender is not measured; it ends after flush.
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&appender, threads] {
                base::xlog::XlogRecordInfo info;
                info.tag = "_";
                info.fileName = "xlog.cpp";
                info.functionName = "BM_WriterThroughput";
                for (int i = 0; i < kRecords / threads; ++i) {
                    info.line = i;
                    appender.write(info, kMessage);
                }
            });
        for (auto& worker : workers)
            worker.join();
        appender.flush();
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // With UseManualTime this replaces the library's own wall-clock measurement of the
        // iteration.
        state.SetIterationTime(elapsed);
        // Summed over iterations: dropped is reported as the total, waited as a per-iteration
        // average.
        dropped += appender.droppedRecords();
        waited += appender.waitedRecords();
        appender.close();
        std::error_code error;
        fs::remove_all(folder, error);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.counters["dropped"] = double(dropped);
    state.counters["waited"] = double(waited) / double(state.iterations());
}

void BM_FprintfThroughput(benchmark::State& state)
{
    constexpr int kRecords = 100'000;
    for (auto _ : state) {
        const std::string folder = temporaryFolder();
        // Unlike the writer benchmark, opening the file is inside the timed span.
        const auto start = std::chrono::steady_clock::now();
        FILE* file = std::fopen((folder + "/plain.log").c_str(), "w");
        for (int i = 0; i < kRecords; ++i)
            std::fprintf(file, "[I][0, 0][_][xlog.cpp:%d, BM_FprintfThroughput] %s\n", i, kMessage.c_str());
        // fflush hands the stdio buffer to the kernel, and fdatasync waits for the data to reach
        // disk.
        std::fflush(file);
        ::fdatasync(::fileno(file));
        std::fclose(file);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::error_code error;
        fs::remove_all(folder, error);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

} // namespace

// Fixed iteration counts keep the call total at 100,000 whether one thread runs or four run 25,000
// each.
BENCHMARK(BM_KitLogCall)->Iterations(100'000);
BENCHMARK(BM_KitLogCall)->Threads(4)->Iterations(25'000);
BENCHMARK(BM_FprintfCall)->Iterations(100'000);
BENCHMARK(BM_FprintfCall)->Threads(4)->Iterations(25'000);
// Each Arg becomes state.range(0), the number of writer threads.
BENCHMARK(BM_WriterThroughput)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FprintfThroughput)->UseManualTime()->Unit(benchmark::kMillisecond);
